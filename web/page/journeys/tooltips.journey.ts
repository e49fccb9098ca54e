import { afterEach, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

interface Shown {
  text: string;
  lines: number;
  inside: boolean;
}

// The bubble as drawn: its text, how many lines that text takes and whether it lies inside the view.
async function shownTooltip(page: Page): Promise<Shown | null> {
  return page.evaluate(() => {
    const bubble = document.querySelector<HTMLElement>('.page-tooltip');
    if (!bubble || bubble.hidden) return null;
    const range = document.createRange();
    range.selectNodeContents(bubble);
    const tops = new Set(Array.from(range.getClientRects(), (rect) => Math.round(rect.top)));
    const box = bubble.getBoundingClientRect();
    const inside = box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight;
    return { text: bubble.textContent ?? '', lines: tops.size, inside };
  });
}

async function hover(page: Page, target: Locator): Promise<void> {
  const box = await target.boundingBox();
  if (!box) throw new Error('nothing to hover');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

// A press hides the bubble; a small move over the same element brings it back.
async function pressAndRest(page: Page, target: Locator): Promise<void> {
  const box = await target.boundingBox();
  if (!box) throw new Error('nothing to press');
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2 + 1);
}

const status = (state: string) => ({
  available: true,
  state,
  currentTime: 12,
  duration: 600,
  firstVideoFrame: true,
  projection: { diagnostics: { seekRequestPending: false } },
});

describe('tooltips', () => {
  it('show a short text on one line beside the element, and no native tooltip is left', async () => {
    journey = await startJourney(baseScenario());
    const { page } = journey;
    await page.goto(journey.url);
    await page.locator('.home-wrap').waitFor();
    expect(await page.locator('[title]').count()).toBe(0);

    const local = page.locator('.sidebar [data-tooltip="本地"]');
    if (!(await local.isVisible())) await page.locator('.sidebar [data-tooltip="文件"]').click();
    await hover(page, local);
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '本地', lines: 1, inside: true });
    await journey.screenshot('tooltip-sidebar');
    await page.mouse.move(640, 400);
    await expect.poll(() => shownTooltip(page)).toBeNull();

    const fold = page.locator('.sidebar-fold');
    await hover(page, fold);
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '收起侧边栏', lines: 1, inside: true });
    await pressAndRest(page, fold);
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '展开侧边栏', lines: 1, inside: true });
    expect(journey.consoleErrors).toEqual([]);
  });

  it('follow the play and full-screen buttons of the player as their state changes', async () => {
    const item = {
      title: '晚霞.mp4',
      kind: '视频',
      source: '本地文件',
      poster: '',
      src: 'asset://localhost/%2Fv%2Fdusk.mp4',
      path: '/v/晚霞.mp4',
      position: 0,
      duration: 600,
    };
    const scenario = baseScenario({
      get_playback_window_media: { value: { ...item, playlist: [item] } },
      open_playback_core_media: { value: status('ready') },
      set_playback_core_rate: { value: status('ready') },
      set_playback_core_volume: { value: status('ready') },
      set_playback_core_audio_processing: { value: status('ready') },
      play_playback_core: { value: status('playing') },
      pause_playback_core: { value: status('paused') },
      get_playback_core_status: { value: status('playing') },
      get_playback_core_media_info: { value: { videoWidth: 1280, videoHeight: 720 } },
      get_playback_core_subtitle: { value: null },
      get_playback_core_video_frame_binary: { value: null },
      load_ai_subtitle_cache: { value: null },
      close_playback_core: { value: status('idle') },
      configure_playback_window: { value: null },
      set_playback_window_controls_visible: { value: null },
      get_hardware_acceleration_enabled: { value: true },
      upsert_recent_history: { value: null },
    });
    journey = await startJourney({ ...scenario, label: 'player-1' });
    const { page } = journey;
    await page.goto(journey.url + '?window=player&label=player-1');
    const pause = page.getByRole('button', { name: '暂停' });
    await pause.waitFor();
    expect(await page.locator('[title]').count()).toBe(0);

    await hover(page, pause);
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '暂停', lines: 1, inside: true });
    await pressAndRest(page, pause);
    // The status poll answers "paused" from now on, so the paused state holds after the press.
    await journey.setAnswer('get_playback_core_status', { value: status('paused') });
    await page.getByRole('button', { name: '播放', exact: true }).waitFor();
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '播放', lines: 1, inside: true });

    const enter = page.getByRole('button', { name: '进入全屏' });
    await hover(page, enter);
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '进入全屏', lines: 1, inside: true });
    await pressAndRest(page, enter);
    await page.locator('.player-shell.is-fullscreen').waitFor();
    await hover(page, page.getByRole('button', { name: '退出全屏' }));
    await expect.poll(() => shownTooltip(page)).toEqual({ text: '退出全屏', lines: 1, inside: true });
    await journey.screenshot('tooltip-player-fullscreen');
    expect(journey.consoleErrors).toEqual([]);
  });
});
