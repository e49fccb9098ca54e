// Classifies the core's failure texts: network trouble at open, a broken stream worth a reconnect,
// and a seek that did not land (worth one more try).
import { commandErrorText, errorCode } from '../../lib/commands/errors';

const NETWORK = [
  /401/,
  /403/,
  /expired/i,
  /timeout/i,
  /timed out/i,
  /network/i,
  /\bIO\b/i,
  /EOF/i,
  /错误\s*-[78]/,
  /Seek failed/i,
  /超时/,
  /网络/,
  /断开/,
];
const INTERRUPTION = [
  /401/,
  /403/,
  /expired/i,
  /timeout/i,
  /timed out/i,
  /Premature EOF/i,
  /Too many IO errors/i,
  /media tail/i,
  /reopen required/i,
  /地址.{0,8}过期/,
  /(网络|连接).{0,8}(中断|断开|失败)/,
  /请求超时/,
];
const SEEK_LANDING = [/(seek|定位).*(未落地|失败|failed|超时|timeout|终态)/i, /等待终态超时/];

const matches = (patterns: RegExp[]) => (text: string) => patterns.some((pattern) => pattern.test(text));

export const isNetworkErrorText = matches(NETWORK);
export const isStreamInterruptionText = matches(INTERRUPTION);
export const isSeekLandingFailureText = matches(SEEK_LANDING);

/** A seek replaced by a newer request or cancelled: nothing to report. */
export const isSupersededText = (text: string) => /superseded|cancelled|取消|新播放请求/i.test(text);

/** A seek the core replaced by a newer one, or cancelled: its target no longer stands. */
export const isSupersededSeek = (error: unknown) =>
  ['playback_seek_superseded', 'playback_seek_cancelled'].includes(errorCode(error) ?? '') ||
  isSupersededText(commandErrorText(error, ''));
