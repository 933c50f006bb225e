// Speech-to-text: cloud providers through their templates, the local model through the core.
export {
  AUDIO_FILE_NAME,
  ERROR_EMPTY_AUDIO,
  ERROR_JOB_PROVIDER,
  ERROR_NO_AUDIO,
  ERROR_NO_PROVIDER,
  ERROR_NO_SELECTION,
  bodyFormOf,
  fetchSTT,
  networkError,
  transcriptAt,
  type BodyForm,
  type SpeechAudio,
  type SttOptions,
} from "./fetch-stt";
export {
  DEFAULT_WHISPER_MODEL,
  ERROR_WHISPER_UNAVAILABLE,
  WHISPER_SAMPLE_RATE,
  ensureWhisperReady,
  fetchLocalWhisper,
} from "./local-whisper";
