// The cloud browser's rules over what one folder or search page holds: which items are shown and in
// what order, what the search sends, the breadcrumb and pager, the rename rules and the grouping of
// a delete. Pure; the page keeps the state.
import type { CloudFileItem, CloudSearchOptions, ShareResult } from '../../lib/commands/cloud';
import { isAudioPath, isVideoPath } from '../../lib/media/extensions';
import type { CloudViewPreferences } from '../../lib/storage/small-preferences';

export type SortMode = CloudViewPreferences['sortMode'];
export type FileFilter = CloudViewPreferences['fileFilter'];

export const SORT_OPTIONS: readonly { value: SortMode; label: string; icon: string }[] = [
  { value: 'name-asc', label: 'A-Z', icon: 'arrow-up' },
  { value: 'updated-desc', label: '最新', icon: 'refresh' },
  { value: 'size-desc', label: '最大', icon: 'sort' },
  { value: 'name-desc', label: 'Z-A', icon: 'arrow-down' },
  { value: 'updated-asc', label: '最旧', icon: 'clock' },
  { value: 'size-asc', label: '最小', icon: 'sort' },
];

const EXTENSION_FILTERS: Partial<Record<FileFilter, ReadonlySet<string>>> = {
  image: new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'heic', 'svg', 'tif', 'tiff', 'avif']),
  document: new Set([
    'txt',
    'md',
    'doc',
    'docx',
    'xls',
    'xlsx',
    'ppt',
    'pptx',
    'pdf',
    'csv',
    'json',
    'xml',
    'rtf',
    'pages',
    'numbers',
    'key',
  ]),
  software: new Set(['app', 'apk', 'exe', 'msi', 'dmg', 'pkg', 'deb', 'rpm', 'ipa']),
  archive: new Set(['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz', 'iso']),
  book: new Set(['epub', 'mobi', 'azw', 'azw3', 'fb2', 'djvu', 'cbz', 'cbr']),
};

export const FILTER_OPTIONS: readonly { value: FileFilter; label: string }[] = [
  { value: 'all', label: '全部' },
  { value: 'video', label: '视频' },
  { value: 'audio', label: '音频' },
  { value: 'image', label: '图片' },
  { value: 'document', label: '文档' },
  { value: 'software', label: '软件' },
  { value: 'archive', label: '压缩包' },
  { value: 'book', label: '书籍' },
  { value: 'other', label: '其他' },
];

// The extension here is the text after the last dot, lower-cased; the name is a plain file name.
const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

function passesTypeFilter(name: string, filter: FileFilter): boolean {
  const ext = extensionOf(name);
  const typed = (kind: FileFilter): boolean => {
    if (kind === 'video') return isVideoPath(name);
    if (kind === 'audio') return isAudioPath(name);
    return EXTENSION_FILTERS[kind]?.has(ext) ?? false;
  };
  if (filter === 'all') return true;
  if (filter === 'other')
    return !(['video', 'audio', 'image', 'document', 'software', 'archive', 'book'] as const).some(typed);
  return typed(filter);
}

export const cleanSuffix = (text: string) => text.replace(/^\.+/, '').slice(0, 16);

export function itemPasses(item: CloudFileItem, filter: FileFilter, suffix: string): boolean {
  if (item.itemType === 'folder') return true;
  const wanted = cleanSuffix(suffix.trim()).toLowerCase();
  if (wanted && extensionOf(item.name) !== wanted) return false;
  return passesTypeFilter(item.name, filter);
}

// Unix seconds up to ten digits, milliseconds beyond; other texts as dates; 0 when unreadable.
export function updatedAtMillis(text: string | null | undefined): number {
  if (!text) return 0;
  if (/^\d+$/.test(text)) return text.length <= 10 ? Number(text) * 1000 : Number(text);
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? 0 : parsed;
}

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

export function visibleItems(items: readonly CloudFileItem[], prefs: CloudViewPreferences): CloudFileItem[] {
  const kept = items.filter((item) => itemPasses(item, prefs.fileFilter, prefs.suffix));
  const mode = prefs.sortMode;
  const direction = mode.endsWith('asc') ? 1 : -1;
  const byMode = (a: CloudFileItem, b: CloudFileItem): number => {
    if (mode.startsWith('name')) return collator.compare(a.name, b.name);
    if (mode.startsWith('updated')) return updatedAtMillis(a.updatedAt) - updatedAtMillis(b.updatedAt);
    return (a.size ?? 0) - (b.size ?? 0);
  };
  return kept.sort((a, b) => {
    if (prefs.folderFirst && a.itemType !== b.itemType) return a.itemType === 'folder' ? -1 : 1;
    return direction * byMode(a, b);
  });
}

const FILE_TYPES: Partial<Record<FileFilter, number>> = { video: 4, audio: 3, image: 2, document: 1, archive: 5 };

