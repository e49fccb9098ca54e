// What the playlist's item menu does beyond playing and removing: a song's cover (found
// automatically, else chosen in the cover dialog), a favourite mark, a featured song and a rename.
// The host's callbacks do the storing; this module decides the order and the texts.
import { commandErrorText } from '../../lib/commands/errors';
import { isPlaceholderPoster } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';
import type { MusicMediaUpdate } from '../../lib/media/music-stage';

export type LibraryChange = 'featured' | 'rename';

export interface ItemActionHost {
  autoCover: (fileId: string) => Promise<string | null>;
  /** Answers how many items were marked (an item the window has no record of is not). */
  setFavorite: (items: MediaItem[], favorite: boolean) => number;
  recommend: (item: MediaItem) => Promise<void>;
  libraryUpdated: (reason: LibraryChange) => void;
  musicUpdate: (fileId: string, update: MusicMediaUpdate) => void;
  notice: (title: string, message: string) => void;
  clearNotice: () => void;
  openDialog: (item: MediaItem, mode: 'cover' | 'rename') => void;
  setErrorLine: (text: string) => void;
}

export function playlistItemActions(host: ItemActionHost) {
  return {
    /** A real poster is changed in the dialog; a missing one is looked for first. */
    async cover(item: MediaItem): Promise<void> {
      const fileId = item.musicFileId;
      if (!fileId) return host.setErrorLine('当前音乐尚未进入乐库索引，无法补全封面。');
      if (!isPlaceholderPoster(item.poster)) return host.openDialog(item, 'cover');
      host.notice('正在补全歌曲封面', `正在为“${item.title}”查找可靠封面`);
      const url = await host.autoCover(fileId).catch(() => null);
      if (!url) {
        host.clearNotice();
        return host.openDialog(item, 'cover');
      }
      host.musicUpdate(fileId, { poster: url, posterOrigin: 'remote' });
      host.notice('歌曲封面已补全', `“${item.title}”已应用匹配封面`);
    },
    coverApplied(item: MediaItem, url: string): void {
      if (item.musicFileId) host.musicUpdate(item.musicFileId, { poster: url, posterOrigin: 'remote' });
      host.notice('歌曲封面已更新', item.title);
    },
    favorite(item: MediaItem, favorite: boolean): void {
      if (host.setFavorite([item], favorite) === 0) return;
      if (item.kind === '音乐') host.notice(favorite ? '已加入我喜欢的音乐' : '已取消喜欢', item.title);
      else host.notice(favorite ? '已加入收藏' : '已取消收藏', item.title);
    },
    async feature(item: MediaItem): Promise<void> {
      try {
        await host.recommend(item);
      } catch (error) {
        return host.setErrorLine(commandErrorText(error, '加入精选失败'));
      }
      host.libraryUpdated('featured');
      host.notice('已加入精选', item.title);
    },
    rename(item: MediaItem): void {
      if (item.musicFileId) host.openDialog(item, 'rename');
    },
    renamed(item: MediaItem, update: MusicMediaUpdate, name: string): void {
      if (item.musicFileId) host.musicUpdate(item.musicFileId, update);
      host.libraryUpdated('rename');
      host.notice('文件名称已修改', name);
    },
  };
}

export type PlaylistItemActions = ReturnType<typeof playlistItemActions>;
