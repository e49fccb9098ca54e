// The AI subtitle flows of one player window: capability check, one window generated at a time,
// progress events, cancel, clear, settings changes, the cache restore at open and the continuous
// prefetch while playing. Commands are passed in, so the same controller runs against the bridge
// and a fake in tests. Replies and events of a request that is no longer current are dropped.
import { commandErrorText } from '../../lib/commands/errors';
import { formatDuration } from '../../lib/media/format';
import type { AiSubtitleRequest, AiSubtitleWindow } from '../../lib/commands/subtitles';
import {
  AI_ENGINES,
  BUSY_STATES,
  aiErrorText,
  nextAiWindow,
  restoredWindow,
  windowStartFor,
  type AiCue,
} from './ai-subtitles';

export interface AiSettings {
  engine: AiSubtitleRequest['engine'];
  language: AiSubtitleRequest['language'];
  subtitleLanguage: AiSubtitleRequest['subtitleLanguage'];
  translator: AiSubtitleRequest['translator'];
  window: number;
}

export interface AiStatus {
  requestId: string;
  state: string;
  message: string;
  diagnostic?: string;
  windowStart: number;
  windowEnd: number;
}

export interface AiCapability {
  available: boolean;
  message: string;
}

export interface AiView {
  status: AiStatus;
  capability: AiCapability | null;
  settings: AiSettings;
  cues: AiCue[];
  window: { start: number; end: number };
  fallbackStart: number | null;
}

export interface AiItem {
  kind: string;
  path?: string | null;
  cloudPickCode?: string | null;
  playable: boolean;
}

export interface AiCommands {
  capability: () => Promise<AiCapability>;
  generate: (request: AiSubtitleRequest) => Promise<AiSubtitleWindow>;
  loadCache: (
    mediaPath: string | undefined,
    cloudPickCode: string | undefined,
    currentSeconds: number,
  ) => Promise<(AiSubtitleWindow & Partial<AiSettings> & { windowSeconds?: number }) | null>;
  cancel: (requestId: string) => Promise<unknown>;
  clear: (
    requestId: string | undefined,
    mediaPath: string | undefined,
    cloudPickCode: string | undefined,
  ) => Promise<unknown>;
  requestId: () => string;
}

/** What the player does when AI cues take over the subtitle line or leave it. */
export interface AiEffects {
  position: () => number;
  enabled: (label: string) => void;
  cleared: () => void;
  notice: (title: string, message: string) => void;
}

export const DEFAULT_AI_SETTINGS: AiSettings = {
  engine: 'jianying',
  language: 'auto',
  subtitleLanguage: 'zh-cn',
  translator: 'bing',
  window: 300,
};
const IDLE: AiStatus = {
  requestId: '',
  state: 'idle',
  message: '选择识别方式后开始生成',
  windowStart: 0,
  windowEnd: 0,
};
const SETTING_MESSAGES: Record<Exclude<keyof AiSettings, 'window'>, string> = {
  engine: '识别方式已更新，开始后应用新设置',
  language: '识别语言已更新，开始后应用新设置',
  subtitleLanguage: '字幕语言已更新，开始后应用新设置',
  translator: '翻译方式已更新，开始后应用新设置',
};

export const aiLabel = (engine: string) => `${AI_ENGINES[engine] ?? 'AI'} · AI字幕`;
export const isAiBusy = (view: AiView) => BUSY_STATES.has(view.status.state);

export class AiSubtitleController {
  view: AiView = {
    status: IDLE,
    capability: null,
    settings: DEFAULT_AI_SETTINGS,
    cues: [],
    window: { start: 0, end: 0 },
    fallbackStart: null,
  };
  private item: AiItem = { kind: '视频', playable: false };

  constructor(
    private readonly commands: AiCommands,
    private readonly effects: AiEffects,
    private readonly changed: (view: AiView) => void,
  ) {}

  private update(change: Partial<AiView>) {
    this.view = { ...this.view, ...change };
    this.changed(this.view);
  }

  private setStatus(change: Partial<AiStatus>) {
    this.update({ status: { ...this.view.status, ...change } });
  }

  private current(requestId: string) {
    return requestId !== '' && this.view.status.requestId === requestId;
  }

