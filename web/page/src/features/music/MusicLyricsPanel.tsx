// The lyrics of the music item in the player window: the scrolling panel, the compact band over
// the artwork and the search dialog. Every answer is checked against the lyric generation, so a
// late answer for an earlier track or search never replaces what is shown.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { chooseFile } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import type { MusicLyricSong } from '../../lib/commands/music';
import {
  applyLyricChoice,
  fetchTrackLyric,
  fetchWithRetries,
  importLyricFile,
  LOOKUP_TIMEOUT_TEXT,
  searchLyricCandidates,
} from './lyric-fetch';
import {
  clampFontScale,
  clampOffset,
  compactLines,
  formatOffset,
  lyricTrackKey,
  readLyricsPreferences,
  writeLyricsPreferences,
} from './lyric-preferences';
import { activeLyricIndex, isUsableLyric, parseLrc, plainLyricLines } from './lyrics';
import { prefersReducedMotion } from './useSpectrum';
import { useLatest } from '../../hooks/useLatest';
import './music-dialogs.css';

export interface LyricsInputs {
  fileId: string | null;
  title: string;
  artist: string;
  durationMs: number | null;
  lyric: string | null;
  lyricSource: string | null;
  currentTime: number;
  onSeek: (ms: number) => void;
  searchRequest: number;
  visible: boolean;
  compactVisible: boolean;
  compactSingleLine: boolean;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const formatSongDuration = (ms: number | null) => {
  if (!ms || ms <= 0) return '--:--';
  const seconds = Math.round(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
};

interface LyricState {
  inputs: string;
  song: MusicLyricSong | null;
  status: string;
  loading: boolean;
  // Counts the input changes that want an online fetch.
  wanted: number;
}

// What the panel shows for new inputs: the item's own lyric, the current one while the track is
// the same, or nothing while a fetch starts.
function lyricFor(
  inputs: LyricsInputs,
  previous: LyricState | null,
  inputsKey: string,
  sameTrack: boolean,
): LyricState {
  const { fileId, title, artist, durationMs, lyric, lyricSource } = inputs;
  const wanted = previous?.wanted ?? 0;
  if (lyric && isUsableLyric(lyric, title))
    return {
      inputs: inputsKey,
      song: { title, artist, lyric, source: lyricSource || '本地缓存', durationMs },
      status: '',
      loading: false,
      wanted,
    };
  if (sameTrack && previous?.song && isUsableLyric(previous.song.lyric, title))
    return { ...previous, inputs: inputsKey };
  if (!fileId)
    return { inputs: inputsKey, song: null, status: '当前曲目没有可用的音乐文件标识', loading: false, wanted };
  return { inputs: inputsKey, song: null, status: '正在获取歌词', loading: true, wanted: wanted + 1 };
}

function useLyric(inputs: LyricsInputs) {
  const { fileId, title, artist, durationMs, lyric: ownLyric } = inputs;
  const key = lyricTrackKey(fileId, title, artist);
  const inputsKey = [key, ownLyric ?? ''].join('\u001e');
  const [state, setState] = useState<LyricState>(() => lyricFor(inputs, null, inputsKey, false));
  if (state.inputs !== inputsKey) setState(lyricFor(inputs, state, inputsKey, state.inputs.startsWith(key + '\u001e')));
  const { song, status, loading } = state;
  const update = (change: Partial<LyricState>) => setState((old) => ({ ...old, ...change }));
  const generation = useRef(0);
  const songRef = useLatest(song);

  const fetchInto = async (force: boolean, started: number) => {
    let timedOut = false;
    try {
      const found = await fetchWithRetries({
        attempt: (index) =>
          fetchTrackLyric(fileId ?? '', title, artist, index === 0 ? durationMs : null, force || index > 0),
        stillWanted: () => !!fileId && generation.current === started,
        onRetrying: () => generation.current === started && update({ status: '正在重试获取歌词' }),
        sleep,
        onTimedOut: () => {
          timedOut = true;
          if (generation.current === started && !songRef.current)
            update({ status: LOOKUP_TIMEOUT_TEXT, loading: false });
        },
      });
      if (generation.current !== started) return;
      if (found) {
        update({ song: found, status: '' });
      } else if (!songRef.current && !timedOut) update({ status: '没有找到匹配歌词' });
    } catch (error) {
      if (generation.current === started && !songRef.current)
        update({ status: commandErrorText(error, '歌词请求失败，请稍后重试') });
    }
    if (generation.current === started) update({ loading: false });
  };

  // New inputs end whatever ran for the old ones; a fetch starts only when they asked for one.
  const fetchWanted = state.loading && !state.song && state.wanted > 0;
  useEffect(() => {
    generation.current += 1;
    const started = generation.current;
    if (!fetchWanted) return;
    const timer = setTimeout(() => void fetchInto(false, started), 120);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [inputsKey, state.wanted]);

  const rematch = () => {
    if (loading) return;
    generation.current += 1;
    const started = generation.current;
    update({ loading: true, status: songRef.current ? '' : '正在获取歌词' });
    void fetchInto(true, started);
  };
  const importFile = async () => {
    if (!fileId || loading) return;
    const started = generation.current;
    const path = await chooseFile([{ name: '歌词文件', extensions: ['lrc', 'txt'] }]).catch(() => null);
    if (!path || generation.current !== started) return;
    update({ loading: true, status: '正在导入歌词…' });
    try {
      const result = await importLyricFile(fileId, path, title, artist, durationMs);
      if (generation.current === started) update({ song: result, status: '', loading: false });
    } catch (error) {
      if (generation.current === started) update({ status: commandErrorText(error, '歌词导入失败'), loading: false });
    }
  };
  const applied = (result: MusicLyricSong) => {
    generation.current += 1;
    update({ song: result, status: '', loading: false });
  };
  return { song, status, loading, key, rematch, importFile, applied };
}

export function MusicLyrics(inputs: LyricsInputs) {
  const lyric = useLyric(inputs);
  const [preferences, setPreferences] = useState(readLyricsPreferences);
  const offset = preferences.timingOffsets[lyric.key] ?? 0;
  const [searchOpen, setSearchOpen] = useState(false);
  const timed = useMemo(() => parseLrc(lyric.song?.lyric ?? ''), [lyric.song]);
  const plain = useMemo(() => (timed.length ? [] : plainLyricLines(lyric.song?.lyric ?? '')), [timed, lyric.song]);
  const active = activeLyricIndex(timed, Math.max(0, inputs.currentTime * 1000 - offset));
  const list = useRef<HTMLOListElement>(null);

  const store = (next: typeof preferences) => {
    setPreferences(next);
    writeLyricsPreferences(next);
  };
  const shift = (delta: number) =>
    store({
      ...preferences,
      timingOffsets: { ...preferences.timingOffsets, [lyric.key]: clampOffset(offset + delta) },
    });
  const scale = (delta: number) => store({ ...preferences, fontScale: clampFontScale(preferences.fontScale + delta) });

  const [searchRequest, setSearchRequest] = useState(inputs.searchRequest);
  if (searchRequest !== inputs.searchRequest) {
    setSearchRequest(inputs.searchRequest);
    if (inputs.fileId) setSearchOpen(true);
  }

  useEffect(() => {
    const box = list.current;
    const line = box?.children[active] as HTMLElement | undefined;
    if (!box || !line) return;
    const top = Math.max(
      0,
      box.scrollTop +
        line.getBoundingClientRect().top -
        box.getBoundingClientRect().top -
        (box.clientHeight - line.offsetHeight) / 2,
    );
    box.scrollTo({ top, behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
  }, [active]);

  const dots = <LyricDots />;
  const style = { '--lyrics-font-scale': String(preferences.fontScale) } as CSSProperties;
  return (
    <>
      <section className="music-lyrics-panel" aria-label="音乐歌词" hidden={!inputs.visible} style={style}>
        <header>
          <span className="music-lyrics-eyebrow">歌词</span>
          <strong>{inputs.title}</strong>
          <small>{(inputs.artist || '未知艺人') + (lyric.song ? ' · ' + lyric.song.source : '')}</small>
          {!lyric.loading && timed.length === 0 && inputs.fileId && (
            <button type="button" onClick={lyric.rematch}>
              重新匹配
            </button>
          )}
        </header>
        {lyric.loading ? (
          <p className="music-lyrics-status" role="status">
            {lyric.status || '正在获取歌词'}
            {dots}
          </p>
        ) : timed.length > 0 ? (
          <>
            <ol className="music-lyrics-lines" ref={list}>
              {timed.map((line, index) => (
                <li key={index}>
                  <button
                    type="button"
                    className={index === active ? 'is-active' : undefined}
                    onClick={() => inputs.onSeek(Math.max(0, line.timeMs + offset))}
                  >
                    {line.text}
                  </button>
                </li>
              ))}
            </ol>
            <div className="music-lyrics-tools" role="group" aria-label="歌词时间与字体调整">
              <button type="button" aria-label="歌词提前0.5秒" data-tooltip="歌词提前0.5秒" onClick={() => shift(-500)}>
                -0.5s
              </button>
              <output data-tooltip="当前歌词时间偏移">{formatOffset(offset)}</output>
              <button type="button" aria-label="歌词延后0.5秒" data-tooltip="歌词延后0.5秒" onClick={() => shift(500)}>
                +0.5s
              </button>
              <button type="button" aria-label="减小歌词字体" data-tooltip="减小歌词字体" onClick={() => scale(-0.04)}>
                A−
              </button>
              <button type="button" aria-label="增大歌词字体" data-tooltip="增大歌词字体" onClick={() => scale(0.04)}>
                A+
              </button>
              <button
                type="button"
                aria-label="重置歌词时间与字体"
                data-tooltip="重置歌词时间与字体"
                onClick={() => store({ fontScale: 1, timingOffsets: { ...preferences.timingOffsets, [lyric.key]: 0 } })}
              >
                重置
              </button>
            </div>
          </>
        ) : plain.length > 0 ? (
          <ol className="music-lyrics-lines is-plain">
            {plain.map((line, index) => (
              <li key={index}>{line}</li>
            ))}
          </ol>
        ) : (
          <div className="music-lyrics-empty">
            <span className="music-lyrics-icon" aria-hidden="true">
              <AppIcon name="music" />
            </span>
            <p>{lyric.status || '没有找到匹配歌词'}</p>
            <small>
              {inputs.fileId
                ? '在线来源均未命中，可以搜索其他版本或导入本地歌词。'
                : '当前曲目没有可用的音乐文件标识。'}
            </small>
            {inputs.fileId && (
              <div>
                <button type="button" onClick={() => setSearchOpen(true)}>
                  搜索歌词
                </button>
                <button type="button" onClick={() => void lyric.importFile()}>
                  导入歌词文件
                </button>
              </div>
            )}
          </div>
        )}
      </section>
      {inputs.compactVisible && (
        <div
          className={
            'music-compact-lyrics' +
            (inputs.compactSingleLine ? ' is-single-line' : '') +
            (timed.length === 0 && plain.length ? ' is-plain' : '')
          }
          aria-label="同步歌词"
        >
          {timed.length > 0 ? (
            compactLines(timed.length, active, 0).map(({ index, offset: shiftPx }) => (
              <p
                key={index}
                className={
                  [index === active && 'is-active', Math.abs(index - Math.max(0, active)) === 2 && 'is-edge']
                    .filter(Boolean)
                    .join(' ') || undefined
                }
                style={{ '--compact-lyric-offset': `${shiftPx}px` } as CSSProperties}
              >
                {timed[index].text}
              </p>
            ))
          ) : plain.length > 0 ? (
            compactLines(0, -1, plain.length).map(({ index, offset: shiftPx }) => (
              <p key={index} style={{ '--compact-lyric-offset': `${shiftPx}px` } as CSSProperties}>
                {plain[index]}
              </p>
            ))
          ) : (
            <p className="is-active">{lyric.loading ? '正在匹配歌词' : lyric.status || '暂无歌词'}</p>
          )}
        </div>
      )}
      {searchOpen && inputs.fileId && (
        <LyricSearchDialog
          fileId={inputs.fileId}
          title={inputs.title}
          artist={inputs.artist}
          onApplied={(result) => {
            lyric.applied(result);
            store({ ...preferences, timingOffsets: { ...preferences.timingOffsets, [lyric.key]: 0 } });
            setSearchOpen(false);
          }}
          onClose={() => setSearchOpen(false)}
        />
      )}
    </>
  );
}

function LyricSearchDialog(props: {
  fileId: string;
  title: string;
  artist: string;
  onApplied: (song: MusicLyricSong) => void;
  onClose: () => void;
}) {
  const [fields, setFields] = useState({ title: props.title, artist: props.artist });
  const [candidates, setCandidates] = useState<MusicLyricSong[]>([]);
  const [searching, setSearching] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [applying, setApplying] = useState<number | null>(null);
  const generation = useRef(0);
  const fieldKey = (title: string, artist: string) => `${title.toLocaleLowerCase()}\u001f${artist.toLocaleLowerCase()}`;

  const search = async (title: string, artist: string) => {
    if (searching === fieldKey(title, artist)) return;
    if (!title.trim()) return setMessage('请输入歌曲名称');
    generation.current += 1;
    const started = generation.current;
    setSearching(fieldKey(title, artist));
    setMessage('');
    setCandidates([]);
    try {
      const list = await searchLyricCandidates(title.trim(), artist.trim(), null, true);
      if (generation.current !== started) return;
      setCandidates(list);
      if (list.length === 0) setMessage('没有找到匹配歌词');
    } catch (error) {
      if (generation.current === started) setMessage(commandErrorText(error, '歌词搜索失败'));
    }
    if (generation.current === started) setSearching(null);
  };
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    void search(props.title, props.artist);
  });
  const edit = (next: typeof fields) => {
    if (searching) {
      generation.current += 1;
      setSearching(null);
      setCandidates([]);
      setMessage('');
    }
    setFields(next);
  };
  const apply = async (index: number) => {
    if (applying !== null) return;
    setApplying(index);
    try {
      props.onApplied(await applyLyricChoice(props.fileId, candidates[index]));
    } catch (error) {
      setMessage(commandErrorText(error, '歌词应用失败'));
    }
    setApplying(null);
  };
  const close = () => {
    generation.current += 1;
    props.onClose();
  };
  const busy = searching === fieldKey(fields.title, fields.artist);
  return (
    <div className="music-modal-backdrop" onPointerDown={(event) => event.target === event.currentTarget && close()}>
      <form
        className="music-lyrics-search-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="搜索歌词"
        onSubmit={(event) => {
          event.preventDefault();
          void search(fields.title, fields.artist);
        }}
      >
        <header>
          <small>歌词</small>
          <h2>搜索歌词</h2>
          <button
            type="button"
            className="music-dialog-close"
            aria-label="关闭歌词搜索"
            data-tooltip="关闭"
            onClick={close}
          >
            ×
          </button>
        </header>
        <div className="music-lyrics-search-fields">
          <input
            autoFocus
            aria-label="歌曲名称"
            placeholder="歌曲名称"
            value={fields.title}
            onChange={(event) => edit({ ...fields, title: event.target.value })}
          />
          <input
            aria-label="艺人"
            placeholder="艺人，可留空"
            value={fields.artist}
            onChange={(event) => edit({ ...fields, artist: event.target.value })}
          />
          <button type="submit" disabled={!fields.title.trim() || !!searching || applying !== null}>
            {busy ? '搜索中' : '搜索'}
          </button>
        </div>
        <p className="music-dialog-hint">可搜索当前歌曲或输入其他歌曲，选择结果后立即应用。</p>
        <div className="music-lyrics-search-results" aria-live="polite">
          {searching ? (
            <p className="music-lyrics-status music-lyrics-searching">
              <span className="spinner" aria-hidden="true" />
              正在获取歌词
              <LyricDots />
            </p>
          ) : candidates.length > 0 ? (
            candidates.map((candidate, index) => (
              <button
                key={index}
                type="button"
                className="music-lyric-candidate"
                disabled={applying !== null}
                onClick={() => void apply(index)}
              >
                <em>{candidate.source}</em>
                <strong>{candidate.title}</strong>
                <span>{candidate.artist || '未知艺人'}</span>
                <small>{applying === index ? '应用中' : formatSongDuration(candidate.durationMs)}</small>
              </button>
            ))
          ) : (
            <p className="music-lyrics-empty">
              <span className="music-lyrics-icon" aria-hidden="true">
                <AppIcon name={message ? 'music' : 'search'} />
              </span>
              {message || '输入歌曲名称后点击搜索'}
            </p>
          )}
        </div>
      </form>
    </div>
  );
}

function LyricDots() {
  return (
    <span className="music-lyrics-dots" aria-hidden="true">
      <i />
      <i />
      <i />
    </span>
  );
}
