import jsQR from 'jsqr';
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, PROFILE, recentEntries, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

async function open(scenario = baseScenario()): Promise<Journey> {
  journey = await startJourney(scenario);
  await journey.page.goto(journey.url);
  await journey.page.locator('.home-wrap').waitFor();
  await journey.page.locator('#startup-splash').waitFor({ state: 'detached' });
  return journey;
}

// The QR code image of the page, decoded from its pixels.
async function decodeQr(j: Journey): Promise<string | null> {
  const pixels = await j.page.locator('.qr-frame img').evaluate(async (image: HTMLImageElement) => {
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d') as CanvasRenderingContext2D;
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, data: Array.from(data.data) };
  });
  return jsQR(Uint8ClampedArray.from(pixels.data), pixels.width, pixels.height)?.data ?? null;
}

describe('the main window', () => {
  it('renders home, recent and settings from the backend answers', async () => {
    const j = await open();
    const { page } = j;
    await expect.poll(() => page.locator('.home-recent-block .media-card').count()).toBe(3);
    expect(await page.locator('.home-recent-block').innerText()).toContain('星际穿越.Interstellar.2014.mkv');
    expect(await page.locator('.home-recent-block').innerText()).toContain('上次播放 01:02:05');
    // A card's kind label keeps its word on one line ("视频", not "视" over "频").
    const labelLines = await page.evaluate(() =>
      Array.from(
        document.querySelectorAll('.home-recent-block .local-poster-type, .home-recent-block .media-kind'),
        (label) => {
          const text = Array.from(label.childNodes).find(
            (node) => node.nodeType === Node.TEXT_NODE && node.textContent?.trim(),
          );
          if (!text) return 0;
          const range = document.createRange();
          range.selectNodeContents(text);
          return new Set(Array.from(range.getClientRects(), (rect) => Math.round(rect.top))).size;
        },
      ),
    );
    expect(labelLines.length).toBeGreaterThan(0);
    expect(labelLines).toEqual(labelLines.map(() => 1));
    expect(await page.locator('.account-chip').innerText()).toBe('登录115生活');
    await j.screenshot('home');

    await page.getByRole('button', { name: '最近', exact: true }).click();
    await page.locator('.recent-page').waitFor();
    expect(await page.locator('.content-summary').innerText()).toBe('仅展示最近 30 天 · 3 条播放记录');
    expect(await page.locator('.recent-group h2').allInnerTexts()).toEqual(['今天', '昨天']);
    await page.locator('.recent-page .media-card').first().click({ button: 'right' });
    await page.getByRole('menu', { name: '最近播放操作' }).waitFor();
    await j.screenshot('recent');
    await page.keyboard.press('Escape');

    // An enabled ASSRT source whose token an earlier run saved.
    await page.evaluate(() =>
      localStorage.setItem(
        'ovidra.subtitle-providers.v2',
        '{"assrt":{"enabled":true},"opensubtitles":{"enabled":false}}',
      ),
    );
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const dialog = page.getByRole('dialog', { name: '设置' });
    await dialog.waitFor();
    await expect.poll(() => dialog.locator('.settings-aside').innerText()).toBe('700.0 MB');
    await j.screenshot('settings');

    // The subtitle keys: read from the secret store, saved back through it, never into local storage.
    await dialog.getByRole('tab', { name: '字幕' }).click();
    const assrtKey = dialog.getByLabel('Assrt（中文源） 个人 Token');
    await expect.poll(() => assrtKey.inputValue()).toBe('stored-assrt-token');
    await dialog.getByLabel('OpenSubtitles API Key').fill('os-key-from-settings');
    await dialog.getByRole('button', { name: '保存并启用' }).click();
    await expect
      .poll(async () => (await j.callsOf('write_subtitle_provider_keys')).at(-1)?.args)
      .toEqual({ assrt: 'stored-assrt-token', opensubtitles: 'os-key-from-settings' });
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem('ovidra.subtitle-providers.v2')))
      .toBe('{"assrt":{"enabled":true},"opensubtitles":{"enabled":true}}');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    const firstRender = await page.evaluate(
      () => performance.getEntriesByName('ovidra:first-render')[0]?.startTime ?? -1,
    );
    console.log(`first rendered home view after ${firstRender.toFixed(1)} ms (chromium)`);
    expect(j.consoleErrors).toEqual([]);
    const written = await j.callsOf('write_client_state');
    expect(written.every((call) => call.args.name !== 'recent-history.json' || Array.isArray(call.args.value))).toBe(
      true,
    );
  });

  it('a signed-out cloud open shows the login dialog whose QR code polls to signed in', async () => {
    const qrText = 'https://qrcodeapi.115.com/api/1.0/web/1.0/qrcode?uid=ovidra-journey-7f3a';
    const j = await open(
      baseScenario({
        begin_115_login: {
          value: {
            state: 'authorizing',
            profile: null,
            qrCodeUrl: qrText,
            message: '请使用 115 客户端扫码，授权云端文件与播放能力',
            errorCode: null,
            retryAfterMs: 1500,
          },
        },
        poll_115_login: [
          // The code stays on screen long enough to be read back from its pixels.
          {
            value: {
              state: 'authorizing',
              profile: null,
              qrCodeUrl: qrText,
              message: '二维码仍在等待扫码确认',
              errorCode: null,
              retryAfterMs: 4000,
            },
          },
          {
            value: {
              state: 'signedIn',
              profile: PROFILE,
              qrCodeUrl: null,
              message: '115 云端账号已连接，文件管理与播放能力已授权',
              errorCode: null,
              retryAfterMs: null,
            },
          },
        ],
      }),
    );
    const { page } = j;
    await page.locator('.home-recent-block .media-card', { hasText: '沙丘2.mp4' }).click();
    const dialog = page.getByRole('dialog', { name: '115 生活账号' });
    await dialog.waitFor();
    expect(await j.callsOf('open_playback_window')).toEqual([]);
    await expect.poll(() => dialog.innerText()).toContain('授权 115 生活');
    await j.screenshot('login-start');

    await dialog.getByRole('button', { name: '获取授权二维码' }).dblclick();
    await dialog.locator('.qr-frame img').waitFor();
    await j.screenshot('login-qr');
    expect(await j.callsOf('begin_115_login')).toEqual([{ command: 'begin_115_login', args: { forceRefresh: true } }]);
    expect(await decodeQr(j)).toBe(qrText);

    await expect
      .poll(() => dialog.innerText(), { timeout: 20_000 })
      .toContain('115 云端账号已连接，文件管理与播放能力已授权');
    await expect.poll(() => page.locator('.account-chip').innerText()).toBe('林间小鹿');
    expect((await j.callsOf('poll_115_login')).length).toBe(2);
    await j.screenshot('login-signed-in');
    expect(j.consoleErrors).toEqual([]);
  });

  it('while signed in, the cloud position of a recent entry is filled in and moves it up', async () => {
    const j = await open(
      signedInScenario({
        get_115_playback_history: {
          value: { fileName: '沙丘2.mp4', thumb: null, time: 1200, addTime: Math.floor(Date.now() / 1000) },
        },
        music_get_snapshot: {
          value: { library: {}, tracks: [], albums: [], artists: [], featured: { albums: [], tracks: [] } },
        },
      }),
    );
    const first = j.page.locator('.home-recent-block .media-card').first();
    await expect.poll(() => first.innerText(), { timeout: 10_000 }).toContain('上次播放 20:00');
    expect(await first.innerText()).toContain('沙丘2.mp4');
    expect(
      (await j.callsOf('upsert_recent_history')).map((call) => (call.args.entry as { position: number }).position),
    ).toEqual([1200]);
    expect(await j.page.locator('.account-chip').innerText()).toBe('林间小鹿');
    await j.screenshot('home-signed-in');
  });

  it("fills a local video poster from the core's first frame, and asks nothing more of a song", async () => {
    const film = '/home/me/电影/星际穿越.Interstellar.2014.mkv';
    // A 4 × 2 RGBA frame record, as the core answers it.
    const frame = {
      sequence: 1,
      width: 4,
      height: 2,
      format: 26,
      pts: 0,
      linesize: [16],
      planes: [Array.from({ length: 32 }, (_, index) => (index % 4 === 3 ? 255 : 90))],
    };
    const j = await open(
      baseScenario({
        get_local_media_poster: { value: null },
        get_local_media_core_frame: [{ match: { path: film }, value: frame }, { value: null }],
        cache_poster_data: { value: '/home/me/.cache/posters/frame.jpg' },
      }),
    );
    const stored = async () => {
      const writes = (await j.callsOf('write_client_state')).filter((call) => call.args.name === 'recent-history.json');
      const entry = (
        writes.at(-1)?.args.value as { path?: string; poster: string; posterOrigin?: string }[] | undefined
      )?.find((item) => item.path === film);
      return entry && [entry.poster, entry.posterOrigin];
    };
    await expect.poll(stored).toEqual(['/home/me/.cache/posters/frame.jpg', 'core-frame']);
    expect((await j.callsOf('cache_poster_data')).map((call) => String(call.args.dataUrl).slice(0, 23))).toEqual([
      'data:image/jpeg;base64,',
    ]);
    const asked = (command: string) => j.callsOf(command).then((calls) => calls.map((call) => call.args.path));
    expect(await asked('get_local_media_poster')).toEqual(expect.arrayContaining([film, '/home/me/音乐/晴天.flac']));
    expect(await asked('get_local_media_core_frame')).toContain(film);
    expect(await asked('get_local_media_core_frame')).not.toContain('/home/me/音乐/晴天.flac');
  });

  it('the window takes its ambient colour from the accent a card publishes', async () => {
    const entries = recentEntries();
    entries[0] = { ...entries[0], poster: '/srv/posters/interstellar.jpg', posterOrigin: 'local-native' };
    const j = await open(
      baseScenario({
        read_client_state: [
          { match: { name: 'recent-history.json' }, value: entries },
          { match: { name: 'search-history.json' }, value: [] },
        ],
        get_cached_image_color: { value: { r: 200, g: 40, b: 40 } },
      }),
    );
    const card = j.page.locator('.home-recent-block .media-card').first();
    await expect.poll(() => card.getAttribute('data-ambient-rgb')).toBe('200,40,40');
    const ambient = () =>
      j.page.locator('.app-shell').evaluate((shell) => ({
        colour: shell.style.getPropertyValue('--ambient-color'),
        temperature: shell.getAttribute('data-ambient-temperature'),
      }));
    // A warm red: the ambient keeps its hue, toned into the 0.2..0.54 lightness band.
    await expect
      .poll(async () => (await ambient()).colour, { timeout: 10_000 })
      .toMatch(/^rgb\((1[5-9]\d|2\d\d) \d{1,2} \d{1,2}\)$/);
    expect((await ambient()).temperature).toBe('base');
    await j.screenshot('ambient-warm');

    // Settled, a change in the page asks for the colour again without rewriting (and repainting) it.
    let previous = '';
    const settled = async () => {
      const now = (await ambient()).colour;
      const same = now === previous;
      previous = now;
      return same;
    };
    await expect.poll(settled, { interval: 400 }).toBe(true);
    const rewrites = await j.page.locator('.app-shell').evaluate(
      (shell) =>
        new Promise<number>((resolve) => {
          let writes = 0;
          const observer = new MutationObserver((records) => (writes += records.length));
          observer.observe(shell, { attributes: true, attributeFilter: ['style', 'data-ambient-temperature'] });
          shell.querySelector('.screen.is-current')?.append(document.createElement('span'));
          setTimeout(() => {
            observer.disconnect();
            resolve(writes);
          }, 1500);
        }),
    );
    expect(rewrites).toBe(0);
  });

  it('the settings dialog keeps its place and size from section to section, so its menu stays still', async () => {
    const { page } = await open();
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const dialog = page.getByRole('dialog', { name: '设置' });
    await dialog.waitFor();
    const boxes = [];
    for (const section of ['常规', '播放', '影库', '字幕', '关于']) {
      await dialog.getByRole('tab', { name: section }).click();
      await expect.poll(() => dialog.getByRole('tab', { name: section }).getAttribute('aria-selected')).toBe('true');
      boxes.push({
        section,
        dialog: await dialog.boundingBox(),
        menu: await dialog.getByRole('tab', { name: '常规' }).boundingBox(),
      });
    }
    for (const box of boxes) expect({ ...box, section: boxes[0].section }).toEqual(boxes[0]);
  });

  it('Escape closes only the top overlay, and a drag out of a dialog does not close it', async () => {
    const j = await open();
    const { page } = j;
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const settings = page.getByRole('dialog', { name: '设置' });
    await settings.getByRole('button', { name: '一键清理' }).click();
    const confirm = page.getByRole('dialog', { name: '确认清理全部缓存' });
    await confirm.waitFor();
    expect(await confirm.innerText()).toContain('未勾选的缓存将被清理。');
    await j.screenshot('cache-confirm');
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    expect(await settings.isVisible()).toBe(true);

    const box = await settings.boundingBox();
    if (!box) throw new Error('the settings dialog has no box');
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(8, 8);
    await page.mouse.up();
    expect(await settings.isVisible()).toBe(true);
    await page.mouse.click(8, 8);
    await settings.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => getSelection()?.toString() ?? '')).toBe('');
  });

  it('clears the caches the confirmation leaves unkept, in order, and keeps a kept one without a call', async () => {
    const cleared = {
      totalBytes: 1048576,
      videoCacheBytes: 0,
      imageCacheBytes: 0,
      subtitleCacheBytes: 1048576,
      libraryCacheBytes: 0,
      downloadCacheBytes: 0,
      temporaryCacheBytes: 0,
    };
    const j = await open(baseScenario({ clear_cache_category: { value: cleared } }));
    const { page } = j;
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const settings = page.getByRole('dialog', { name: '设置' });
    await settings.getByText('700.0 MB').first().waitFor();

    // 图片缓存 with the library's posters kept: nothing runs.
    const imageRow = settings.locator('.settings-cache-row', { hasText: '图片缓存' });
    await imageRow.getByRole('button', { name: '清理' }).click();
    let confirm = page.getByRole('dialog', { name: '确认清理图片缓存' });
    expect(await confirm.getByRole('checkbox', { name: /保留影库海报和图片/ }).isChecked()).toBe(true);
    await confirm.getByText('当前选项会保留全部相关缓存。').waitFor();
    await confirm.getByRole('button', { name: '保留并关闭' }).click();
    await settings.getByText('已保留影库海报和图片缓存，未执行清理。').waitFor();
    expect(await j.callsOf('clear_cache_category')).toEqual([]);

    // Everything but the subtitles: five categories in order, then the last statistics.
    await settings.getByRole('button', { name: '一键清理' }).click();
    confirm = page.getByRole('dialog', { name: '确认清理全部缓存' });
    await confirm.getByRole('checkbox', { name: /保留影库海报和图片/ }).uncheck();
    await confirm.getByRole('button', { name: '确认清理' }).click();
    await settings.getByText('可清理缓存已清理，已保留字幕缓存。').waitFor();
    expect((await j.callsOf('clear_cache_category')).map((call) => call.args.category)).toEqual([
      'video',
      'download',
      'temporary',
      'image',
      'library',
    ]);
    await expect.poll(() => imageRow.innerText()).toContain('0 KB');

    // A failure stops the run with the category's text.
    await j.setAnswer('clear_cache_category', { error: { code: 'io', message: 'disk', retryable: false } });
    await settings
      .locator('.settings-cache-row', { hasText: '视频缓存' })
      .getByRole('button', { name: '清理' })
      .click();
    await page.getByRole('dialog', { name: '确认清理视频缓存' }).getByRole('button', { name: '确认清理' }).click();
    await settings.getByText('视频缓存清理失败，请稍后重试。').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('verifies and saves a TMDB key, and puts back the music window close confirmation', async () => {
    const j = await open(
      baseScenario({
        test_tmdb_api_key: [
          { match: { apiKey: 'bad-key' }, value: { configured: true, verified: false, message: 'TMDB 拒绝了该凭据' } },
          {
            match: { apiKey: 'c0ffee5a7e1d4b9f8a6c2e0d9b7f5a31' },
            value: { configured: true, verified: true, message: '' },
          },
        ],
      }),
    );
    const { page } = j;
    await page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem('ovidra.settings.v2') ?? '{}');
      localStorage.setItem('ovidra.settings.v2', JSON.stringify({ ...stored, musicWindowCloseAction: 'mini' }));
    });
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const settings = page.getByRole('dialog', { name: '设置' });

    await settings.getByRole('tab', { name: '播放' }).click();
    await settings.getByText('已记住：关闭窗口时切换到迷你模式继续播放。').waitFor();
    await settings.getByRole('button', { name: '恢复关闭确认' }).click();
    await settings.getByText('每次关闭音乐播放窗口时都会询问。').waitFor();
    expect(await settings.getByRole('button', { name: '每次询问' }).isDisabled()).toBe(true);

    await settings.getByRole('tab', { name: '影库' }).click();
    const key = settings.getByLabel('API Key / Read Access Token');
    await settings.getByRole('button', { name: '验证并保存' }).click();
    await settings.getByText('请填写 TMDB API Key 或 Read Access Token').waitFor();
    expect(await j.callsOf('test_tmdb_api_key')).toEqual([]);
    await key.fill('  bad-key ');
    await settings.getByRole('button', { name: '验证并保存' }).click();
    await settings.getByText('TMDB 拒绝了该凭据').waitFor();
    await key.fill('c0ffee5a7e1d4b9f8a6c2e0d9b7f5a31');
    await settings.getByRole('button', { name: '验证并保存' }).click();
    await settings.getByText('TMDB 配置已验证并保存').waitFor();
    await settings.getByText('已验证', { exact: true }).waitFor();
    expect(await key.inputValue()).toBe('');
    expect((await j.callsOf('test_tmdb_api_key')).map((call) => call.args.apiKey)).toEqual([
      'bad-key',
      'c0ffee5a7e1d4b9f8a6c2e0d9b7f5a31',
    ]);
    const stored = (await page.evaluate(() => localStorage.getItem('ovidra.settings.v2'))) ?? '';
    expect(JSON.parse(stored).musicWindowCloseAction).toBe('ask');
    expect(stored).not.toContain('c0ffee5a');
    expect(j.consoleErrors).toEqual([]);
  });

  it('settings changes persist across a reload', async () => {
    const j = await open();
    const { page } = j;
    const openSettings = async () => {
      await page.getByRole('button', { name: '菜单' }).click();
      await page.getByRole('menuitem', { name: '设置' }).click();
      return page.getByRole('dialog', { name: '设置' });
    };
    let dialog = await openSettings();
    await dialog.getByRole('checkbox', { name: /退出时清理播放记录/ }).check();
    await dialog.getByRole('tab', { name: '播放' }).click();
    await dialog.getByRole('button', { name: '自动全屏' }).click();
    await dialog.getByRole('checkbox', { name: /记录播放位置/ }).uncheck();
    await j.screenshot('settings-playback');
    await dialog.getByRole('button', { name: '完成' }).click();

    await page.reload();
    await page.locator('.home-wrap').waitFor();
    dialog = await openSettings();
    expect(await dialog.getByRole('checkbox', { name: /退出时清理播放记录/ }).isChecked()).toBe(true);
    await dialog.getByRole('tab', { name: '播放' }).click();
    expect(await dialog.getByRole('button', { name: '自动全屏' }).getAttribute('aria-pressed')).toBe('true');
    expect(await dialog.getByRole('checkbox', { name: /记录播放位置/ }).isChecked()).toBe(false);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('ovidra.settings.v2'))) ?? '{}');
    expect(stored).toMatchObject({ clearHistoryOnExit: true, windowMode: 'fullscreen', recordPosition: false });
    await j.screenshot('settings-after-reload');
  });

  it('failing commands show their Chinese error text, not a blank page', async () => {
    const j = await open(
      baseScenario({
        get_115_session: {
          error: { code: 'cloud_session_unavailable', message: '115 会话存储暂时不可用', retryable: true },
        },
        begin_115_login: {
          error: { code: 'cloud_network_error', message: '无法连接 115 服务，请检查网络后重试', retryable: true },
        },
        open_playback_window: {
          error: {
            code: 'playback_window_limit_reached',
            message: '最多同时打开 3 个播放窗口，请先关闭一个播放窗口',
            retryable: false,
          },
        },
        is_local_playback_media_available: { value: true },
        list_local_media_siblings: { value: [] },
      }),
    );
    const { page } = j;
    await page.locator('.home-recent-block .media-card', { hasText: '星际穿越' }).click();
    await expect.poll(() => j.dialogs).toEqual(['最多同时打开 3 个播放窗口，请先关闭一个播放窗口']);

    await page.locator('.account-chip').click();
    const dialog = page.getByRole('dialog', { name: '115 生活账号' });
    await expect.poll(() => dialog.innerText()).toContain('授权暂未完成');
    await expect.poll(() => dialog.innerText()).toContain('115 会话存储暂时不可用');
    await dialog.getByRole('button', { name: '获取授权二维码' }).click();
    await expect.poll(() => dialog.innerText()).toContain('无法连接 115 服务，请检查网络后重试');
    expect(await page.locator('.home-wrap').isVisible()).toBe(true);
    await j.screenshot('failing-command');
  });
});
