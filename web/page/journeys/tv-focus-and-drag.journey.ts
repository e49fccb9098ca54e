// Moving about the page without a pointer and moving its window: the television layout's focus
// steps from card to card, and the window drags from bare chrome only.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

describe('focus and window chrome', () => {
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
