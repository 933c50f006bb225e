// Keys of the UI settings store. The stored texts are persisted across
// versions: never rename one.
export const STORAGE_KEYS = {
  THEME: "theme",
  TRANSPARENCY: "transparency",
  SYSTEM_PROMPT: "system_prompt",
  SELECTED_SYSTEM_PROMPT_ID: "selected_system_prompt_id",
  SCREENSHOT_CONFIG: "screenshot_config",
  CUSTOM_AI_PROVIDERS: "curl_custom_ai_providers",
  CUSTOM_SPEECH_PROVIDERS: "curl_custom_speech_providers",
  SELECTED_AI_PROVIDER: "curl_selected_ai_provider",
  SELECTED_IMAGE_PROVIDER: "curl_selected_image_provider",
  SELECTED_STT_PROVIDER: "curl_selected_stt_provider",
  SYSTEM_AUDIO_CONTEXT: "system_audio_context",
  SYSTEM_AUDIO_QUICK_ACTIONS: "system_audio_quick_actions",
  CUSTOMIZABLE: "customizable",
  SHORTCUTS: "shortcuts",
  AUTOSTART_INITIALIZED: "autostart_initialized",
  INITIAL_PROMPT_SEEDED: "initial_prompt_seeded",
  SELECTED_AUDIO_DEVICES: "selected_audio_devices",
  RESPONSE_SETTINGS: "response_settings",
  USE_DIFFERENT_IMAGE_MODEL: "use_different_image_model",
  CONFIGURED_PROVIDER_VARIABLES: "configured_provider_variables",
  VOICE_TO_TEXT_CONFIG: "voice_to_text_config",
} as const;

export type StorageKeyName = keyof typeof STORAGE_KEYS;
export type StorageKey = (typeof STORAGE_KEYS)[StorageKeyName];

// Keys outside STORAGE_KEYS that other parts of the UI also use.
export const OTHER_STORAGE_KEYS = {
  VAD_CONFIG: "vad_config",
  LISTEN_MODE_CONFIG: "listen_mode_config",
  LISTEN_MODE_CONTEXT: "listen_mode_context",
  CHAT_HISTORY: "chat_history",
  CHAT_HISTORY_MIGRATED: "chat_history_migrated_to_sqlite",
  CONVERSATION_SELECTED: "ostrel-conversation-selected",
  SELECTED_OSTREL_PROMPT: "selected_ostrel_prompt",
} as const;
