// The page of the whole-program playback test: it opens the file the program was launched with
// (an SACD image must open with the SACD display semantic), plays it, seeks to 2.0 s once it plays (the seek must land and the status show the new position
// within a second), polls the status until the medium has completed, then closes the session and
// ends the program. exit_application is called only on that road, so the test reads the result from
// the exit status; any rejection or an error state leaves the program running until it is killed.
const internals = window.__OVIDRA_INTERNALS__;

const pause = (ms) => new Promise((resume) => setTimeout(resume, ms));

async function seekLands(position) {
  for (;;) {
    const status = await internals.invoke('get_playback_core_status');
    if (status.state === 'playing' && status.currentTime > 0.3) break;
    await pause(50);
  }
  const landed = await internals.invoke('seek_playback_core', { position });
  const deadline = performance.now() + 1000;
  for (let status = landed; ; status = await internals.invoke('get_playback_core_status')) {
    if (status.currentTime >= position) return true;
    if (performance.now() > deadline) return false;
    await pause(20);
  }
}

async function main() {
  const [path] = await internals.invoke('take_open_arguments');
  const opened = await internals.invoke('open_playback_core_media', { path });
  if (opened.state !== 'ready') return;
  const sacd = 6;
  if (path.endsWith('.iso') && opened.projection?.renderContract?.displaySemantic !== sacd) return;
  await internals.invoke('play_playback_core');
  if (!(await seekLands(2.0))) return;
  for (;;) {
    const status = await internals.invoke('get_playback_core_status');
    if (status.state === 'error' || status.lastError !== null) return;
    if (status.state === 'completed' && status.firstAudioFrame) break;
    await pause(200);
  }
  const closed = await internals.invoke('close_playback_core');
  if (closed.state === 'unavailable') internals.invoke('exit_application');
}

if (internals.label === 'main') main();