  /** A new item: the running request is cancelled, everything but the settings reset, the cache restored. */
  async open(item: AiItem, position: number): Promise<void> {
    const running = this.view.status.requestId;
    if (running) this.commands.cancel(running).catch(() => {});
    this.item = item;
    this.update({ status: IDLE, cues: [], window: { start: 0, end: 0 }, fallbackStart: null });
    if (item.kind === '音乐' || !item.playable || (!item.path && !item.cloudPickCode)) return;
    try {
      const reply = await this.commands.loadCache(
        item.path ?? undefined,
        item.cloudPickCode ?? undefined,
        Math.max(0, position),
      );
      if (this.item !== item || !reply || reply.cues.length === 0 || this.view.status.requestId) return;
      const settings: AiSettings = {
        engine: reply.engine ?? this.view.settings.engine,
        language: reply.language ?? this.view.settings.language,
        subtitleLanguage: reply.subtitleLanguage ?? this.view.settings.subtitleLanguage,
        translator: reply.translator ?? this.view.settings.translator,
        window: restoredWindow(Number(reply.windowSeconds)),
      };
      this.take(reply, settings);
      this.setStatus({
        requestId: '',
        state: reply.degraded ? 'degraded' : 'ready',
        message: String(reply.message ?? ''),
        windowStart: reply.windowStart,
        windowEnd: reply.windowEnd,
      });
    } catch (error) {
      if (this.item === item)
        this.setStatus({ state: 'failed', message: commandErrorText(error, '读取上次 AI 字幕缓存失败') });
    }
  }

  // A window that touches the current one extends it: the cues are merged anyway, and a prefetched
  // window must not make the position look as if it had left the covered span.
  private take(reply: AiSubtitleWindow, settings: AiSettings) {
    const { start, end } = this.view.window;
    const touches = end > start && reply.windowStart <= end && reply.windowEnd >= start;
    const window = touches
      ? { start: Math.min(start, reply.windowStart), end: Math.max(end, reply.windowEnd) }
      : { start: reply.windowStart, end: reply.windowEnd };
    this.update({
      settings,
      cues: reply.cues,
      fallbackStart: typeof reply.fallbackStart === 'number' ? reply.fallbackStart : null,
      window,
    });
    this.effects.enabled(aiLabel(settings.engine));
  }

  async checkCapability(): Promise<AiCapability | null> {
    this.setStatus({ state: 'checking', message: '正在检测 AI 字幕组件' });
    try {
      const answer = await this.commands.capability();
      const capability = { available: answer.available === true, message: String(answer.message ?? '') };
      this.update({
        capability,
        status: { ...this.view.status, state: capability.available ? 'idle' : 'failed', message: capability.message },
      });
      return capability;
    } catch (error) {
      this.setStatus({ state: 'failed', message: commandErrorText(error, '无法检测 AI 字幕组件') });
      return null;
    }
  }

  async generate(start?: number): Promise<void> {
    if (isAiBusy(this.view) || this.item.kind === '音乐' || !this.item.playable) return;
    const before = this.view.status;
    const capability = this.view.capability?.available ? this.view.capability : await this.checkCapability();
    if (!capability?.available) return;
    const item = this.item;
    if (!item.path && !item.cloudPickCode)
      return this.setStatus({ state: 'failed', message: '当前网络媒体还没有可用的 AI 音频流' });
    const { settings } = this.view;
    const base =
      before.state === 'failed' && before.windowEnd > before.windowStart ? before.windowStart : this.effects.position();
    const windowStart = windowStartFor(start ?? base, settings.window);
    const windowEnd = windowStart + settings.window;
    const requestId = this.commands.requestId();
    this.update({ status: { requestId, state: 'resolving', message: '正在准备媒体音频流', windowStart, windowEnd } });
    try {
      const reply = await this.commands.generate({
        requestId,
        mediaPath: item.path ?? undefined,
        cloudPickCode: item.cloudPickCode ?? undefined,
        engine: settings.engine,
        language: settings.language,
        subtitleLanguage: settings.subtitleLanguage,
        translator: settings.translator,
        startSeconds: windowStart,
        windowSeconds: settings.window,
      });
      if (!this.current(requestId)) return;
      this.take(reply, settings);
      this.update({
        status: {
          requestId,
          state: reply.degraded ? 'degraded' : 'ready',
          message: String(reply.message ?? ''),
          windowStart: reply.windowStart,
          windowEnd: reply.windowEnd,
        },
      });
      if (reply.degraded) this.effects.notice('已显示原文字幕', '中文翻译暂不可用，可稍后重试');
      else
        this.effects.notice(
          'AI字幕已启用',
          `${formatDuration(reply.windowStart)}–${formatDuration(reply.windowEnd)} 已完成`,
        );
    } catch (error) {
      if (!this.current(requestId)) return;
      const text = commandErrorText(error, 'AI 字幕生成失败');
      if (text.includes('取消'))
        this.update({ status: { requestId, state: 'cancelled', message: text, windowStart, windowEnd } });
      else
        this.update({
          status: {
            requestId,
            state: 'failed',
            message: aiErrorText(text, settings.engine),
            diagnostic: text,
            windowStart,
            windowEnd,
          },
        });
    }
  }

