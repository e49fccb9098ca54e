// The change-cover dialog of a playing or queued song: search song covers by name or apply an
// image address. The opener decides what an applied cover changes.
import { useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import { musicSetTrackCover, type MusicCoverCandidate } from '../../lib/commands/music';
import type { MediaItem } from '../../lib/media/media-item';
import { stripMediaExtension } from '../../lib/media/titles';
import { clientCoverCommands } from './cover-flows';
import './music-dialogs.css';

interface Props {
  item: MediaItem;
  onApplied: (url: string) => void;
  onClose: () => void;
}

export function TrackCoverDialog(props: Props) {
  // The opener keys the dialog by file id and title, so a new item starts afresh.
  const title = stripMediaExtension(props.item.title);
  const [address, setAddress] = useState('');
  const [name, setName] = useState(title);
  const [candidates, setCandidates] = useState<MusicCoverCandidate[] | null>(null);
  const [busy, setBusy] = useState<'search' | 'apply' | null>(null);
  const [error, setError] = useState('');

  const search = async () => {
    if (!name.trim() || busy) return;
    setBusy('search');
    setError('');
    try {
      setCandidates(await clientCoverCommands.trackCandidates(name.trim(), props.item.musicArtist ?? ''));
    } catch (failure) {
      setCandidates([]);
      setError(commandErrorText(failure, '封面搜索失败'));
    }
    setBusy(null);
  };
  const apply = async (url: string) => {
    const fileId = props.item.musicFileId;
    if (!fileId || !url.trim() || busy === 'apply') return;
    setBusy('apply');
    setError('');
    try {
      await musicSetTrackCover(fileId, url.trim());
      props.onApplied(url.trim());
    } catch (failure) {
      setError(commandErrorText(failure, '封面应用失败'));
    }
    setBusy(null);
  };
  return (
    <div
      className="music-modal-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && busy !== 'apply' && props.onClose()}
    >
      <section
        className="music-track-cover-dialog music-cover-panel"
        role="dialog"
        aria-modal="true"
        aria-label="更换歌曲封面"
      >
        <header>
          <small>歌曲封面</small>
          <h2>更换歌曲封面</h2>
          <button
            type="button"
            className="music-dialog-close"
            aria-label="关闭"
            data-tooltip="关闭"
            onClick={props.onClose}
            disabled={busy === 'apply'}
          >
            ×
          </button>
        </header>
        <p>{`为“${title}”按名称搜索封面，或粘贴图片地址直接应用。`}</p>
        <div className="music-cover-row">
          <input
            type="url"
            inputMode="url"
            aria-label="粘贴图片地址"
            placeholder="粘贴图片地址"
            value={address}
            onChange={(event) => setAddress(event.target.value)}
          />
          <button type="button" disabled={!address.trim() || busy !== null} onClick={() => void apply(address)}>
            应用地址
          </button>
        </div>
        <div className="music-cover-row">
          <input
            aria-label="按歌曲名称搜索封面"
            placeholder="按歌曲名称搜索封面"
            value={name}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => event.key === 'Enter' && void search()}
          />
          <button type="button" disabled={!name.trim() || busy !== null} onClick={() => void search()}>
            {busy === 'search' ? '正在搜索' : '按名称搜索'}
          </button>
        </div>
        {error && (
          <p className="music-error" role="alert">
            {error}
          </p>
        )}
        {busy && <p className="music-cover-status">{busy === 'apply' ? '正在应用封面' : '正在搜索封面'}</p>}
        {candidates && candidates.length > 0 ? (
          <div className="music-cover-candidates">
            {candidates.map((candidate, index) => (
              <button
                key={index}
                type="button"
                className="music-cover-candidate"
                disabled={busy !== null}
                onClick={() => void apply(candidate.url)}
              >
                <img
                  src={candidate.thumb || candidate.url}
                  alt={candidate.title}
                  referrerPolicy="no-referrer"
                  data-ambient-src={candidate.thumb || candidate.url}
                />
                <strong>{candidate.title}</strong>
                <span>{`${candidate.artist} · ${candidate.source}`}</span>
                {candidate.consensus && <em>多源一致</em>}
              </button>
            ))}
          </div>
        ) : (
          <div className="music-cover-empty">
            <strong>{candidates ? '没有找到匹配封面' : '搜索歌曲封面'}</strong>
            <span>
              {candidates ? '可以调整歌曲名或粘贴图片地址。' : '输入歌曲名称后搜索，也可以直接应用图片地址。'}
            </span>
          </div>
        )}
      </section>
    </div>
  );
}
