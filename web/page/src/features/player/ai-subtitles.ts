// AI subtitles: which window of the item to ask for, when to ask for the next one, which cue shows
// at a time, and the texts for the backend's failure codes.

export interface AiCue {
  startSeconds: number;
  endSeconds: number;
  text: string;
}

export const AI_ENGINES: Record<string, string> = {
  jianying: '剪映云',
  bijian: '必剪云',
  'whisper-api': 'Whisper',
  'whisper-cpp': '本地识别',
};

export const AI_WINDOWS = [300, 600, 1200] as const;
export const BUSY_STATES = new Set(['resolving', 'extracting', 'transcribing', 'translating', 'merging']);

/** The cue at `time` (cues ordered by start), shifted by the subtitle offset. */
export function aiCueText(cues: AiCue[], time: number, offset: number): string {
  const at = time - offset;
  let low = 0;
  let high = cues.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if ((cues[mid]?.startSeconds ?? Infinity) <= at + 0.05) {
      found = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  const cue = cues[found];
  if (!cue || at > cue.endSeconds + 0.05) return '';
  return cue.text;
}

export const windowStartFor = (position: number, windowSeconds: number) =>
  Math.max(0, Math.floor(position / windowSeconds) * windowSeconds);

/** A cached window length other than 10 or 20 minutes restores as 5 minutes. */
export const restoredWindow = (seconds: number) => (seconds === 600 || seconds === 1200 ? seconds : 300);

/**
 * The next window to generate while playing: the window holding the position when it left the
 * current one, the following window once the position nears its end, else none.
 */
export function nextAiWindow(
  position: number,
  current: { start: number; end: number },
  windowSeconds: number,
  duration: number,
): number | null {
  let next: number | null = null;
  if (position < current.start || position >= current.end) next = windowStartFor(position, windowSeconds);
  else if (position >= current.end - Math.max(45, windowSeconds * 0.15)) next = current.end;
  if (next === null || (duration > 0 && next >= duration)) return null;
  return next;
}

const ERROR_TEXTS: [string[], (engine: string) => string][] = [
  [['ai_subtitle_cloud_audio_extract_failed'], () => '115 云端音频片段刷新后仍无法解析，请稍后重试。'],
  [['ai_subtitle_audio_extract_failed'], () => '当前片段的音频无法读取，请确认影片可正常播放后重试。'],
  [['ai_subtitle_whisper_not_configured'], () => 'Whisper 尚未完成接口配置，请检查后重试。'],
  [
    ['ai_subtitle_transcribe_failed'],
    (engine) => `${AI_ENGINES[engine] ?? '当前服务'}识别失败，请重试或切换识别方式。`,
  ],
  [['ai_subtitle_translate_failed'], () => '语音识别已完成，但字幕翻译失败，请重试翻译。'],
  [['ai_subtitle_output_empty'], () => '当前片段没有识别到可显示的对白。'],
  [
    ['ai_subtitle_output_missing', 'ai_subtitle_output_invalid'],
    () => '识别服务未返回有效字幕，请重试或切换识别方式。',
  ],
  [['ai_subtitle_cache_failed'], () => 'AI 字幕无法保存，请检查磁盘空间后重试。'],
  [['ai_subtitle_llm_not_configured'], () => 'LLM 翻译尚未配置，请改用免费翻译或完成配置。'],
];

export function aiErrorText(message: string, engine: string): string {
  const rule = ERROR_TEXTS.find(([codes]) => codes.some((code) => message.includes(code)));
  return rule ? rule[1](engine) : 'AI 字幕生成失败，请重试；如仍失败可展开诊断信息。';
}
