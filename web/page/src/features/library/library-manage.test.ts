import { describe, expect, it } from 'vitest';
import type { LibraryEntry, LibrarySource } from '../../lib/commands/library';
import {
  batchErrorLine,
  batchFileNames,
  matchKindOf,
  metadataFormOf,
  parseListField,
  runRematchBatch,
  separatorProblem,
  similarNameKey,
} from './library-corrections';
import { episodeLabel, episodeList, versionsOf } from './library-detail-view';
import { facetCollections, facetGroups, facetStillOffered } from './library-facets';
import { applyScrapeProgress, headStatus, refreshSummary, sourceRow, sourcesInOrder } from './library-sources-view';

const entry = (id: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  sourceId: 's',
  sourceType: 'local',
  fileName: id + '.mkv',
  kind: '电视剧',
  scrapeState: 'matched',
  ...extra,
});
const source = (extra: Partial<LibrarySource> = {}): LibrarySource => ({
  id: 's',
  name: '剧集',
  sourceType: 'local',
  scanState: 'ready',
  scrapeTotal: 4,
  scrapedCount: 4,
  matchedCount: 4,
  ...extra,
});
const idle = { scan: null, scrape: null, pageScanId: null };

describe('library scrape action', () => {
  it.each<[string, Partial<LibrarySource>, LibraryEntry[], string, boolean]>([
    [
      'a failed scan asks for a rescan first',
      { scanState: 'error', scrapedCount: 0 },
      [entry('a', { scrapeState: 'unmatched' })],
      '先重扫',
      true,
    ],
    [
      'episodes without titles come before completion',
      {},
      [
        entry('a', { fileName: 'Show.S01E01.mkv' }),
        entry('b', { fileName: 'Show.S01E02.mkv' }),
        entry('c', { fileName: 'Show.S01E03.mkv', episodeTitle: '归来' }),
      ],
      '补充分集标题 2',
      false,
    ],
    ['all matched is complete', {}, [entry('a', { episodeTitle: 'x' })], '刮削完成', true],
    ['failures ask for a retry', { matchedCount: 3 }, [entry('a', { scrapeState: 'error' })], '重试刮削', false],
    ['a started scrape continues', { scrapeTotal: 10, scrapedCount: 3, matchedCount: 3 }, [], '继续刮削', false],
    ['nothing scraped yet starts', { scrapeTotal: 0, scrapedCount: 0, matchedCount: 0 }, [], '开始刮削', false],
    [
      'a source never scanned cannot scrape',
      { scanState: null, scrapeTotal: 0, scrapedCount: 0 },
      [],
      '开始刮削',
      true,
    ],
  ])('%s', (_, extra, entries, label, disabled) => {
    const row = sourceRow(source(extra), entries, idle, false, true);
    expect(row.scrapeLabel).toBe(label);
    expect(row.scrapeDisabled).toBe(disabled);
  });

  it('reads totals from the live scrape and the head status from the events', () => {
    const scrape = {
      sourceId: 's',
      state: 'running',
      total: 8,
      completed: 3,
      matched: 2,
      failed: 1,
      currentFile: 'Show.S01E04.mkv',
    };
    const row = sourceRow(source(), [], { ...idle, scrape }, false, true);
    expect([row.scraping, row.total, row.done, row.percent, row.stateLabel]).toEqual([true, 8, 3, 38, '刮削中']);
    expect(headStatus([source()], { ...idle, scrape })).toEqual({
      title: '刮削中',
      detail: '3/8 · Show.S01E04.mkv',
      percent: 38,
    });
    expect(
      headStatus([source()], {
        ...idle,
        scan: { sourceId: 's', state: 'running', directoriesVisited: 4, mediaFound: 9 },
      }).detail,
    ).toBe('已读 4 个目录 · 发现 9 个视频');
    expect(headStatus([source()], { ...idle, pageScanId: 's' }).detail).toBe('剧集 · 正在读取目录');
    expect(applyScrapeProgress([source()], { ...scrape, state: 'cancelled' })[0]).toMatchObject({
      scrapeState: 'pending',
      scrapeTotal: 8,
      scrapedCount: 3,
      matchedCount: 2,
    });
  });

  it.each<[string, Partial<LibrarySource>, { text: string; failed: boolean } | null]>([
    [
      'a completed scan with skipped folders is no failure',
      { scanState: 'ready', scanError: '2 个子目录无法读取，已跳过' },
      { text: '2 个子目录无法读取，已跳过', failed: false },
    ],
    [
      'a failed scan says so',
      { scanState: 'error', scanError: '本地目录读取失败' },
      { text: '扫描失败：本地目录读取失败', failed: true },
    ],
    ['a clean scan has no note', { scanState: 'ready', scanError: null }, null],
  ])('%s', (_, extra, note) => {
    expect(sourceRow(source(extra), [], idle, false, true).scanNote).toEqual(note);
  });

  it('lists sources newest first, later-listed first on a tie, and sums up a refresh', () => {
    expect(
      sourcesInOrder([
        source({ id: 'a', addedAt: 1 }),
        source({ id: 'b', addedAt: 5 }),
        source({ id: 'c', addedAt: 1 }),
      ]).map((s) => s.id),
    ).toEqual(['b', 'c', 'a']);
    const report = {
      checkedEntries: 12,
      matchedEntries: 10,
      migratedEntries: 0,
      technicalUpdated: 3,
      extrasClassified: 0,
      restoredSidecars: 0,
      missingLocalFiles: 1,
      missingArtwork: 0,
    };
    expect(refreshSummary(report, 4)).toBe(
      '已核对 12 个索引条目：4 部影集，10 个已匹配文件，补充 3 个技术标签，1 个本地文件缺失',
    );
  });
});

