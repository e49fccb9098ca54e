// Runs inside the player window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// visualizers_in_program.sh: chooses each immersive style in turn and, once it has settled,
// counts the animation frames the page gets over a window, printing "[measure] start <style>" and
// "[measure] end <style> <frames> <seconds>" around it so that the script samples the processes'
// CPU over the same span; "[measure] done" at the end, "[measure] FAIL <why>" on a failure.
// Three phases come first: 空页 (the whole document out of the layout: what the window costs while
// music plays, whatever the page draws), then, under the turntable with its visuals taken away,
// 静止 (nothing of the stage animates; the seek bar still moves) and 小元素旋转 (one 48 px square
// turning by transform), the floor any style pays.
(() => {
  if (new URLSearchParams(location.search).get('window') !== 'player') return;
  const windowSeconds = globalThis.OVIDRA_MEASURE_SECONDS; // set by the script's first line
  const only = globalThis.OVIDRA_MEASURE_STYLES; // the phases to measure, all when empty
  const say = (text) => console.info('[measure] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(what, test, timeoutMs = 60000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = test();
      if (found) return found;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await sleep(100);
    }
  }
  const button = (root, name) =>
    [...root.querySelectorAll('button')].find(
      (item) => (item.getAttribute('aria-label') ?? item.textContent.trim()) === name,
    );
  // Ends on a timer, not on a frame: with the document out of the layout frames may not come.
  const framesOver = (seconds) =>
    new Promise((resolve) => {
      let frames = 0;
      let counting = true;
      const started = performance.now();
      const step = () => {
        if (!counting) return;
        frames += 1;
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
      setTimeout(() => {
        counting = false;
        resolve({ frames, seconds: (performance.now() - started) / 1000 });
      }, seconds * 1000);
    });

  const wanted = (phase) => only.length === 0 || only.includes(phase);
  // The page's security policy applies only style elements that carry its nonce.
  const nonce = document.querySelector('[nonce]')?.nonce ?? '';
  const addStyle = (text) => {
    const element = document.createElement('style');
    element.nonce = nonce;
    element.textContent = text;
    document.head.append(element);
    return element;
  };
  async function span(phase) {
    say('start ' + phase);
    const { frames, seconds } = await framesOver(windowSeconds);
    say(`end ${phase} ${frames} ${seconds.toFixed(3)}`);
  }

  async function floor(artwork) {
    if (wanted('空页')) {
      const nothing = addStyle('html { display: none !important; }');
      await sleep(1500);
      await span('空页');
      nothing.remove();
    }
    // Out of the layout, not only invisible: a hidden element that animates is still repainted.
    const hidden = addStyle(
      '.player-music-immersive > *, .player-music-compact { display: none !important; } .music-vinyl img { animation: none !important; }',
    );
    await sleep(1500);
    if (wanted('静止')) await span('静止');
    const turning = addStyle(
      '.measure-turning { position: absolute; left: 40px; top: 120px; width: 48px; height: 48px; background: #4cb2ff; animation: measure-turn 2s linear infinite; }' +
        '@keyframes measure-turn { to { transform: rotate(360deg); } }',
    );
    const square = document.createElement('div');
    square.className = 'measure-turning';
    artwork.append(square);
    await sleep(1500);
    if (wanted('小元素旋转')) await span('小元素旋转');
    square.remove();
    turning.remove();
    hidden.remove();
  }

  async function measure() {
    const artwork = await until(
      'the playing music artwork',
      () =>
        document.querySelector('.player-music-artwork .music-turntable.is-playing') &&
        document.querySelector('.player-music-artwork'),
    );
    // The program's start-up work (the main window's library, covers) settles first.
    await sleep(5000);
    if (wanted('空页') || wanted('静止') || wanted('小元素旋转')) await floor(artwork);
    for (const [label, style] of [
      ['经典唱片', '唱片'],
      ['唱片集', '唱片集'],
      ['水波涟漪', '唱片声纹'],
      ['极光轨道', '极光轨道'],
      ['光环封面', '光环封面'],
    ]) {
      if (!wanted(style)) continue;
      button(artwork, '沉浸样式').click();
      const radio = await until('the style ' + label, () =>
        document.querySelector(`[role="radio"][aria-label^="${label}"]`),
      );
      if (radio.getAttribute('aria-disabled') === 'true') {
        say(`skip ${style}: the queue holds one song`);
        button(artwork, '沉浸样式').click();
        continue;
      }
      radio.click();
      button(artwork, '沉浸样式').click();
      await until(
        'the style to show',
        () => artwork.dataset.audioStyle === style && !document.querySelector('.player-music-sheet'),
      );
      await sleep(1500);
      await span(style);
    }
    say('done');
  }
  measure().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
})();
