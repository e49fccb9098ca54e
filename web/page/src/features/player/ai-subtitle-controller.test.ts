import { describe, expect, it, vi } from 'vitest';
import type { AiSubtitleRequest, AiSubtitleWindow } from '../../lib/commands/subtitles';
import { AiSubtitleController, type AiCommands } from './ai-subtitle-controller';

const reply = (request: AiSubtitleRequest, extra: Partial<AiSubtitleWindow> = {}): AiSubtitleWindow => {
  const start = request.startSeconds;
  const end = start + (request.windowSeconds ?? 300);
  return {
    cues: [{ startSeconds: start + 1, endSeconds: start + 3, text: `第 ${start} 秒` }],
    windowStart: start,
    windowEnd: end,
    degraded: false,
    message: '当前片段已生成',
    ...extra,
  };
};

function setup(
  options: { generate?: AiCommands['generate']; cache?: Awaited<ReturnType<AiCommands['loadCache']>> } = {},
) {
  let position = 0;
  let ids = 0;
  const commands = {
    capability: vi.fn(async () => ({ available: true, message: 'AI 字幕组件已就绪' })),
    generate: vi.fn(options.generate ?? (async (request: AiSubtitleRequest) => reply(request))),
    loadCache: vi.fn(async () => options.cache ?? null),
    cancel: vi.fn(async () => null),
    clear: vi.fn(async () => true),
    requestId: () => `r${++ids}`,
  };
  const effects = { position: () => position, enabled: vi.fn(), cleared: vi.fn(), notice: vi.fn() };
  const ai = new AiSubtitleController(commands, effects, () => {});
  return { ai, commands, effects, at: (seconds: number) => (position = seconds) };
}

const item = { kind: '视频', path: '/v/a.mkv', playable: true };
const starts = (commands: { generate: { mock: { calls: [AiSubtitleRequest][] } } }) =>
  commands.generate.mock.calls.map(([request]) => request.startSeconds);

describe('AI subtitle generation', () => {
  it('asks for the window holding the position and takes the reply', async () => {
    const { ai, commands, effects, at } = setup();
    await ai.open(item, 0);
    at(1000);
    await ai.generate();
    expect(commands.capability).toHaveBeenCalledTimes(1);
    expect(commands.generate.mock.calls[0]?.[0]).toEqual({
      requestId: 'r1',
      mediaPath: '/v/a.mkv',
      cloudPickCode: undefined,
      engine: 'jianying',
      language: 'auto',
      subtitleLanguage: 'zh-cn',
      translator: 'bing',
      startSeconds: 900,
      windowSeconds: 300,
    });
    expect(ai.view.status).toMatchObject({ state: 'ready', windowStart: 900, windowEnd: 1200 });
    expect(effects.enabled).toHaveBeenCalledWith('剪映云 · AI字幕');
    expect(effects.notice).toHaveBeenCalledWith('AI字幕已启用', '15:00–20:00 已完成');
  });

  it('prefetches the next window in time, once, and follows a seek', async () => {
    const { ai, commands, at } = setup();
    await ai.open(item, 0);
    at(1000);
    await ai.generate();
    ai.follow(1154, 7200, true, true);
    ai.follow(1155, 7200, false, true);
    expect(starts(commands)).toEqual([900]);
    ai.follow(1155, 7200, true, true);
    await vi.waitFor(() => expect(ai.view.status.state).toBe('ready'));
    // The prefetched window extends the covered span, so the position still inside it asks nothing.
    expect(ai.view.window).toEqual({ start: 900, end: 1500 });
    ai.follow(1160, 7200, true, true);
    ai.follow(2000, 7200, true, true);
    await vi.waitFor(() => expect(ai.view.window).toEqual({ start: 1800, end: 2100 }));
    expect(starts(commands)).toEqual([900, 1200, 1800]);
    ai.follow(2060, 2100, true, true);
    expect(starts(commands)).toHaveLength(3);
  });

  it('maps failures to their texts, keeps the diagnostic and retries the failed window', async () => {
    let fail = true;
    const { ai, commands, at } = setup({
      generate: async (request) => {
        if (fail)
          throw {
            code: 'ai_subtitle_transcribe_failed',
            message: '诊断：code=ai_subtitle_transcribe_failed; 500',
            retryable: true,
          };
        return reply(request);
      },
    });
    await ai.open(item, 0);
    ai.change('engine', 'bijian');
    at(650);
    await ai.generate();
    expect(ai.view.status).toMatchObject({
      state: 'failed',
      message: '必剪云识别失败，请重试或切换识别方式。',
      diagnostic: '诊断：code=ai_subtitle_transcribe_failed; 500',
      windowStart: 600,
    });
    expect(ai.diagnosticText()).toBe(
      'Ovidra AI字幕诊断\n诊断：code=ai_subtitle_transcribe_failed; 500\n界面片段：10:00-15:00',
    );
    fail = false;
    at(1300);
    await ai.generate();
    expect(starts(commands)).toEqual([600, 600]);
  });

  it('drops the reply and the events of a cancelled request', async () => {
    let finish: (value: AiSubtitleWindow) => void = () => {};
    const { ai, commands } = setup({
      generate: (request) => new Promise((resolve) => (finish = () => resolve(reply(request)))),
    });
    await ai.open(item, 0);
    const running = ai.generate();
    await vi.waitFor(() => expect(commands.generate).toHaveBeenCalled());
    ai.progress({ requestId: 'r1', state: 'transcribing', message: '正在识别', windowStart: 0, windowEnd: 300 });
    ai.progress({ requestId: 'other', state: 'failed', message: 'x' });
    expect(ai.view.status).toMatchObject({ state: 'transcribing', message: '正在识别' });
    ai.change('engine', 'whisper-api');
    expect(commands.cancel).toHaveBeenCalledWith('r1');
    expect(ai.view.status).toMatchObject({ state: 'idle', message: '识别方式已更新，开始后应用新设置' });
    finish(reply({ requestId: 'r1', startSeconds: 0 } as AiSubtitleRequest));
    await running;
    expect(ai.view.cues).toEqual([]);
    ai.progress({ requestId: 'r1', state: 'failed', message: 'late' });
    expect(ai.view.status.state).toBe('idle');
  });

  it('refuses a web address and restores a cached result with a known window length', async () => {
    const web = setup();
    await web.ai.open({ kind: '视频', playable: true }, 0);
    await web.ai.generate();
    expect(web.ai.view.status).toMatchObject({ state: 'failed', message: '当前网络媒体还没有可用的 AI 音频流' });

    const cached = setup({
      cache: {
        cues: [{ startSeconds: 5, endSeconds: 6, text: 'x' }],
        windowStart: 0,
        windowEnd: 450,
        windowSeconds: 450,
        engine: 'bijian',
        degraded: true,
        fallbackStart: 0,
        message: '已恢复上次生成的 AI 字幕',
      },
    });
    await cached.ai.open(item, 30);
    expect(cached.commands.loadCache).toHaveBeenCalledWith('/v/a.mkv', undefined, 30);
    expect(cached.ai.view.settings).toMatchObject({ engine: 'bijian', window: 300 });
    expect(cached.ai.view.status).toMatchObject({ state: 'degraded', requestId: '' });
    expect(cached.effects.enabled).toHaveBeenCalledWith('必剪云 · AI字幕');
  });
});
