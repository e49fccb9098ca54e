import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, libraryEntries, signedInScenario } from './scenario';
import { movesPerSecond, startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

describe('the film and TV library', () => {
  it('shows 2,000 matched entries 30 to a page with the pager and the kind filters', async () => {
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: {
          value: {
            sources: [{ id: 's1', name: '电影', sourceType: 'local' }],
            entries: libraryEntries(2000),
            tmdb: { configured: true, verified: true, message: '' },
            groupOrder: [],
          },
        },
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.evaluate(() => {
      const store = window as unknown as { __longTasks: number[] };
      store.__longTasks = [];
      new PerformanceObserver((list) =>
        list.getEntries().forEach((entry) => store.__longTasks.push(entry.duration)),
      ).observe({ type: 'longtask' });
      // From the click on the navigation to the first poster card in the document, inside the page.
      const timing = window as unknown as { __clickAt: number; __firstCardAt: number };
      document.addEventListener('click', () => (timing.__clickAt = performance.now()), { capture: true, once: true });
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.library-poster-card')) return;
        timing.__firstCardAt = performance.now();
        observer.disconnect();
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.getByRole('button', { name: '影库', exact: true }).click();
    const cards = page.locator('.library-poster-card');
    await cards.first().waitFor();
    const firstRender = await page.evaluate(() => {
      const timing = window as unknown as { __clickAt: number; __firstCardAt: number };
      return timing.__firstCardAt - timing.__clickAt;
    });
    console.log(
      `library page with 2,000 entries: first poster card ${firstRender.toFixed(1)} ms after the click (chromium)`,
    );
    expect(await cards.count()).toBe(30);
    expect(await page.locator('.library-section-line').innerText()).toBe('2000 部 · 最新入库在前 · 每页 30 部');
    // Newest first; service text stays text.
    expect(await cards.first().locator('strong').innerText()).toBe('影片 1999');
    const pager = page.getByRole('navigation', { name: '影集分页' });
    expect(await pager.innerText()).toContain('第 1 / 67 页');
    await pager.getByRole('button', { name: '67' }).click();
    await expect.poll(() => cards.last().locator('strong').innerText()).toBe('<i>星际</i>穿越');
    expect(await page.locator('.library-poster-grid i').count()).toBe(0);
    await pager.getByRole('button', { name: '1', exact: true }).click();
    await page.getByRole('button', { name: /^电视剧/ }).click();
    expect(await page.locator('.library-section-line').innerText()).toBe('667 部 · 最新入库在前 · 每页 30 部');
    await j.screenshot('library-grid');

    await page.waitForTimeout(500);
    await page.evaluate(() => ((window as unknown as { __longTasks: number[] }).__longTasks = []));
    await page.mouse.move(640, 500);
    for (let step = 0; step < 12; step++) {
      await page.mouse.wheel(0, 300);
      await page.waitForTimeout(50);
    }
    await page.waitForTimeout(300);
    const longTasks = await page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks);
    // A figure for the notes, not a check: long tasks depend on the machine's load.
    console.log(`long tasks while scrolling the grid: ${JSON.stringify(longTasks)}`);
    expect(j.consoleErrors).toEqual([]);
  });

  it('signed out, the intro runs the twenty sample posters in two rows that move apart', async () => {
    // Signed out wins over the sources that exist, local ones included.
    journey = await startJourney(
      baseScenario({
        get_library_snapshot: {
          value: {
            sources: [{ id: 's1', name: '电影', sourceType: 'local' }],
            entries: [],
            tmdb: { configured: true, verified: true, message: '' },
            groupOrder: [],
          },
        },
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '影库', exact: true }).click();
    const intro = page.getByRole('region', { name: '影库登录引导' });
    await intro.getByRole('heading', { name: '你的电影，现在有了专属影库' }).waitFor();
    const rows = intro.locator('.library-intro-row');
    expect(await rows.count()).toBe(2);
    const loaded = () =>
      intro
        .locator('img')
        .evaluateAll((images) =>
          images.every((image) => (image as HTMLImageElement).complete && (image as HTMLImageElement).naturalWidth > 0),
        );
    await expect.poll(loaded).toBe(true);
    const read = () =>
      rows.evaluateAll((elements) =>
        elements.map((row) => {
          const track = row.firstElementChild as HTMLElement;
          const sources = [...track.querySelectorAll('img')].map((image) => new URL(image.src).pathname);
          return {
            sources,
            duration: getComputedStyle(track).animationDuration,
            left: track.getBoundingClientRect().left,
          };
        }),
      );
    const [first, second] = await read();
    const poster = (n: number) => `/assets/movie-posters/movie%20poster_${String(n).padStart(2, '0')}.webp`;
    const ten = (from: number) => Array.from({ length: 10 }, (_, index) => poster(from + index));
    // Each row carries its ten posters twice, so that the loop has no seam.
    expect(first.sources).toEqual([...ten(1), ...ten(1)]);
    expect(second.sources).toEqual([...ten(11), ...ten(11)]);
    expect([first.duration, second.duration]).toEqual(['58s', '58s']);
    // In steps, twice a second at most: each move redraws the intro (a smooth scroll took a core).
    for (const moves of await movesPerSecond(intro.locator('.library-intro-track')))
      expect(moves).toBeLessThanOrEqual(2);
    // The rows move in opposite directions: one to the left, the other to the right.
    await expect
      .poll(async () =>
        (await read()).map((row, index) => Math.sign(Math.round(row.left - [first, second][index].left))),
      )
      .toEqual([-1, 1]);
    await j.screenshot('library-intro');
    await intro.getByRole('button', { name: '登录 115 生活' }).click();
    await page.getByRole('dialog', { name: '115 生活账号' }).waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('a card whose pictures all fail, or that has none, shows the product logo', async () => {
    const broken = { posterUrl: 'data:image/png;base64,AAAA', thumbnail: 'data:image/jpeg;base64,BBBB' };
    const [withBroken, without] = libraryEntries(2);
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: {
          value: {
            sources: [{ id: 's1', name: '电影', sourceType: 'local' }],
            entries: [{ ...withBroken, ...broken }, without],
            tmdb: { configured: true, verified: true, message: '' },
            groupOrder: [],
          },
        },
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '影库', exact: true }).click();
    const pictures = page.locator('.library-poster-card .library-poster > img');
    await expect.poll(() => pictures.count()).toBe(2);
    const shown = () =>
      pictures.evaluateAll((images) =>
        images.map((image) => [
          new URL((image as HTMLImageElement).src).pathname,
          (image as HTMLImageElement).naturalWidth,
        ]),
      );
    await expect.poll(shown).toEqual([
      ['/assets/ovidralogo.png', 512],
      ['/assets/ovidralogo.png', 512],
    ]);
    expect(j.consoleErrors).toEqual([]);
  });
});
