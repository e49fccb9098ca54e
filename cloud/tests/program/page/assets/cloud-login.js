// The page of the cloud whole-program test. It answers by ending the program: exit_application is
// called only when every step matched, so the test reads the result from the exit status.
//   first run:  signed out; begin_115_login, poll_115_login until "signedIn"; list the root;
//   restart (launched with "restarted.mkv"): already "signedIn" without a login; list the root;
//              open the cloud video "正片.mkv" in this window's player and play it until its
//              snapshot shows it playing with its quality, then close the player; open it in a
//              player window, "player-1", which plays it the same way and ends the program.
const internals = window.__OVIDRA_INTERNALS__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const rootNames = '电影,片头.mp4,正片.mkv';

async function logIn() {
  let session = await internals.invoke('begin_115_login', { forceRefresh: false });
  if (session.state !== 'authorizing' || !session.qrCodeUrl) return false;
  for (let polls = 0; polls < 10 && session.state === 'authorizing'; polls += 1) {
    await sleep(session.retryAfterMs ?? 1500);
    session = await internals.invoke('poll_115_login');
  }
  return session.state === 'signedIn' && session.profile?.userName === '测试用户';
}

async function playCloudVideo(file) {
  const opened = await internals.invoke('open_playback_core_cloud_media', {
    pickCode: file.pickCode,
    fileName: file.name,
  });
  if (opened.state !== 'ready' || opened.activeQuality?.id !== 'definition-2') return false;
  await internals.invoke('play_playback_core');
  for (let polls = 0; polls < 150; polls += 1) {
    const status = await internals.invoke('get_playback_core_status');
    if (status.state === 'error') return false;
    if (status.state === 'playing' && status.currentTime > 1) {
      const closed = await internals.invoke('close_playback_core');
      return closed.state === 'unavailable';
    }
    await sleep(200);
  }
  return false;
}

// A player window for the file; true when it is "player-1".
async function openPlayerWindow(file) {
  const media = { title: file.name, src: '', kind: '视频', poster: '', source: 'cloud115' };
  const opened = await internals.invoke('open_playback_window', {
    media: { ...media, cloudPickCode: file.pickCode, cloudFileName: file.name },
  });
  return opened.label === 'player-1';
}

async function playerWindow() {
  const media = await internals.invoke('get_playback_window_media');
  if (!media.cloudPickCode) return;
  if (await playCloudVideo({ pickCode: media.cloudPickCode, name: media.cloudFileName })) {
    internals.invoke('exit_application');
  }
}

async function main() {
  const launch = await internals.invoke('take_open_arguments');
  const restarted = launch.some((entry) => typeof entry === 'string' && entry.endsWith('/restarted.mkv'));
  const session = await internals.invoke('get_115_session');
  if (restarted && session.state !== 'signedIn') return;
  if (!restarted && (session.state !== 'signedOut' || !(await logIn()))) return;
  const files = await internals.invoke('list_115_files', { parentId: null });
  if (files.map((file) => file.name).join(',') !== rootNames) return;
  if (restarted) {
    const film = files.find((file) => file.name === '正片.mkv');
    if (await playCloudVideo(film)) await openPlayerWindow(film);
    return;
  }
  internals.invoke('exit_application');
}

if (internals.label === 'main') main().catch(() => {});
if (internals.label === 'player-1') playerWindow().catch(() => {});