describe('library episode versions', () => {
  it('keeps the best-scored version of a token and offers the others', () => {
    const bilingual = entry('a', { fileName: 'Show.S01E01.中英双语字幕.mkv', sourcePath: '/a' });
    const web = entry('b', { fileName: 'Show.S01E01.WEB-DL.mkv', sourcePath: '/b' });
    const second = entry('c', { fileName: 'Show.S01E02.mkv', sourcePath: '/c' });
    expect(episodeList([web, second, bilingual], 'tmdb:tv:1', {}).map((e) => e.id)).toEqual(['a', 'c']);
    expect(versionsOf([web, second, bilingual], 'S1E1').map((e) => e.id)).toEqual(['a', 'b']);
    // A choice stored under the older key form still holds.
    expect(episodeList([web, second, bilingual], 'tmdb:tv:1', { 'tmdb:1:S1E1': 'b' }).map((e) => e.id)).toEqual([
      'b',
      'c',
    ]);
  });

  it.each<[string, number, string]>([
    ['Show.S1E7.mkv', 3, 'S01 · E07'],
    ['Show.E12.mkv', 3, 'S01 · E12'],
    ['ShowE12.mkv', 3, '第 3 集'],
  ])('%s at %d reads %s', (fileName, position, label) => {
    expect(episodeLabel(fileName, position)).toBe(label);
  });
});

