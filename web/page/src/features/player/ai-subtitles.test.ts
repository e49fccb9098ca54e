import { describe, expect, it } from 'vitest';
import { aiCueText, aiErrorText, nextAiWindow, restoredWindow, windowStartFor } from './ai-subtitles';

describe('AI subtitle windows', () => {
  it('starts the window holding the position', () => {
    expect(windowStartFor(1000, 300)).toBe(900);
    expect(windowStartFor(1000, 600)).toBe(600);
    expect(windowStartFor(0, 1200)).toBe(0);
  });

  it('prefetches the next window near the end of the current one', () => {
    const current = { start: 900, end: 1200 };
    expect(nextAiWindow(1154, current, 300, 7200)).toBeNull();
    expect(nextAiWindow(1155, current, 300, 7200)).toBe(1200);
    expect(nextAiWindow(2000, current, 300, 7200)).toBe(1800);
    expect(nextAiWindow(1110, { start: 600, end: 1200 }, 600, 7200)).toBe(1200);
    expect(nextAiWindow(1109, { start: 600, end: 1200 }, 600, 7200)).toBeNull();
    expect(nextAiWindow(2220, { start: 1200, end: 2400 }, 1200, 7200)).toBe(2400);
    expect(nextAiWindow(1190, current, 300, 1200)).toBeNull();
  });

  it('restores unknown cached window lengths as 5 minutes', () => {
    expect([restoredWindow(450), restoredWindow(600), restoredWindow(1200)]).toEqual([300, 600, 1200]);
  });

  it('finds the cue at a time, honouring the offset', () => {
    const cues = [
      { startSeconds: 1, endSeconds: 2, text: 'a' },
      { startSeconds: 3, endSeconds: 4, text: 'b' },
      { startSeconds: 5, endSeconds: 9, text: 'c' },
    ];
    expect(aiCueText(cues, 0.5, 0)).toBe('');
    expect(aiCueText(cues, 0.96, 0)).toBe('a');
    expect(aiCueText(cues, 2.5, 0)).toBe('');
    expect(aiCueText(cues, 3.5, 0)).toBe('b');
    expect(aiCueText(cues, 3.5, 1)).toBe('');
    expect(aiCueText(cues, 4.5, 1)).toBe('b');
    expect(aiCueText([], 3, 0)).toBe('');
  });
});

describe('aiErrorText', () => {
  it.each([
    ['x ai_subtitle_cloud_audio_extract_failed y', 'jianying', '115 云端音频片段刷新后仍无法解析，请稍后重试。'],
    ['ai_subtitle_audio_extract_failed', 'jianying', '当前片段的音频无法读取，请确认影片可正常播放后重试。'],
    ['ai_subtitle_whisper_not_configured', 'whisper-api', 'Whisper 尚未完成接口配置，请检查后重试。'],
    ['[ai_subtitle_transcribe_failed] 500', 'bijian', '必剪云识别失败，请重试或切换识别方式。'],
    ['ai_subtitle_transcribe_failed', 'other', '当前服务识别失败，请重试或切换识别方式。'],
    ['ai_subtitle_translate_failed', 'jianying', '语音识别已完成，但字幕翻译失败，请重试翻译。'],
    ['ai_subtitle_output_empty', 'jianying', '当前片段没有识别到可显示的对白。'],
    ['ai_subtitle_output_invalid', 'jianying', '识别服务未返回有效字幕，请重试或切换识别方式。'],
    ['ai_subtitle_output_missing', 'jianying', '识别服务未返回有效字幕，请重试或切换识别方式。'],
    ['ai_subtitle_cache_failed', 'jianying', 'AI 字幕无法保存，请检查磁盘空间后重试。'],
    ['ai_subtitle_llm_not_configured', 'jianying', 'LLM 翻译尚未配置，请改用免费翻译或完成配置。'],
    ['boom', 'jianying', 'AI 字幕生成失败，请重试；如仍失败可展开诊断信息。'],
  ])('%s (%s)', (message, engine, text) => expect(aiErrorText(message, engine)).toBe(text));
});
