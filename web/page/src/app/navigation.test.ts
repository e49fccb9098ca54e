import { describe, expect, it } from 'vitest';
import {
  backAction,
  backButton,
  backButtonLabel,
  INITIAL_SHELL,
  navigate,
  searchPlaceholder,
  type ShellState,
} from './navigation';

const at = (fields: Partial<ShellState>): ShellState => ({ ...INITIAL_SHELL, ...fields });

describe('navigating between pages', () => {
  it.each([
    ['entering the cloud page', at({ page: 'home', query: 'abc', searchRequest: 2 }), 'cloud', ''],
    ['leaving the cloud page', at({ page: 'cloud', query: 'abc', searchRequest: 2 }), 'recent', ''],
    ['leaving the music page', at({ page: 'music-library', query: 'abc' }), 'home', ''],
    ['home to recent keeps the query', at({ page: 'home', query: 'abc' }), 'recent', 'abc'],
    ['library to home keeps the query', at({ page: 'library', query: 'abc' }), 'home', 'abc'],
  ] as const)('%s', (_name, state, page, query) => {
    expect(navigate(state, page).query).toBe(query);
  });

  it('leaving the library closes its detail, leaving music clears its detail flag', () => {
    expect(navigate(at({ page: 'library', libraryDetailOpen: true }), 'home').libraryDetailOpen).toBe(false);
    expect(navigate(at({ page: 'music-library', musicDetailOpen: true }), 'home').musicDetailOpen).toBe(false);
  });

  it('entering the music page shows the music bar again; every change closes the menu and the tv sidebar', () => {
    const next = navigate(at({ musicBarClosed: true, menuOpen: true, tvSidebarOpen: true }), 'music-library');
    expect(next).toMatchObject({ page: 'music-library', musicBarClosed: false, menuOpen: false, tvSidebarOpen: false });
  });
});

describe('the back action closes the first open thing', () => {
  it.each([
    [
      'the tv sidebar first',
      at({ tvSidebarOpen: true, dialogs: { ...INITIAL_SHELL.dialogs, settings: true } }),
      { tvSidebarOpen: false },
    ],
    [
      'then the URL dialog before the account dialog',
      at({ dialogs: { openUrl: true, account: true, help: false, settings: false } }),
      { dialogs: { openUrl: false, account: true, help: false, settings: false } },
    ],
    ['then the menu', at({ page: 'recent', menuOpen: true }), { menuOpen: false, page: 'recent' }],
    ['home opens the tv sidebar', at({ page: 'home' }), { tvSidebarOpen: true }],
    [
      'a library detail closes',
      at({ page: 'library', libraryDetailOpen: true }),
      { page: 'library', libraryDetailOpen: false },
    ],
    ['any other page goes home', at({ page: 'recent' }), { page: 'home' }],
  ])('%s', (_name, state, expected) => {
    const { state: next, effect } = backAction(state);
    expect(next).toMatchObject(expected);
    expect(effect).toBeNull();
  });

  it('the player page closes the player and goes home', () => {
    expect(backAction(at({ page: 'player' }))).toMatchObject({ state: { page: 'home' }, effect: 'close-player' });
  });
});

describe('the back button', () => {
  it.each([
    [at({ page: 'library', libraryDetailOpen: true }), '返回影库列表', { page: 'library', libraryDetailOpen: false }],
    [
      at({ page: 'music-library', musicDetailOpen: true }),
      '返回音乐库列表',
      { page: 'music-library', musicBackSignal: 1 },
    ],
    [at({ page: 'recent' }), '返回首页', { page: 'home' }],
  ])('%#', (state, label, after) => {
    expect(backButtonLabel(state)).toBe(label);
    expect(backButton(state)).toMatchObject(after);
  });

  it('search placeholders follow the page', () => {
    expect(searchPlaceholder('cloud')).toBe('搜索网盘内的文件');
    expect(searchPlaceholder('music-library')).toBe('搜索歌曲、艺人或专辑');
    expect(searchPlaceholder('home')).toBe('搜索文件、URL 或片名');
  });
});
