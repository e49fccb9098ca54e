// The three default service credentials are build settings of the page (empty unless the build is
// given them); none is written into the code.
function setting(value: string | undefined): string {
  return (value ?? '').trim();
}

export const defaultCredentials = {
  tmdbApiKey: setting(import.meta.env.VITE_OVIDRA_DEFAULT_TMDB_API_KEY),
  assrtToken: setting(import.meta.env.VITE_OVIDRA_DEFAULT_ASSRT_TOKEN),
  openSubtitlesApiKey: setting(import.meta.env.VITE_OVIDRA_DEFAULT_OPENSUBTITLES_API_KEY),
};
