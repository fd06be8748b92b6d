/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TESSARIX_DEV_TOKEN?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
