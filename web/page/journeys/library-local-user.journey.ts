// The library as a local-only user meets it: it needs a 115 sign-in and a verified TMDB key, and
// files TMDB does not know are not listed; each of these tells the user why and what to do.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, libraryEntries, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const source = { id: 's1', name: '电影', sourceType: 'local', root: '/home/me/电影', scanState: 'ready', addedAt: 1 };
const snapshotOf = (entries: unknown[], verified: boolean) => ({
  value: {
    sources: [source],
    entries,
    tmdb: { configured: verified, verified, message: verified ? '' : '尚未配置' },
    groupOrder: [],
  },
});

async function openLibrary(scenario: Parameters<typeof startJourney>[0]): Promise<Journey> {
  journey = await startJourney(scenario);
  await journey.page.goto(journey.url);
  await journey.page.locator('#startup-splash').waitFor({ state: 'detached' });
  await journey.page.getByRole('button', { name: '影库', exact: true }).click();
  return journey;
}

describe('the library for a user of local files only', () => {
  it('signed out, points to the local page for local files', async () => {
    const { page } = await openLibrary(baseScenario());
    const intro = page.getByRole('region', { name: '影库登录引导' });
    await expect
      .poll(() => intro.locator('.library-intro-note').innerText())
      .toBe('不登录也能看本地文件：在左侧“本地”页选择目录，即可直接浏览和播放。');
  });

  it('without a verified TMDB key, 媒体来源 says what it needs', async () => {
    const j = await openLibrary(signedInScenario({ get_library_snapshot: snapshotOf([], false) }));
    const { page } = j;
    await page.locator('.library-config-panel').waitFor();
    await page.locator('.library-source-entry').click();
    await expect
      .poll(() => page.getByRole('alert').innerText())
      .toBe(
        '媒体来源需要先配置 TMDB：请在下方填写 TMDB API Key 或 Read Access Token 并保存，验证通过后即可添加本地或 115 目录。',
      );
    expect(await page.getByRole('dialog', { name: '媒体来源' }).count()).toBe(0);
  });

  it('counts the files TMDB did not match and leads to their rescue', async () => {
    const [matched] = libraryEntries(1).map((entry) => ({ ...entry, sourceId: 's1', sourceType: 'local' }));
    const unknown = (n: number) => ({
      id: 'u' + n,
      sourceId: 's1',
      sourceType: 'local',
      fileName: `家庭录像${n}.mp4`,
      title: '',
      scrapeState: 'unmatched',
      addedAt: 1_700_000_100 + n,
    });
    const j = await openLibrary(
      signedInScenario({ get_library_snapshot: snapshotOf([matched, unknown(1), unknown(2)], true) }),
    );
    const { page } = j;
    const note = page.getByRole('note');
    await expect.poll(() => note.innerText()).toContain('2 个文件没有在 TMDB 找到匹配，暂不列在影库中；可以手动匹配。');
    await note.getByRole('button', { name: '处理未匹配文件' }).click();
    // Both come from one source: its rescue list opens with them.
    const failed = page.locator('.library-dialog').filter({ hasText: '家庭录像1.mp4' });
    await expect.poll(() => failed.innerText()).toContain('家庭录像2.mp4');
    await j.screenshot('library-unmatched-note');
    expect(j.consoleErrors).toEqual([]);
  });
});
