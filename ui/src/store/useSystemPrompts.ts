// The system prompts controller used by the dashboard's prompts page.
import { useCallback, useEffect, useRef, useState } from "react";
import { getSelectedSystemPromptId } from "@/engine/settings";
import { keepSelectionValid, selectPrompt } from "./prompt-selection";
import {
  createSystemPrompt,
  deleteSystemPrompt,
  getAllSystemPrompts,
  updateSystemPrompt,
  type NewSystemPrompt,
  type SystemPrompt,
  type SystemPromptChanges,
} from "./system-prompts";

export interface SystemPromptsOptions {
  /** The application context's setter of the window's active prompt text. */
  setSystemPrompt?: (prompt: string) => void;
}

export interface SystemPromptsController {
  prompts: SystemPrompt[];
  isLoading: boolean;
  error: string | null;
  selectedPromptId: number | null;
  refreshPrompts(): Promise<void>;
  createPrompt(data: NewSystemPrompt): Promise<SystemPrompt>;
  updatePrompt(id: number, data: SystemPromptChanges): Promise<SystemPrompt>;
  deletePrompt(id: number): Promise<void>;
  handleSelectPrompt(id: number): void;
  clearError(): void;
}

function messageOf(e: unknown, fallback: string): string {
  return e instanceof Error && e.message ? e.message : fallback;
}

export function useSystemPrompts(options: SystemPromptsOptions = {}): SystemPromptsController {
  const [prompts, setPrompts] = useState<SystemPrompt[]>([]);
  const [isLoading, setIsLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selectedPromptId, setSelectedPromptId] = useState<number | null>(getSelectedSystemPromptId);

  // A ref, so that a new setter on every render does not re-run the selection rules.
  const setSystemPrompt = useRef(options.setSystemPrompt);
  setSystemPrompt.current = options.setSystemPrompt;
  const mounted = useRef(true);
  const latestRead = useRef(0);

  const refreshPrompts = useCallback(async () => {
    const read = ++latestRead.current;
    setIsLoading(true);
    try {
      const rows = await getAllSystemPrompts();
      if (mounted.current && read === latestRead.current) setPrompts(rows);
    } catch (e) {
      console.error("Error fetching system prompts:", e);
      if (mounted.current) setError(messageOf(e, "Failed to fetch system prompts"));
    } finally {
      if (mounted.current && read === latestRead.current) setIsLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refreshPrompts();
    return () => {
      mounted.current = false;
    };
  }, [refreshPrompts]);

  useEffect(() => {
    const outcome = keepSelectionValid(prompts, selectedPromptId);
    if (outcome.selectedId !== selectedPromptId) setSelectedPromptId(outcome.selectedId);
    if (outcome.systemPrompt !== undefined) setSystemPrompt.current?.(outcome.systemPrompt);
  }, [prompts, selectedPromptId]);

  const run = useCallback(
    async <T>(action: () => Promise<T>, fallback: string, log: string): Promise<T> => {
      try {
        const result = await action();
        await refreshPrompts();
        return result;
      } catch (e) {
        console.error(log, e);
        if (mounted.current) setError(messageOf(e, fallback));
        throw e;
      }
    },
    [refreshPrompts],
  );

  const createPrompt = useCallback(
    (data: NewSystemPrompt) =>
      run(() => createSystemPrompt(data), "Failed to create system prompt", "Error creating system prompt:"),
    [run],
  );
  const updatePrompt = useCallback(
    (id: number, data: SystemPromptChanges) =>
      run(() => updateSystemPrompt(id, data), "Failed to update system prompt", "Error updating system prompt:"),
    [run],
  );
  const deletePrompt = useCallback(
    (id: number) =>
      run(() => deleteSystemPrompt(id), "Failed to delete system prompt", "Error deleting system prompt:"),
    [run],
  );

  const handleSelectPrompt = useCallback(
    (id: number) => {
      const row = selectPrompt(prompts, id);
      if (!row) return;
      setSystemPrompt.current?.(row.prompt);
      setSelectedPromptId(row.id);
    },
    [prompts],
  );

  const clearError = useCallback(() => setError(null), []);

  return {
    prompts,
    isLoading,
    error,
    selectedPromptId,
    refreshPrompts,
    createPrompt,
    updatePrompt,
    deletePrompt,
    handleSelectPrompt,
    clearError,
  };
}