describe('library corrections', () => {
  it.each<[string, string]>([
    ['Kingdom.S01E02.1080p.mkv', 'kingdom'],
    ['Kingdom - E03 - 720p.mp4', 'kingdom'],
    ['王国_EP05.mkv', '王国'],
    ['Episode7.Kingdom.S01E01.2160p.mkv', 'kingdom'],
    ['Kingdom.S01E02E03.mkv', 'kingdom s01e02e03'],
  ])('%s has the similar-name key %s', (fileName, key) => {
    expect(similarNameKey(fileName)).toBe(key);
  });

  it('reads kinds and list fields', () => {
    expect(['电视剧', 'tv', '动画电影', 'movie', '纪录片', ''].map(matchKindOf)).toEqual([
      '电视剧',
      '电视剧',
      '电影',
      '电影',
      '其他',
      '其他',
    ]);
    expect(parseListField('剧情，科幻, 剧情;动作；\n 冒险 ,,')).toEqual(['剧情', '科幻', '动作', '冒险']);
  });

  // The command refuses an update that lacks a text key, so a bare entry's form must carry them all.
  it('starts the metadata form with every key of the update, from a bare entry and from a full one', () => {
    const bare = metadataFormOf(entry('Show.S01E01', { kind: null as unknown as string, title: null, metadata: null }));
    expect(bare).toEqual({
      title: 'Show.S01E01',
      originalTitle: '',
      year: '',
      kind: '其他',
      overview: '',
      rating: null,
      genres: [],
      director: '',
      cast: [],
      certification: '',
      collectionName: '',
      productionCompanies: [],
      countries: [],
      originalLanguage: '',
      languages: [],
      tags: [],
      mediaRole: 'main',
      extraType: '',
      lockedFields: [],
    });
    const full = metadataFormOf(
      entry('a', {
        title: '王国',
        originalTitle: '킹덤',
        year: 2019,
        rating: 8.3,
        director: { name: '金成勋' },
        cast: [{ name: '朱智勋', role: '演员' }, { role: '演员' }],
        metadata: {
          collectionName: '王国系列',
          mediaRole: 'extra',
          extraType: '花絮',
          lockedFields: ['title', 'collection'],
          tags: ['古装'],
        },
      }),
    );
    expect(full).toMatchObject({
      title: '王国',
      originalTitle: '킹덤',
      year: '2019',
      rating: 8.3,
      director: '金成勋',
      cast: ['朱智勋'],
      collectionName: '王国系列',
      mediaRole: 'extra',
      extraType: '花絮',
      lockedFields: ['title', 'collection'],
      tags: ['古装'],
    });
  });

  it('replaces the keyword in each name and stops a name that would hold a separator', () => {
    const files = [entry('a', { fileName: '王国.S01E01.mkv' }), entry('b', { fileName: 'Other.S01E02.mkv' })];
    expect(batchFileNames(files, '王国', '')).toEqual(['.S01E01.mkv', 'Other.S01E02.mkv']);
    expect(separatorProblem(batchFileNames(files, '王国', 'Kingdom'))).toBeNull();
    expect(separatorProblem(batchFileNames(files, '王国', 'Kingdom/'))).not.toBeNull();
    expect(separatorProblem(batchFileNames(files, '.S01', '\\'))).not.toBeNull();
    expect(separatorProblem([null])).toBeNull();
  });

  it.each<[string, unknown[], string]>([
    [
      'stops at an expired authorization',
      [null, { code: 'cloud_authorization_expired', message: '授权已过期' }, null, null],
      '已处理 1/4 个文件。b.mkv：授权已过期；115 开放平台授权已失效，已停止后续 2 个文件的云端改名。重新授权后可再次批量处理未完成项。',
    ],
    [
      'goes on past other failures',
      [{ code: 'tmdb_search_failed', message: '查询失败' }, {}, null, { code: 'x' }],
      '已处理 1/4 个文件。a.mkv：查询失败；b.mkv：处理失败；其余失败项请稍后重试',
    ],
  ])('the batch %s', async (_, answers, line) => {
    const files = ['a', 'b', 'c', 'd'].map((id) => ({ entry: entry(id), newFileName: null }));
    const sent: string[] = [];
    const outcome = await runRematchBatch(files, async (file) => {
      sent.push(file.id);
      const answer = answers[sent.length - 1];
      if (answer !== null) throw answer;
    });
    expect(batchErrorLine(outcome, files.length)).toBe(line);
    expect(sent.length).toBe(outcome.stoppedForAuthorization ? 2 : 4);
  });
});

describe('library facets', () => {
  it('counts collections per value, sorted by the zh-CN collation in numeric mode, and filters by a facet', () => {
    const series = [
      entry('a', { title: 'S', tmdbId: 1, genres: ['剧情', '悬疑'], metadata: { technical: { resolution: '1080p' } } }),
      entry('b', {
        title: 'S',
        tmdbId: 1,
        genres: ['剧情'],
        metadata: { technical: { resolution: '2160p', hasSubtitleHint: true } },
      }),
    ];
    const film = entry('c', {
      kind: '电影',
      tmdbId: 2,
      genres: [' 剧情 ', ''],
      metadata: { technical: { resolution: '720p' }, mediaRole: 'extra' },
    });
    const groups = facetGroups(facetCollections([...series, film], null));
    expect(groups.map((group) => group.category)).toEqual(['genre', 'resolution', 'subtitle', 'extra']);
    expect(groups[0].options).toEqual([
      { value: '剧情', count: 2 },
      { value: '悬疑', count: 1 },
    ]);
    expect(groups[1].options.map((option) => option.value)).toEqual(['720p', '1080p', '2160p']);
    expect(groups[3].options).toEqual([{ value: '其他', count: 1 }]);
    expect(
      facetCollections([...series, film], { category: 'resolution', value: '2160p' }).map(
        (collection) => collection.key,
      ),
    ).toEqual(['tmdb:tv:1']);
    expect(facetStillOffered(groups, { category: 'hdr', value: 'HDR10' })).toBe(false);
  });
});
