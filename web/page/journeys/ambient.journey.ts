// The window's ambient colour from a picture on screen: a poster's own pixels are sampled when no
// view publishes a colour.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, recentEntries } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const GREEN_POSTER =
  '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="60"><rect width="40" height="60" fill="rgb(30,160,60)"/></svg>';

describe('the ambient colour', () => {
  it('samples a loaded poster of the current screen', async () => {
    const entries = recentEntries();
    entries[0] = { ...entries[0], poster: 'https://posters.example/green.svg', posterOrigin: 'remote' };
    journey = await startJourney(
      baseScenario({
        read_client_state: [
          { match: { name: 'recent-history.json' }, value: entries },
          { match: { name: 'search-history.json' }, value: [] },
        ],
      }),
    );
    const j = journey;
    await j.page.route('https://posters.example/**', (route) =>
      route.fulfill({
        contentType: 'image/svg+xml',
        headers: { 'Access-Control-Allow-Origin': '*' },
        body: GREEN_POSTER,
      }),
    );
    await j.page.goto(j.url);
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    const card = j.page.locator('.home-recent-block .media-card').first();
    await expect.poll(() => card.getAttribute('data-ambient-src')).toBe('https://posters.example/green.svg');
    const shell = j.page.locator('.app-shell');
    // Green (30, 160, 60) has a hue of 134 degrees; the default blue has 210.
    await expect
      .poll(() => shell.evaluate((element) => element.style.getPropertyValue('--ambient-hue')), { timeout: 10_000 })
      .toBe('134');
    expect(await shell.getAttribute('data-ambient-temperature')).toBe('base');
    expect(j.consoleErrors).toEqual([]);
  });
});
