// The system prompts page's state over the store's controller: search, the
// create/edit form, the delete confirmation and the selection of new prompts.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { SystemPrompt } from "@/store/system-prompts";
import { useSystemPrompts, type SystemPromptsController } from "@/store/useSystemPrompts";
import { visiblePrompts } from "./prompt-list";

export interface PromptForm {
  /** Only when an existing prompt is edited or deleted. */
  id?: number;
  name: string;
  prompt: string;
}

const EMPTY_FORM: PromptForm = { name: "", prompt: "" };

export interface PromptsPageOptions {
  /** The application context's setter of the window's active prompt text. */
  setSystemPrompt?: (prompt: string) => void;
}

export interface PromptsPage {
  prompts: SystemPrompt[];
  isLoading: boolean;
  error: string | null;
  selectedPromptId: number | null;
  search: string;
  setSearch(search: string): void;
  form: PromptForm;
  setName(name: string): void;
  setPrompt(prompt: string): void;
  isEditorOpen: boolean;
  isDeleteOpen: boolean;
  isSaving: boolean;
  isDeleting: boolean;
  /** Neither field is blank and no save is running. */
  canSave: boolean;
  openCreate(): void;
  openEdit(prompt: SystemPrompt): void;
  openDelete(prompt: SystemPrompt): void;
  /** Closes a dialog unless its work is running. */
  closeEditor(): void;
  closeDelete(): void;
  selectPrompt(id: number): void;
  save(): Promise<void>;
  confirmDelete(): Promise<void>;
}

export function usePromptsPage(options: PromptsPageOptions = {}): PromptsPage {
  const controller: SystemPromptsController = useSystemPrompts({ setSystemPrompt: options.setSystemPrompt });
  const { prompts, handleSelectPrompt, createPrompt, updatePrompt, deletePrompt, clearError } = controller;

  const [search, setSearch] = useState("");
  const [form, setForm] = useState<PromptForm>(EMPTY_FORM);
  const [isEditorOpen, setEditorOpen] = useState(false);
  const [isDeleteOpen, setDeleteOpen] = useState(false);
  const [isSaving, setSaving] = useState(false);
  const [isDeleting, setDeleting] = useState(false);
  // A created prompt is selected once the controller lists it: its selection
  // only knows the rows it has read.
  const [toSelect, setToSelect] = useState<number | null>(null);
  // Two clicks before the next render must not store the prompt twice.
  const running = useRef(false);

  useEffect(() => {
    if (toSelect === null || !prompts.some((p) => p.id === toSelect)) return;
    handleSelectPrompt(toSelect);
    setToSelect(null);
  }, [toSelect, prompts, handleSelectPrompt]);

  const shown = useMemo(() => visiblePrompts(prompts, search), [prompts, search]);

  const fill = (prompt: SystemPrompt) => setForm({ id: prompt.id, name: prompt.name, prompt: prompt.prompt });

  const save = useCallback(async () => {
    if (running.current || form.name.trim() === "" || form.prompt.trim() === "") return;
    running.current = true;
    clearError();
    setSaving(true);
    try {
      if (form.id !== undefined) {
        await updatePrompt(form.id, { name: form.name, prompt: form.prompt });
      } else {
        const row = await createPrompt({ name: form.name, prompt: form.prompt });
        setToSelect(row.id);
      }
      setForm(EMPTY_FORM);
      setEditorOpen(false);
    } catch (e) {
      console.error("Failed to save prompt:", e);
    } finally {
      running.current = false;
      setSaving(false);
    }
  }, [form, clearError, createPrompt, updatePrompt]);

  const confirmDelete = useCallback(async () => {
    if (running.current || form.id === undefined) return;
    running.current = true;
    setDeleting(true);
    try {
      await deletePrompt(form.id);
      setForm(EMPTY_FORM);
      setDeleteOpen(false);
      setEditorOpen(false);
    } catch (e) {
      console.error("Failed to delete system prompt:", e);
    } finally {
      running.current = false;
      setDeleting(false);
    }
  }, [form.id, deletePrompt]);

  return {
    prompts: shown,
    isLoading: controller.isLoading,
    error: controller.error,
    selectedPromptId: controller.selectedPromptId,
    search,
    setSearch,
    form,
    setName: (name) => setForm((f) => ({ ...f, name })),
    setPrompt: (prompt) => setForm((f) => ({ ...f, prompt })),
    isEditorOpen,
    isDeleteOpen,
    isSaving,
    isDeleting,
    canSave: !isSaving && form.name.trim() !== "" && form.prompt.trim() !== "",
    openCreate() {
      setForm(EMPTY_FORM);
      setEditorOpen(true);
    },
    openEdit(prompt) {
      fill(prompt);
      setEditorOpen(true);
    },
    openDelete(prompt) {
      fill(prompt);
      setDeleteOpen(true);
    },
    closeEditor() {
      if (!isSaving) setEditorOpen(false);
    },
    closeDelete() {
      if (!isDeleting) setDeleteOpen(false);
    },
    selectPrompt: handleSelectPrompt,
    save,
    confirmDelete,
  };
}
