// Moving through the window's playlist and the series skip rules (intro and outro lengths stored
// per series).
import { mediaIdentity, seriesKeyOf, type MediaItem } from '../../lib/media/media-item';
import { fileExtension } from '../../lib/media/extensions';
import { episodeLabels, type EpisodeLabel } from '../../lib/media/playlist';
import { tailStart } from './player-session';

export type PlayMode = '列表循环' | '顺序播放';

/**
 * Tries the rows after (or before) the current one in play-mode order; `open` reports whether a
 * row opened (a missing file does not). Returns whether something opened, and the text to show
 * when nothing did.
 */
export async function navigatePlaylist<Row>(
  rows: Row[],
  currentIndex: number,
  direction: 1 | -1,
  mode: PlayMode,
  open: (row: Row) => Promise<boolean>,
): Promise<{ moved: boolean; text: string }> {
  if (rows.length < 2) return { moved: false, text: '' };
  const start = Math.max(0, currentIndex);
  for (let step = 1; step < rows.length; step += 1) {
    let index = start + direction * step;
    if (mode === '顺序播放' && (index < 0 || index >= rows.length)) break;
    index = ((index % rows.length) + rows.length) % rows.length;
    if (index === currentIndex) continue;
    const row = rows[index];
    if (row !== undefined && (await open(row))) return { moved: true, text: '' };
  }
  return { moved: false, text: mode === '顺序播放' ? '已到播放列表边界' : '播放列表中没有其他可用文件' };
}

export interface SeriesSkipRule {
  enabled: boolean;
  introSeconds: number;
  outroSeconds: number;
  updatedAt: number;
}

export const SKIP_RULES_KEY = 'ovidra.series-skip-rules.v1';
const MAX_SKIP = 3599;
const DEFAULT_SKIP = 90;
/** An item no longer than intro + outro + this is a clip, not an episode. */
const EPISODE_MARGIN = 30;

const skipSeconds = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(MAX_SKIP, Math.max(0, Math.round(value))) : 0;

export function readSkipRules(text: string | null): Record<string, SeriesSkipRule> {
  try {
    const parsed: unknown = JSON.parse(text ?? '');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const rules: Record<string, SeriesSkipRule> = {};
    for (const [key, raw] of Object.entries(parsed as Record<string, Record<string, unknown> | null>)) {
      if (!raw || typeof raw !== 'object') continue;
      rules[key] = {
        enabled: raw.enabled === true,
        introSeconds: skipSeconds(raw.introSeconds),
        outroSeconds: skipSeconds(raw.outroSeconds),
        updatedAt: typeof raw.updatedAt === 'number' ? raw.updatedAt : 0,
      };
    }
    return rules;
  } catch {
    return {};
  }
}

export function nextSkipRule(
  current: SeriesSkipRule | null,
  change: Partial<Pick<SeriesSkipRule, 'enabled' | 'introSeconds' | 'outroSeconds'>>,
  now: number,
): SeriesSkipRule {
  return {
    enabled: change.enabled ?? current?.enabled ?? true,
    introSeconds: skipSeconds(change.introSeconds ?? current?.introSeconds ?? DEFAULT_SKIP),
    outroSeconds: skipSeconds(change.outroSeconds ?? current?.outroSeconds ?? DEFAULT_SKIP),
    updatedAt: now,
  };
}

const isEpisodeLength = (rule: SeriesSkipRule, duration: number) =>
  duration > rule.introSeconds + rule.outroSeconds + EPISODE_MARGIN;

// A position recorded at the end of an item (it played to its end, or was marked watched) would
// open on its last picture, or straight at the next item: such an item starts again instead.
const ownStart = (position: number, duration: number | undefined) => {
  const own = Math.max(0, position);
  return duration !== undefined && duration > 0 && own >= tailStart(duration) ? 0 : own;
};

/**
 * Where an item starts: after the intro for an episode of a series that has not been watched yet,
 * else at its recorded position (`duration` is the recorded duration, when known).
 */
export function startTarget(
  position: number,
  rule: SeriesSkipRule | null,
  inSeries: boolean,
  isMusic: boolean,
  duration?: number,
): { target: number; introSkip: boolean } {
  const own = ownStart(position, duration);
  if (rule?.enabled && inSeries && !isMusic && own < 2 && rule.introSeconds > 0)
    return { target: rule.introSeconds, introSkip: true };
  return { target: own, introSkip: false };
}

/**
 * Once the duration is known: a clip too short for the rule starts at its own position, and a
 * position at the end of the item at its start.
 */
