// Runs in every window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// first_picture_vs_mpv.sh: the main window opens a player window as the page does for
// globalThis.OVIDRA_MEASURE_FILE as a local file and then for OVIDRA_MEASURE_URL (the same file from
// a loopback server) as an address opened by URL, OVIDRA_MEASURE_ROUNDS times. It prints
// "[measure] open <ms since the epoch> <local or stream>" just before each open; the player window prints "[measure] playing <ms>" when the core first
// says it plays and "[measure] frame <ms>" when it first says a picture is shown, closes itself
// once the file has played two seconds, and the main window opens the next when it has gone;
// "[measure] end" after the last, "[measure] FAIL <why>" on a failure.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  const say = (text) => console.info('[measure] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function player() {
    let playing = false;
    let frame = false;
    for (const began = Date.now(); Date.now() - began < 60000; await sleep(10)) {
      const status = await internals.invoke('get_playback_core_status');
      if (!playing && status.state === 'playing') {
        playing = true;
        say(`playing ${Date.now()}`);
      }
      if (!frame && status.nativeVideoFrame === true) {
        frame = true;
        say(`frame ${Date.now()}`);
      }
      if (status.state === 'playing' && status.currentTime >= 2) break;
    }
    await internals.invoke('window:close');
  }
  async function main() {
    const path = globalThis.OVIDRA_MEASURE_FILE;
    const item = { title: path.replace(/^.*\//, ''), kind: '视频', poster: '', posterOrigin: 'fallback' };
    const more = { position: 0, duration: 0, playlist: [] };
    const local = { ...item, source: '本地文件', path, src: internals.convertFileSrc(path), ...more };
    const stream = { ...item, source: '网络链接', src: globalThis.OVIDRA_MEASURE_URL, ...more };
    const opens = [];
    for (let round = 1; round <= globalThis.OVIDRA_MEASURE_ROUNDS; round += 1)
      opens.push(['local', local, round], ['stream', stream, round]);
    await sleep(3000);
    for (const [kind, media, round] of opens) {
      say(`open ${Date.now()} ${kind}`);
      const { label } = await internals.invoke('open_playback_window', { media, presentation: 'window' });
      for (const began = Date.now(); ; await sleep(100)) {
        if (Date.now() - began > 90000) throw new Error(`window ${label} never closed`);
        if (
          await internals.emitTo(label, 'ovidra:measure-ping', null).then(
            () => false,
            () => true,
          )
        )
          break;
      }
      await sleep(2000);
      say(`round ${round} ${kind}`);
    }
    say('end');
  }
  const run = new URLSearchParams(location.search).get('window') === 'player' ? player : main;
  run().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
