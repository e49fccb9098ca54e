// The page's start and its document-wide rules: the splash's timing, the layout flags, the input
// rules, the television focus, and the window controls drawn on Windows agents.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

// When the splash began to fade and when it left, in the page's own clock.
function watchSplash() {
  const seen: Record<string, number> = {};
  (window as unknown as { __SPLASH__: Record<string, number> }).__SPLASH__ = seen;
  new MutationObserver(() => {
    if (!seen.ready && document.documentElement.classList.contains('startup-ready')) seen.ready = performance.now();
    if (seen.ready && !seen.gone && !document.getElementById('startup-splash')) seen.gone = performance.now();
    if (!seen.active && document.documentElement.classList.contains('startup-active')) seen.active = 1;
  }).observe(document, { subtree: true, childList: true, attributes: true });
}

describe('the page start', () => {
  it('keeps the splash up at least 640 ms before its 160 ms fade, and marks the desktop layout', async () => {
    journey = await startJourney(baseScenario());
    const j = journey;
    await j.page.addInitScript(watchSplash);
    await j.page.goto(j.url);
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    const seen = await j.page.evaluate(() => (window as unknown as { __SPLASH__: Record<string, number> }).__SPLASH__);
    expect(seen.active).toBe(1);
    expect(seen.ready).toBeGreaterThanOrEqual(640);
    expect(seen.gone - seen.ready).toBeGreaterThanOrEqual(150);
    expect(await j.page.evaluate(() => document.documentElement.dataset.clientPlatform)).toBe('desktop');
    expect(await j.page.locator('body.is-android-tv').count()).toBe(0);
    expect(await j.page.locator('.windows-window-controls').count()).toBe(0);
  });

  it('a player window never shows the splash', async () => {
    journey = await startJourney(baseScenario());
    const j = journey;
    await j.page.addInitScript(watchSplash);
    await j.page.goto(j.url + '?window=player&label=player-1');
    await expect.poll(() => j.page.locator('#startup-splash').count()).toBe(0);
    const seen = await j.page.evaluate(() => (window as unknown as { __SPLASH__: Record<string, number> }).__SPLASH__);
    expect(seen.active).toBeUndefined();
  });

  it('selects and copies only in fields, and shows its own menus only', async () => {
    const j = (journey = await startJourney(signedInScenario({ list_115_files: { value: [] } })));
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    const selected = () => page.evaluate(() => String(window.getSelection() ?? ''));
    await page.locator('.home-wrap').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('ControlOrMeta+a');
    expect(await selected()).toBe('');
    const box = page.locator('.topbar-search input');
    await box.fill('星际穿越');
    await box.press('ControlOrMeta+a');
    expect(await box.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd])).toEqual([0, 4]);
    // The web view's own menu never opens over the page's empty space.
    const menuCancelled = await page.locator('.home-wrap').evaluate((element) => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      element.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(menuCancelled).toBe(true);
    expect(j.consoleErrors).toEqual([]);
  });

  it('in the television layout, focuses the file card first and moves focus with the arrows', async () => {
    journey = await startJourney(baseScenario());
    const j = journey;
    await j.page.goto(j.url + '?target=android-tv');
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    expect(await j.page.evaluate(() => document.documentElement.dataset.clientPlatform)).toBe('android-tv');
    await j.page.locator('body.is-android-tv').waitFor({ state: 'attached' });
    const focused = () => j.page.evaluate(() => document.activeElement?.className ?? '');
    await expect.poll(focused).toContain('quick-card--file');
    await j.page.keyboard.press('ArrowRight');
    await expect.poll(focused).toContain('quick-card--url');
    await j.page.keyboard.press('ArrowDown');
    await expect.poll(focused).toContain('media-card');
  });

  it('on a Windows agent, draws its window controls and resize handles that follow the maximized state', async () => {
    journey = await startJourney(
      baseScenario({ 'window:is_maximized': { value: false }, 'window:toggle_maximize': { value: null } }),
    );
    const j = journey;
    await j.page.addInitScript(() =>
      Object.defineProperty(navigator, 'userAgent', { get: () => 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }),
    );
    await j.page.goto(j.url);
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    const controls = j.page.getByRole('group', { name: '窗口控制' });
    await controls.waitFor();
    expect(await j.page.locator('.windows-resize-handle').count()).toBe(8);
    await controls.getByRole('button', { name: '最大化' }).click();
    await controls.getByRole('button', { name: '还原' }).waitFor();
    expect(await j.page.locator('.windows-resize-handle').count()).toBe(0);
    expect((await j.callsOf('window:toggle_maximize')).length).toBe(1);
    await controls.getByRole('button', { name: '最小化' }).click();
    await expect.poll(async () => (await j.callsOf('window:minimize')).length).toBe(1);
    expect(j.consoleErrors).toEqual([]);
  });

  it('drags the window from empty chrome, never from its controls', async () => {
    journey = await startJourney(baseScenario({ 'window:start_dragging': { value: null } }));
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    const drags = async () => (await j.callsOf('window:start_dragging')).length;
    await page.getByRole('button', { name: '最近', exact: true }).click();
    await page.locator('.topbar-search input').click();
    expect(await drags()).toBe(0);
    const bar = await page.locator('.topbar').boundingBox();
    if (!bar) throw new Error('no top bar');
    // The spacer between the search box and the account chip is bare top bar.
    const spacer = await page.locator('.topbar-spacer').boundingBox();
    await page.mouse.move((spacer?.x ?? bar.x) + 5, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(drags).toBe(1);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    expect(await drags()).toBe(1);
  });
});
