// Commands of subtitles and AI subtitles.
import { invokeCommand } from './invoke';

export interface AiSubtitleCue {
  startSeconds: number;
  endSeconds: number;
  text: string;
}

export interface AiSubtitleRequest {
  requestId: string;
  mediaPath?: string;
  cloudPickCode?: string;
  engine: 'whisper-api' | 'whisper-cpp' | 'jianying' | 'bijian';
  language: 'auto' | 'zh' | 'en' | 'ja' | 'ko';
  subtitleLanguage: 'zh-cn' | 'bilingual' | 'original';
  translator: 'bing' | 'llm';
  startSeconds: number;
  windowSeconds?: number;
}

export interface AiSubtitleWindow {
  cues: AiSubtitleCue[];
  path?: string;
  windowStart: number;
  windowEnd: number;
  fallbackStart?: number | null;
  [field: string]: unknown;
}

export interface SubtitleCandidate {
  [field: string]: unknown;
}

export const getAiSubtitleCapability = () =>
  invokeCommand<{ available: boolean; message: string; [field: string]: unknown }>('get_ai_subtitle_capability');
export const generateAiSubtitleWindow = (request: AiSubtitleRequest) =>
  invokeCommand<AiSubtitleWindow>('generate_ai_subtitle_window', { request });
export const loadAiSubtitleCache = (
  mediaPath: string | undefined,
  cloudPickCode: string | undefined,
  currentSeconds: number,
) => invokeCommand<AiSubtitleWindow | null>('load_ai_subtitle_cache', { mediaPath, cloudPickCode, currentSeconds });
export const cancelAiSubtitle = (requestId: string) => invokeCommand<void>('cancel_ai_subtitle', { requestId });
export const clearAiSubtitles = (
  requestId: string | undefined,
  mediaPath: string | undefined,
  cloudPickCode: string | undefined,
) => invokeCommand<void>('clear_ai_subtitles', { requestId, mediaPath, cloudPickCode });
export const searchOpenSubtitles = (apiKey: string, query: string, language: string) =>
  invokeCommand<SubtitleCandidate[]>('search_opensubtitles', { apiKey, query, language });
export const downloadOpenSubtitles = (apiKey: string, fileId: number, fileName: string, requestId: string) =>
  invokeCommand<string>('download_opensubtitles', { apiKey, fileId, fileName, requestId });
export const searchAssrt = (token: string, query: string, language: string) =>
  invokeCommand<SubtitleCandidate[]>('search_assrt', { token, query, language });
export const downloadAssrt = (token: string, subtitleId: number, fileName: string, requestId: string) =>
  invokeCommand<string>('download_assrt', { token, subtitleId, fileName, requestId });
// The two services' keys live in the program's secret store; an empty key removes its item.
export interface SubtitleProviderKeys {
  assrt: string;
  opensubtitles: string;
}
export const readSubtitleProviderKeys = () => invokeCommand<SubtitleProviderKeys>('read_subtitle_provider_keys');
export const writeSubtitleProviderKeys = (keys: SubtitleProviderKeys) =>
  invokeCommand<void>('write_subtitle_provider_keys', { ...keys });
