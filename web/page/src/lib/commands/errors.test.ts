import { describe, expect, it } from 'vitest';
import { commandErrorText, localMediaErrorText, OUTSIDE_APP_TEXT } from './errors';

describe('commandErrorText shows the rejection message, else the call site fallback', () => {
  it.each([
    ['a CommandError', { code: 'cloud_network_error', message: '网络连接失败', retryable: true }, '网络连接失败'],
    ['an Error object', new Error('出错了'), '出错了'],
    ['a plain text from the framework', 'command not allowed', '115 云端目录读取失败'],
    ['a message that is not text', { message: 42 }, '115 云端目录读取失败'],
    ['null', null, '115 云端目录读取失败'],
    ['undefined', undefined, '115 云端目录读取失败'],
    ['an empty message is still the message', { message: '' }, ''],
  ])('%s', (_name, error, expected) => {
    expect(commandErrorText(error, '115 云端目录读取失败')).toBe(expected);
  });
});

describe('localMediaErrorText names the program when invoke is missing', () => {
  it.each([
    [new Error('invoke is unavailable outside the program'), OUTSIDE_APP_TEXT],
    [new TypeError("Cannot read properties of undefined (reading 'INVOKE')"), OUTSIDE_APP_TEXT],
    [{ code: 'local_source_missing', message: '找不到要扫描的本地目录' }, '找不到要扫描的本地目录'],
    ['plain text', '本地媒体读取失败'],
  ])('%s', (error, expected) => {
    expect(localMediaErrorText(error, '本地媒体读取失败')).toBe(expected);
  });

  it('reads the program name as Ovidra', () => {
    expect(OUTSIDE_APP_TEXT).toBe('本地媒体索引需要在 Ovidra客户端中打开');
  });
});
