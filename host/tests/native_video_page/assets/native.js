// The page of the whole-program native video test. "main" opens the launch argument in a player
// window; "player-1" installs the native view under its transparent page, plays the medium, pauses
// for a screenshot, changes the colours for a second one, plays on until the quality gate passes
// and closes itself; "main" then checks that no session is left and ends the program. The player's
// steps are written, as they happen, to a client-state file the test reads; after each screenshot
// step the page waits until the test added "shot <step>" to that file, however long it took.
const internals = window.__OVIDRA_INTERNALS__;

const pause = (ms) => new Promise((resume) => setTimeout(resume, ms));
const steps = [];
const say = async (text) => {
  console.log(`OVIDRA_E2E ${text}`);
  if (internals.label !== 'player-1') return;
  steps.push(text);
  await internals.invoke('write_client_state', { name: 'search-history.json', value: steps });
};

// Waits until the test has taken its screenshot of `step`.
async function shotTaken(step) {
  for (;;) {
    const written = await internals.invoke('read_client_state', { name: 'search-history.json' });
    if (Array.isArray(written) && written.includes(`shot ${step}`)) return;
    await pause(100);
  }
}

async function statusUntil(predicate, tries) {
  for (let i = 0; i < tries; i += 1) {
    const status = await internals.invoke('get_playback_core_status');
    if (predicate(status)) return status;
    await pause(100);
  }
  return null;
}

// The benchmark's road (host/bench/native_video_bench.sh): play the medium through, sampling the
// view's statistics, and write what was presented, dropped and the audio/video offsets.
async function benchmark() {
  let worstDrift = 0;
  let drifts = 0;
  let driftSum = 0;
  let last = null;
  for (;;) {
    const status = await internals.invoke('get_playback_core_status');
    const d = status.projection && status.projection.diagnostics;
    if (d && d.avDriftMs !== null && d.avDriftMs !== undefined && d.nativeVideoPresentedFrames > 30) {
      worstDrift = Math.max(worstDrift, Math.abs(d.avDriftMs));
      driftSum += d.avDriftMs;
      drifts += 1;
    }
    if (d) last = d;
    if (status.state === 'completed' || status.state === 'error') break;
    await pause(500);
  }
  // The end is reported once the sound has played out; the view still shows the pictures it holds
  // (up to a quarter second of them), so the count is read again once that has passed.
  await pause(1000);
  const settled = await internals.invoke('get_playback_core_status');
  if (settled.projection && settled.projection.diagnostics) last = settled.projection.diagnostics;
  await say(`bench ${JSON.stringify({
    presented: last.nativeVideoPresentedFrames, accepted: last.nativeVideoAcceptedFrames,
    dropped: last.nativeVideoDroppedFrames, meanDriftMs: drifts ? driftSum / drifts : null,
    worstDriftMs: worstDrift, fps: last.nativeVideoPresentedFps })}`.replaceAll('"', "'"));
}

// The audio-sync benchmark's road with pauses and seeks (host/bench/av_sync_bench.sh, which drives
// mpv through the same schedule): at each media time, a pause of 1.5 s or a seek; the wall-clock
// time of every command is written at the end.
const CYCLES = [[6, 'pause'], [10, 'seek', 40], [44, 'seek', 14], [18, 'pause'], [22, 'seek', 50], [54, 'seek', 26],
  [30, 'pause'], [34, 'seek', 46]];
async function benchmarkCycles() {
  const events = [];
  for (const [at, action, target] of CYCLES) {
    await statusUntil((s) => s.state === 'playing' && s.currentTime >= at, 1000);
    if (action === 'pause') {
      events.push(['pause', Date.now() / 1000]);
      await internals.invoke('pause_playback_core');
      await pause(1500);
      events.push(['play', Date.now() / 1000]);
      await internals.invoke('play_playback_core');
    } else {
      events.push(['seek', Date.now() / 1000, target]);
      await internals.invoke('seek_playback_core', { position: target });
      await pause(300);
    }
  }
  await statusUntil((s) => s.state === 'completed' || s.state === 'error', 1200);
  await say(`cycles ${events.map((e) => e.join(':')).join(' ')}`);
}

async function player() {
  const media = await internals.invoke('get_playback_window_media');
  const installed = await internals.invoke('initialize_native_video');
  if (!installed) return say('failed install');
  await internals.invoke('set_native_video_visible', { visible: true });
  await internals.invoke('set_native_video_frame', { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight });
  await internals.invoke('set_playback_window_controls_visible', { visible: false });
  if (media.title.startsWith('bench')) await say(`open-at ${Date.now() / 1000}`);
  await internals.invoke('open_playback_core_media', { path: media.path });
  await internals.invoke('play_playback_core');
  if (media.title === 'bench-cycles') {
    await benchmarkCycles();
    await internals.invoke('window:close');
    return;
  }
  if (media.title === 'bench') {
    await benchmark();
    await internals.invoke('window:close');
    return;
  }
  if (!(await statusUntil((s) => s.currentTime >= 2.0, 200))) return say('failed start');
  await internals.invoke('pause_playback_core');
  await pause(800);
  const paused = await internals.invoke('get_playback_core_status');
  await say(`paused t=${paused.currentTime} w=${window.innerWidth} h=${window.innerHeight}`);
  await shotTaken('paused');
  await internals.invoke('set_native_video_color_adjustments',
    { brightness: 0.4, contrast: 1, saturation: 0, hueDegrees: 0 });
  await say('adjusted');
  await shotTaken('adjusted');
  await internals.invoke('set_native_video_color_adjustments',
    { brightness: 0, contrast: 1, saturation: 1, hueDegrees: 0 });
  await internals.invoke('play_playback_core');
  const gate = (s) => s.projection && s.projection.diagnostics.qualityGateStatus;
  // The gate may fail for a moment after the pause (the frame-rate window spans it); it must
  // pass before the medium ends.
  const judged = await statusUntil((s) => gate(s) === 'pass' || s.state === 'completed', 400);
  if (!judged) return say('failed gate');
  await say(`quality ${gate(judged)} ${JSON.stringify(judged.projection.diagnostics.qualityGateViolations)}`);
  await internals.invoke('window:close');
}

async function main() {
  const [path, mode] = await internals.invoke('take_open_arguments');
  const title = mode === 'bench' || mode === 'bench-cycles' ? mode : 'e2e';
  const media = { title, src: path, kind: '视频', poster: '', source: 'local', path };
  const opened = await internals.invoke('open_playback_window', { media });
  say(`opened ${opened.label}`);
  for (;;) {
    try {
      await internals.invoke('replace_playback_window_media', { media, label: 'player-1' });
    } catch (error) {
      if (error.code === 'playback_window_missing') break;
    }
    await pause(500);
  }
  for (let i = 0; i < 20; i += 1) {
    const frame = await internals.invoke('get_local_media_core_frame', { path });
    if (frame !== null) {
      say('session freed');
      internals.invoke('exit_application');
      return;
    }
    await pause(500);
  }
  say('failed session still open');
}

if (internals.label === 'main') main();
if (internals.label === 'player-1') player();
