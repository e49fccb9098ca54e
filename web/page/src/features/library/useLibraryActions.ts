// What the library page does to its collections: the watch marks (favourites and progress, kept
// in the page's store), playing an entry with its preparing mark, a source's scan, the index
// refresh, a new source, removing and re-scraping a collection.
import { useCallback, useMemo, useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import {
  refreshLibraryIndex,
  rematchLibraryEntry,
  removeLibraryEntries,
  type LibraryEntry,
  type LibrarySnapshot,
} from '../../lib/commands/library';
import { matchedEntries } from './library-filters';
import { scanSource } from './LibrarySources';
import { refreshSummary } from './library-sources-view';
import { readFavorites, readProgress, writeFavorites, writeProgress } from './library-store';
import { displayKind, groupCollections, type Collection } from './library-view';
import type { useLibraryState } from './useLibraryState';

export type DialogState =
  | { type: 'sources' }
  | { type: 'add' }
  | { type: 'failed'; sourceId: string }
  | { type: 'match'; entry: LibraryEntry; batch: LibraryEntry[]; error?: string }
  | { type: 'metadata' }
  | { type: 'history' }
  | null;

interface Host {
  state: ReturnType<typeof useLibraryState>;
  detailId: string | null;
  onDetail: (entryId: string | null) => void;
  onPlay: (entry: LibraryEntry, list?: LibraryEntry[]) => Promise<void>;
  setDialog: (dialog: DialogState) => void;
}

export function useLibraryActions({ state, detailId, onDetail, onPlay, setDialog }: Host) {
  const [favorites, setFavorites] = useState(() => readFavorites());
  const [progress, setProgress] = useState(() => readProgress());
  const [preparing, setPreparing] = useState<string | null>(null);
  const [pageScanId, setPageScanId] = useState<string | null>(null);
  const favoriteSet = useMemo(() => new Set(favorites), [favorites]);
  const watch = useMemo(() => ({ favorites: favoriteSet, progress }), [favoriteSet, progress]);

  const changeFavorites = (next: string[]) => {
    setFavorites(next);
    writeFavorites(next);
  };
  const changeProgress = (next: Record<string, number>) => {
    setProgress(next);
    writeProgress(next);
  };
  const toggleFavorite = (collection: Collection) => {
    const ids = collection.entries.map((entry) => entry.id);
    if (ids.some((id) => favoriteSet.has(id))) changeFavorites(favorites.filter((id) => !ids.includes(id)));
    else changeFavorites([...favorites, collection.entry.id]);
  };
  const markWatched = (collection: Collection, watched: boolean) => {
    const next = { ...progress };
    for (const entry of collection.entries) next[entry.id] = watched ? 1 : 0;
    changeProgress(next);
  };

  const play = useCallback(
    async (entry: LibraryEntry, list?: LibraryEntry[]) => {
      if (preparing) return;
      setPreparing(entry.id);
      setProgress((current) => {
        const next = { ...current, [entry.id]: Math.max(current[entry.id] ?? 0, 0.01) };
        writeProgress(next);
        return next;
      });
      try {
        await onPlay(entry, list);
      } finally {
        setPreparing(null);
      }
    },
    [preparing, onPlay],
  );

  const scan = async (sourceId: string, label: string) => {
    setPageScanId(sourceId);
    await scanSource(state, sourceId, label);
    setPageScanId(null);
  };
  const refresh = async () => {
    if (state.busy) return;
    state.setBusy('正在刷新影库');
    state.setError('');
    state.showNotice('正在刷新影库', '正在核对索引、本地文件和 sidecar 资产…', true);
    try {
      const { snapshot: next, report } = await refreshLibraryIndex();
      state.setSnapshot(next);
      state.showNotice('影库刷新完成', refreshSummary(report, groupCollections(matchedEntries(next.entries)).length));
    } catch (failure) {
      const message = commandErrorText(failure, '影库刷新失败');
      state.setError(message);
      state.showNotice('影库刷新失败', message);
    }
    state.setBusy('');
  };
  const sourceAdded = (added: LibrarySnapshot, sourceId: string | null) => {
    state.setSnapshot(added);
    if (!sourceId) return setDialog(null);
    setDialog({ type: 'sources' });
    state.setScrape(null);
    void scan(sourceId, '正在扫描新文件源');
  };

  const remove = async (collection: Collection) => {
    const title = collection.entry.title || collection.entry.fileName;
    const ids = collection.entries.map((entry) => entry.id);
    if (!window.confirm(`从影库中移除“${title}”及其 ${ids.length} 个文件？原始文件不会被删除。`)) return;
    if (!(await state.run(() => removeLibraryEntries(ids), '正在移除影集'))) return;
    changeFavorites(favorites.filter((id) => !ids.includes(id)));
    changeProgress(Object.fromEntries(Object.entries(progress).filter(([id]) => !ids.includes(id))));
    if (detailId && ids.includes(detailId)) onDetail(null);
  };

  const rescrape = async (collection: Collection) => {
    if (state.busy) return;
    const first = collection.entries[0];
    const object = displayKind(first) === '电视剧' ? '当前影集' : '当前影片';
    if (typeof first.tmdbId !== 'number') {
      setDialog({
        type: 'match',
        entry: first,
        batch: collection.entries,
        error: `${object}没有可复用的 TMDB 匹配，请先选择正确候选。`,
      });
      return;
    }
    const count = collection.entries.length;
    if (!window.confirm(`仅重新刮削${object}的 ${count} 个文件，不会扫描或处理整个媒体源。是否继续？`)) return;
    const label = '正在重新刮削' + object;
    state.setBusy(label);
    state.showNotice(label, `共 ${count} 个文件，将按顺序更新，不会扫描整个媒体源`, true);
    const failures: string[] = [];
    let done = 0;
    for (const entry of collection.entries) {
      try {
        const matchName = first.matchName || first.title || entry.matchName || entry.title || '';
        state.setSnapshot(
          await rematchLibraryEntry({
            entryId: entry.id,
            matchName,
            fileName: null,
            renameOriginal: false,
            tmdbId: first.tmdbId,
            tmdbKind: displayKind(first),
          }),
        );
        done += 1;
      } catch (failure) {
        failures.push(`${entry.fileName}：${commandErrorText(failure, '重新刮削失败')}`);
      }
    }
    if (failures.length > 0) {
      state.showNotice(
        `${object}重新刮削完成`,
        `成功 ${done}/${count}，失败 ${failures.length}；可通过“编辑匹配”继续补救`,
      );
      state.setError(failures.slice(0, 2).join('；'));
    } else {
      state.showNotice(`${object}重新刮削完成`, `${count} 个文件已更新，整个媒体源未被重新扫描`);
    }
    state.setBusy('');
  };

  return {
    favoriteSet,
    progress,
    watch,
    preparing,
    pageScanId,
    toggleFavorite,
    markWatched,
    play,
    scan,
    refresh,
    sourceAdded,
    remove,
    rescrape,
  };
}
