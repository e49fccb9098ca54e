// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), for track_gap_in_program.sh.
// The main window opens a player window (shown or hidden, OVIDRA_MEASURE_PRESENTATION) with the
// first of the generated songs and all of them as its playlist; the player window plays through
// them as a user would leave it and logs, on the page's clock, each command the page sends (sent
// and answered; events left out) and what the core's status shows, read by this script every
// 20 ms: the state, the position and the first audio frame of each song. The script works out the
// gaps from those lines.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals) return;
  const songs = globalThis.OVIDRA_MEASURE_SONGS; // set by the script's first line
  const now = () => performance.timeOrigin + performance.now();
  const say = (text) => console.info(`[measure] ${now().toFixed(1)} ${text}`);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const invoke = internals.invoke.bind(internals);

  if (internals.label === 'main') {
    const item = (path, index) => ({
      title: `第${index + 1}首`,
      kind: '音乐',
      poster: '',
      source: '本地',
      path,
      src: internals.convertFileSrc(path),
      musicAlbum: '测试专辑',
    });
    const list = songs.map(item);
    (async () => {
      while (document.getElementById('startup-splash')) await sleep(50);
      await invoke('open_playback_window', {
        media: { ...list[0], playlist: list },
        presentation: globalThis.OVIDRA_MEASURE_PRESENTATION,
      });
      say('main opened');
    })().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
    return;
  }
  if (new URLSearchParams(location.search).get('window') !== 'player') return;
  // Every command but the subtitle reads and the events.
  const unwatched = /^(get_playback_core_subtitle$|event:)/;
  const fetchNow = window.fetch.bind(window);
  // This script's own status reads are not the page's.
  let own = false;
  window.fetch = (url, ...rest) => {
    const command = decodeURIComponent(String(url).match(/^ipc:\/\/localhost\/(.*)$/)?.[1] ?? '');
    const mark = !own && !unwatched.test(command);
    if (mark) say(`sent ${command}`);
    const answer = fetchNow(url, ...rest);
    if (mark)
      answer.then(
        () => say(`answered ${command}`),
        (error) => say(`failed ${command} ${error?.message ?? error}`),
      );
    return answer;
  };
  (async () => {
    let last = '';
    let lastOpening = '';
    let finished = 0;
    for (;;) {
      own = true;
      const read = invoke('get_playback_core_status');
      own = false;
      const status = await read.catch(() => null);
      if (status) {
        const song = (status.mediaPath ?? '').split('/').pop();
        const seen = `${song} ${status.state} audio=${status.firstAudioFrame}`;
        const position = Number(status.currentTime ?? 0);
        if (seen !== last)
          say(`status ${seen} at ${position.toFixed(3)} of ${Number(status.duration ?? 0).toFixed(3)}`);
        last = seen;
        // The core's own open, as the host timed it.
        const opening = status.projection?.diagnostics?.coreOpenMs;
        if (song && opening != null && `${song} ${opening}` !== lastOpening) say(`core-open ${song} ${opening}`);
        if (song && opening != null) lastOpening = `${song} ${opening}`;
        say(`position ${song} ${position.toFixed(3)} ${status.state}`);
        if (status.state === 'completed' && song === songs[songs.length - 1].split('/').pop()) finished += 1;
        if (finished > 3) break;
      }
      await sleep(20);
    }
    say('done');
  })().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
})();
