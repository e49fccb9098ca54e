// Which file names count as video or audio. The same two lists drive the backend's tests and the
// "媒体文件" filter of the file dialog.
export const VIDEO_EXTENSIONS = [
  'mp4',
  'm4v',
  'mov',
  'mkv',
  'webm',
  'avi',
  'asf',
  'wmv',
  'flv',
  'rm',
  'rmvb',
  'ts',
  'mts',
  'm2ts',
  'm2t',
  'mpg',
  'mpeg',
  'vob',
  'ogv',
  '3gp',
  'm3u8',
  'mpd',
  'iso',
] as const;

export const AUDIO_EXTENSIONS = [
  'mp3',
  'flac',
  'wav',
  'm4a',
  'aac',
  'ogg',
  'opus',
  'wma',
  'aiff',
  'aif',
  'iff',
  'wv',
  'dsf',
  'dff',
] as const;

export const MEDIA_EXTENSIONS: readonly string[] = [...VIDEO_EXTENSIONS, ...AUDIO_EXTENSIONS];

const videoSet = new Set<string>(VIDEO_EXTENSIONS);
const audioSet = new Set<string>(AUDIO_EXTENSIONS);

// The lower-cased text after the last dot of the last path component, query and fragment cut off;
// empty without a dot, or with the dot first or last.
export function fileExtension(name: string): string {
  const cut = name.search(/[?#]/);
  const path = cut >= 0 ? name.slice(0, cut) : name;
  const base = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = base.lastIndexOf('.');
  if (dot <= 0 || dot === base.length - 1) return '';
  return base.slice(dot + 1).toLowerCase();
}

export const isVideoPath = (name: string) => videoSet.has(fileExtension(name));
export const isAudioPath = (name: string) => audioSet.has(fileExtension(name));
export const isMediaPath = (name: string) => isVideoPath(name) || isAudioPath(name);

export function mediaTypeOf(name: string): 'video' | 'audio' | null {
  if (isVideoPath(name)) return 'video';
  if (isAudioPath(name)) return 'audio';
  return null;
}
