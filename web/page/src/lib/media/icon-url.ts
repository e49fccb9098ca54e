// An icon file carried in the script as a data URL. Its file name rides in the media type's
// parameters, so the source still names its file for every rule that goes by the name (the
// ambient colour skips the fallback icons so).
export function iconDataUrl(file: string, svg: string): string {
  return `data:image/svg+xml;name=${file},${encodeURIComponent(svg)}`;
}
