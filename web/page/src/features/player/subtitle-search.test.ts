import { describe, expect, it, vi } from 'vitest';
import {
  downloadSubtitle,
  initialQuery,
  languageCode,
  providerEntries,
  searchSubtitles,
  selectedProvider,
  sentQuery,
  type SearchCommands,
} from './subtitle-search';

const entries = providerEntries({
  assrt: { enabled: false, key: '' },
  opensubtitles: { enabled: true, key: 'os-key' },
});
const [assrt, opensubtitles] = entries as [(typeof entries)[0], (typeof entries)[0]];

function fakeCommands(): SearchCommands & { [name: string]: ReturnType<typeof vi.fn> } {
  const found = [
    {
      id: 'x1',
      fileId: 7001,
      fileName: 'a.srt',
      title: 'A',
      detail: 'd',
      language: 'zh',
      format: 'srt',
      rating: '8.0',
    },
  ];
  return {
    searchAssrt: vi.fn(async () => found),
    searchOpenSubtitles: vi.fn(async () => found),
    downloadAssrt: vi.fn(async () => '/cache/a.srt'),
    downloadOpenSubtitles: vi.fn(async () => '/cache/a.srt'),
  };
}

describe('online subtitle search', () => {
  it.each([
    ['简体中文', 'zh-cn'],
    ['中英双语', 'ze'],
    ['English', 'en'],
    ['全部语言', ''],
  ] as const)('sends %s as "%s"', (language, code) => expect(languageCode(language)).toBe(code));

  it('starts from the title without its extension and sends the fuzzy query in fuzzy mode', () => {
    expect(initialQuery('Some.Movie.2019.1080p.WEB-DL.x264.mkv')).toBe('Some.Movie.2019.1080p.WEB-DL.x264');
    expect(sentQuery(' Some.Movie.2019.1080p.WEB-DL.x264 ', true)).toBe('Some Movie 2019');
    expect(sentQuery(' Some.Movie ', false)).toBe('Some.Movie');
  });

  it('offers the chosen provider only while it is enabled', () => {
    expect(selectedProvider(entries, 'assrt')?.id).toBe('opensubtitles');
    expect(selectedProvider(entries, null)?.id).toBe('opensubtitles');
    expect(
      selectedProvider(
        providerEntries({ assrt: { enabled: false, key: '' }, opensubtitles: { enabled: false, key: '' } }),
        'assrt',
      ),
    ).toBeNull();
    expect(assrt.privacy).toBe('搜索会把影片名称发送给 api.assrt.net');
  });

  it('calls each service with its own credential name and the numeric file id', async () => {
    const commands = fakeCommands();
    const [result] = await searchSubtitles(commands, opensubtitles, 'Some Movie', '全部语言');
    expect(commands.searchOpenSubtitles).toHaveBeenCalledWith('os-key', 'Some Movie', '');
    await searchSubtitles(commands, { ...assrt, credential: 'token' }, 'Some Movie', '简体中文');
    expect(commands.searchAssrt).toHaveBeenCalledWith('token', 'Some Movie', 'zh-cn');
    if (!result) throw new Error('no result');
    await downloadSubtitle(commands, { ...assrt, credential: 'token' }, result, 'r-1');
    expect(commands.downloadAssrt).toHaveBeenCalledWith('token', 7001, 'a.srt', 'r-1');
    await downloadSubtitle(commands, opensubtitles, result, 'r-2');
    expect(commands.downloadOpenSubtitles).toHaveBeenCalledWith('os-key', 7001, 'a.srt', 'r-2');
  });
});
