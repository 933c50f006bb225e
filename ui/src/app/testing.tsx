// For view tests only: the routed window's providers without a keyring.
import { useState, type ReactNode } from "react";
import { primeSecretsForTests, resetSecretsForTests } from "@/engine/settings/secrets";
import { AppProvider } from "./AppContext";
import type { AppController } from "./app-controller";
import { ThemeProvider } from "./ThemeProvider";

export { primeSecretsForTests, resetSecretsForTests };

export interface TestAppProvidersProps {
  children: ReactNode;
  controller?: AppController;
  /** Cached secrets the views see, keyed "<providerId>/<NAME>". */
  secrets?: Record<string, string>;
}

/**
 * Theme and application context as RoutedApp puts them, with the secrets
 * cache primed so that children render at once.
 */
export function TestAppProviders({ children, controller, secrets }: TestAppProvidersProps) {
  // Once per mount: a re-render must not wipe secrets written since.
  useState(() => primeSecretsForTests(secrets ?? {}));
  return (
    <ThemeProvider>
      <AppProvider controller={controller}>{children}</AppProvider>
    </ThemeProvider>
  );
}
