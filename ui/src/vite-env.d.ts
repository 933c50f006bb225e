/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Address of the version document; unset or empty turns the update check off. */
  readonly VITE_OSTREL_UPDATE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
