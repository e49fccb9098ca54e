// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), for library_in_program.sh:
// from the click on the library in the sidebar to the first poster card, once per load; the page
// signs in to the fake cloud and sets the fake TMDB key first (the grid needs both), then reloads itself until globalThis.OVIDRA_MEASURE_RUNS loads are measured, then prints "[measure] done".
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals || internals.label !== 'main') return;
  const runs = globalThis.OVIDRA_MEASURE_RUNS; // set by the script's first line
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const say = (text) => console.info('[measure] ' + text);

  async function prepare() {
    let session = await internals.invoke('begin_115_login', { forceRefresh: false });
    for (let polls = 0; polls < 10 && session.state === 'authorizing'; polls += 1) {
      await sleep(session.retryAfterMs ?? 1500);
      session = await internals.invoke('poll_115_login');
    }
    if (session.state !== 'signedIn') throw new Error('the fake cloud login ended ' + session.state);
    const tmdb = await internals.invoke('test_tmdb_api_key', { apiKey: 'fake-v3-key' });
    if (!tmdb.verified) throw new Error('the fake TMDB key was not accepted');
    location.reload();
  }

  async function measure() {
    while (document.getElementById('startup-splash')) await sleep(50);
    await sleep(500); // past the idle-time work of the start
    const elapsed = await new Promise((resolve, reject) => {
      setTimeout(
        () =>
          reject(
            new Error(
              'no poster card within 30 s; the page shows: ' +
                document.querySelector('.screen')?.innerText.slice(0, 300),
            ),
          ),
        30000,
      );
      const button = document.querySelector('.sidebar button[data-tooltip="影库"]');
      let clickedAt = 0;
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.library-poster-card')) return;
        observer.disconnect();
        resolve(performance.now() - clickedAt);
      }).observe(document.body, { childList: true, subtree: true });
      clickedAt = performance.now();
      button.click();
    });
    const cards = document.querySelectorAll('.library-poster-card').length;
    const done = Number(sessionStorage.getItem('ovidra-measure-runs') ?? '0') + 1;
    sessionStorage.setItem('ovidra-measure-runs', String(done));
    say(`run ${done} library first render after ${elapsed.toFixed(1)} ms (${cards} cards)`);
    if (done > runs) return say('done');
    location.reload();
  }
  const start = async () => ((await internals.invoke('get_115_session')).state === 'signedIn' ? measure() : prepare());
  start().catch((failure) => say('FAIL ' + (failure?.message ?? failure)));
})();
