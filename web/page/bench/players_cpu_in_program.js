// Runs in every window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// players_cpu_in_program.sh: the main window opens one player window per file of
// globalThis.OVIDRA_MEASURE_FILES (set by the script's first line) as the page does, waits until
// every player plays, lets them settle, then prints "[measure] start" and, after
// OVIDRA_MEASURE_SECONDS, "[measure] end"; "[measure] FAIL <why>" on a failure. Each player's
// playlist is OVIDRA_MEASURE_FOLDER, the files of the folder. A player window tells the main
// window once its file plays.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  const say = (text) => console.info('[measure] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const player = new URLSearchParams(location.search).get('window') === 'player';
  async function reportPlaying() {
    for (const began = Date.now(); Date.now() - began < 120000; await sleep(250)) {
      const status = await internals.invoke('get_playback_core_status');
      if (status.state === 'playing') return internals.emitTo('main', 'ovidra:measure-playing', internals.label);
    }
  }
  async function measure() {
    const files = globalThis.OVIDRA_MEASURE_FILES;
    const playing = new Set();
    await internals.listen('ovidra:measure-playing', (event) => playing.add(event.payload));
    await sleep(3000);
    // Each file as the main page opens a local file: with the files of its folder as its playlist.
    const item = (path) => ({
      title: path.replace(/^.*\//, ''),
      kind: '视频',
      source: '本地文件 / measure',
      path,
      src: internals.convertFileSrc(path),
      poster: '',
      posterOrigin: 'fallback',
      seriesKey: 'local:' + path.replace(/\/[^/]*$/, ''),
      seriesTitle: 'measure',
      position: 0,
      duration: 0,
    });
    const folder = globalThis.OVIDRA_MEASURE_FOLDER;
    for (const path of files) {
      const media = { ...item(path), playlist: folder.map(item) };
      await internals.invoke('open_playback_window', { media, presentation: 'window' });
    }
    for (const began = Date.now(); playing.size < files.length; await sleep(200)) {
      if (Date.now() - began > 120000) throw new Error(`only ${playing.size} of ${files.length} players play`);
    }
    await sleep(5000);
    say('start');
    await sleep(globalThis.OVIDRA_MEASURE_SECONDS * 1000);
    say('end');
  }
  if (player) reportPlaying().catch((error) => say('FAIL ' + (error?.message ?? error)));
  else measure().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
