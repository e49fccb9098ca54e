// Which cache categories a clear removes, and what the settings dialog says about it.
import type { CacheCategory, CacheInfo } from '../../lib/commands/local';
import { formatBytes } from '../../lib/media/format';

export type SingleCategory = Exclude<CacheCategory, 'all'>;

export const CACHE_CATEGORIES: readonly { id: SingleCategory; label: string; description: string }[] = [
  { id: 'video', label: '视频缓存', description: '视频播放产生的临时片段' },
  { id: 'image', label: '图片缓存', description: '本地封面、远程图片和历史海报' },
  { id: 'subtitle', label: '字幕缓存', description: '字幕搜索和本地字幕的临时文件' },
  { id: 'library', label: '影库缓存', description: 'TMDB 元数据图片和索引资源' },
  { id: 'download', label: '下载缓存', description: '云下载任务产生的临时内容' },
  { id: 'temporary', label: '临时缓存', description: '应用运行及 AI 字幕生成产生的临时文件' },
];

export const categoryLabel = (category: CacheCategory) =>
  category === 'all' ? '全部缓存' : (CACHE_CATEGORIES.find((entry) => entry.id === category)?.label ?? category);

export interface ConfirmOptions {
  preserveLibrary: boolean;
  preserveSubtitle: boolean;
}

export function confirmDefaults(category: CacheCategory): ConfirmOptions {
  return {
    preserveLibrary: category === 'all' || category === 'image' || category === 'library',
    preserveSubtitle: category === 'all' || category === 'subtitle',
  };
}

export function clearPlan(category: CacheCategory, options: ConfirmOptions): CacheCategory[] {
  if (category === 'all') {
    if (!options.preserveLibrary && !options.preserveSubtitle) return ['all'];
    const plan: CacheCategory[] = ['video', 'download', 'temporary'];
    if (!options.preserveLibrary) plan.push('image', 'library');
    if (!options.preserveSubtitle) plan.push('subtitle');
    return plan;
  }
  if ((category === 'image' || category === 'library') && options.preserveLibrary) return [];
  if (category === 'subtitle' && options.preserveSubtitle) return [];
  return [category];
}

export function keptMessage(category: CacheCategory): string {
  return category === 'subtitle' ? '已保留字幕缓存，未执行清理。' : '已保留影库海报和图片缓存，未执行清理。';
}

export function clearedMessage(category: CacheCategory, options: ConfirmOptions): string {
  if (category === 'all' && (options.preserveLibrary || options.preserveSubtitle)) {
    const kept = [options.preserveLibrary && '影库海报和图片', options.preserveSubtitle && '字幕']
      .filter(Boolean)
      .join('、');
    return `可清理缓存已清理，已保留${kept}缓存。`;
  }
  return categoryLabel(category) + '已清理。';
}

const present = (value: number | undefined) =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

export function categoryBytes(info: CacheInfo, category: SingleCategory): number | undefined {
  switch (category) {
    case 'video':
      return present(info.videoCacheBytes);
    case 'image':
      return (
        present(info.imageCacheBytes) ?? (present(info.localPosterBytes) ?? 0) + (present(info.legacyPosterBytes) ?? 0)
      );
    case 'subtitle':
      return present(info.subtitleCacheBytes);
    case 'library':
      return present(info.libraryCacheBytes) ?? present(info.remoteImageBytes);
    case 'download':
      return present(info.downloadCacheBytes);
    case 'temporary':
      return present(info.temporaryCacheBytes);
  }
}

export function sizeText(info: CacheInfo | null, bytes: number | undefined): string {
  if (!info || !Number.isFinite(info.totalBytes) || bytes === undefined) return '不可用';
  return bytes === 0 ? '0 KB' : formatBytes(bytes);
}

// The rate slider's readout: two decimals with one trailing zero dropped, then "x".
export function rateText(rate: number): string {
  const fixed = rate.toFixed(2);
  return (fixed.endsWith('0') ? fixed.slice(0, -1) : fixed) + 'x';
}
