// Runs inside the player window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// player_picture_in_program.sh: once the file plays, sets the picture adjustments asked for
// (OVIDRA_MEASURE_ADJUSTMENTS, as the page's colour panel would), lets playback settle, prints
// "[measure] start <counters>", and after the span "[measure] end <counters>" (the native view's
// accepted, presented and dropped frames and presented rate, and the page's size), then closes
// the window; "[measure] FAIL <why>" on a failure.
(() => {
  if (new URLSearchParams(location.search).get('window') !== 'player') return;
  const span = globalThis.OVIDRA_MEASURE_SECONDS; // set by the script's first lines
  const adjustments = globalThis.OVIDRA_MEASURE_ADJUSTMENTS;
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
    // Again after the settling: the page sends its own colours once its view is in use.
    if (adjustments) await internals.invoke('set_native_video_color_adjustments', adjustments);
    await sleep(3000);
    if (adjustments) await internals.invoke('set_native_video_color_adjustments', adjustments);
    say(`start ${counters(await status())}`);
    await sleep(span * 1000);
    const s = await status();
    if (s.state !== 'playing') throw new Error(`not playing at the end: ${s.state}`);
    say(`end ${counters(s)}`);
    await internals.invoke('window:close');
  }
  run().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
