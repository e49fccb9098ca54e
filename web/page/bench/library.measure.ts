// Library figure in chromium, not run by CI: from the click on the library in the sidebar to the
// first poster card, with 2,000 matched entries in the snapshot (median of warm runs), and the
// long tasks of the performance timeline while the grid scrolls.
//   npm run measure
import { it } from 'vitest';
import { libraryEntries, signedInScenario } from '../journeys/scenario';
import { startJourney } from '../journeys/support';

const RUNS = 9;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

it('library first-render figures', async () => {
  const snapshot = {
    sources: [{ id: 's1', name: '电影', sourceType: 'local' }],
    entries: libraryEntries(2000),
    tmdb: { configured: true, verified: true, message: '' },
    groupOrder: [],
  };
  const journey = await startJourney(signedInScenario({ get_library_snapshot: { value: snapshot } }));
  const { page, url } = journey;
  const firstRender: number[] = [];
  let longTasks: number[] = [];
  for (let run = 0; run <= RUNS; run++) {
    await page.goto(url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.evaluate(() => {
      const timing = window as unknown as { __clickAt: number; __firstCardAt: number; __longTasks: number[] };
      timing.__longTasks = [];
      new PerformanceObserver((list) =>
        list.getEntries().forEach((entry) => timing.__longTasks.push(entry.duration)),
      ).observe({ type: 'longtask' });
      document.addEventListener('click', () => (timing.__clickAt = performance.now()), { capture: true, once: true });
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.library-poster-card')) return;
        timing.__firstCardAt = performance.now();
        observer.disconnect();
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.getByRole('button', { name: '影库', exact: true }).click();
    await page.locator('.library-poster-card').first().waitFor();
    const elapsed = await page.evaluate(() => {
      const timing = window as unknown as { __clickAt: number; __firstCardAt: number };
      return timing.__firstCardAt - timing.__clickAt;
    });
    if (run === 0) continue; // the first load fills the caches
    firstRender.push(elapsed);
    if (run !== RUNS) continue;
    await page.waitForTimeout(500);
    await page.evaluate(() => ((window as unknown as { __longTasks: number[] }).__longTasks = []));
    await page.mouse.move(640, 500);
    for (let step = 0; step < 20; step++) {
      await page.mouse.wheel(0, 300);
      await page.waitForTimeout(50);
    }
    await page.waitForTimeout(300);
    longTasks = await page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks);
  }
  console.log(
    `library page with 2,000 entries, click to first poster card: median ${median(firstRender).toFixed(1)} ms over ${RUNS} warm runs`,
  );
  console.log(
    `long tasks while scrolling the grid: ${longTasks.length === 0 ? 'none' : longTasks.map((ms) => ms.toFixed(0) + ' ms').join(', ')}`,
  );
  await journey.close();
}, 180_000);
