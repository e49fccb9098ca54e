// The cloud drive's records that the commands and the page's caches share.
export type MediaKind = '视频' | '音乐';

export interface CloudFileItem {
  id: string;
  name: string;
  itemType: 'folder' | 'file';
  size?: number | null;
  parentId?: string | null;
  path?: string | null;
  updatedAt?: string | null;
  pickCode?: string | null;
  thumbnail?: string | null;
  isStarred?: boolean;
  isHidden?: boolean;
}

export interface VideoQuality {
  id: string;
  label: string;
  width: number;
  height: number;
  isOrigin: boolean;
}

export interface PlaybackHistoryRecord {
  fileName?: string;
  thumb?: string | null;
  time: number;
  addTime: number;
}
