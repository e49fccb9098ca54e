// The subtitle search providers: enable flags in local storage, credential texts in a credential
// store. Records written by older builds may still hold a key text; it is moved to the store on
// the first read and the record written back without it.
import { defaultCredentials } from './default-credentials';
import { isRecord, pageStorage, readJson, sessionStore, writeJson, type StorageLike } from './local-store';

export const PROVIDERS_KEY = 'ovidra.subtitle-providers.v2';
export const LEGACY_PROVIDERS_KEY = 'ovidra.subtitle-providers';

export type ProviderId = 'assrt' | 'opensubtitles';
export const PROVIDER_IDS: readonly ProviderId[] = ['assrt', 'opensubtitles'];

export interface ProviderSetting {
  enabled: boolean;
  key: string;
}

export type ProviderCredentials = Record<ProviderId, ProviderSetting>;

export interface CredentialStore {
  get(id: ProviderId): string;
  set(id: ProviderId, key: string): void; // an empty key removes the item
}

export function memoryCredentialStore(): CredentialStore {
  const items = new Map<ProviderId, string>();
  return {
    get: (id) => items.get(id) ?? '',
    set: (id, key) => (key ? items.set(id, key) : items.delete(id)),
  };
}

// The program has no command yet that reaches the system's secret store for these two items, so
// the keys live in this page's memory only and are never written to local storage.
export const pageCredentialStore = memoryCredentialStore();

export interface ProviderDescription {
  id: ProviderId;
  label: string;
  badge: string;
  description: string;
  quota: string;
  credentialLabel: string;
  credentialPlaceholder: string;
  siteName: string;
  siteUrl: string;
  apiHost: string;
}

export const PROVIDERS: readonly ProviderDescription[] = [
  {
    id: 'assrt',
    label: 'Assrt（中文源）',
    badge: '中文社区源',
    description: '中文和双语字幕覆盖较好，使用 ASSRT 官方个人 API。',
    quota: '免费配额 20 次 / 分钟',
    credentialLabel: '个人 Token',
    credentialPlaceholder: '输入 32 位 ASSRT Token',
    siteName: 'assrt.net',
    siteUrl: 'https://assrt.net/usercp.php',
    apiHost: 'api.assrt.net',
  },
  {
    id: 'opensubtitles',
    label: 'OpenSubtitles',
    badge: '国际主源',
    description: '覆盖电影与剧集的多语言字幕，使用官方 REST API。',
    quota: '下载配额按 OpenSubtitles 账号计算',
    credentialLabel: 'API Key',
    credentialPlaceholder: '输入 OpenSubtitles API Key',
    siteName: 'opensubtitles.com',
    siteUrl: 'https://www.opensubtitles.com/consumers',
    apiHost: 'api.opensubtitles.com',
  },
];

const builtInKey = (id: ProviderId) => (id === 'assrt' ? defaultCredentials.assrtToken : defaultCredentials.openSubtitlesApiKey);

function storedRecord(local: StorageLike | null, session: StorageLike | null): Record<string, unknown> | null {
  const current = readJson(local, PROVIDERS_KEY);
  if (current !== undefined && current !== null) return isRecord(current) ? current : null;
  const legacy = readJson(session, LEGACY_PROVIDERS_KEY);
  return isRecord(legacy) ? legacy : null;
}

export function readProviderCredentials(
  store: CredentialStore = pageCredentialStore,
  local: StorageLike | null = pageStorage(),
  session: StorageLike | null = sessionStore(),
): ProviderCredentials {
  const record = storedRecord(local, session);
  let carriedKeys = false;
  const read = (id: ProviderId): ProviderSetting => {
    const stored = record?.[id];
    if (!isRecord(stored)) return { enabled: builtInKey(id) !== '', key: builtInKey(id) };
    if (typeof stored.key === 'string') {
      store.set(id, stored.key);
      carriedKeys = true;
    }
    const key = store.get(id);
    return { enabled: stored.enabled === true && key.trim() !== '', key };
  };
  const result = { assrt: read('assrt'), opensubtitles: read('opensubtitles') };
  if (carriedKeys) writeProviderCredentials(result, store, local);
  return result;
}

export function writeProviderCredentials(
  credentials: ProviderCredentials,
  store: CredentialStore = pageCredentialStore,
  local: StorageLike | null = pageStorage(),
): void {
  const flags: Record<string, { enabled: boolean }> = {};
  for (const id of PROVIDER_IDS) {
    const { enabled, key } = credentials[id];
    flags[id] = { enabled: enabled && key.trim() !== '' };
    store.set(id, key);
  }
  writeJson(local, PROVIDERS_KEY, flags);
}
