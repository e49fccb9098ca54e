// The page of the subtitle whole-program test. It answers by ending the program: exit_application
// is called only when every step matched, so the test reads the result from the exit status. The
// test runs the program twice over one data folder and one secret store.
//   First run, main: the store holds no subtitle keys; save both, then open the launch argument
//   (a local film) in a player window.
//   First run, player-1: read the keys the main window saved, search both subtitle services (the
//   fakes) with them, download the OpenSubtitles result, open the film in the core, load the
//   download and wait until get_playback_core_subtitle shows its cue, then end the program.
//   Second run, main: the keys are still there; open the film again, titled for the restart.
//   Second run, player-1: search both services with the keys read from the store, then end.
const internals = window.__OVIDRA_INTERNALS__;
const CUE_TEXT = '整体测试字幕';
const KEYS = { assrt: 'fake-token', opensubtitles: 'fake-key' };
const RESTART_TITLE = '蓝色港湾（重启后）';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sameKeys = (keys) => keys && keys.assrt === KEYS.assrt && keys.opensubtitles === KEYS.opensubtitles;

async function main() {
  const [film] = await internals.invoke('take_open_arguments');
  const stored = await internals.invoke('read_subtitle_provider_keys');
  let title = '蓝色港湾';
  if (sameKeys(stored)) title = RESTART_TITLE;
  else if (stored.assrt === '' && stored.opensubtitles === '') await internals.invoke('write_subtitle_provider_keys', KEYS);
  else return;
  await internals.invoke('open_playback_window', {
    media: { title, src: film, kind: '视频', poster: '', source: 'local', path: film },
  });
}

async function searchBoth(keys) {
  const found = await internals.invoke('search_opensubtitles', { apiKey: keys.opensubtitles, query: '蓝色港湾', language: 'zh-cn' });
  if (!Array.isArray(found) || found.length !== 1 || found[0].fileId !== 77) return null;
  const assrt = await internals.invoke('search_assrt', { token: keys.assrt, query: '蓝色港湾', language: '' });
  if (!Array.isArray(assrt) || assrt.length !== 1 || assrt[0].id !== 'assrt-7') return null;
  return found[0];
}

async function player() {
  const keys = await internals.invoke('read_subtitle_provider_keys');
  if (!sameKeys(keys)) return;
  const media = await internals.invoke('get_playback_window_media');
  const found = await searchBoth(keys);
  if (!found) return;
  if (media.title === RESTART_TITLE) {
    internals.invoke('exit_application');
    return;
  }
  const subtitle = await internals.invoke('download_opensubtitles', {
    apiKey: keys.opensubtitles, fileId: found.fileId, fileName: found.fileName, requestId: 'whole-program',
  });
  if (typeof subtitle !== 'string' || !subtitle.endsWith('.srt')) return;

  await internals.invoke('open_playback_core_media', { path: media.path });
  await internals.invoke('play_playback_core');
  await internals.invoke('load_playback_core_external_subtitle', { path: subtitle });
  for (let attempt = 0; attempt < 600; ++attempt) {
    const cue = await internals.invoke('get_playback_core_subtitle', { offsetSeconds: 0 });
    if (cue && cue.text === CUE_TEXT) {
      // Exits with the player still playing: the program closes it on the way out.
      internals.invoke('exit_application');
      return;
    }
    await pause(100);
  }
}

if (internals.label === 'main') main().catch(() => {});
if (internals.label === 'player-1') player().catch(() => {});
