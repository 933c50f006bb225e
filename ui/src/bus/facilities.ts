import { invoke } from "./bridge";

/** Opens an address in the system's default browser. */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>("opener.open_url", { url });
}

export async function writeClipboardText(text: string): Promise<void> {
  await invoke<null>("clipboard.write_text", { text });
}

/** Lets the window manager move the window with the pointer that is down now. */
export async function startWindowDrag(): Promise<void> {
  await invoke<null>("window.start_drag", {});
}
