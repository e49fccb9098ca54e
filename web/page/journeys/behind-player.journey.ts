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
});
