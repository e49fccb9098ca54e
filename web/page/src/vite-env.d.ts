/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_OVIDRA_DEFAULT_TMDB_API_KEY?: string;
  readonly VITE_OVIDRA_DEFAULT_ASSRT_TOKEN?: string;
  readonly VITE_OVIDRA_DEFAULT_OPENSUBTITLES_API_KEY?: string;
}

// The icon files of assets/ as data URLs, by file name ("icon-home.svg"); built by vite.config.ts.
declare module 'virtual:inline-icons' {
  const icons: Record<string, string>;
  export default icons;
}