export function settleStartTarget(
  start: { target: number; introSkip: boolean },
  position: number,
  rule: SeriesSkipRule | null,
  duration: number,
) {
  if (!(duration > 0)) return start;
  if (start.introSkip && rule && !isEpisodeLength(rule, duration))
    return { target: ownStart(position, duration), introSkip: false };
  return start.introSkip ? start : { target: ownStart(start.target, duration), introSkip: false };
}

/** Whether playback has reached the outro and the next episode should open. */
export function reachedOutro(rule: SeriesSkipRule | null, position: number, duration: number): boolean {
  if (!rule?.enabled || rule.outroSeconds <= 0 || !(duration > 0)) return false;
  const outroAt = duration - rule.outroSeconds;
  return outroAt > rule.introSeconds + EPISODE_MARGIN && position >= outroAt;
}

/** Whether an episode that started at 0 should still jump past its intro. */
export function wantsLateIntroSkip(
  rule: SeriesSkipRule | null,
  itemPosition: number,
  position: number,
  duration: number,
): boolean {
  return (
    !!rule?.enabled && rule.introSeconds > 0 && itemPosition < 2 && position < 2 && isEpisodeLength(rule, duration)
  );
}

export interface PlaylistRow {
  item: MediaItem;
  id: string;
  display: EpisodeLabel;
  duration: number;
  progress: number;
}

export type ProgressFilter = 'all' | 'unwatched' | 'finished';

/** The window's playlist and the current item, each identity once, without the removed ones. */
export function playlistRows(
  playlist: readonly MediaItem[],
  current: MediaItem,
  removed: ReadonlySet<string>,
): PlaylistRow[] {
  const seen = new Set<string>();
  const items = [...playlist, current].filter((item) => {
    const id = mediaIdentity(item);
    if (seen.has(id) || removed.has(id)) return false;
    seen.add(id);
    return true;
  });
  const labels = episodeLabels(items);
  return items.map((item) => {
    const id = mediaIdentity(item);
    const duration = Math.max(0, item.duration ?? 0);
    const progress = item.position && duration ? Math.min(100, (item.position / duration) * 100) : 0;
    return { item, id, display: labels.get(id) ?? { primary: item.title, secondary: '' }, duration, progress };
  });
}

/** The rows the panel shows: the search text in labels, title, source or kind, and the progress filter. */
export function filterRows(rows: readonly PlaylistRow[], search: string, filter: ProgressFilter): PlaylistRow[] {
  const needle = search.trim().toLowerCase();
  return rows.filter((row) => {
    const text = [row.display.primary, row.display.secondary, row.item.title, row.item.source, row.item.kind]
      .join(' ')
      .toLowerCase();
    if (needle && !text.includes(needle)) return false;
    if (filter === 'unwatched') return row.progress < 95;
    if (filter === 'finished') return row.progress >= 95;
    return true;
  });
}

/** An item belongs to a series when it has a key that more than one row shares. */
export function seriesOf(item: MediaItem, rows: readonly PlaylistRow[]): string | null {
  const key = seriesKeyOf(item);
  if (!key) return null;
  return rows.filter((row) => seriesKeyOf(row.item) === key).length > 1 ? key : null;
}

/** A row that may be an episode: a video, not a disc image (a whole disc is a film of its own). */
export const isEpisodeCandidate = (item: Pick<MediaItem, 'kind' | 'path' | 'cloudFileName' | 'title'>) =>
  item.kind !== '音乐' && fileExtension(item.path || item.cloudFileName || item.title) !== 'iso';

/**
 * The intro and outro length to offer for an episode of `duration` seconds: 90 s, at most a third
 * of the episode; 0 (nothing to offer) while the duration is unknown or when the episode is too
 * short for that skip ever to apply.
 */
export function offeredSkipSeconds(duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0) return 0;
  const offer = Math.min(DEFAULT_SKIP, Math.floor(duration / 3));
  return duration > offer * 2 + EPISODE_MARGIN ? offer : 0;
}

/** The "这是一个影集吗？" prompt: a series of videos for which nothing is stored yet. */
export const asksSeriesPrompt = (
  item: Pick<MediaItem, 'kind'>,
  seriesKey: string | null,
  stored: SeriesSkipRule | null,
) => !!seriesKey && item.kind !== '音乐' && !stored;

/**
 * Why playback moves on to the next row now: the item ended (with the autoplay intent on), or a
 * series episode reached its outro while playing; null otherwise.
 */
export function advanceReason(
  at: { completed: boolean; autoplay: boolean; playing: boolean; position: number; duration: number },
  rule: SeriesSkipRule | null,
  inSeries: boolean,
): 'end' | 'outro' | null {
  if (at.completed && at.autoplay) return 'end';
  if (inSeries && at.playing && reachedOutro(rule, at.position, at.duration)) return 'outro';
  return null;
}
