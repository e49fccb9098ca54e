import { describe, expect, it, vi } from 'vitest';
import { placeholderPoster } from '../../lib/media/images';
import type { MediaItem, WindowMediaRecord } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { favoriteEntry, recentWithMusicUpdate } from './play-record';
import { playlistItemActions, type ItemActionHost } from './playlist-item-actions';
import { updateWindowMedia } from './PlayerWindow';

const song: MediaItem = {
  title: '晴天',
  kind: '音乐',
  poster: placeholderPoster('音乐'),
  source: '115生活',
  src: 'ovra-cloud://pc',
  cloudPickCode: 'pc',
  musicFileId: 'f1',
  position: 12,
  duration: 269,
};

function host(autoCover: string | null | Error = null) {
  const calls: string[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push(`${name} ${args.map((arg) => JSON.stringify(arg)).join(' ')}`);
  const actions: ItemActionHost = {
    autoCover: () => (autoCover instanceof Error ? Promise.reject(autoCover) : Promise.resolve(autoCover)),
    // The window has a record of every item but the one named 未记录.
    setFavorite: (items, favorite) => {
      record('favorite')(
        items.map((item) => item.title),
        favorite,
      );
      return items.filter((item) => item.title !== '未记录').length;
    },
    recommend: vi.fn(async (item: MediaItem) => {
      if (!item.musicFileId) throw { message: '当前音频尚未进入音乐库索引' };
    }),
    libraryUpdated: record('library'),
    musicUpdate: record('update'),
    notice: record('notice'),
    clearNotice: record('clear'),
    openDialog: (item, mode) => record('dialog')(item.title, mode),
    setErrorLine: record('error'),
  };
  return { calls, actions: playlistItemActions(actions) };
}

describe('the playlist item menu', () => {
  it('completes a missing cover, and opens the dialog when nothing is found or the song has a cover', async () => {
    const found = host('https://img.example/c.jpg');
    await found.actions.cover(song);
    expect(found.calls).toEqual([
      'notice "正在补全歌曲封面" "正在为“晴天”查找可靠封面"',
      'update "f1" {"poster":"https://img.example/c.jpg","posterOrigin":"remote"}',
      'notice "歌曲封面已补全" "“晴天”已应用匹配封面"',
    ]);
    for (const miss of [host(null), host(new Error('offline'))]) {
      await miss.actions.cover(song);
      expect(miss.calls.slice(1)).toEqual(['clear ', 'dialog "晴天" "cover"']);
    }
    const covered = host('unused');
    await covered.actions.cover({ ...song, poster: 'https://img.example/old.jpg' });
    expect(covered.calls).toEqual(['dialog "晴天" "cover"']);
    const unindexed = host('unused');
    await unindexed.actions.cover({ ...song, musicFileId: null });
    expect(unindexed.calls).toEqual(['error "当前音乐尚未进入乐库索引，无法补全封面。"']);
  });

  it('marks favourites, features a song and reports a rename, each with its notice', async () => {
    const { calls, actions } = host();
    actions.favorite(song, true);
    actions.favorite({ ...song, kind: '视频', title: '庆余年.S01E01.mkv' }, false);
    actions.favorite({ ...song, kind: '视频', title: '未记录' }, true);
    await actions.feature(song);
    await actions.feature({ ...song, musicFileId: null });
    actions.renamed(song, { title: '晴天 (Live)', cloudFileName: '晴天 (Live).flac' }, '晴天 (Live).flac');
    expect(calls).toEqual([
      'favorite ["晴天"] true',
      'notice "已加入我喜欢的音乐" "晴天"',
      'favorite ["庆余年.S01E01.mkv"] false',
      'notice "已取消收藏" "庆余年.S01E01.mkv"',
      'favorite ["未记录"] true',
      'library "featured"',
      'notice "已加入精选" "晴天"',
      'error "当前音频尚未进入音乐库索引"',
      'update "f1" {"title":"晴天 (Live)","cloudFileName":"晴天 (Live).flac"}',
      'library "rename"',
      'notice "文件名称已修改" "晴天 (Live).flac"',
    ]);
  });
});

describe('favourites and song updates of a player window', () => {
  const stored: RecentEntry = {
    ...song,
    poster: 'https://img.example/kept.jpg',
    posterOrigin: 'remote',
    position: 80,
    duration: 269,
    updatedAt: 1000,
    played: true,
  };

  it('marks the stored entry, keeping its poster and progress; a song of the index without one gets a new entry', () => {
    expect(favoriteEntry(song, stored, true, 5000)).toMatchObject({
      poster: 'https://img.example/kept.jpg',
      position: 80,
      updatedAt: 1000,
      played: true,
      favorite: true,
      favoriteUpdatedAt: 5000,
    });
    expect(favoriteEntry(song, undefined, true, 5000)).toMatchObject({
      position: 12,
      duration: 269,
      updatedAt: 0,
      played: false,
      posterOrigin: 'fallback',
      favorite: true,
    });
    expect(favoriteEntry({ ...song, musicFileId: null }, undefined, true, 5000)).toBeNull();
    expect(favoriteEntry({ ...song, kind: '视频' }, undefined, true, 5000)).toBeNull();
    expect(favoriteEntry(song, { ...stored, favorite: true, favoriteUpdatedAt: 3000 }, false, 5000)).toMatchObject({
      favorite: false,
      favoriteUpdatedAt: 3000,
    });
  });

  it('gives the update to every copy of the song; a recent entry takes only the fields it keeps', () => {
    const other: MediaItem = { ...song, title: '七里香', musicFileId: 'f2' };
    const record: WindowMediaRecord = { ...song, playlist: [song, other] };
    const update = { title: '晴天 (Live)', path: '/m/晴天 (Live).flac', src: 'asset://localhost/m' };
    const next = updateWindowMedia(record, 'f1', update);
    expect([next.title, ...next.playlist.map((item) => item.title)]).toEqual(['晴天 (Live)', '晴天 (Live)', '七里香']);
    expect(next.playlist[0]?.src).toBe('asset://localhost/m');
    const entry = recentWithMusicUpdate(stored, 'f1', update);
    expect(entry).toMatchObject({ title: '晴天 (Live)', path: '/m/晴天 (Live).flac' });
    expect(entry).not.toHaveProperty('src', 'asset://localhost/m');
    expect(recentWithMusicUpdate(stored, 'f2', update)).toBe(stored);
  });
});
