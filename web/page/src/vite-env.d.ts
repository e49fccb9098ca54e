/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_OVIDRA_DEFAULT_TMDB_API_KEY?: string;
  readonly VITE_OVIDRA_DEFAULT_ASSRT_TOKEN?: string;
  readonly VITE_OVIDRA_DEFAULT_OPENSUBTITLES_API_KEY?: string;
}
