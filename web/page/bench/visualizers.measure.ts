// Music visualiser figures in chromium, not run by CI: for each immersive style, the animation
// frames the page gets per second, the aurora's drawn frames per second, the page's main-thread
// busy share (CDP task duration over wall time), and the CPU of chromium's renderer and GPU
// processes (script, style, paint and raster together) as a share of one core and per animation
// frame, while music plays over the fake bridge.
//   npm run build && npm run measure -- bench/visualizers.measure.ts
import { readdirSync, readFileSync } from 'node:fs';
import { it } from 'vitest';
import { musicScenario } from '../journeys/music-scenario';
import { startJourney } from '../journeys/support';

const STYLES = [
  ['经典唱片', '唱片'],
  ['唱片集', '唱片集'],
  ['水波涟漪', '唱片声纹'],
  ['极光轨道', '极光轨道'],
  ['光环封面', '光环封面'],
] as const;
const SECONDS = 6;
const TICKS_PER_SECOND = 100;

// Clock ticks of the renderer and GPU processes started below this one.
function renderingTicks(): number {
  const parents = new Map<number, number>();
  const ticks = new Map<number, number>();
  const kinds = new Map<number, string>();
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(pid, Number(fields[1]));
      ticks.set(pid, Number(fields[11]) + Number(fields[12]));
      kinds.set(pid, readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    } catch {
      // The process ended meanwhile.
    }
  }
  const below = (pid: number): boolean => {
    for (let parent = parents.get(pid); parent !== undefined && parent > 1; parent = parents.get(parent))
      if (parent === process.pid) return true;
    return false;
  };
  let sum = 0;
  for (const [pid, kind] of kinds)
    if (/--type=(renderer|gpu-process)/.test(kind) && below(pid)) sum += ticks.get(pid) ?? 0;
  return sum;
}

it('visualiser frame rate and page load', async () => {
  const journey = await startJourney(musicScenario());
  const { page, url } = journey;
  await page.addInitScript(() => {
    const counters = window as unknown as { __draws: number; __frames: number };
    counters.__draws = 0;
    counters.__frames = 0;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...args: Parameters<typeof clear>) {
      counters.__draws += 1;
      return clear.apply(this, args);
    };
    const tick = () => {
      counters.__frames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.goto(url + '?window=player&label=player-1');
  const artwork = page.locator('.player-music-artwork');
  await artwork.waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () => {
    const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
    return metrics.find((metric) => metric.name === 'TaskDuration')?.value ?? 0;
  };
  for (const [label, style] of STYLES) {
    await artwork.getByRole('button', { name: '沉浸样式', exact: true }).click();
    await page.getByRole('radio', { name: label }).click();
    await artwork.getByRole('button', { name: '沉浸样式', exact: true }).click();
    await page.waitForFunction(
      (expected) => document.querySelector('.player-music-artwork')?.getAttribute('data-audio-style') === expected,
      style,
    );
    await page.waitForTimeout(1000);
    const before = await page.evaluate(() => ({ ...(window as unknown as { __draws: number; __frames: number }) }));
    const busyBefore = await taskSeconds();
    const ticksBefore = renderingTicks();
    const started = Date.now();
    await page.waitForTimeout(SECONDS * 1000);
    const wall = (Date.now() - started) / 1000;
    const busy = (await taskSeconds()) - busyBefore;
    const cpu = (renderingTicks() - ticksBefore) / TICKS_PER_SECOND;
    const after = await page.evaluate(() => ({ ...(window as unknown as { __draws: number; __frames: number }) }));
    const frames = (after.__frames - before.__frames) / wall;
    const draws = (after.__draws - before.__draws) / wall;
    const rendering = `renderer and GPU ${((cpu / wall) * 100).toFixed(1)} % of one core (${((cpu * 1000) / (frames * wall)).toFixed(2)} ms a frame)`;
    console.log(
      `${label}: ${frames.toFixed(1)} animation frames/s, ${draws.toFixed(1)} canvas frames/s, page main thread busy ${((busy / wall) * 100).toFixed(1)} % of one core, ${rendering}`,
    );
  }
  await journey.close();
}, 180_000);
