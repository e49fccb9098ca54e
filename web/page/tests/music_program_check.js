// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// music_program_check.sh in two parts (OVIDRA_CHECK_PART). "command-line": the player window of a
// song handed over on the command line plays; two shots while its position runs. "library": in
// the main window the first load prepares through the program's
// commands: signs in to the fake cloud, adds the generated music folder, scans it and imports the
// lyric file beside the song, then reloads. The second load goes through the page as a user does:
// the albums with their covers, a track played from the album, the bar hidden and brought back by
// 播放全部, the bar's position running. The
// player window, brought up from the bar, then shows the spectrum visualiser and the lyrics. Each view prints
// "[check] shot <name>" and holds still for the screenshot; the player window ends with
// "[check] done". Failures print "[check] FAIL <why>".
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals) return;
  const part = globalThis.OVIDRA_CHECK_PART; // set by the script's first line
  const folder = globalThis.OVIDRA_CHECK_MUSIC;
  // Each line carries the seconds since the window's page started loading, to see where time goes.
  const say = (text) => console.info(`[check] ${text} (${(performance.now() / 1000).toFixed(1)} s)`);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Deadlines are generous: they bound a stall, while the checks themselves wait for progress.
  // What the page shows, for a failure line.
  const shows = () => (document.body?.innerText ?? '').replace(/\s+/g, ' ').trim().slice(0, 200) || '(nothing)';
  async function until(what, test, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = test();
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; the page shows: ${shows()}`);
      await sleep(100);
    }
  }
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  // Each shot waits for the loaded pictures to be decoded and for the running transitions to
  // end, then holds still while the script takes it.
  const shot = async (name) => {
    await Promise.all(
      [...document.images].filter((image) => image.complete).map((image) => image.decode().catch(() => {})),
    );
    await Promise.all(
      document
        .getAnimations()
        .filter((item) => item instanceof CSSTransition)
        .map((item) => item.finished.catch(() => {})),
    );
    await frame();
    await frame();
    say('shot ' + name);
    await sleep(1500);
  };
  const button = (root, name) =>
    [...root.querySelectorAll('button')].find(
      (item) => (item.getAttribute('aria-label') ?? item.textContent.trim()) === name,
    );

  async function logIn() {
    let session = await internals.invoke('begin_115_login', { forceRefresh: false });
    // The fake signs in at once, so the state is asked again without waiting out retryAfterMs.
    for (let polls = 0; polls < 60 && session.state === 'authorizing'; polls += 1) {
      await sleep(250);
      session = await internals.invoke('poll_115_login');
    }
    if (session.state !== 'signedIn') throw new Error('the fake cloud login ended ' + session.state);
  }

  async function prepare() {
    await logIn();
    const library = await internals.invoke('music_add_local_folder', { path: folder, label: '测试音乐' });
    const source = library.folders.find((item) => item.root === folder);
    if (!source) throw new Error('the music folder was not added');
    const scanned = await internals.invoke('music_scan_source', { sourceId: source.cid });
    say('scanned ' + JSON.stringify(scanned));
    const listed = await internals.invoke('music_list_tracks', {});
    const tracks = Array.isArray(listed) ? listed : listed.tracks;
    const song = tracks.find((track) => track.title === '晴天');
    if (!song) throw new Error('the scan did not list 晴天');
    await internals.invoke('music_import_lyric', {
      fileId: song.fileId,
      path: folder + '/晴天.lrc',
      title: '晴天',
      artist: '测试艺人',
    });
    say('prepared');
    location.reload();
  }

  async function browse() {
    await until('the splash to go', () => !document.getElementById('startup-splash'));
    (
      await until('the music sidebar entry', () => document.querySelector('.sidebar button[data-tooltip="乐库"]'))
    ).click();
    const card = await until(
      'the album card with its cover',
      () => {
        // The tab is chosen again should the library view be rebuilt while it loads.
        const tab = button(document.querySelector('.music-tabs') ?? document.createElement('nav'), '专辑');
        if (tab && tab.getAttribute('aria-pressed') !== 'true') tab.click();
        const found = [...document.querySelectorAll('.music-entity-grid .music-entity-card')].find((item) =>
          item.innerText.includes('测试专辑'),
        );
        const image = found?.querySelector('img');
        return image && image.complete && image.naturalWidth > 0 && found;
      },
      60000,
    );
    say('albums show 测试专辑 with its cover');
    await shot('albums');

    card.querySelector('.music-entity-open').click();
    (
      await until('the album track to play', () => document.querySelector('.music-detail-page .music-track-play'))
    ).click();
    const progress = () => document.querySelector('.music-player-bar [aria-label="播放进度"]');
    const at = () => Number(progress()?.value ?? progress()?.getAttribute('aria-valuenow') ?? NaN);
    await until('the bar to play', () => progress() && at() > 0, 60000);
    // Hiding the bar keeps the music in reach: 播放全部 brings the bar back with the song playing.
    button(document.querySelector('.music-player-bar'), '隐藏播放条').click();
    await until('the bar to hide', () => !document.querySelector('.music-player-bar'));
    button(document.querySelector('.music-detail-page'), '播放全部').click();
    await until('the bar to come back playing', () => progress() && at() > 0, 60000);
    say('the hidden bar came back with 播放全部');
    // The next song plays in the same hidden window (the shot shows no player window), then the first again.
    const title = () => document.querySelector('.music-player-bar .music-player-title strong')?.textContent ?? '';
    button(document.querySelector('.music-player-bar'), '下一首').click();
    const next = await until('the next song to play', () => title() === '雨天' && at() > 0.5 && at(), 60000);
    await until('the next song to play on', () => title() === '雨天' && at() >= next + 1, 60000);
    say('the bar plays the next song in the hidden window');
    await shot('bar-next');
    button(document.querySelector('.music-player-bar'), '上一首').click();
    const first = await until('the first song to play', () => title() === '晴天' && at() > 0.5 && at(), 60000);
    // A song from the library plays in the hidden mini window; the bar's cover brings it up.
    document.querySelector('.music-player-bar [aria-label="打开音乐播放窗口"]').click();
    await until('the bar position to advance', () => at() >= first + 2, 60000);
    say(`bar position advanced from ${first.toFixed(1)} to ${at().toFixed(1)} s`);
    await shot('bar');
    say('main done');
  }

  async function player() {
    // The window plays hidden until the bar's cover brings it up; meanwhile the main window changes its song.
    await until('the player window to be shown', () => document.visibilityState === 'visible', 90000);
    const artwork = await until('the music artwork', () => document.querySelector('.player-music-artwork'), 60000);
    (await until('the style button', () => button(artwork, '沉浸样式'))).click();
    (await until('the aurora style', () => button(document, '极光轨道'))).click();
    button(artwork, '沉浸样式').click();
    await until('the aurora visualiser', () => artwork.dataset.audioStyle === '极光轨道');
    const canvas = await until(
      'the visualiser canvas',
      () => {
        const found = document.querySelector('.music-visualizer canvas');
        return found && found.width > 1 && found;
      },
      60000,
    );
    const frame = canvas.toDataURL();
    await until('the visualiser to move', () => canvas.toDataURL() !== frame);
    say('spectrum visualiser moves');
    await shot('spectrum-1');
    await shot('spectrum-2');

    (await until('the lyrics button', () => button(artwork, '歌词'))).click();
    const panel = await until('the lyrics panel', () =>
      document.querySelector('section[aria-label="音乐歌词"]:not([hidden])'),
    );
    const active = () => panel.querySelector('.music-lyrics-lines button.is-active')?.textContent ?? '';
    const lines = panel.querySelector('.music-lyrics-lines');
    const firstLine = await until('an active lyric line', () => active(), 60000);
    await until('the lyric line to move on', () => active() && active() !== firstLine, 60000);
    await until('the lyrics to scroll', () => lines.scrollTop > 0, 60000);
    say(`lyrics moved from "${firstLine}" to "${active()}", scrolled ${Math.round(lines.scrollTop)} px`);
    await shot('lyrics');
    say('done');
  }

  // The position shown under the player's controls, in seconds.
  const shownPosition = () => {
    const [minutes, seconds] = (document.querySelector('.player-time')?.textContent ?? '')
      .split(' / ')[0]
      .split(':')
      .map(Number);
    return minutes * 60 + seconds;
  };
  async function commandLinePlayer() {
    await until(
      'the music artwork',
      () => document.querySelector('.player-music-artwork .music-turntable.is-playing'),
      60000,
    );
    const first = await until('the position to run', () => shownPosition() >= 1 && shownPosition(), 60000);
    await shot('music-playing-1');
    await until('the position to run on', () => shownPosition() >= first + 2, 60000);
    await shot('music-playing-2');
    say('done');
  }

  // A failure also says what the library held then, which tells a page fault from a backend one.
  const fail = (failure) => {
    const why = 'FAIL ' + (failure?.message ?? failure);
    internals.invoke('music_get_snapshot').then(
      (held) =>
        say(
          `${why} (the library then: ${held.tracks.length} tracks, ${held.albums.length} albums: ${JSON.stringify(held.tracks.map((track) => [track.title, track.album]))})`,
        ),
      () => say(why),
    );
  };
  const inPlayer = new URLSearchParams(location.search).get('window') === 'player';
  if (part === 'command-line') {
    if (inPlayer) commandLinePlayer().catch(fail);
    return;
  }
  if (internals.label !== 'main') {
    if (inPlayer) player().catch(fail);
    return;
  }
  internals
    .invoke('get_115_session')
    .then((session) => (session.state === 'signedIn' ? browse() : prepare()))
    .catch(fail);
})();