  /** The main button: a degraded window is translated again from its first untranslated part. */
  retry(): Promise<void> {
    const { status, fallbackStart } = this.view;
    return this.generate(status.state === 'degraded' && fallbackStart !== null ? fallbackStart : undefined);
  }

  progress(event: { requestId?: string; state?: string; message?: string; windowStart?: number; windowEnd?: number }) {
    if (!event.requestId || !this.current(event.requestId)) return;
    const state = String(event.state ?? this.view.status.state);
    const message = String(event.message ?? '');
    const failed = state === 'failed';
    this.update({
      status: {
        requestId: event.requestId,
        state,
        message: failed ? aiErrorText(message, this.view.settings.engine) : message,
        diagnostic: failed ? message : undefined,
        windowStart: event.windowStart ?? this.view.status.windowStart,
        windowEnd: event.windowEnd ?? this.view.status.windowEnd,
      },
    });
  }

  async cancel(): Promise<void> {
    const requestId = this.view.status.requestId;
    this.setStatus({ requestId: '', state: 'cancelled', message: 'AI 字幕生成已取消', diagnostic: undefined });
    if (!requestId) return;
    try {
      await this.commands.cancel(requestId);
    } catch (error) {
      this.setStatus({ state: 'failed', message: commandErrorText(error, '取消 AI 字幕失败') });
    }
  }

  async clear(): Promise<void> {
    const previous = this.view.status.requestId;
    this.setStatus({ requestId: '', state: 'checking', message: '正在清除当前影片的 AI 字幕' });
    try {
      await this.commands.clear(
        previous || undefined,
        this.item.path ?? undefined,
        this.item.cloudPickCode ?? undefined,
      );
      this.update({
        cues: [],
        window: { start: 0, end: 0 },
        fallbackStart: null,
        status: { ...IDLE, message: '当前影片的 AI 字幕已清除，可重新生成' },
      });
      this.effects.cleared();
      this.effects.notice('AI字幕已清除', '当前影片的 AI 字幕缓存已删除');
    } catch (error) {
      this.setStatus({ state: 'failed', message: commandErrorText(error, '清除 AI 字幕失败') });
    }
  }

  /** A changed setting drops the cues; a running request is cancelled first. */
  change<K extends keyof AiSettings>(key: K, value: AiSettings[K]) {
    const running = this.view.status.requestId;
    if (isAiBusy(this.view) && running) this.commands.cancel(running).catch(() => {});
    const message =
      key === 'window'
        ? `片段时长已设为 ${Math.round(Number(value) / 60)} 分钟`
        : SETTING_MESSAGES[key as Exclude<keyof AiSettings, 'window'>];
    this.update({
      settings: { ...this.view.settings, [key]: value },
      cues: [],
      window: { start: 0, end: 0 },
      fallbackStart: null,
      status: { requestId: '', state: 'idle', message, windowStart: 0, windowEnd: 0 },
    });
  }

  /** Continuous generation: asks for the next window shortly before playback needs it. */
  follow(position: number, duration: number, playing: boolean, aiSource: boolean) {
    const { state } = this.view.status;
    if (!aiSource || !playing || (state !== 'ready' && state !== 'degraded')) return;
    const next = nextAiWindow(position, this.view.window, this.view.settings.window, duration);
    if (next !== null) void this.generate(next);
  }

  diagnosticText(): string {
    const { status } = this.view;
    return [
      'Ovidra AI字幕诊断',
      status.diagnostic || status.message,
      `界面片段：${formatDuration(status.windowStart)}-${formatDuration(status.windowEnd)}`,
    ].join('\n');
  }
}

/** A request id: a random UUID where the browser offers one. */
export function aiRequestId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
}
