import { describe, expect, it } from 'vitest';
import type { CloudFileItem } from '../../lib/commands/cloud';
import type { CloudViewPreferences } from '../../lib/storage/small-preferences';
import {
  breadcrumb,
  deleteGroups,
  deleteQuestion,
  itemPasses,
  menuPosition,
  renameProblem,
  searchOptions,
  searchPager,
  selectedInOrder,
  shareText,
  splitName,
  updatedAtMillis,
  visibleItems,
  type FileFilter,
} from './cloud-view';

const file = (name: string, extra: Partial<CloudFileItem> = {}): CloudFileItem => ({
  id: name,
  name,
  itemType: 'file',
  ...extra,
});
const folder = (name: string, extra: Partial<CloudFileItem> = {}): CloudFileItem => ({
  id: name,
  name,
  itemType: 'folder',
  ...extra,
});
const prefs = (over: Partial<CloudViewPreferences> = {}): CloudViewPreferences => ({
  sortMode: 'updated-desc',
  fileFilter: 'all',
  folderFirst: true,
  showCovers: true,
  suffix: '',
  ...over,
});

describe('cloud filters', () => {
  it.each<[string, FileFilter, boolean]>([
    ['a.mkv', 'video', true],
    ['a.MP3', 'audio', true],
    ['a.iso', 'video', true],
    ['a.iso', 'archive', true],
    ['a.iso', 'other', false],
    ['a.heic', 'image', true],
    ['a.pages', 'document', true],
    ['a.apk', 'software', true],
    ['a.azw3', 'book', true],
    ['README', 'other', true],
    ['README', 'document', false],
    ['a.xyz', 'other', true],
    ['a.mkv', 'other', false],
  ])('%s under %s passes: %s', (name, filter, passes) => {
    expect(itemPasses(file(name), filter, '')).toBe(passes);
  });

  it('keeps folders under every filter and applies the suffix case-insensitively', () => {
    expect(itemPasses(folder('Movies'), 'image', 'mp4')).toBe(true);
    expect(itemPasses(file('a.mp4'), 'all', '..MP4')).toBe(true);
    expect(itemPasses(file('a.mkv'), 'all', 'mp4')).toBe(false);
    expect(itemPasses(file('mp4'), 'all', 'mp4')).toBe(false);
  });
});

describe('cloud sort', () => {
  it('orders names by the zh-CN collation with digit runs by value, folders first', () => {
    const items = [file('第10集.mkv'), folder('b'), file('第2集.mkv'), file('Ep10.mkv'), folder('a'), file('ep2.mkv')];
    expect(visibleItems(items, prefs({ sortMode: 'name-asc' })).map((item) => item.name)).toEqual([
      'a',
      'b',
      '第2集.mkv',
      '第10集.mkv',
      'ep2.mkv',
      'Ep10.mkv',
    ]);
    expect(
      visibleItems(items, prefs({ sortMode: 'name-desc', folderFirst: false }))
        .map((item) => item.name)
        .slice(0, 2),
    ).toEqual(['Ep10.mkv', 'ep2.mkv']);
  });

  it('counts an absent size as 0 when folders are not kept first', () => {
    const items = [file('small', { size: 5 }), folder('dir'), file('big', { size: 50 })];
    expect(visibleItems(items, prefs({ sortMode: 'size-desc', folderFirst: false })).map((item) => item.name)).toEqual([
      'big',
      'small',
      'dir',
    ]);
  });

  it('reads seconds and milliseconds alike and keeps equal items in server order', () => {
    expect(updatedAtMillis('1700000000')).toBe(updatedAtMillis('1700000000000'));
    expect(updatedAtMillis('not a date')).toBe(0);
    expect(updatedAtMillis('2024-01-02T03:04:05Z')).toBe(Date.UTC(2024, 0, 2, 3, 4, 5));
    const items = [
      file('x', { updatedAt: '1700000000' }),
      file('y', { updatedAt: '1700000000000' }),
      file('z', { updatedAt: '1800000000' }),
    ];
    expect(visibleItems(items, prefs({ sortMode: 'updated-asc' })).map((item) => item.name)).toEqual(['x', 'y', 'z']);
    expect(visibleItems(items, prefs({ sortMode: 'updated-desc' })).map((item) => item.name)).toEqual(['z', 'x', 'y']);
  });

  it('builds the search options from the preferences', () => {
    expect(searchOptions(prefs())).toEqual({ order: 'user_utime', ascending: false });
    expect(searchOptions(prefs({ sortMode: 'name-asc', fileFilter: 'video', suffix: '..mkv ' }))).toEqual({
      order: 'file_name',
      ascending: true,
      fileType: 4,
      fileCategory: 2,
      suffix: 'mkv',
    });
    expect(searchOptions(prefs({ sortMode: 'size-asc', fileFilter: 'book' }))).toEqual({
      order: 'file_size',
      ascending: true,
    });
  });
});

