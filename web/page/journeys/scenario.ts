// Scripted backend answers of the journeys.
import type { FakeScenario } from '../src/lib/bridge/fake-bridge';
import type { RecentEntry } from '../src/lib/storage/recent-entry';

export const SIGNED_OUT = {
  state: 'signedOut',
  profile: null,
  qrCodeUrl: null,
  message: null,
  errorCode: null,
  retryAfterMs: null,
};
export const PROFILE = {
  userId: '3302114',
  userName: '林间小鹿',
  avatarSmallUrl: null,
  avatarMediumUrl: null,
  avatarLargeUrl: null,
};
export const SIGNED_IN = { ...SIGNED_OUT, state: 'signedIn', profile: PROFILE };

const now = Date.now();
const HOUR = 3_600_000;
const midnight = new Date(new Date(now).setHours(0, 0, 0, 0)).getTime();
// Two plays earlier today, one yesterday, one long ago, whatever the hour the journeys run.
const today = (share: number) => midnight + Math.floor((now - midnight) * share);

export function recentEntries(): RecentEntry[] {
  return [
    {
      title: '星际穿越.Interstellar.2014.mkv',
      kind: '视频',
      source: '本地文件 / 电影',
      poster: '',
      posterOrigin: 'fallback',
      path: '/home/me/电影/星际穿越.Interstellar.2014.mkv',
      position: 3725,
      duration: 10140,
      updatedAt: today(0.6),
      played: true,
    },
    {
      title: '沙丘2.mp4',
      kind: '视频',
      source: '115生活',
      poster: '',
      posterOrigin: 'remote',
      cloudPickCode: 'pc-dune',
      cloudFileName: '沙丘2.mp4',
      cloudParentId: '88',
      position: 0,
      duration: 0,
      updatedAt: today(0.3),
      played: true,
      favorite: true,
      favoriteUpdatedAt: today(0.3),
    },
    {
      title: '晴天.flac',
      kind: '音乐',
      source: '本地文件 / 周杰伦',
      poster: '',
      posterOrigin: 'fallback',
      path: '/home/me/音乐/晴天.flac',
      musicFileId: 'local:/home/me/音乐/晴天.flac',
      musicAlbum: '叶惠美',
      position: 0,
      duration: 269,
      updatedAt: midnight - 12 * HOUR,
      played: true,
    },
    {
      title: '老电影.avi',
      kind: '视频',
      source: '本地文件 / 旧片',
      poster: '',
      posterOrigin: 'fallback',
      path: '/home/me/旧片/老电影.avi',
      position: 10,
      duration: 100,
      updatedAt: now - 40 * 24 * HOUR,
      played: true,
    },
  ];
}

export function baseScenario(overrides: FakeScenario['answers'] = {}): FakeScenario {
  return {
    label: 'main',
    answers: {
      get_115_session: { value: SIGNED_OUT },
      read_client_state: [
        { match: { name: 'recent-history.json' }, value: recentEntries() },
        { match: { name: 'search-history.json' }, value: ['星际'] },
      ],
      write_client_state: { value: null },
      upsert_recent_history: { value: null },
      take_open_arguments: { value: [] },
      set_hardware_acceleration_enabled: { value: true },
      get_migration_status: { value: null },
      get_library_snapshot: {
        value: { sources: [], entries: [], tmdb: { configured: false, verified: false, message: '' }, groupOrder: [] },
      },
      get_cache_info: {
        value: {
          totalBytes: 734003200,
          videoCacheBytes: 524288000,
          imageCacheBytes: 104857600,
          subtitleCacheBytes: 1048576,
          libraryCacheBytes: 52428800,
          downloadCacheBytes: 0,
          temporaryCacheBytes: 51380224,
        },
      },
      get_cached_image_color: { value: null },
      // The secret store already holds an ASSRT token saved by an earlier run.
      read_subtitle_provider_keys: { value: { assrt: 'stored-assrt-token', opensubtitles: '' } },
      write_subtitle_provider_keys: { value: null },
      ...overrides,
    },
  };
}

// Signed in to the cloud, with no cloud history and no posters or thumbnails to fetch.
export function signedInScenario(overrides: FakeScenario['answers'] = {}): FakeScenario {
  return baseScenario({
    get_115_session: { value: SIGNED_IN },
    get_115_playback_history: { value: null },
    get_115_media_thumbnail: { value: null },
    get_local_media_poster: { value: null },
    ...overrides,
  });
}

// Matched library entries, newest last; the first title and every overview carry markup that must stay text.
export function libraryEntries(count: number) {
  return Array.from({ length: count }, (_, index) => ({
    id: 'e' + index,
    sourceId: 's1',
    sourceType: index % 2 ? 'local' : 'cloud115',
    fileName: `影片${index}.2019.1080p.mkv`,
    title: index === 0 ? '<i>星际</i>穿越' : `影片 ${index}`,
    year: String(1990 + (index % 30)),
    kind: index % 3 ? '电影' : '电视剧',
    tmdbId: 10_000 + index,
    scrapeState: 'matched',
    addedAt: 1_700_000_000 + index,
    overview: '<script>bad()</script>',
  }));
}
