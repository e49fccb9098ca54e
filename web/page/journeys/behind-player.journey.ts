// The main window while a player window plays in front of it: the player's progress reports keep
// arriving, and the main window should do no more for them than take them in.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, recentEntries } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

async function open(): Promise<Journey> {
  journey = await startJourney(baseScenario());
  await journey.page.goto(journey.url);
  await journey.page.locator('.home-wrap').waitFor();
  await journey.page.locator('#startup-splash').waitFor({ state: 'detached' });
  return journey;
}

// A progress report of the player window, as it sends one every 5 s of playback.
function report(position: number) {
  return { ...recentEntries()[0], position, updatedAt: Date.now() };
}

describe('the main window behind a playing player', () => {
  it('takes each progress report in without subscribing to anything again', async () => {
    const j = await open();
    const before = await j.listened();
    expect(before.filter((event) => event === 'window:close-requested')).toHaveLength(1);
    for (const position of [3730, 3735, 3740]) {
      await j.deliver('ovidra:recent-updated', report(position));
      await expect
        .poll(() => j.page.locator('.home-recent-block').innerText())
        .toContain(`上次播放 01:02:${position - 3720}`);
    }
    expect(await j.listened()).toEqual(before);
  });

  it('holds its decorative motion while a video plays in front of it, and only then', async () => {
    const j = await open();
    const { page } = j;
    const focus = (event: 'focus' | 'blur') => page.evaluate((name) => window.dispatchEvent(new Event(name)), event);
    await page.getByRole('button', { name: '乐库', exact: true }).click();
    const guest = page.getByRole('region', { name: '音乐库精选唱片' });
    const active = () => guest.locator('.music-guest-card.is-active strong').innerText();
    const first = await active();
    // In sight, the showcase turns by itself.
    await expect.poll(active, { timeout: 8000 }).not.toBe(first);
    await focus('blur');
    // Not focused, but no player reports: the window may still be watched.
    const unfocused = await active();
    await expect.poll(active, { timeout: 8000 }).not.toBe(unfocused);
    // A music window's reports do not count: the mini player sits beside the main window.
    await j.deliver('ovidra:recent-updated', { ...recentEntries()[2], updatedAt: Date.now() });
    const beside = await active();
    await expect.poll(active, { timeout: 8000 }).not.toBe(beside);

    // A video plays in front: the showcase waits as long as its reports keep coming.
    await j.deliver('ovidra:recent-updated', report(3730));
    const held = await active();
    for (const position of [3735, 3740]) {
      await page.waitForTimeout(3000);
      await j.deliver('ovidra:recent-updated', report(position));
    }
    await page.waitForTimeout(1000);
    expect(await active()).toBe(held);
    await page.getByRole('button', { name: '云端', exact: true }).click();
    const columns = page.locator('.cloud-directory-gate .cloud-gate-column');
    await columns.first().waitFor();
    const states = () =>
      columns.evaluateAll((found) => found.map((column) => getComputedStyle(column).animationPlayState));
    expect(new Set(await states())).toEqual(new Set(['paused']));
    // Back in front, everything moves again.
    await focus('focus');
    expect(new Set(await states())).toEqual(new Set(['running']));
    await focus('blur');
    expect(new Set(await states())).toEqual(new Set(['paused']));
    // Without reports for a while (the video paused or ended) it moves again too.
    await expect.poll(states, { timeout: 12000 }).toEqual(expect.not.arrayContaining(['paused']));
  });
});
