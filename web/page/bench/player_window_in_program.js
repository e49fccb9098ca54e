// Runs inside the player window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// player_window_vs_mpv.sh: once the file plays and has settled, prints "[measure] start", then after
// the span asked for "[measure] end <accepted> <presented> <dropped> <presented fps> <page W>x<H>"
// (the native view's counters as the program reports them, and the page's size) and closes the
// window; "[measure] FAIL <why>" on a failure. With OVIDRA_MEASURE_FULLSCREEN the window goes
// full-screen once the file plays.
(() => {
  if (new URLSearchParams(location.search).get('window') !== 'player') return;
  const span = globalThis.OVIDRA_MEASURE_SECONDS; // set by the script's first line
  const internals = window.__OVIDRA_INTERNALS__;
  const say = (text) => console.info('[measure] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const status = () => internals.invoke('get_playback_core_status');
  const counters = (s) => {
    const d = s.projection?.diagnostics ?? {};
    return `${d.nativeVideoAcceptedFrames} ${d.nativeVideoPresentedFrames} ${d.nativeVideoDroppedFrames} ${d.nativeVideoPresentedFps} ${innerWidth}x${innerHeight}`;
  };
  async function run() {
    const deadline = Date.now() + 120000;
    while ((await status()).state !== 'playing') {
      if (Date.now() > deadline) throw new Error('the file never played');
      await sleep(200);
    }
    if (globalThis.OVIDRA_MEASURE_FULLSCREEN) await internals.invoke('window:set_fullscreen', { value: true });
    await sleep(3000);
    say(`start ${counters(await status())}`);
    await sleep(span * 1000);
    const s = await status();
    if (s.state !== 'playing') throw new Error(`not playing at the end: ${s.state}`);
    say(`end ${counters(s)}`);
    await internals.invoke('window:close');
  }
  run().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
