// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// program_library_check.sh. The first load prepares through the program's commands: signs in to
// the fake cloud, sets the fake TMDB key, adds the local tree's folder to the local media and its
// films to the library, scans and scrapes them, then reloads. The second load goes through the
// page as a user does: the cloud browser and a search of it, the local folder, the library; after each view it prints
// "[check] shot <name>" and holds still for the screenshot. Failures print "[check] FAIL <why>".
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals || internals.label !== 'main') return;
  const tree = globalThis.OVIDRA_CHECK_TREE; // set by the script's first line
  const say = (text) => console.info('[check] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // What the page shows, for a failure line.
  const shows = () => (document.body?.innerText ?? '').replace(/\s+/g, ' ').trim().slice(0, 200) || '(nothing)';
  async function until(what, test, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = test();
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; the page shows: ${shows()}`);
      await sleep(100);
    }
  }
  const text = () => document.body.innerText;
  const navigate = async (title) =>
    (
      await until('the sidebar entry ' + title, () =>
        document.querySelector(`.sidebar button[data-tooltip="${title}"]`),
      )
    ).click();
  const shot = async (name) => {
    await sleep(800); // past transitions and image decoding
    say('shot ' + name);
    await sleep(1500);
  };

  async function logIn() {
    let session = await internals.invoke('begin_115_login', { forceRefresh: false });
    for (let polls = 0; polls < 10 && session.state === 'authorizing'; polls += 1) {
      await sleep(session.retryAfterMs ?? 1500);
      session = await internals.invoke('poll_115_login');
    }
    if (session.state !== 'signedIn') throw new Error('the fake cloud login ended ' + session.state);
  }

  async function prepare() {
    await logIn();
    const tmdb = await internals.invoke('test_tmdb_api_key', { apiKey: 'fake-v3-key' });
    if (!tmdb.verified) throw new Error('the fake TMDB key was not accepted');
    const catalog = await internals.invoke('add_local_source', { path: tree + '/本地' });
    const local = catalog.sources.find((item) => item.root === tree + '/本地');
    if (!local) throw new Error('the local folder was not added');
    await internals.invoke('scan_local_source', { sourceId: local.id });
    const added = await internals.invoke('add_local_library_source', { path: tree + '/电影' });
    const films = added.sources.find((item) => item.root === tree + '/电影');
    if (!films) throw new Error('the library source was not added');
    await internals.invoke('scan_library_source', { sourceId: films.id });
    await internals.invoke('scrape_library_source', { sourceId: films.id });
    say('prepared');
    location.reload();
  }

  async function browse() {
    await until('the splash to go', () => !document.getElementById('startup-splash'));
    await navigate('云端');
    await until('the fake cloud root', () => ['电影', '片头.mp4', '正片.mkv'].every((name) => text().includes(name)));
    say('cloud root listed');
    await shot('cloud');

    // A search through the top bar, answered by the fake cloud, then back to the folder.
    const box = await until('the cloud search box', () => document.querySelector('.cloud-global-search-box input'));
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, '正片');
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const summary = () => document.querySelector('.cloud-search-summary')?.textContent ?? '';
    await until('the search results', () => /找到 [1-9]\d* 个结果/.test(summary()) && text().includes('正片.mkv'));
    if (text().includes('片头.mp4')) throw new Error('the search results still list 片头.mp4');
    say('cloud search found ' + summary());
    (await until('the clear button', () => document.querySelector('.cloud-global-search-box .search-clear'))).click();
    await until('the folder again', () => ['电影', '片头.mp4'].every((name) => text().includes(name)));

    await navigate('本地');
    await until('the local folder', () => text().includes('家庭录像.mp4'));
    say('local folder opened');
    await shot('local');

    await navigate('影库');
    // Each matched film shows its Chinese title on a card whose poster (not the placeholder, not
    // one of the card's icons) has loaded. Parasite and Farewell My Concubine share no text with
    // their Chinese and original titles.
    const titles = ['蓝色港湾', '红河', '寄生虫', '霸王别姬'];
    const posterOf = (title) => {
      const card = [...document.querySelectorAll('.library-poster-card')].find((item) =>
        item.innerText.includes(title),
      );
      const image = card?.querySelector('.library-poster > img:not(.asset-icon)');
      return image && !image.src.includes('Video-cover-missing') && image.complete && image.naturalWidth > 0
        ? image
        : null;
    };
    await until(
      'the matched films with their loaded posters',
      () => titles.every((title) => posterOf(title)),
      30000,
    ).catch(() => {
      const missing = titles.filter((title) => !posterOf(title));
      throw new Error('no matched card with a loaded poster for ' + missing.join('、'));
    });
    say(`library shows ${titles.length} matched films with posters`);
    await shot('library');
    say('done');
  }

  const start = async () => {
    const session = await internals.invoke('get_115_session');
    await (session.state === 'signedIn' ? browse() : prepare());
  };
  start().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
})();
