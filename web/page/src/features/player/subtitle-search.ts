// Online subtitle search of the player: the enabled providers of the provider store, the language
// codes the services take, the search and download calls per provider, and the request id of a
// download (its progress events carry it).
import type { SubtitleCandidate } from '../../lib/commands/subtitles';
import { PROVIDERS, type ProviderCredentials, type ProviderId } from '../../lib/storage/providers';
import { fuzzyQuery } from './subtitle-rules';

export interface ProviderEntry {
  id: ProviderId;
  label: string;
  badge: string;
  description: string;
  credentialLabel: string;
  credentialPlaceholder: string;
  privacy: string;
  credential: string;
  enabled: boolean;
}

export interface SubtitleResult {
  id: string;
  title: string;
  detail: string;
  language: string;
  format: string;
  rating: string;
  fileId: number;
  fileName: string;
}

export interface SearchCommands {
  searchAssrt: (token: string, query: string, language: string) => Promise<SubtitleCandidate[]>;
  searchOpenSubtitles: (apiKey: string, query: string, language: string) => Promise<SubtitleCandidate[]>;
  downloadAssrt: (token: string, subtitleId: number, fileName: string, requestId: string) => Promise<string>;
  downloadOpenSubtitles: (apiKey: string, fileId: number, fileName: string, requestId: string) => Promise<string>;
}

export const SEARCH_LANGUAGES = ['简体中文', '全部语言', '中英双语', 'English'] as const;
export type SearchLanguage = (typeof SEARCH_LANGUAGES)[number];
const LANGUAGE_CODES: Record<SearchLanguage, string> = {
  简体中文: 'zh-cn',
  全部语言: '',
  中英双语: 'ze',
  English: 'en',
};
export const languageCode = (language: SearchLanguage) => LANGUAGE_CODES[language];

export function providerEntries(credentials: ProviderCredentials): ProviderEntry[] {
  return PROVIDERS.map((provider) => ({
    id: provider.id,
    label: provider.label,
    badge: provider.badge,
    description: provider.description,
    credentialLabel: provider.credentialLabel,
    credentialPlaceholder: provider.credentialPlaceholder,
    privacy: '搜索会把影片名称发送给 ' + provider.apiHost,
    credential: credentials[provider.id].key,
    enabled: credentials[provider.id].enabled,
  }));
}

export const toCredentials = (entries: ProviderEntry[]): ProviderCredentials =>
  Object.fromEntries(
    entries.map((entry) => [entry.id, { enabled: entry.enabled, key: entry.credential }]),
  ) as ProviderCredentials;

/** The chosen provider when it is enabled, else the first enabled one. */
export function selectedProvider(entries: ProviderEntry[], chosen: ProviderId | null): ProviderEntry | null {
  const enabled = entries.filter((entry) => entry.enabled);
  return enabled.find((entry) => entry.id === chosen) ?? enabled[0] ?? null;
}

/** The query of the search box without its last extension. */
export const initialQuery = (title: string) => title.replace(/\.[^./]*$/, '');

export const sentQuery = (query: string, fuzzy: boolean) => (fuzzy ? fuzzyQuery(query.trim()) : query.trim());

const text = (value: unknown) => (typeof value === 'string' ? value : value == null ? '' : String(value));

function toResult(candidate: SubtitleCandidate): SubtitleResult {
  return {
    id: text(candidate.id),
    title: text(candidate.title),
    detail: text(candidate.detail),
    language: text(candidate.language),
    format: text(candidate.format),
    rating: text(candidate.rating),
    fileId: Number(candidate.fileId),
    fileName: text(candidate.fileName),
  };
}

export async function searchSubtitles(
  commands: SearchCommands,
  provider: ProviderEntry,
  query: string,
  language: SearchLanguage,
): Promise<SubtitleResult[]> {
  const code = languageCode(language);
  const found =
    provider.id === 'assrt'
      ? await commands.searchAssrt(provider.credential, query, code)
      : await commands.searchOpenSubtitles(provider.credential, query, code);
  return (Array.isArray(found) ? found : []).map(toResult);
}

export function downloadSubtitle(
  commands: SearchCommands,
  provider: ProviderEntry,
  result: SubtitleResult,
  requestId: string,
): Promise<string> {
  return provider.id === 'assrt'
    ? commands.downloadAssrt(provider.credential, result.fileId, result.fileName, requestId)
    : commands.downloadOpenSubtitles(provider.credential, result.fileId, result.fileName, requestId);
}

export const randomBase36 = (length: number) =>
  Array.from({ length }, () => Math.floor(Math.random() * 36).toString(36)).join('');
