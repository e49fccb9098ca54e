// Covers on the music library page: a cover or artist image found automatically (the dialog opens
// when one is there already or none was found), one applied from the dialog, and the batch that
// completes every song cover of an album with its progress.
import { useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import { musicAlbumTracks, type AlbumRow } from '../../lib/commands/music';
import {
  autoComplete,
  batchSongCovers,
  batchStatus,
  clientCoverCommands,
  targetImage,
  targetLabel,
  type BatchProgress,
  type CoverTarget,
} from './cover-flows';
import type { useMusicDetail } from './useMusicDetail';
import type { useMusicLibrary } from './useMusicLibrary';

export function useMusicCovers(
  music: ReturnType<typeof useMusicLibrary>,
  opened: ReturnType<typeof useMusicDetail>,
  onTrackCover?: (fileId: string, url: string) => void,
) {
  const { identity, setStatus, setError, reload } = music;
  const { detail, setDetail, detailTracks, setDetailTracks, refreshDetail } = opened;
  const [cover, setCover] = useState<{ target: CoverTarget; error: string } | null>(null);
  const [batch, setBatch] = useState<BatchProgress | null>(null);
  const showNewImage = (target: CoverTarget, url: string) => {
    if (target.type === 'track') onTrackCover?.(target.track.fileId, url);
    if (target.type === 'album' && detail?.type === 'album' && detail.album.id === target.album.id) {
      setDetail({
        owner: identity,
        detail: { type: 'album', album: { ...detail.album, cover: url, fallbackCover: url } },
      });
    }
    if (target.type === 'artist' && detail?.type === 'artist' && detail.artist.id === target.artist.id) {
      setDetail({
        owner: identity,
        detail: { type: 'artist', artist: { ...detail.artist, image: url, fallbackCover: url } },
      });
    }
  };
  const findCover = async (target: CoverTarget) => {
    if (targetImage(target)) return setCover({ target, error: '' });
    const label = targetLabel(target);
    setStatus(`正在自动补全${label}的封面…`);
    setError('');
    const outcome = await autoComplete(clientCoverCommands, target);
    if ('dialogError' in outcome) {
      setStatus('');
      return setCover({ target, error: outcome.dialogError });
    }
    showNewImage(target, outcome.url);
    await reload('manual');
    refreshDetail();
    setStatus(`${label}封面已自动补全`);
  };
  const coverApplied = async (target: CoverTarget, url: string) => {
    setCover(null);
    showNewImage(target, url);
    await reload('manual');
    refreshDetail();
    setStatus('封面已应用');
  };
  const runBatch = async (album: AlbumRow) => {
    if (batch) return;
    setError('');
    setStatus('');
    try {
      const rows =
        detail?.type === 'album' && detail.album.id === album.id ? detailTracks : await musicAlbumTracks(album.id);
      if (rows.length === 0) return setStatus('该专辑没有可补全封面的歌曲');
      const result = await batchSongCovers(clientCoverCommands, album, rows, setBatch, (track, url) => {
        setDetailTracks((list) => list.map((row) => (row.fileId === track.fileId ? { ...row, cover: url } : row)));
        onTrackCover?.(track.fileId, url);
      });
      await reload('manual');
      refreshDetail();
      setStatus(batchStatus(result));
    } catch (failure) {
      setError(commandErrorText(failure, '批量补全歌曲封面失败'));
    } finally {
      setBatch(null);
    }
  };

  return { cover, setCover, batch, findCover, coverApplied, runBatch };
}
