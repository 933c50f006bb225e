// Texts of the voice features shown in the overlay.
export const VOICE_TO_TEXT_TOOLTIPS = {
  idle: "Voice to text",
  recording: "Recording... click to stop and transcribe",
  transcribing: "Transcribing...",
  success: "Copied to clipboard",
  error: "Voice to text failed",
} as const;
