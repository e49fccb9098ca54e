// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), for idle_cpu_in_program.sh:
// opens each main page through the sidebar, lets it settle, and holds still while the script reads
// the CPU of the program's process tree ("[measure] idle <page> start"), signed out and with an
// empty data folder, as a new user first meets the pages.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals || internals.label !== 'main') return;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const say = (text) => console.info('[measure] ' + text);
  // The sidebar button of each page; the cloud page sits under 文件.
  const pages = [
    ['home', ['首页']],
    ['cloud', ['文件', '云端']],
    ['library', ['影库']],
    ['music', ['乐库']],
    // Home once more, well past the start-up's own work.
    ['home-later', ['首页']],
  ];
  const hold = globalThis.OVIDRA_MEASURE_HOLD_MS; // set by the script's first line
  // The commands the page sends while it holds still, by name: an idle page should send none.
  let sent = null;
  // And the animation frames and timers it asks for.
  let frames = 0;
  let timers = 0;
  const frameNow = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => frameNow((time) => (sent && (frames += 1), callback(time)));
  for (const name of ['setTimeout', 'setInterval']) {
    const original = window[name].bind(window);
    window[name] = (callback, ...rest) =>
      original(
        typeof callback === 'function' ? (...args) => (sent && (timers += 1), callback(...args)) : callback,
        ...rest,
      );
  }
  const fetchNow = window.fetch.bind(window);
  window.fetch = (url, ...rest) => {
    const command = String(url).match(/^ipc:\/\/localhost\/(.*)$/)?.[1];
    if (sent && command) sent.set(command, (sent.get(command) ?? 0) + 1);
    return fetchNow(url, ...rest);
  };

  async function measure() {
    while (document.getElementById('startup-splash')) await sleep(50);
    for (const [name, path] of pages) {
      for (const title of path) {
        const button = document.querySelector(`.sidebar button[data-tooltip="${title}"]`);
        if (!button) throw new Error(`no sidebar button ${title}`);
        // 文件 opens its folder list only when it is closed.
        if (title !== '文件' || button.getAttribute('aria-expanded') !== 'true') button.click();
        await sleep(300);
      }
      // Past the page's first requests and its entrance transitions (the first page also past the start).
      await sleep(name === 'home' ? 10000 : 5000);
      say(`idle ${name} start`);
      sent = new Map();
      [frames, timers] = [0, 0];
      await sleep(hold);
      // Less the hold's own timer.
      say(`idle ${name} frames ${frames} animation frames, ${timers - 1} timer callbacks`);
      const running = document.getAnimations().filter((animation) => animation.playState === 'running');
      say(
        `idle ${name} animations ${running.map((animation) => `${animation.animationName ?? animation.constructor.name} on ${animation.effect?.target?.className ?? '?'}`).join(', ') || 'none'}`,
      );
      say(`idle ${name} sent ${[...sent].map(([command, count]) => `${command}×${count}`).join(' ') || 'no command'}`);
      sent = null;
      // The page as it was, for a look beside the figures (kept with OVIDRA_MEASURE_SHOTS).
      say(`shot idle-${name}`);
    }
    say('done');
  }
  measure().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
})();
