// The clipboard around a dictation: the core keeps what was there and puts it back after the
// paste unless something else was copied meanwhile.
import { invoke, writeClipboardText } from "@/bus";

export { writeClipboardText };

export async function keepClipboard(): Promise<void> {
  await invoke<null>("clipboard.keep", {});
}

/** True when the kept content was put back. */
export async function restoreClipboard(expectedText: string): Promise<boolean> {
  return (await invoke<boolean>("clipboard.restore", { expected_text: expectedText })) === true;
}

export async function simulatePaste(): Promise<void> {
  await invoke<null>("simulate_paste", {});
}
