// The icon and label a file type gets in the cloud and file views.
import { fileExtension, isAudioPath, isVideoPath } from './extensions';

const PICTURES = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'heic', 'svg']);
const TEXTS = new Set(['srt', 'ass', 'vtt', 'txt', 'md', 'log', 'json', 'xml', 'csv']);
const SUBTITLES = new Set(['srt', 'ass', 'vtt']);
const ARCHIVES = new Set(['zip', 'rar', '7z', 'tar', 'gz', 'bz2']);
const LINKS = new Set(['url', 'webloc', 'lnk']);

export function fileTypeIcon(name: string, itemType: 'folder' | 'file'): string {
  if (itemType === 'folder') return '/assets/folder.svg';
  const ext = fileExtension(name);
  if (isVideoPath(name)) return '/assets/File%20Type/video%20file.svg';
  if (isAudioPath(name)) return '/assets/File%20Type/Audio%20File.svg';
  if (PICTURES.has(ext)) return '/assets/File%20Type/picture%20file.svg';
  if (TEXTS.has(ext)) return '/assets/File%20Type/text%20file.svg';
  if (ARCHIVES.has(ext)) return '/assets/File%20Type/Compressed%20file.svg';
  if (LINKS.has(ext)) return '/assets/File%20Type/Link%20file.svg';
  return '/assets/File%20Type/Unknown%20file.svg';
}

export function fileTypeLabel(name: string, itemType: 'folder' | 'file'): string {
  if (itemType === 'folder') return '文件夹';
  const ext = fileExtension(name);
  if (isVideoPath(name)) return '视频';
  if (isAudioPath(name)) return '音乐';
  if (PICTURES.has(ext)) return '图片';
  if (SUBTITLES.has(ext)) return '字幕';
  if (ARCHIVES.has(ext)) return '压缩包';
  return '文件';
}
