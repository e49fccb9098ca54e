// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), for
// main_window_playing_in_program.sh: while a player window plays, opens each main page through the
// sidebar, lets it settle and holds still ("[measure] hold <page> <round> start" … "end"), then, after
// every round of them, holds with the main window minimised. At each end it lists what the main
// window did during the hold: animation frames, timers, commands sent, events received and the
// animations still running.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals || internals.label !== 'main') return;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const say = (text) => console.info('[measure] ' + text);
  const { hold, settle, rounds } = globalThis.OVIDRA_MEASURE; // set by the script's first line
  const pages = [
    ['home', ['首页']],
    ['cloud', ['文件', '云端']],
    ['library', ['影库']],
    ['music', ['乐库']],
  ];
  let counting = false;
  let frames = 0;
  let timers = 0;
  const sent = new Map();
  const received = new Map();
  const add = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
  const frameNow = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frameNow((time) => (counting && (frames += 1), callback(time)));
  for (const name of ['setTimeout', 'setInterval']) {
    const original = window[name].bind(window);
    window[name] = (callback, ...rest) =>
      original(
        typeof callback === 'function' ? (...args) => (counting && (timers += 1), callback(...args)) : callback,
        ...rest,
      );
  }
  const fetchNow = window.fetch.bind(window);
  window.fetch = (url, ...rest) => {
    const command = String(url).match(/^ipc:\/\/localhost\/(.*)$/)?.[1];
    if (counting && command) add(sent, decodeURIComponent(command));
    return fetchNow(url, ...rest);
  };
  // The bridge is frozen: the events that reach the main window are counted by listening beside it.
  const events = [
    'ovidra:recent-updated',
    'ovidra:playback-state',
    'ovidra:music-playback-window',
    'ovidra:music-media-updated',
  ];
  for (const event of events) internals.listen(event, () => counting && add(received, event)).catch(() => {});
  const listed = (map) => [...map].map(([name, count]) => `${name}×${count}`).join(' ') || 'none';
  const invoke = (command) =>
    internals.invoke(command, {}).catch((failure) => say(`note ${command} failed: ${failure}`));

  async function open(path) {
    for (const title of path) {
      const button = document.querySelector(`.sidebar button[data-tooltip="${title}"]`);
      if (!button) throw new Error(`no sidebar button ${title}`);
      // 文件 opens its folder list only when it is closed.
      if (title !== '文件' || button.getAttribute('aria-expanded') !== 'true') button.click();
      await sleep(300);
    }
  }

  async function measure() {
    while (document.getElementById('startup-splash')) await sleep(50);
    say('ready');
    // The player window's start, past its first frames.
    await sleep(settle * 2);
    // The pages first; then minimised, once for all its rounds: restoring the window would bring
    // it in front of the player.
    const holds = [];
    for (let round = 1; round <= rounds; round += 1) for (const page of pages) holds.push([...page, round]);
    for (let round = 1; round <= rounds; round += 1) holds.push(['minimised', null, round]);
    for (const [name, path, round] of holds) {
      if (path) await open(path);
      else if (round === 1) await invoke('window:minimize');
      await sleep(settle);
      const sight = document.documentElement.classList.contains('is-out-of-sight') ? 'out of sight' : 'in sight';
      say(`hold ${name} ${round} start visibility ${document.visibilityState}, ${sight}`);
      sent.clear();
      received.clear();
      [frames, timers, counting] = [0, 0, true];
      await sleep(hold);
      counting = false;
      const running = document.getAnimations().filter((animation) => animation.playState === 'running');
      say(
        `hold ${name} ${round} end frames ${frames} timers ${timers - 1} sent ${listed(sent)} received ${listed(received)}` +
          ` animations ${running.length}`,
      );
    }
    say('done');
  }
  measure().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
})();
