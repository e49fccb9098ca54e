// Runs inside the real page of the program (OVIDRA_WEBVIEW_CHECK_SCRIPT), driven by
// subtitle_program_test.cpp, which runs the program twice over one data folder and secret store.
// The test puts the film's path in globalThis.OVIDRA_CHECK_FILM on the first line.
//   First run, main window: 设置 → 字幕, type the OpenSubtitles key, 保存并启用; then the film opens
//   in a player window.
//   Second run, main window: 设置 → 字幕 shows the key read back from the store; the film opens.
//   Both runs, player window: 播放设置 → 字幕 → 搜索 searches OpenSubtitles (the loopback fake)
//   with the key and ends the program once the results show.
// Lines "[check] ..." go to the program's output; "[check] FAIL <why>" ends the program too.
(() => {
  const internals = window.__OVIDRA_INTERNALS__;
  if (!internals) return;
  const film = globalThis.OVIDRA_CHECK_FILM;
  const KEY = 'fake-key';
  const say = (text) => console.info('[check] ' + text);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const shows = () => (document.body?.innerText ?? '').replace(/\s+/g, ' ').trim().slice(0, 300) || '(nothing)';
  async function until(what, test, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = test();
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; the page shows: ${shows()}`);
      await sleep(100);
    }
  }
  const named = (element) => (element.getAttribute('aria-label') ?? element.textContent ?? '').trim();
  const control = (name, root = document) =>
    [...root.querySelectorAll('button, [role="menuitem"], [role="tab"]')].find((element) => named(element) === name || element.textContent.trim() === name);
  const press = async (name, root) => (await until('the control ' + name, () => control(name, root ?? document))).click();
  const type = (input, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const flags = () => JSON.parse(localStorage.getItem('ovidra.subtitle-providers.v2') ?? 'null');

  async function mainWindow() {
    await until('the splash to go', () => !document.getElementById('startup-splash'));
    const restarted = flags()?.opensubtitles?.enabled === true;
    await press('菜单');
    (await until('the menu item 设置', () => [...document.querySelectorAll('[role="menuitem"]')].find((item) => item.textContent.trim() === '设置'))).click();
    const dialog = await until('the settings dialog', () => document.querySelector('.settings-modal'));
    await press('字幕', dialog);
    const input = await until('the OpenSubtitles key field', () => {
      const field = dialog.querySelector('input[aria-label="OpenSubtitles API Key"]');
      return field && !field.disabled && field;
    });
    if (restarted) {
      await until('the key read back from the secret store', () => input.value === KEY);
      say('settings show the stored key after the restart');
    } else {
      if (input.value !== '') throw new Error('a fresh store already holds a key');
      type(input, KEY);
      await press('保存并启用', input.closest('.settings-provider'));
      // The flags are written once the store holds the key.
      await until('the saved key', () => flags()?.opensubtitles?.enabled === true);
      if ((localStorage.getItem('ovidra.subtitle-providers.v2') ?? '').includes(KEY)) throw new Error('the key went into local storage');
      say('key saved in settings');
    }
    await press('完成', dialog);
    await internals.invoke('open_playback_window', {
      media: { title: 'Blue.Harbor.2019.mp4', src: film, kind: '视频', poster: '', source: '本地', path: film },
    });
  }

  async function playerWindow() {
    await press('播放设置');
    const settings = await until('the player settings', () => [...document.querySelectorAll('[role="dialog"]')].find((dialog) => named(dialog) === '播放设置' || dialog.getAttribute('aria-label') === '播放设置'));
    await press('字幕', settings);
    await press('搜索', settings);
    const status = await until('the search dialog ready with OpenSubtitles', () => {
      const line = document.querySelector('.subtitle-search-status');
      return line && line.textContent.includes('OpenSubtitles · 等待搜索') && line;
    });
    await press('搜索', status.closest('[role="dialog"]'));
    await until('the search results', () => status.textContent.includes('找到 1 条字幕'));
    say('searched with the saved key: ' + status.textContent);
    say('done');
    internals.invoke('exit_application');
  }

  const fail = (error) => {
    say('FAIL ' + (error?.message ?? String(error)));
    internals.invoke('exit_application');
  };
  if (internals.label === 'main') mainWindow().catch(fail);
  if (internals.label === 'player-1') playerWindow().catch(fail);
})();
