import { useCallback, useEffect, useRef, useState } from "react";
import { useApp } from "@/app/AppContext";
import { readSelectedAudioDevices, writeSelectedAudioDevices, type SelectedAudioDevices } from "@/engine/settings";
import { listMicrophones } from "@/voice/microphones";
import { correctSelection, listOutputs, type AudioDevice, type DeviceLists } from "./audio-devices";

export const NOTE_MS = 3000;

export type DeviceKind = "input" | "output";

export interface ChangeNote {
  kind: DeviceKind;
  name: string;
}

export interface AudioPageSources {
  microphones(): Promise<AudioDevice[]>;
  outputs(): Promise<AudioDevice[]>;
}

// The microphones are the page's own list, the same one the recorders check the stored id against.
const REAL_SOURCES: AudioPageSources = { microphones: () => listMicrophones(), outputs: listOutputs };

function currentSelection(fallback: SelectedAudioDevices): SelectedAudioDevices {
  return readSelectedAudioDevices() ?? fallback;
}

export function useAudioPage(sources: AudioPageSources = REAL_SOURCES) {
  const { selectedAudioDevices, setSelectedAudioDevices } = useApp();
  const [lists, setLists] = useState<DeviceLists>({ inputs: [], outputs: [] });
  const [loading, setLoading] = useState(true);
  const [note, setNote] = useState<ChangeNote | null>(null);
  const [loadError, setLoadError] = useState("");
  const noteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const selectedRef = useRef(selectedAudioDevices);
  selectedRef.current = selectedAudioDevices;

  const store = useCallback(
    (selection: SelectedAudioDevices) => {
      writeSelectedAudioDevices(selection);
      setSelectedAudioDevices(selection);
    },
    [setSelectedAudioDevices],
  );

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError("");
    try {
      const [inputs, outputs] = await Promise.all([sources.microphones(), sources.outputs()]);
      const next = { inputs, outputs };
      setLists(next);
      const { selection, changed } = correctSelection(currentSelection(selectedRef.current), next);
      if (changed) store(selection);
    } catch (e) {
      console.error("Error loading audio devices:", e);
      // The lists stay empty and the stored choice as it was: nothing is corrected from a failure.
      setLists({ inputs: [], outputs: [] });
      setLoadError("The audio devices could not be listed.");
    } finally {
      setLoading(false);
    }
  }, [sources, store]);

  useEffect(() => {
    void load();
    return () => clearTimeout(noteTimer.current);
  }, [load]);

  const choose = useCallback(
    (kind: DeviceKind, id: string) => {
      const device = (kind === "input" ? lists.inputs : lists.outputs).find((d) => d.id === id);
      if (!device) return;
      const selection = { ...currentSelection(selectedRef.current), [kind]: { id: device.id, name: device.name } };
      store(selection);
      clearTimeout(noteTimer.current);
      setNote({ kind, name: device.name });
      noteTimer.current = setTimeout(() => setNote(null), NOTE_MS);
    },
    [lists, store],
  );

  return { lists, loading, selected: selectedAudioDevices, note, loadError, refresh: load, choose };
}
