import { useEffect, useMemo, useState } from "react";
import {
  getAllConfiguredVariables,
  subscribeConfiguredVariables,
  type ConfiguredProviderVariables,
} from "@/engine/settings";

/**
 * Every provider's stored variables (secrets from the keyring cache merged
 * in), read again whenever this window, another window or the keyring
 * changes them.
 */
export function useConfiguredVariables(): ConfiguredProviderVariables {
  const [version, setVersion] = useState(0);
  useEffect(() => subscribeConfiguredVariables(() => setVersion((v) => v + 1)), []);
  return useMemo(() => getAllConfiguredVariables(), [version]);
}
