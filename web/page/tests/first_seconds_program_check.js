// Runs in every window of the real program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// first_seconds_program_check.sh. The program was handed a clip on its command line and opens it in a
// player window; the player window writes what its clock reads, with the core's state, every 40 ms
// ("[check] clock <ms since the epoch> <state> <clock text>") from its open ("[check] open <ms>
// <position>") until the item has played 6 s, and then closes through its own close flow, which
// keeps the position. The main window then opens the clip again from the home page's recent list,
// at that position, and the player window does the same once more. "[check] end" after both,
// "[check] FAIL <why>" on a failure.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  const say = (text) => console.info('[check] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const PLAYED_S = 6;

  async function player() {
    const media = await internals.invoke('get_playback_window_media');
    const from = media.position ?? 0;
    say(`open ${Date.now()} ${from}`);
    for (const began = Date.now(); Date.now() - began < 90000; await sleep(40)) {
      const status = await internals.invoke('get_playback_core_status');
      const clock = document.querySelector('.player-time')?.textContent ?? '';
      say(`clock ${Date.now()} ${status.state} ${Number(status.currentTime).toFixed(3)} ${clock.replace(/\s+/g, '')}`);
      if (status.state === 'playing' && status.currentTime >= from + PLAYED_S) break;
    }
    await internals.invoke('window:close');
  }

  const present = async () => {
    for (const label of ['player-1', 'player-2', 'player-3'])
      if (
        await internals.emitTo(label, 'ovidra:check-ping', null).then(
          () => true,
          () => false,
        )
      )
        return true;
    return false;
  };
  async function until(what, test, ms) {
    for (const began = Date.now(); !(await test()); await sleep(100))
      if (Date.now() - began > ms) throw new Error(`no ${what} within ${ms / 1000} s`);
  }
  async function main() {
    await until('player window', present, 60000);
    await until('closed player window', async () => !(await present()), 90000);
    await sleep(1000);
    let card = null;
    await until(
      'recent card for the clip',
      async () =>
        (card = [...document.querySelectorAll('.home-recent-row [data-recent-card="true"]')].find((item) =>
          item.textContent.includes('first-seconds.mp4'),
        )),
      30000,
    );
    card.click();
    await until('second player window', present, 60000);
    await until('second closed player window', async () => !(await present()), 90000);
    say('end');
  }

  const run = new URLSearchParams(location.search).get('window') === 'player' ? player : main;
  run().catch((error) => say('FAIL ' + (error?.message ?? error)));
})();
