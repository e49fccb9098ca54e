// The page of the subtitle whole-program test. It answers by ending the program: exit_application
// is called only when every step matched, so the test reads the result from the exit status.
//   main: the launch argument names a local film; open it in a player window.
//   player-1: search both subtitle services (the fakes), download the OpenSubtitles result, open
//   the film in the core, load the download and wait until get_playback_core_subtitle shows its
//   cue, then close the core and end the program.
const internals = window.__OVIDRA_INTERNALS__;
const CUE_TEXT = '整体测试字幕';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const [film] = await internals.invoke('take_open_arguments');
  await internals.invoke('open_playback_window', {
    media: { title: '蓝色港湾', src: film, kind: '视频', poster: '', source: 'local', path: film },
  });
}

async function player() {
  const found = await internals.invoke('search_opensubtitles', { apiKey: 'fake-key', query: '蓝色港湾', language: 'zh-cn' });
  if (!Array.isArray(found) || found.length !== 1 || found[0].fileId !== 77) return;
  const assrt = await internals.invoke('search_assrt', { token: 'fake-token', query: '蓝色港湾', language: '' });
  if (!Array.isArray(assrt) || assrt.length !== 1 || assrt[0].id !== 'assrt-7') return;
  const subtitle = await internals.invoke('download_opensubtitles', {
    apiKey: 'fake-key', fileId: found[0].fileId, fileName: found[0].fileName, requestId: 'whole-program',
  });
  if (typeof subtitle !== 'string' || !subtitle.endsWith('.srt')) return;

  const media = await internals.invoke('get_playback_window_media');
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
