// Rules of the library's corrections: the similar-name key that finds the other files of a series,
// the match dialog's kind, list fields of the metadata form, the metadata form and its locks, the
// batch file names (stopped before sending when one would hold a path separator) and the batch
// rematch loop, which stops at a cloud authorization failure. Pure apart from the commands it is
// handed.
import type { LibraryEntry, LibraryMetadata, LibraryMetadataUpdate } from '../../lib/commands/library';
import { commandErrorText, errorCode } from '../../lib/commands/errors';
import { displayKind } from './library-view';

const BOUNDARY_START = '(^|[\\s._\\-\\[\\]()])';
const BOUNDARY_END = '(?=$|[\\s._\\-\\[\\]()])';
const TOKENS = [/S\d{1,2}E\d{1,3}/, /(?:Episode|EP|E)\d{1,3}/, /2160p|1080p|720p/].map(
  (token) => new RegExp(BOUNDARY_START + '(?:' + token.source + ')' + BOUNDARY_END, 'gi'),
);

export function stripExtension(fileName: string): string {
  return fileName.replace(/\.[^./\\]{1,8}$/, '');
}

export function similarNameKey(fileName: string): string {
  let text = stripExtension(fileName);
  // A token's leading separator is kept so that neighbouring tokens still stand between separators.
  for (const token of TOKENS) {
    let before;
    do {
      before = text;
      text = text.replace(token, '$1');
    } while (text !== before);
  }
  return text
    .replace(/[._\-\s]+/g, ' ')
    .trim()
    .toLowerCase();
}

export type MatchKind = '电影' | '电视剧' | '其他';
export const MATCH_KINDS: readonly MatchKind[] = ['电影', '电视剧', '其他'];

export function matchKindOf(kind: string | null | undefined): MatchKind {
  const text = (kind ?? '').trim();
  if (text.includes('电视') || text.toLowerCase() === 'tv') return '电视剧';
  if (text.includes('电影') || text.toLowerCase() === 'movie') return '电影';
  return '其他';
}

// List fields are shown joined by "，" and read back split at either comma or semicolon or a line break.
export function parseListField(text: string): string[] {
  const items = text
    .split(/[，,;；\n\r]+/)
    .map((item) => item.trim())
    .filter(Boolean);
  return [...new Set(items)];
}

export const joinList = (items: readonly string[] | null | undefined) => (items ?? []).join('，');

export const LOCK_FIELDS: readonly { key: string; label: string }[] = [
  { key: 'title', label: '标题' },
  { key: 'originalTitle', label: '原始标题' },
  { key: 'year', label: '年份' },
  { key: 'kind', label: '类型' },
  { key: 'overview', label: '简介' },
  { key: 'rating', label: '评分' },
  { key: 'genres', label: '题材' },
  { key: 'director', label: '导演' },
  { key: 'cast', label: '演员' },
  { key: 'certification', label: '分级' },
  { key: 'collection', label: '合集' },
  { key: 'productionCompanies', label: '制片公司' },
  { key: 'countries', label: '国家地区' },
  { key: 'originalLanguage', label: '原始语言' },
  { key: 'languages', label: '语言' },
  { key: 'tags', label: '标签' },
  { key: 'mediaRole', label: '媒体角色' },
];

export function lockSummary(locked: readonly string[]): string {
  const labels = LOCK_FIELDS.filter((field) => locked.includes(field.key)).map((field) => field.label);
  return labels.length > 0 ? labels.join('、') : '未锁定，后续刮削可以更新全部字段';
}

// The metadata form starts from the entry as it stands; it is sent whole as the update.
export function metadataFormOf(entry: LibraryEntry): LibraryMetadataUpdate {
  const meta: LibraryMetadata = entry.metadata ?? {};
  return {
    title: entry.title || stripExtension(entry.fileName),
    originalTitle: entry.originalTitle ?? '',
    year: entry.year ? String(entry.year) : '',
    kind: displayKind(entry),
    overview: entry.overview ?? '',
    rating: typeof entry.rating === 'number' ? entry.rating : null,
    genres: entry.genres ?? [],
    director: entry.director?.name ?? '',
    cast: (entry.cast ?? []).map((member) => member.name ?? '').filter(Boolean),
    certification: meta.certification ?? '',
    collectionName: meta.collectionName ?? '',
    productionCompanies: meta.productionCompanies ?? [],
    countries: meta.countries ?? [],
    originalLanguage: meta.originalLanguage ?? '',
    languages: meta.languages ?? [],
    tags: meta.tags ?? [],
    mediaRole: meta.mediaRole === 'extra' ? 'extra' : 'main',
    extraType: meta.extraType ?? '',
    lockedFields: [...(meta.lockedFields ?? [])],
  };
}

// A new file name must stay one name: a separator would move the file or fail half-way on the drive.
export const SEPARATOR_TEXT = '文件名不能包含 / 或 \\';
export const hasSeparator = (name: string) => /[/\\]/.test(name);

// The new file name of each file of a batch rename: every occurrence of the keyword replaced.
export function batchFileNames(entries: readonly LibraryEntry[], keyword: string, replacement: string): string[] {
  return entries.map((entry) => (keyword ? entry.fileName.split(keyword).join(replacement) : entry.fileName));
}

// The first file of a rename whose new name would hold a separator, or null.
export function separatorProblem(names: readonly (string | null)[]): string | null {
  return names.some((name) => name !== null && hasSeparator(name)) ? SEPARATOR_TEXT : null;
}

const AUTHORIZATION_CODES = new Set([
  'cloud_reauthorization_required',
  'cloud_authorization_expired',
  'cloud_refresh_token_invalid',
  'cloud_not_signed_in',
]);

export interface BatchOutcome {
  done: number;
  failures: string[];
  stoppedForAuthorization: boolean;
}

// Rematches the files one after another; a failure is recorded and the batch goes on, except a
// cloud authorization failure, after which no further file is sent.
export async function runRematchBatch(
  files: readonly { entry: LibraryEntry; newFileName: string | null }[],
  rematch: (entry: LibraryEntry, newFileName: string | null) => Promise<void>,
  failureFallback = '处理失败',
): Promise<BatchOutcome> {
  const outcome: BatchOutcome = { done: 0, failures: [], stoppedForAuthorization: false };
  for (const { entry, newFileName } of files) {
    try {
      await rematch(entry, newFileName);
      outcome.done += 1;
    } catch (failure) {
      outcome.failures.push(`${entry.fileName}：${commandErrorText(failure, failureFallback)}`);
      if (AUTHORIZATION_CODES.has(errorCode(failure) ?? '')) {
        outcome.stoppedForAuthorization = true;
        break;
      }
    }
  }
  return outcome;
}

export function batchErrorLine(outcome: BatchOutcome, count: number): string {
  let line = `已处理 ${outcome.done}/${count} 个文件。` + outcome.failures.slice(0, 2).join('；');
  if (outcome.stoppedForAuthorization) {
    const left = count - outcome.done - outcome.failures.length;
    line += `；115 开放平台授权已失效，已停止后续 ${left} 个文件的云端改名。重新授权后可再次批量处理未完成项。`;
  } else if (outcome.failures.length > 2) {
    line += '；其余失败项请稍后重试';
  }
  return line;
}
