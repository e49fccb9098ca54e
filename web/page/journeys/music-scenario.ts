// The player window with a music item over the fake bridge: three local songs with covers, the
// first with a timed lyric; the position advances with each status poll and the spectrum beats.
import { baseScenario } from './scenario';

const cover = (hue: number) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},80%,60%)"/><stop offset="1" stop-color="hsl(${(hue + 90) % 360},70%,35%)"/></linearGradient></defs><rect width="160" height="160" fill="url(#g)"/><circle cx="80" cy="80" r="30" fill="hsl(${(hue + 180) % 360},70%,55%)"/></svg>`,
  );
const LYRIC = [
  '[ti:晴天]',
  '[00:01.00]故事的小黄花',
  '[00:03.00]从出生那年就飘着',
  '[00:05.00]童年的荡秋千',
  '[00:07.00]随记忆一直晃到现在',
  '[00:09.00]<b>刮风这天</b>我试过握着你手',
  '[00:11.00]但偏偏雨渐渐',
  '[00:13.00]大到我看你不见',
  '[00:15.00]还要多久我才能在你身边',
  '[00:17.00]等到放晴的那天',
].join('\n');
const song = (n: number, title: string, hue: number) => ({
  title: `${title}.flac`,
  kind: '音乐',
  source: '本地音乐',
  poster: cover(hue),
  posterOrigin: 'remote',
  src: `asset://localhost/%2Fm%2F${n}.flac`,
  path: `/m/${title}.flac`,
  musicFileId: `local:/m/${title}.flac`,
  musicArtist: '周杰伦',
  musicAlbum: '叶惠美',
  musicLyric: n === 1 ? LYRIC : null,
  musicLyricSource: n === 1 ? 'LRCLIB' : null,
  duration: 269,
});
const candidate = (source: string, durationMs: number) => ({
  title: '晴天',
  artist: '周杰伦',
  lyric: `[00:01.00]${source}版本的第一句\n[00:30.00]${source}版本的第二句`,
  source,
  durationMs,
});
const status = (state: string, currentTime: number) => ({
  available: true,
  state,
  currentTime,
  duration: 269,
  firstAudioFrame: true,
  projection: { diagnostics: { seekRequestPending: false } },
});
// The position advances with each status poll, from half a second.
export const advancingStatus = () =>
  Array.from({ length: 60 }, (_, index) => ({ value: status('playing', 0.5 + index * 0.5) }));
const beat = (index: number) => {
  const loud = index % 3 === 0;
  return {
    value: {
      bands: Array.from({ length: 16 }, (_, band) => (loud ? 0.9 - band * 0.04 : 0.12 + (band % 4) * 0.03)),
      energy: loud ? 0.8 : 0.15,
      peak: loud ? 0.95 : 0.2,
    },
  };
};

export function musicScenario() {
  const playlist = [song(1, '晴天', 30), song(2, '三年二班', 200), song(3, '东风破', 120)];
  return {
    ...baseScenario({
      get_playback_window_media: { value: { ...playlist[0], playlist } },
      open_playback_core_media: { value: status('ready', 0) },
      set_playback_core_rate: { value: status('ready', 0) },
      set_playback_core_volume: { value: status('ready', 0) },
      play_playback_core: { value: status('playing', 0) },
      pause_playback_core: { value: status('paused', 20) },
      seek_playback_core: { value: status('playing', 1.5) },
      get_playback_core_status: advancingStatus(),
      get_playback_core_media_info: {
        value: {
          audioSelectedIndex: 0,
          audioTracks: [{ title: '', language: 'zho', codecName: 'flac', channels: 2, trackIndex: 1, selected: true }],
        },
      },
      get_playback_core_subtitle: { value: null },
      get_playback_core_video_frame_binary: { value: null },
      get_playback_core_audio_spectrum: Array.from({ length: 400 }, (_, index) => beat(index)),
      set_playback_core_audio_processing: { value: status('playing', 1) },
      music_cover_accent: { value: null },
      music_lyric_candidates: { value: [candidate('LRCLIB', 269000), candidate('网易云音乐', 271000)] },
      music_apply_lyric: { value: candidate('网易云音乐', 271000) },
      music_set_featured_track: { value: { albums: [], tracks: [] } },
      music_rename_track: {
        value: {
          fileId: 'local:/m/三年二班 (Live).flac',
          pickCode: '',
          name: '三年二班 (Live).flac',
          title: '三年二班 (Live)',
          artist: '周杰伦',
          album: '叶惠美',
          state: 'ready',
          size: 1,
          path: '/m/三年二班 (Live).flac',
          sourceType: 'local',
        },
      },
    }),
    label: 'player-1',
  };
}