describe('cloud rename rules', () => {
  it('keeps the last extension of a file and none of a folder', () => {
    expect(splitName(file('a.b.mkv'))).toEqual({ stem: 'a.b', extension: '.mkv' });
    expect(splitName(file('noext'))).toEqual({ stem: 'noext', extension: '' });
    expect(splitName(folder('season.1'))).toEqual({ stem: 'season.1', extension: '' });
  });

  it.each<[string, string | null]>([
    ['   ', '名称不能为空'],
    ['a/b', '名称不能包含斜杠'],
    ['a\\b', '名称不能包含斜杠'],
    ['x'.repeat(252), '完整名称不能超过 255 个字符'],
    [' a.b ', '请输入不同于原名称的新名称'],
    ['a.c', null],
  ])('input %j gives %j', (input, problem) => {
    expect(renameProblem(input, '.mkv', 'a.b.mkv')).toBe(problem);
  });
});

describe('cloud browser helpers', () => {
  it('shortens a deep breadcrumb to the first and the last two', () => {
    const steps = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, name: id.toUpperCase() }));
    expect(breadcrumb(steps.slice(0, 3)).map((crumb) => (crumb.kind === 'folder' ? crumb.step.id : '…'))).toEqual([
      'a',
      'b',
      'c',
    ]);
    expect(breadcrumb(steps).map((crumb) => (crumb.kind === 'folder' ? crumb.step.id : '…'))).toEqual([
      'a',
      '…',
      'd',
      'e',
    ]);
  });

  it('pages search results', () => {
    expect(searchPager(250, 0, 100)).toMatchObject({ page: 1, pages: 3, hasPrevious: false, hasNext: true });
    expect(searchPager(250, 200, 100)).toMatchObject({ page: 3, pages: 3, previous: 100, hasNext: false });
    expect(searchPager(100, 0, 100)).toBeNull();
  });

  it('groups a delete by parent, an item without one under the current folder or the root', () => {
    const items = [file('a', { parentId: '7' }), file('b'), file('c', { parentId: '7' })];
    expect(deleteGroups(items, undefined)).toEqual([
      { parentId: '7', fileIds: ['a', 'c'] },
      { parentId: '0', fileIds: ['b'] },
    ]);
    expect(deleteGroups([file('b')], '42')).toEqual([{ parentId: '42', fileIds: ['b'] }]);
    expect(deleteQuestion([file('电影.mkv')])).toBe('确认删除“电影.mkv”吗？删除后会进入 115 回收站。');
    expect(deleteQuestion(items)).toBe('确认删除已选择的 3 个项目吗？删除后会进入 115 回收站。');
  });

  it('keeps the list order of a selection', () => {
    const items = [file('a'), file('b'), file('c')];
    expect(selectedInOrder(items, new Set(['c', 'a'])).map((item) => item.id)).toEqual(['a', 'c']);
  });

  it('joins the present share values and clamps the menu into the window', () => {
    expect(shareText({ shareUrl: 'https://s/x', receiveCode: 'ab12' })).toBe('https://s/x\n提取码：ab12');
    expect(menuPosition({ x: 1270, y: 2 }, { width: 1280, height: 780 })).toEqual({ x: 1052, y: 8 });
    expect(menuPosition({ left: 100, top: 100, width: 600, height: 40 }, { width: 1280, height: 780 })).toEqual({
      x: 260,
      y: 120,
    });
    // An element's box as the page reads it also carries x and y: still placed inside the item.
    const rect = { x: 100, y: 100, left: 100, top: 100, width: 600, height: 40 };
    expect(menuPosition(rect, { width: 1280, height: 780 })).toEqual({ x: 260, y: 120 });
  });
});
