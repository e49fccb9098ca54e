// From the page's load to its first render: the splash, the flags of the platform and the window,
// the document-wide input rules, the television navigation and the window controls that a Windows
// agent draws itself. Each step is driven through the page as a user meets it.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const ANDROID_TV_AGENT = 'Mozilla/5.0 (Linux; Android 12; BRAVIA 4K GB ATV3 Build/STT1.211025.001.Z4) leanback';

// The journey's page with another user agent, set before the page loads.
async function openAs(agent: string | null, query = ''): Promise<Journey> {
  const j = await startJourney(baseScenario());
  journey = j;
  if (agent) {
    const cdp = await j.context.newCDPSession(j.page);
    await cdp.send('Network.setUserAgentOverride', { userAgent: agent });
  }
  // When the splash turns ready and when it leaves, against the page's own clock.
  await j.page.addInitScript(() => {
    const marks: Record<string, number> = {};
    (window as unknown as { __splashMarks: Record<string, number> }).__splashMarks = marks;
    new MutationObserver(() => {
      const root = document.documentElement;
      if (root.classList.contains('startup-active')) marks.active ??= performance.now();
      if (root.classList.contains('startup-ready')) marks.ready ??= performance.now();
      if (document.readyState !== 'loading' && !document.getElementById('startup-splash'))
        marks.removed ??= performance.now();
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await j.page.goto(j.url + query);
  return j;
}

const splashMarks = (j: Journey) =>
  j.page.evaluate(() => (window as unknown as { __splashMarks: Record<string, number> }).__splashMarks);

describe('the page at start-up', () => {
  it('keeps the splash at least 640 ms before its fade and removes it 160 ms later; a player window never shows it', async () => {
    const j = await openAs(null);
    await j.page.locator('.home-wrap').waitFor();
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    const marks = await splashMarks(j);
    expect(marks.active).toBeDefined();
    expect(marks.ready).toBeGreaterThanOrEqual(640);
    expect(marks.removed - marks.ready).toBeGreaterThanOrEqual(150);
    expect(await j.page.getAttribute('html', 'data-client-platform')).toBe('desktop');
    expect(await j.page.locator('body.is-android-tv').count()).toBe(0);
    expect(await j.page.locator('.windows-window-controls').count()).toBe(0);
    await journey?.close();

    const player = await openAs(null, '?window=player&label=player-1');
    await player.page.locator('#root > *').first().waitFor();
    expect(await player.page.locator('#startup-splash').count()).toBe(0);
    const classes = await player.page.getAttribute('html', 'class');
    expect(classes ?? '').not.toContain('startup-active');
  });

  it('takes the television layout from the android-tv target or a TV agent, never from "tv" alone', async () => {
    const desktop = await openAs(null, '?target=tv');
    await desktop.page.locator('.home-wrap').waitFor();
    expect(await desktop.page.getAttribute('html', 'data-client-platform')).toBe('desktop');
    await journey?.close();

    const tv = await openAs(ANDROID_TV_AGENT, '?target=tv');
    const { page } = tv;
    await page.locator('.home-wrap').waitFor();
    expect(await page.getAttribute('html', 'data-client-platform')).toBe('android-tv');
    expect(await page.locator('body.is-android-tv').count()).toBe(1);
    // The home page's file card takes the focus; Left opens the floating sidebar, Right closes it.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.classList.contains('quick-card--file') ?? false))
      .toBe(true);
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => page.locator('.app-shell.is-tv-sidebar-open').count()).toBe(1);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.matches('.tv-sidebar .nav-item') ?? false))
      .toBe(true);
    await tv.screenshot('tv-sidebar-open');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => page.locator('.app-shell.is-tv-sidebar-open').count()).toBe(0);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.matches('.screen button, .screen [tabindex]') ?? false))
      .toBe(true);
  });

  it('selects text only in a field, and opens no menu of the web view on empty space', async () => {
    const j = await openAs(null);
    const { page } = j;
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    // Elsewhere the page selects nothing; in the search box Control-A selects the text typed.
    await page.locator('.home-wrap').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+a');
    expect(await page.evaluate(() => getSelection()?.toString() ?? '')).toBe('');
    const search = page.locator('.topbar input').first();
    await search.fill('星际穿越');
    await search.press('Control+a');
    expect(await search.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd])).toEqual([
      0, 4,
    ]);
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.home-wrap')?.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
  });

  it('draws its own window controls on a Windows agent, whose handles leave while maximized', async () => {
    const j = await openAs(WINDOWS_AGENT);
    const { page } = j;
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await j.setAnswer('window:is_maximized', { value: false });
    const controls = page.getByRole('group', { name: '窗口控制' });
    await controls.waitFor();
    expect(await page.locator('.app-shell.is-windows').count()).toBe(1);
    const handles = page.locator('.windows-resize-handle');
    expect(await handles.evaluateAll((found) => found.map((handle) => handle.className))).toEqual(
      ['north', 'east', 'south', 'west', 'northeast', 'southeast', 'southwest', 'northwest'].map(
        (direction) => 'windows-resize-handle is-' + direction,
      ),
    );
    const north = await page.locator('.windows-resize-handle.is-north').boundingBox();
    if (!north) throw new Error('the north handle has no box');
    await page.mouse.move(north.x + north.width / 2, north.y + north.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    expect((await j.callsOf('window:start_resize_dragging')).map((call) => call.args)).toEqual([{ value: 'North' }]);
    await j.screenshot('windows-controls');

    await controls.getByRole('button', { name: '最大化' }).click();
    await controls.getByRole('button', { name: '还原' }).waitFor();
    expect((await j.callsOf('window:toggle_maximize')).length).toBe(1);
    expect(await handles.count()).toBe(0);
    // A restore elsewhere (the system's own gesture) is read again on the window's resize.
    await j.deliver('window:resized', {});
    await controls.getByRole('button', { name: '最大化' }).waitFor();
    expect(await handles.count()).toBe(8);

    await controls.getByRole('button', { name: '最小化' }).click();
    await controls.getByRole('button', { name: '关闭' }).click();
    await expect.poll(async () => (await j.callsOf('window:minimize')).length).toBe(1);
    await expect.poll(async () => (await j.callsOf('window:close')).length).toBe(1);
    expect(j.consoleErrors).toEqual([]);
  });
});
