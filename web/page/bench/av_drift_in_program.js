// Runs inside the player window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// av_drift_in_program.sh: once the file plays, reads the player's status every second and prints
// "[measure] drift <media seconds> <A/V offset ms> <page seconds>" (the offset as the program itself
// reports it; the page's monotonic clock beside the media time, so the script can set the core's
// clock against it), then "[measure] done" once the media time passed the span asked for,
// "[measure] FAIL <why>" on a failure.
(() => {
  if (new URLSearchParams(location.search).get('window') !== 'player') return;
  const span = globalThis.OVIDRA_MEASURE_SECONDS; // set by the script's first line
  const internals = window.__OVIDRA_INTERNALS__;
  const say = (text) => console.info('[measure] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const status = () => internals.invoke('get_playback_core_status');
  async function run() {
    const deadline = Date.now() + 120000;
    while ((await status()).state !== 'playing') {
      if (Date.now() > deadline) throw new Error('the file never played');
      await sleep(200);
    }
    let last = -1;
    let stalledSince = Date.now();
    for (;;) {
      const s = await status();
      const drift = s.projection?.diagnostics?.avDriftMs;
      const at = (performance.now() / 1000).toFixed(3);
      if (typeof drift === 'number') say(`drift ${s.currentTime.toFixed(3)} ${drift.toFixed(1)} ${at}`);
      if (s.currentTime >= span) break;
      if (s.currentTime !== last) [last, stalledSince] = [s.currentTime, Date.now()];
      else if (Date.now() - stalledSince > 60000) throw new Error(`playback stalled at ${last}`);
      await sleep(1000);
    }
    say('done');
    await internals.invoke('window:close');
  }
  run().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
