// The cover dialog of an album, artist or track: search the services by name or paste an image
// address. Candidate images load without a referrer; their texts are rendered as text.
import { useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import type { MusicCoverCandidate } from '../../lib/commands/music';
import { applyCover, clientCoverCommands, searchCovers, targetName, type CoverTarget } from './cover-flows';
import './music-dialogs.css';

const EYEBROW = { album: '专辑封面', artist: '艺人图片', track: '歌曲封面' };
const PLACEHOLDER = { album: '按专辑名称搜索封面', artist: '按艺人名称搜索图片', track: '按歌曲名称搜索封面' };

interface Props {
  target: CoverTarget;
  initialError: string;
  onApplied: (url: string) => void;
  onClose: () => void;
}

export function CoverDialog({ target, initialError, onApplied, onClose }: Props) {
  const [name, setName] = useState(() => targetName(target));
  const [pasted, setPasted] = useState('');
  const [candidates, setCandidates] = useState<MusicCoverCandidate[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState(initialError);

  const search = async () => {
    if (!name.trim() || loading) return;
    setLoading(true);
    setError('');
    try {
      setCandidates(await searchCovers(clientCoverCommands, target, name));
    } catch (failure) {
      setCandidates([]);
      setError(commandErrorText(failure, '封面搜索失败'));
    } finally {
      setLoading(false);
    }
  };
  const apply = async (url: string) => {
    if (!url.trim() || loading) return;
    setLoading(true);
    setError('');
    try {
      await applyCover(clientCoverCommands, target, url);
      onApplied(url.trim());
    } catch (failure) {
      setError(commandErrorText(failure, '封面应用失败'));
      setLoading(false);
    }
  };

  return (
    <div
      className="music-modal-backdrop"
      onMouseDown={(event) => event.target === event.currentTarget && !loading && onClose()}
    >
      <section className="music-cover-panel" role="dialog" aria-modal="true" aria-label="查找封面">
        <header>
          <small>{EYEBROW[target.type]}</small>
          <h2>查找封面</h2>
          <button type="button" className="music-dialog-close" aria-label="关闭" disabled={loading} onClick={onClose}>
            ×
          </button>
        </header>
        <p>{`自动匹配未命中，可以为“${targetName(target)}”按名称搜索，或手动粘贴图片地址。`}</p>
        <div className="music-cover-row">
          <input
            type="url"
            inputMode="url"
            value={pasted}
            placeholder="粘贴图片地址"
            aria-label="粘贴图片地址"
            onChange={(event) => setPasted(event.target.value)}
          />
          <button type="button" disabled={!pasted.trim() || loading} onClick={() => void apply(pasted)}>
            应用地址
          </button>
        </div>
        <div className="music-cover-row">
          <input
            value={name}
            placeholder={PLACEHOLDER[target.type]}
            aria-label={PLACEHOLDER[target.type]}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => event.key === 'Enter' && void search()}
          />
          <button type="button" disabled={!name.trim() || loading} onClick={() => void search()}>
            按名称搜索
          </button>
        </div>
        {error && (
          <p className="music-error" role="alert">
            {error}
          </p>
        )}
        {loading && candidates === null && <p className="music-cover-status">正在搜索各音源与图片引擎…</p>}
        {candidates === null && !loading && (
          <div className="music-cover-empty">
            <strong>尚未搜索封面</strong>
            <span>输入名称后搜索，或直接粘贴图片地址应用。</span>
          </div>
        )}
        {candidates !== null && (
          <div className="music-cover-candidates">
            {candidates.map((candidate) => (
              <button
                type="button"
                key={candidate.url}
                className="music-cover-candidate"
                disabled={loading}
                onClick={() => void apply(candidate.url)}
              >
                <img
                  src={candidate.thumb || candidate.url}
                  alt={candidate.title}
                  referrerPolicy="no-referrer"
                  loading="lazy"
                />
                <strong>{candidate.title}</strong>
                <span>{`${candidate.artist} · ${candidate.source}`}</span>
                {candidate.consensus && <em>多源一致</em>}
              </button>
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
