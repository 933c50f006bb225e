// Texts of the voice-to-text page. Pasting here is Ctrl+V sent through XTest.
export const VOICE_PAGE = {
  title: "Voice-to-Text",
  description:
    "Talk, type. Press your shortcut from any app, speak naturally, and your words are instantly copied to clipboard — or auto-typed into whatever you're working on. No transcript, no extra steps. Just flow.",
  enabledLabel: "Voice-to-Text Enabled",
  disabledLabel: "Voice-to-Text Disabled",
  enabledLine: "Voice transcription is active. Shortcut and toolbar icon are available.",
  disabledLine: "Voice transcription is disabled. Shortcut and toolbar icon are hidden.",
  shortcutTitle: "Keyboard Shortcut",
  shortcutDescription: "Press this shortcut from any application to start voice transcription",
  shortcutLine: "Press to start recording. Configure in Shortcuts settings.",
  notConfigured: "Not configured",
  recordingTitle: "Recording Mode",
  recordingDescription: "Choose how recording is triggered and stopped",
  holdLabel: "Hold to Talk",
  holdLine: "Hold the shortcut to record, release to transcribe",
  toggleLabel: "Toggle Mode",
  toggleLine: "Press once to start, press again to stop and transcribe",
  pasteTitle: "Paste Mode",
  pasteDescription: "Control how transcribed text is delivered after recording",
  clipboardLabel: "Copy to Clipboard",
  clipboardLine: "Copy transcribed text to clipboard and show a notification. Paste manually with Ctrl+V.",
  autoPasteLabel: "Auto-Paste",
  autoPasteLine:
    "Copy to clipboard then simulate Ctrl+V to paste into the focused app. No extra permission is needed on X11.",
  waylandNote:
    "In a Wayland session the simulated Ctrl+V reaches only applications running under XWayland; in others, paste with Ctrl+V yourself.",
  keepLabel: "Keep Previous Clipboard",
  keepOnLine: "After auto-paste, what the clipboard held before (text or images) is put back.",
  keepOffLine: "After auto-paste, the transcribed text stays on the clipboard.",
} as const;

export const recordingModeTooltip = (mode: "toggle" | "hold-to-talk") =>
  `Toggle recording mode (currently: ${mode === "toggle" ? "toggle" : "hold to talk"})`;
export const pasteModeTooltip = (mode: "clipboard" | "auto-paste") => `Toggle paste mode (currently: ${mode})`;
