// The subtitle search providers: enable flags in local storage, credential texts in the program's
// secret store (through two commands, so every window and every later run sees the same keys).
// Records written by older builds may still hold a key text; it is moved to the store on the
// first read, and the record is written back without it only once the store has it.
import { readSubtitleProviderKeys, writeSubtitleProviderKeys, type SubtitleProviderKeys } from '../commands/subtitles';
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
  read(): Promise<SubtitleProviderKeys>;
  write(keys: SubtitleProviderKeys): Promise<void>; // an empty key removes its item
}

/** What a window shows until the keys have arrived from the store: nothing enabled. */
export const EMPTY_CREDENTIALS: ProviderCredentials = {
  assrt: { enabled: false, key: '' },
  opensubtitles: { enabled: false, key: '' },
};

export const secretCredentialStore: CredentialStore = {
  read: readSubtitleProviderKeys,
  write: writeSubtitleProviderKeys,
};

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

const builtInKey = (id: ProviderId) =>
  id === 'assrt' ? defaultCredentials.assrtToken : defaultCredentials.openSubtitlesApiKey;

function storedRecord(local: StorageLike | null, session: StorageLike | null): Record<string, unknown> | null {
  const current = readJson(local, PROVIDERS_KEY);
  if (current !== undefined && current !== null) return isRecord(current) ? current : null;
  const legacy = readJson(session, LEGACY_PROVIDERS_KEY);
  return isRecord(legacy) ? legacy : null;
}

const flagsOf = (credentials: ProviderCredentials) =>
  Object.fromEntries(
    PROVIDER_IDS.map((id) => [id, { enabled: credentials[id].enabled && credentials[id].key.trim() !== '' }]),
  );
const keysOf = (credentials: ProviderCredentials): SubtitleProviderKeys => ({
  assrt: credentials.assrt.key,
  opensubtitles: credentials.opensubtitles.key,
});

/** Rejects with the store's error when the keys cannot be read; nothing is changed then. */
export async function readProviderCredentials(
  store: CredentialStore = secretCredentialStore,
  local: StorageLike | null = pageStorage(),
  session: StorageLike | null = sessionStore(),
): Promise<ProviderCredentials> {
  const record = storedRecord(local, session);
  const keys = { ...(await store.read()) };
  let carried = false;
  for (const id of PROVIDER_IDS) {
    const stored = record?.[id];
    if (isRecord(stored) && typeof stored.key === 'string') {
      keys[id] = stored.key;
      carried = true;
    }
  }
  const read = (id: ProviderId): ProviderSetting => {
    const stored = record?.[id];
    if (!isRecord(stored)) return { enabled: builtInKey(id) !== '', key: builtInKey(id) };
    return { enabled: stored.enabled === true && keys[id].trim() !== '', key: keys[id] };
  };
  const result = { assrt: read('assrt'), opensubtitles: read('opensubtitles') };
  if (carried) {
    // The carried keys leave the record only once the store holds them; until then they stay
    // where they are and are carried again on the next read.
    try {
      await store.write(keys);
      writeJson(local, PROVIDERS_KEY, flagsOf(result));
    } catch {
      // the record keeps its keys
    }
  }
  return result;
}

interface PendingWrite {
  credentials: ProviderCredentials;
  local: StorageLike | null;
  settled: Array<(error: unknown) => void>;
}

// One key write at a time per store, the latest waiting one replacing any older one, so that
// typing a key never leaves an earlier text stored behind a later one.
const writers = new WeakMap<CredentialStore, { running: boolean; pending: PendingWrite | null }>();

async function drain(store: CredentialStore, state: { running: boolean; pending: PendingWrite | null }) {
  state.running = true;
  while (state.pending) {
    const { credentials, local, settled } = state.pending;
    state.pending = null;
    let failure: unknown = null;
    try {
      await store.write(keysOf(credentials));
    } catch (error) {
      failure = error;
    }
    // The flags follow the keys, so a window that re-reads on their change finds the new keys.
    writeJson(local, PROVIDERS_KEY, flagsOf(credentials));
    for (const done of settled) done(failure);
  }
  state.running = false;
}

/** Resolves once these credentials are stored; rejects with the store's error (the flags are written either way). */
export function writeProviderCredentials(
  credentials: ProviderCredentials,
  store: CredentialStore = secretCredentialStore,
  local: StorageLike | null = pageStorage(),
): Promise<void> {
  let state = writers.get(store);
  if (!state) writers.set(store, (state = { running: false, pending: null }));
  const settled = state.pending?.settled ?? [];
  const written = new Promise<void>((resolve, reject) =>
    settled.push((error) => (error === null ? resolve() : reject(error))),
  );
  state.pending = { credentials, local, settled };
  if (!state.running) void drain(store, state);
  return written;
}
