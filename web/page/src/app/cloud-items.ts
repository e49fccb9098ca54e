// Media items of cloud files: a file plays with the media files of its folder; a hidden file plays
// alone and keeps no playback position.
import type { CloudFileItem } from '../lib/commands/cloud';
import { isAudioPath, isMediaPath } from '../lib/media/extensions';
import { isPlaceholderPoster, placeholderPoster } from '../lib/media/images';
import { folderTitle, type MediaItem } from '../lib/media/media-item';
import type { RecentEntry } from '../lib/storage/recent-entry';

export function cloudItem(file: CloudFileItem, recent: readonly RecentEntry[]): MediaItem {
  const kind = isAudioPath(file.name) ? '音乐' : '视频';
  const pickCode = file.pickCode ?? '';
  const stored = file.isHidden ? undefined : recent.find((entry) => entry.cloudPickCode === pickCode);
  const thumbnail = file.thumbnail && !isPlaceholderPoster(file.thumbnail) ? file.thumbnail : '';
  return {
    title: file.name,
    kind,
    source: '115生活',
    src: 'ovra-cloud://' + pickCode,
    cloudPickCode: pickCode,
    cloudFileName: file.name,
    cloudParentId: file.parentId ?? null,
    musicFileId: kind === '音乐' ? file.id || pickCode : null,
    seriesKey: 'cloud:' + (file.parentId ?? ''),
    seriesTitle: file.path ? folderTitle(file.path) : '云端播放列表',
    privacyMode: Boolean(file.isHidden),
    poster: thumbnail || placeholderPoster(kind),
    posterOrigin: thumbnail ? 'remote' : 'fallback',
    position: stored?.position ?? 0,
    duration: stored?.duration ?? 0,
  };
}

export function cloudPlaylist(file: CloudFileItem, folder: readonly CloudFileItem[]): CloudFileItem[] {
  if (file.isHidden) return [file];
  return folder.filter(
    (item) =>
      item.itemType === 'file' &&
      !item.isHidden &&
      item.pickCode &&
      item.parentId === file.parentId &&
      isMediaPath(item.name),
  );
}
