// Start-up figure in chromium, not run by CI: navigation start to the first rendered home view of
// the built page (median of warm loads), beside the load time of a minimal static page.
//   npm run measure
import { it } from 'vitest';
import { baseScenario } from '../journeys/scenario';
import { startJourney } from '../journeys/support';

const RUNS = 9;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

it('start-up figures', async () => {
  const journey = await startJourney(baseScenario());
  const { page, url } = journey;
  const home: number[] = [];
  const received: number[] = [];
  const script: number[] = [];
  const committed: number[] = [];
  const frame: number[] = [];
  const minimal: number[] = [];
  for (let run = 0; run <= RUNS; run++) {
    await page.goto(url);
    await page.locator('.home-wrap').waitFor();
    await page.waitForFunction(() => performance.getEntriesByName('ovidra:first-render').length > 0);
    const phases = await page.evaluate(() => ({
      received: (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming).responseEnd,
      script: performance.getEntriesByName('ovidra:script')[0]?.startTime ?? NaN,
      committed: performance.getEntriesByName('ovidra:first-commit')[0]?.startTime ?? NaN,
      frame: performance.getEntriesByName('ovidra:first-frame')[0]?.startTime ?? NaN,
      rendered: performance.getEntriesByName('ovidra:first-render')[0]?.startTime ?? NaN,
    }));
    await page.goto(url + 'minimal.html');
    const loaded = await page.evaluate(
      () => (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming).loadEventEnd,
    );
    if (run === 0) continue; // the first load fills the caches
    home.push(phases.rendered);
    received.push(phases.received);
    script.push(phases.script);
    committed.push(phases.committed);
    frame.push(phases.frame);
    minimal.push(loaded);
  }
  console.log(`first rendered home view: median ${median(home).toFixed(1)} ms over ${RUNS} warm loads`);
  console.log(
    `  before it: page received ${median(received).toFixed(1)} ms, script run ${median(script).toFixed(1)} ms, ` +
      `first view committed ${median(committed).toFixed(1)} ms, its frame began ${median(frame).toFixed(1)} ms`,
  );
  console.log(`minimal static page load: median ${median(minimal).toFixed(1)} ms`);
  await journey.close();
}, 180_000);
