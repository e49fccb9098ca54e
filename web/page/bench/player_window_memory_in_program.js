// Runs in every window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// player_window_memory_in_program.sh: the main window opens a player window for
// globalThis.OVIDRA_MEASURE_FILE as the page does, the player closes its window through its own
// close flow once the file has played a second, and the main window opens the next one when the
// last has gone; "[measure] cycle <n>" after each window has gone, "[measure] end" after
// OVIDRA_MEASURE_CYCLES, "[measure] FAIL <why>" on a failure.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  const say = (text) => console.info('[measure] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function player() {
    for (const began = Date.now(); Date.now() - began < 60000; await sleep(200)) {
      const status = await internals.invoke('get_playback_core_status');
      if (status.state === 'playing' && status.currentTime >= 1) break;
    }
    await internals.invoke('window:close');
  }
  async function main() {
    const path = globalThis.OVIDRA_MEASURE_FILE;
    const media = {
      title: path.replace(/^.*\//, ''),
      kind: '视频',
      source: '本地文件',
      path,
      src: internals.convertFileSrc(path),
      poster: '',
      posterOrigin: 'fallback',
      position: 0,
      duration: 0,
      playlist: [],
    };
    await sleep(3000);
    for (let cycle = 1; cycle <= globalThis.OVIDRA_MEASURE_CYCLES; cycle += 1) {
      const { label } = await internals.invoke('open_playback_window', { media, presentation: 'window' });
      // The window is gone once an event for it is refused.
      for (const began = Date.now(); ; await sleep(200)) {
        if (Date.now() - began > 90000) throw new Error(`window ${label} never closed`);
        if (
          await internals.emitTo(label, 'ovidra:measure-ping', null).then(
            () => false,
            () => true,
          )
        )
          break;
      }
      // Its teardown (the core session, the web page) runs on after the window is gone.
      await sleep(1500);
      say(`cycle ${cycle}`);
    }
    say('end');
  }
  const run = new URLSearchParams(location.search).get('window') === 'player' ? player : main;
  run().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
