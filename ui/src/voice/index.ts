// Voice: the microphone list, recorder, WAV writer and the dictation controller.
export { floatArrayToWav, floatArrayToWavBytes, WAV_MIME_TYPE } from "./wav";
export { recordingToWav, SPEECH_SAMPLE_RATE } from "./decode";
export { chooseMicrophone, listMicrophones, MICROPHONE_GONE_NOTICE, type Microphone } from "./microphones";
export { startRecording, type Recording } from "./recorder";
export * from "./voice-to-text-controller";
export { createPageDictation, findSpeechProvider } from "./dictation";
export { readKeepClipboard, writeKeepClipboard, KEEP_CLIPBOARD_KEY } from "./settings";
export { useVoiceToText, type VoiceToText } from "./useVoiceToText";
export { VoiceToTextButton } from "./VoiceToTextButton";
export { AUDIO_CONFIG, meterBars } from "./level-meter";
export { LevelMeter } from "./LevelMeter";
export { MAX_DURATION, formatElapsed } from "./conversation-recorder";
export { ConversationRecorder, type ConversationRecorderProps } from "./ConversationRecorder";
export { ConversationMicButton } from "./ConversationMicButton";
