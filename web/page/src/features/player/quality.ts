// Cloud video qualities: merging the lists the cloud drive returns, their texts, and switching with
// a fall-back to the previous quality when the new one does not start.
import type { VideoQuality } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import { isSeekLandingFailureText, isStreamInterruptionText } from './error-texts';

export interface QualityList {
  qualities: VideoQuality[];
  defaultQualityId: string | null;
}

export function mergeQualityLists(a: QualityList, b: QualityList): QualityList {
  const byId = new Map<string, VideoQuality>();
  for (const quality of [...a.qualities, ...b.qualities]) byId.set(quality.id, quality);
  const qualities = [...byId.values()].sort(
    (x, y) => x.height - y.height || x.width - y.width || Number(x.isOrigin) - Number(y.isOrigin),
  );
  return { qualities, defaultQualityId: a.defaultQualityId || b.defaultQualityId || null };
}

export function qualityLabel(quality: VideoQuality): string {
  if (quality.isOrigin) return '云端原文件';
  const text = quality.label
    .replace(/115\s*/gi, '')
    .replace(/云端\s*原画/g, '云端原文件')
    .replace(/ {2,}/g, ' ')
    .trim();
  return text || '云端转码';
}

const NOMINAL: Record<string, [number, number]> = {
  '2K': [2560, 1440],
  '3K': [3072, 1728],
  '4K': [3840, 2160],
  '5K': [5120, 2880],
  '6K': [6144, 3456],
  '8K': [7680, 4320],
};

export function resolutionBadge(quality: VideoQuality, fileName: string): string | null {
  const text = (quality.isOrigin ? `${quality.label} ${fileName}` : quality.label).toUpperCase();
  const token = /(?<!\d)([865432])K(?!\d)/.exec(text);
  if (token) return `${token[1]}K`;
  const lines: [RegExp, string][] = [
    [/(?<!\d)4320P(?!\d)/, '8K'],
    [/(?<!\d)2160P(?!\d)/, '4K'],
    [/(?<!\d)1440P(?!\d)/, '2K'],
  ];
  for (const [pattern, badge] of lines) if (pattern.test(text)) return badge;
  const side = Math.max(quality.width, quality.height);
  const steps: [number, string][] = [
    [7000, '8K'],
    [5700, '6K'],
    [5000, '5K'],
    [3800, '4K'],
    [3000, '3K'],
    [2000, '2K'],
  ];
  return steps.find(([least]) => side >= least)?.[1] ?? null;
}

export function qualityDimensions(
  quality: VideoQuality,
  list: VideoQuality[],
  fileName: string,
): [number, number] | null {
  if (quality.width > 0 && quality.height > 0) return [quality.width, quality.height];
  const badge = resolutionBadge(quality, fileName);
  if (!badge) return null;
  if (quality.isOrigin) {
    const sized = list
      .filter((entry) => entry.width > 0 && entry.height > 0 && resolutionBadge(entry, fileName) === badge)
      .sort((x, y) => y.width * y.height - x.width * x.height)[0];
    if (sized) return [sized.width, sized.height];
  }
  return NOMINAL[badge] ?? null;
}

export interface SwitchSteps {
  /** Opens the quality (refresh asks the drive for a fresh address) and restores the position. */
  attempt: (qualityId: string, refresh: boolean) => Promise<void>;
  isOrigin: (qualityId: string) => boolean;
}

/**
 * Tries the new quality; an untranscoded file or a broken stream gets one retry with a fresh
 * address; otherwise the previous quality is reopened. Resolves to the error line text (empty on
 * success) and the quality that ends up selected.
 */
export async function switchQualityWithFallback(
  id: string,
  previous: string | null,
  steps: SwitchSteps,
): Promise<{ selected: string | null; errorLine: string }> {
  let message: string;
  try {
    await steps.attempt(id, false);
    return { selected: id, errorLine: '' };
  } catch (error) {
    message = commandErrorText(error, '切换视频清晰度失败');
  }
  if (steps.isOrigin(id) || isStreamInterruptionText(message) || isSeekLandingFailureText(message)) {
    try {
      await steps.attempt(id, true);
      return { selected: id, errorLine: '' };
    } catch {
      // Falls through to the previous quality.
    }
  }
  if (!previous) return { selected: null, errorLine: message };
  try {
    await steps.attempt(previous, false);
    return { selected: previous, errorLine: `${message}，已自动恢复上一清晰度` };
  } catch (second) {
    return { selected: previous, errorLine: `${message}；${commandErrorText(second, '恢复上一清晰度失败')}` };
  }
}

/** The quality button's text. */
export function qualityButtonLabel(
  list: QualityList,
  selectedId: string,
  switching: boolean,
  fileName: string,
): string {
  if (switching) return '切换中';
  const selected = list.qualities.find((quality) => quality.id === selectedId);
  if (!selected) return list.qualities.length > 0 ? '自动' : '读取中';
  const badge = resolutionBadge(selected, fileName);
  if (selected.isOrigin) return badge ? `原文件 ${badge}` : '原文件';
  return badge ?? qualityLabel(selected);
}
