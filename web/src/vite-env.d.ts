/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_TESSARIX_DEV_TOKEN?: string;
  readonly VITE_TESSARIX_ANALYTICS_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