export function searchOptions(prefs: CloudViewPreferences): CloudSearchOptions {
  const mode = prefs.sortMode;
  const order = mode.startsWith('name') ? 'file_name' : mode.startsWith('size') ? 'file_size' : 'user_utime';
  const suffix = cleanSuffix(prefs.suffix.trim());
  const options: CloudSearchOptions = { order, ascending: mode.endsWith('asc') };
  const fileType = FILE_TYPES[prefs.fileFilter];
  if (fileType !== undefined) options.fileType = fileType;
  if (suffix) {
    options.fileCategory = 2;
    options.suffix = suffix;
  }
  return options;
}

export interface FolderStep {
  id: string;
  name: string;
}

export type Crumb = { kind: 'folder'; step: FolderStep; index: number; current: boolean } | { kind: 'ellipsis' };

export function breadcrumb(path: readonly FolderStep[]): Crumb[] {
  const crumb = (index: number): Crumb => ({
    kind: 'folder',
    step: path[index],
    index,
    current: index === path.length - 1,
  });
  if (path.length <= 3) return path.map((_, index) => crumb(index));
  return [crumb(0), { kind: 'ellipsis' }, crumb(path.length - 2), crumb(path.length - 1)];
}

export interface SearchPager {
  page: number;
  pages: number;
  previous: number;
  next: number;
  hasPrevious: boolean;
  hasNext: boolean;
}

export function searchPager(total: number, offset: number, limit: number): SearchPager | null {
  if (!(limit > 0) || total <= limit) return null;
  return {
    page: Math.floor(offset / limit) + 1,
    pages: Math.max(1, Math.ceil(total / limit)),
    previous: Math.max(0, offset - limit),
    next: offset + limit,
    hasPrevious: offset > 0,
    hasNext: offset + limit < total,
  };
}

// A file keeps its extension (the last dot and what follows, free of separators); a folder has none.
export function splitName(item: Pick<CloudFileItem, 'name' | 'itemType'>): { stem: string; extension: string } {
  if (item.itemType === 'folder') return { stem: item.name, extension: '' };
  const dot = item.name.lastIndexOf('.');
  const extension = dot < 0 ? '' : item.name.slice(dot);
  if (!extension || /[/\\]/.test(extension)) return { stem: item.name, extension: '' };
  return { stem: item.name.slice(0, dot), extension };
}

export const NAME_LIMIT = 255;

// The first rule the new name breaks, or null when it may be sent.
export function renameProblem(input: string, extension: string, currentName: string): string | null {
  const stem = input.trim();
  if (!stem) return '名称不能为空';
  if (/[/\\]/.test(stem)) return '名称不能包含斜杠';
  const full = stem + extension;
  if ([...full].length > NAME_LIMIT) return '完整名称不能超过 255 个字符';
  if (full === currentName) return '请输入不同于原名称的新名称';
  return null;
}

// The selected items in the order the list shows them, not the order they were picked.
export function selectedInOrder(items: readonly CloudFileItem[], selected: ReadonlySet<string>): CloudFileItem[] {
  return items.filter((item) => selected.has(item.id));
}

export const parentIdsOf = (items: readonly CloudFileItem[]) =>
  items.map((item) => item.parentId ?? '').filter((id) => id !== '');

// One delete per parent folder, in the order the groups first appear.
export function deleteGroups(
  items: readonly CloudFileItem[],
  currentFolder: string | undefined,
): { parentId: string; fileIds: string[] }[] {
  const groups = new Map<string, string[]>();
  for (const item of items) {
    const parent = item.parentId || currentFolder || '0';
    groups.set(parent, [...(groups.get(parent) ?? []), item.id]);
  }
  return [...groups].map(([parentId, fileIds]) => ({ parentId, fileIds }));
}

export function deleteQuestion(items: readonly CloudFileItem[]): string {
  const what = items.length === 1 ? `“${items[0].name}”` : `已选择的 ${items.length} 个项目`;
  return `确认删除${what}吗？删除后会进入 115 回收站。`;
}

export function shareText(result: ShareResult): string {
  return [result.shareUrl, result.receiveCode ? '提取码：' + result.receiveCode : '', result.shareCommand]
    .filter((line): line is string => Boolean(line))
    .join('\n');
}

// The context menu's corner: from the pointer (or a keyboard-opened item's box), kept on screen.
export function menuPosition(
  at: { x: number; y: number } | { left: number; top: number; width: number; height: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  // An element's box (a DOMRect also has x and y) places the menu inside the item.
  const point =
    'width' in at ? { x: at.left + Math.min(at.width / 2, 160), y: at.top + Math.min(at.height / 2, 120) } : at;
  return {
    x: Math.max(8, Math.min(point.x, viewport.width - 228)),
    y: Math.max(8, Math.min(point.y, viewport.height - 342)),
  };
}

export function settingsPlacement(
  button: { right: number; bottom: number },
  viewport: { width: number; height: number },
) {
  const width = Math.min(420, viewport.width - 24);
  const left = Math.max(12, Math.min(button.right - width, viewport.width - width - 12));
  const top = Math.max(12, Math.min(button.bottom + 10, viewport.height - 320));
  return { width, left, top, maxHeight: Math.max(280, viewport.height - top - 12) };
}
