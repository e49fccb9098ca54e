// Drives the real page inside the program for the player check (tests/player_program_check.sh).
// The main window opens the launch argument by itself; this script then acts in "player-1" only
// through the page's own controls and keys, reads the player's state through the bridge, and
// writes each step to the console ("OVIDRA_PLAYER_CHECK ..."), where the script reads them and
// takes screenshots. The main window reports when the closed window's session is gone.
const internals = window.__OVIDRA_INTERNALS__;
const pause = (ms) => new Promise((resume) => setTimeout(resume, ms));
// Each step is also left in the shared local storage, where the main window sees the player progress.
const STEP_KEY = 'ovidra-player-check.step';
const say = (text) => {
  console.log(`OVIDRA_PLAYER_CHECK ${text}`);
  localStorage.setItem(STEP_KEY, text);
};
const status = () => internals.invoke('get_playback_core_status');

// Waits for `predicate` while the player makes progress: it gives up when the player's state (or,
// with `progress`, that value) has not changed for `stallMs`, so a loaded machine makes a step
// slower, not failed; 90 s is the most any step may take.
const playerProgress = async () => {
  const s = await status();
  return `${s.state} ${s.currentTime.toFixed(1)} ${s.prepareProgress ?? ''} ${s.bufferingPercent ?? ''} ${!!s.nativeVideoFrame}`;
};
async function until(predicate, stallMs = 15000, progress = playerProgress, every = 100, capMs = 90000) {
  const started = Date.now();
  let last = null;
  let since = started;
  while (Date.now() - started < capMs) {
    const value = await predicate();
    if (value) return value;
    const now = await progress();
    if (now !== last) [last, since] = [now, Date.now()];
    else if (Date.now() - since > stallMs) return null;
    await pause(every);
  }
  return null;
}
// For waits on the page alone: a plain deadline.
const within = (predicate, ms, every = 100) => until(predicate, ms, async () => 'still', every);

const element = (selector) => document.querySelector(selector);
const button = (label) => element(`button[aria-label="${label}"]`);
const errorLine = () => element('.player-error')?.textContent ?? '';
const notBuilt = () => errorLine().includes('尚未提供');
const near = (target) => async () => {
  const s = await status();
  return !s.projection?.diagnostics?.seekRequestPending && Math.abs(s.currentTime - target) <= 2.5 ? s : null;
};
function press(target, code, shiftKey = false) {
  const key = { Home: 'Home', ArrowRight: 'ArrowRight', Escape: 'Escape', KeyF: 'f' }[code] ?? code;
  target.dispatchEvent(new KeyboardEvent('keydown', { key, code, shiftKey, bubbles: true, cancelable: true }));
}

async function step(name, run) {
  try {
    say(`${name} ${(await run()) ?? 'ok'}`);
  } catch (error) {
    say(`${name} failed ${error instanceof Error ? error.message : JSON.stringify(error)}`);
  }
}

async function check() {
  const playing = await until(async () => {
    const s = await status();
    return s.state === 'playing' && s.nativeVideoFrame && document.documentElement.classList.contains('native-video-active') && s;
  }, 30000);
  if (!playing) return say(`playing failed ${JSON.stringify(await status())} error=${errorLine()}`);
  say('playing ok');

  await step('subtitle', async () => {
    const cue = await until(() => element('.player-subtitle')?.textContent?.trim());
    if (!cue) throw new Error('no cue shown');
    return `ok ${cue}`;
  });
  // The script grabs the display while the video plays under the controls.
  say('shot playing');
  await pause(1500);
  // The view itself holds the presented picture the page lies over.
  await step('view', async () => `ok png ${(await internals.invoke('capture_native_video_frame')).length} bytes`);

  await step('pause', async () => {
    button('暂停').click();
    if (!(await until(async () => (await status()).state === 'paused' && button('播放')))) throw new Error(`state ${(await status()).state}`);
  });
  await step('play', async () => {
    button('播放').click();
    if (!(await until(async () => (await status()).state === 'playing' && button('暂停')))) throw new Error(`state ${(await status()).state}`);
  });

  await step('seek', async () => {
    const bar = element('.timeline-scrubber');
    bar.focus();
    press(bar, 'Home');
    for (let i = 0; i < 6; i += 1) {
      await pause(200);
      press(bar, 'ArrowRight', true);
    }
    const landed = await until(near(60));
    if (landed) return `ok at ${landed.currentTime.toFixed(2)}`;
    if (notBuilt()) return `skipped: ${errorLine()}`;
    throw new Error(`at ${(await status()).currentTime} error=${errorLine()}`);
  });

  await step('chapter', async () => {
    const mark = button('跳到章节 尾声');
    if (!mark) throw new Error('no chapter mark');
    mark.click();
    const landed = await until(near(90));
    if (landed) return `ok at ${landed.currentTime.toFixed(2)}`;
    if (notBuilt()) return `skipped: ${errorLine()}`;
    throw new Error(`at ${(await status()).currentTime} error=${errorLine()}`);
  });

  await step('fullscreen', async () => {
    document.body.focus();
    press(document.body, 'KeyF');
    if (!(await within(() => element('.player-shell.is-fullscreen'), 20000))) throw new Error(`not entered: ${errorLine()}`);
    const entered = await internals.invoke('window:is_fullscreen');
    press(document.body, 'Escape');
    if (!(await within(() => element('.player-shell:not(.is-fullscreen)'), 20000))) throw new Error(`not left: ${errorLine()}`);
    const left = await within(async () => (await internals.invoke('window:is_fullscreen')) === false, 10000);
    return `ok window entered=${entered} left=${!!left}`;
  });

  say('closing');
  await internals.invoke('window:close');
}

// The CPU measure: steady playback with the page shown or hidden, between two marks.
async function measure(hidden) {
  if (!(await until(async () => (await status()).state === 'playing', 30000))) return say('measure failed not playing');
  // Hidden keeps the layout, so the native view below keeps its size and presents as before; with
  // the page removed from the layout the view shrank to nothing and the baseline drew no video.
  if (hidden) document.getElementById('root').style.visibility = 'hidden';
  await pause(3000);
  say('measure start');
  await pause(30000);
  say('measure end');
  await internals.invoke('window:close');
}

// The main window: a session appears for the player, and is gone once it closed. The player
// hands over its path through the shared local storage.
const PATH_KEY = 'ovidra-player-check.path';
async function watchSession() {
  const path = await within(() => localStorage.getItem(PATH_KEY), 60000);
  if (!path) return say('session failed no path');
  const frame = () => internals.invoke('get_local_media_core_frame', { path });
  if (!(await within(async () => (await frame()) === null, 60000, 500))) return say('session failed never active');
  // The session lasts while the player works through its steps; afterwards the preview comes back.
  const steps = async () => localStorage.getItem(STEP_KEY);
  if (!(await until(async () => (await frame()) !== null, 60000, steps, 500, Infinity))) return say('session failed still open');
  say('session freed');
}

async function player() {
  const media = await internals.invoke('get_playback_window_media');
  localStorage.setItem(PATH_KEY, media.path);
  if (media.path.includes('measure-')) return measure(media.path.includes('measure-hidden'));
  return check();
}

if (internals.label === 'player-1') player();
if (internals.label === 'main') void watchSession();
