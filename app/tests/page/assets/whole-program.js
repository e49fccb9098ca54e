// The page of the whole-program test. It checks what the shell hands it and answers by ending the
// program: exit_application is called only when everything matched, so the test reads the result
// from the program's exit status. Later launches may arrive at any moment, also before this page
// has loaded, so each check allows for extra "second.mkv" entries.
//   1. take_open_arguments starts with the first launch's file (never the program path);
//   2. a later launch's file arrives as an "ovidra:open-arguments" event holding just that file;
//   3. the same file is then pending too, and a take leaves only files of later launches;
//   4. then exit_application.
// Launched with "hidden-player.mp3" instead, it opens that song's player window hidden (the mini
// presentation, as a song played from the library): the player window's page counts the ticks
// of a 100 ms timer over about 3 s while hidden and hands them with the time they took to this
// page, which prints them ("[whole-program] hidden player {...}") and exits.
// Launched with "gone-player.mkv", it opens that film's player window, whose page closes its own
// window at once; this page then sends events to it until one is refused (the window is gone),
// prints "[whole-program] gone player refused" (or "... still delivered" when 20 s of sends all
// went through) and exits.
const internals = window.__OVIDRA_INTERNALS__;
const HIDDEN_PLAYER = 'hidden-player.mp3';
const GONE_PLAYER = 'gone-player.mkv';
const TICK_MS = 100;
const COUNT_MS = 3000;

const isFile = (entry, name) => typeof entry === 'string' && entry.startsWith('/') && entry.endsWith(`/${name}`);
const onlySecond = (list) => Array.isArray(list) && list.every((entry) => isFile(entry, 'second.mkv'));

async function main() {
  // busy while a launch's file is being checked; wrong once anything did not match (never exit).
  let busy = false;
  let wrong = false;
  await internals.listen('ovidra:open-arguments', async (event) => {
    if (busy || wrong || !Array.isArray(event.payload) || event.payload.length !== 1 || !onlySecond(event.payload)) return;
    busy = true;
    const pending = await internals.invoke('take_open_arguments');
    const again = await internals.invoke('take_open_arguments');
    if (pending.length >= 1 && onlySecond(pending) && onlySecond(again)) return internals.invoke('exit_application');
    // A launch that came while this page's own first take was under way went to that take; the
    // next launch is checked instead.
    if (pending.length === 0 && again.length === 0) busy = false;
    else wrong = true;
  });
  const launch = await internals.invoke('take_open_arguments');
  if (isFile(launch[0], HIDDEN_PLAYER)) return hiddenPlayer(launch[0]);
  if (isFile(launch[0], GONE_PLAYER)) return gonePlayer(launch[0]);
  if (!isFile(launch[0], 'first.mkv') || !onlySecond(launch.slice(1))) wrong = true;
}

async function hiddenPlayer(path) {
  await internals.listen('ovidra:hidden-player-ticks', (event) => {
    console.info('[whole-program] hidden player ' + JSON.stringify(event.payload));
    internals.invoke('exit_application');
  });
  const song = { title: '歌', kind: '音乐', src: path, path, poster: '', source: '本地', playlist: [] };
  await internals.invoke('open_playback_window', { media: song, presentation: 'mini' });
}

async function gonePlayer(path) {
  const film = { title: '片', kind: '视频', src: path, path, poster: '', source: '本地', playlist: [] };
  const { label } = await internals.invoke('open_playback_window', { media: film });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  let outcome = 'still delivered';
  for (const began = Date.now(); Date.now() - began < 20000; await sleep(100)) {
    const refused = await internals.emitTo(label, 'ovidra:whole-program-ping', null).then(
      () => false,
      () => true,
    );
    if (refused) {
      outcome = 'refused';
      break;
    }
  }
  console.info('[whole-program] gone player ' + outcome);
  internals.invoke('exit_application');
}

// In the player window: the ticks of a 100 ms timer over about 3 s once the window is hidden.
async function countHiddenTicks() {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The window is hidden once it is made; its page may load before that.
  for (let waited = 0; document.visibilityState !== 'hidden' && waited < 10000; waited += 50) await sleep(50);
  let ticks = 0;
  const timer = setInterval(() => (ticks += 1), TICK_MS);
  const began = performance.now();
  await sleep(COUNT_MS);
  clearInterval(timer);
  const seconds = (performance.now() - began) / 1000;
  await internals.emitTo('main', 'ovidra:hidden-player-ticks', {
    visibility: document.visibilityState,
    ticks,
    seconds: Number(seconds.toFixed(2)),
  });
}

async function player() {
  const media = await internals.invoke('get_playback_window_media');
  if (media.title === '片') return internals.invoke('window:close');
  return countHiddenTicks();
}

if (internals.label === 'main') main();
else player();
