// The match-correction dialog: TMDB candidates, the file-name preview, the optional rename of the
// real files (single or batch) and the save, file by file. Candidate titles and overviews from
// TMDB are shown as text.
import { useEffect, useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import {
  previewLibraryFileName,
  rematchLibraryEntry,
  searchLibraryMatchCandidates,
  updateLibraryMetadata,
  type LibraryEntry,
  type LibraryFileNamePreview,
  type LibraryRematchProgress,
  type TmdbCandidate,
} from '../../lib/commands/library';
import { resolveImageUrl } from '../../lib/media/images';
import {
  batchErrorLine,
  batchFileNames,
  MATCH_KINDS,
  matchKindOf,
  metadataFormOf,
  runRematchBatch,
  separatorProblem,
  stripExtension,
  type MatchKind,
} from './library-corrections';
import { percentOf } from './library-sources-view';
import type { LibraryState } from './useLibraryState';

const PREVIEW_QUIET_MS = 180;
const STEPS = ['准备', '更新名称', '查询 TMDB', '保存结果'];
const digits = (text: string, limit?: number) => text.replace(/\D/g, '').slice(0, limit);

function ParsePreview({ preview }: { preview: LibraryFileNamePreview }) {
  const technical = preview.technical ?? {};
  const tags = [
    technical.resolution,
    technical.hdr,
    technical.videoCodec,
    technical.audioCodec,
    technical.edition,
    technical.hasSubtitleHint ? '字幕' : '',
  ].filter(Boolean);
  const pad = (n: number) => String(n).padStart(2, '0');
  const episode =
    typeof preview.season === 'number' && typeof preview.episode === 'number'
      ? `S${pad(preview.season)}E${pad(preview.episode)}`
      : '';
  const yearEpisode = [preview.year, episode].filter(Boolean).join(' · ');
  const kind =
    (preview.preferredKind ?? '') + (preview.mediaRole === 'extra' ? ' · ' + (preview.extraType || '附加内容') : '');
  return (
    <dl className="library-parse-preview">
      <div>
        <dt>解析标题</dt>
        <dd>{preview.matchQuery || '未识别'}</dd>
      </div>
      <div>
        <dt>内容类型</dt>
        <dd>{kind || '未识别'}</dd>
      </div>
      <div>
        <dt>年份 / 季集</dt>
        <dd>{yearEpisode || '未识别'}</dd>
      </div>
      <div>
        <dt>技术标签</dt>
        <dd>{tags.join(' · ') || '未识别'}</dd>
      </div>
    </dl>
  );
}

interface Props {
  state: LibraryState;
  entry: LibraryEntry;
  batch: LibraryEntry[];
  initialError?: string;
  progress: LibraryRematchProgress | null;
  onDone: () => void;
  onClose: () => void;
}

export function LibraryMatchDialog({ state, entry, batch, initialError = '', progress, onDone, onClose }: Props) {
  const isBatch = batch.length > 1;
  const [name, setName] = useState(entry.matchName || entry.title || stripExtension(entry.fileName));
  const [kind, setKind] = useState<MatchKind>(matchKindOf(entry.kind));
  const [year, setYear] = useState('');
  const [tmdbId, setTmdbId] = useState('');
  const [candidates, setCandidates] = useState<TmdbCandidate[]>([]);
  const [chosen, setChosen] = useState<TmdbCandidate | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState(initialError);
  const [fileName, setFileName] = useState(entry.fileName);
  const [keyword, setKeyword] = useState('');
  const [replacement, setReplacement] = useState('');
  const [rename, setRename] = useState(false);
  // The preview answered for a name; a preview of an older name is not shown.
  const [preview, setPreview] = useState<{ name: string; value: LibraryFileNamePreview } | null>(null);
  const [saving, setSaving] = useState(false);
  const busy = Boolean(state.busy);
  const other = kind === '其他';

  const previewName = isBatch ? entry.fileName : fileName;
  useEffect(() => {
    if (!previewName.trim()) return;
    let live = true;
    const timer = setTimeout(() => {
      previewLibraryFileName(previewName, entry.directory ?? null).then(
        (value) => live && setPreview({ name: previewName, value }),
        () => live && setPreview(null),
      );
    }, PREVIEW_QUIET_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [previewName, entry.directory]);

  const changeKind = (next: MatchKind) => {
    setKind(next);
    setCandidates([]);
    setChosen(null);
    setError('');
    if (next === '其他') {
      setTmdbId('');
      setRename(false);
    }
  };
  const choose = (candidate: TmdbCandidate) => {
    setChosen(candidate);
    setName(candidate.title);
    setKind(matchKindOf(candidate.kind));
    setYear(candidate.year ?? '');
    setTmdbId(String(candidate.tmdbId));
  };

  const search = async () => {
    const id = tmdbId.trim();
    if (id && !(Number(id) > 0)) return setError('TMDB ID 必须是正整数');
    setSearching(true);
    setError('');
    try {
      const found = await searchLibraryMatchCandidates(name.trim(), kind, year || null, id ? Number(id) : null);
      setCandidates(found);
      if (found.length === 0) setError('没有找到候选结果，请调整名称、年份或类型后重试');
      else if (id && found.length === 1) choose(found[0]);
    } catch (failure) {
      setError(commandErrorText(failure, '候选结果查询失败'));
    }
    setSearching(false);
  };

  const files = state.snapshot?.entries.filter((item) => batch.some((member) => member.id === item.id)) ?? [];
  const matchingFiles = keyword ? batch.filter((item) => item.fileName.includes(keyword)).length : 0;

  const save = async () => {
    const matchName = name.trim();
    if (!matchName) return setError('请填写影库匹配名称');
    if (rename && (isBatch ? !keyword : !fileName.trim()))
      return setError(isBatch ? '请填写要查找的文件名关键字' : '请填写原始文件名');
    const newNames = rename
      ? isBatch
        ? batchFileNames(files, keyword, replacement)
        : files.map(() => fileName.trim())
      : files.map(() => null);
    const problem = separatorProblem(newNames);
    if (problem) return setError(problem);
    if (rename) {
      const cloud = files.some((item) => item.sourceType === 'cloud115');
      const question =
        (isBatch ? `确认批量修改 ${files.length} 个文件的原始文件名吗？` : '确认修改原始文件名吗？') +
        (cloud ? ' 其中包含 115 云端文件，确认后会同步修改真实云端文件名。' : ' 修改后会影响本地文件路径。');
      if (!window.confirm(question)) return;
    }
    setSaving(true);
    setError('');
    state.setRematch(null);
    state.setBusy('正在更新名称并重新刮削');
    try {
      if (other) {
        if (files.length === 0) return setError('找不到要批量更新的影库条目');
        const form = metadataFormOf(files[0]);
        const lockedFields = [...new Set([...form.lockedFields, 'title', 'kind'])];
        state.setSnapshot(
          await updateLibraryMetadata(
            files.map((item) => item.id),
            { ...form, title: matchName, kind: '其他', lockedFields },
          ),
        );
        state.showNotice('影库类型已更新', `${files.length} 个文件已归为“其他”，原有海报、简介和文件名均已保留`);
        return onDone();
      }
      const outcome = await runRematchBatch(
        files.map((item, index) => ({ entry: item, newFileName: newNames[index] })),
        async (item, newFileName) =>
          state.setSnapshot(
            await rematchLibraryEntry({
              entryId: item.id,
              matchName,
              fileName: newFileName,
              renameOriginal: rename,
              tmdbId: chosen?.tmdbId ?? null,
              tmdbKind: chosen?.kind || kind,
            }),
          ),
      );
      if (outcome.failures.length === 0) return onDone();
      await state.reload();
      setError(batchErrorLine(outcome, files.length));
    } catch (failure) {
      setError(commandErrorText(failure, '名称更新或重新刮削失败'));
    } finally {
      setSaving(false);
      state.setBusy('');
    }
  };

  const step = progress?.step ?? 0;
  const totalSteps = progress?.totalSteps || 4;
  const percent = progress ? percentOf(step, totalSteps) : 8;
  const submitLabel = saving
    ? '处理中'
    : other
      ? isBatch
        ? '批量保存为其他'
        : '保存为其他'
      : isBatch
        ? '批量保存并刮削'
        : '保存并重新刮削';

  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section
        className="library-dialog library-rematch-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={isBatch ? '批量更正并重新刮削' : '更正匹配并重新刮削'}
      >
        <header className="library-dialog-head">
          <div>
            <span className="library-eyebrow">{isBatch ? '批量补救' : '手动更正'}</span>
            <h2>{isBatch ? '批量更正并重新刮削' : '更正匹配并重新刮削'}</h2>
            <p>
              {isBatch
                ? `当前影集共 ${batch.length} 个文件，本次修改会统一应用到全部分集与发行版本。`
                : '先确认候选条目，再保存匹配结果。'}
            </p>
            {isBatch && (
              <p className="library-scope-line">
                <strong>批量范围：当前影集</strong> <span>{batch.length} 个文件 · 不会处理同一媒体源中的其他影片</span>
              </p>
            )}
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="library-form-grid">
          <label className="is-wide">
            <span>影库匹配名称</span>
            <input
              value={name}
              placeholder="例如：Supergirl"
              onChange={(event) => {
                setName(event.target.value);
                setTmdbId('');
                setChosen(null);
              }}
            />
          </label>
          <label>
            <span>类型</span>
            <select value={kind} onChange={(event) => changeKind(event.target.value as MatchKind)}>
              {MATCH_KINDS.map((option) => (
                <option key={option}>{option}</option>
              ))}
            </select>
          </label>
          {!other && (
            <>
              <label>
                <span>年份</span>
                <input
                  value={year}
                  inputMode="numeric"
                  placeholder="可选"
                  onChange={(event) => {
                    setYear(digits(event.target.value, 4));
                    setChosen(null);
                  }}
                />
              </label>
              <label>
                <span>TMDB ID</span>
                <input
                  value={tmdbId}
                  inputMode="numeric"
                  placeholder="可直接指定"
                  onChange={(event) => {
                    setTmdbId(digits(event.target.value));
                    setChosen(null);
                  }}
                />
              </label>
              <button
                type="button"
                className="ghost-button"
                disabled={busy || searching || (!name.trim() && !tmdbId.trim())}
                onClick={() => void search()}
              >
                {searching ? '正在搜索' : '搜索候选'}
              </button>
            </>
          )}
        </div>
        {preview && preview.name === previewName && previewName.trim() && <ParsePreview preview={preview.value} />}
        {!other && candidates.length > 0 && (
          <section className="library-candidates" aria-label="TMDB 候选结果">
            <h3>TMDB 候选结果</h3>
            <ul>
              {candidates.map((candidate) => (
                <li key={candidate.tmdbId}>
                  <button
                    type="button"
                    className={chosen?.tmdbId === candidate.tmdbId ? 'is-chosen' : ''}
                    onClick={() => choose(candidate)}
                  >
                    {candidate.posterUrl ? (
                      <img src={resolveImageUrl(candidate.posterUrl)} alt="" loading="lazy" />
                    ) : (
                      <span className="library-candidate-icon" aria-hidden="true" />
                    )}
                    <span className="library-candidate-text">
                      <strong>{candidate.title}</strong>
                      {candidate.originalTitle && <small>{candidate.originalTitle}</small>}
                      <small>
                        {[candidate.year || '年份未知', candidate.kind, 'TMDB ' + candidate.tmdbId]
                          .filter(Boolean)
                          .join(' · ')}
                      </small>
                      <span>{candidate.overview || '暂无简介'}</span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        {chosen && (
          <p className="library-chosen-line">
            已选择：{chosen.title}（{chosen.year || '年份未知'}，TMDB {chosen.tmdbId}）
          </p>
        )}
        {!other &&
          (isBatch ? (
            <div className="library-form-grid">
              <label>
                <span>查找文件名关键字</span>
                <input value={keyword} placeholder="例如：王国" onChange={(event) => setKeyword(event.target.value)} />
              </label>
              <label>
                <span>替换为</span>
                <input
                  value={replacement}
                  placeholder="例如：Kingdom"
                  onChange={(event) => setReplacement(event.target.value)}
                />
              </label>
              <p className="is-wide library-source-note">
                {keyword
                  ? `将匹配 ${matchingFiles} 个文件名；留空替换内容可删除关键字。`
                  : '填写关键字后，可批量替换所选文件的原始文件名。'}
              </p>
              <label className="library-check is-wide">
                <input type="checkbox" checked={rename} onChange={(event) => setRename(event.target.checked)} />
                <span>同步批量修改原始文件名</span>
              </label>
            </div>
          ) : (
            <div className="library-form-grid">
              <label className="is-wide">
                <span>原始文件名</span>
                <input
                  value={fileName}
                  placeholder="需保留文件扩展名"
                  onChange={(event) => setFileName(event.target.value)}
                />
              </label>
              <label className="library-check is-wide">
                <input type="checkbox" checked={rename} onChange={(event) => setRename(event.target.checked)} />
                <span>同步修改原始文件名</span>
              </label>
            </div>
          ))}
        <div className="library-notes">
          {other ? (
            <>
              <p>“其他”不查询 TMDB。保存后只统一更新当前影集的名称与类型，现有海报、背景、简介和原始文件名都会保留。</p>
              <p>此操作只修改影库内部信息，不会请求 TMDB，也不会改动本地或 115 云端真实文件名。</p>
            </>
          ) : (
            <p>
              默认只更新影库匹配关键词。选择候选后会按明确的 TMDB ID 落库；只有勾选并确认，才会修改本地或 115
              云端真实文件名。
            </p>
          )}
        </div>
        {saving && (
          <div className="library-rematch-progress" role="status">
            <div className="library-rematch-progress-head">
              <span>{progress?.message || '正在启动处理，请稍候'}</span>
              <strong>{progress ? percent + '%' : '准备中'}</strong>
            </div>
            <div className="library-bar">
              <i style={{ width: percent + '%' }} />
            </div>
            <ol className="library-steps">
              {STEPS.map((label, index) => (
                <li key={label} className={index + 1 < step ? 'is-done' : index + 1 === step ? 'is-current' : ''}>
                  {label}
                </li>
              ))}
            </ol>
            <p>{isBatch ? '正在逐个处理所选文件，已完成内容会保留。' : '新结果成功保存前，现有影库条目不会消失。'}</p>
          </div>
        )}
        {error && (
          <p className="library-error" role="alert">
            {error}
          </p>
        )}
        <footer className="library-dialog-foot">
          <button type="button" className="ghost-button" disabled={busy} onClick={onClose}>
            取消
          </button>
          <button type="button" className="primary-button" disabled={busy} onClick={() => void save()}>
            {submitLabel}
          </button>
        </footer>
      </section>
    </div>
  );
}
