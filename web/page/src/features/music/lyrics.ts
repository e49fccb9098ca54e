// Synchronised lyrics: the LRC reader, the line that is active at a time, and the test that tells a
// real lyric from a credits-only or "no lyric" placeholder text that services answer.
export interface TimedLine {
  timeMs: number;
  text: string;
}

const OFFSET_LINE = /^\[offset:\s*([+-]?\d+)\s*\]/i;
const TIME_TAG = /\[(\d+):(\d{1,2})(?:\.(\d{1,3}))?\]/g;

export function parseLrc(text: string): TimedLine[] {
  let offset = 0;
  const lines: TimedLine[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const offsetTag = OFFSET_LINE.exec(raw);
    if (offsetTag) {
      offset = Number(offsetTag[1]);
      continue;
    }
    const times = Array.from(raw.matchAll(TIME_TAG), ([, minutes, seconds, fraction]) => {
      const fractionMs = fraction ? Number(fraction) * 10 ** (3 - fraction.length) : 0;
      return Number(minutes) * 60_000 + Number(seconds) * 1000 + fractionMs;
    });
    if (times.length === 0) continue;
    const body = raw.replace(TIME_TAG, '').trim();
    if (!body) continue;
    for (const time of times) lines.push({ timeMs: Math.max(0, Math.round(time) - offset), text: body });
  }
  lines.sort((a, b) => a.timeMs - b.timeMs);
  const merged: { timeMs: number; texts: string[] }[] = [];
  for (const line of lines) {
    const last = merged[merged.length - 1];
    if (!last || last.timeMs !== line.timeMs) merged.push({ timeMs: line.timeMs, texts: [line.text] });
    else if (!last.texts.includes(line.text)) last.texts.push(line.text);
  }
  return merged.map(({ timeMs, texts }) => ({ timeMs, text: texts.join(' / ') }));
}

export function activeLyricIndex(lines: TimedLine[], timeMs: number): number {
  let found = -1;
  for (let index = 0; index < lines.length && lines[index].timeMs <= timeMs; index++) found = index;
  return found;
}

const TAG_LINE = /^\[[A-Za-z]+:.*\]$/;

// The lines of a lyric without time tags, for lyrics that carry none.
export function plainLyricLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line && !TAG_LINE.test(line));
}

const normalise = (text: string) => text.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
const INSTRUMENTAL = ['纯音乐', '伴奏', 'instrumental', 'karaoke'];
const CREDITS = ['作词', '作曲', '编曲', '混音', '制作人', '词曲', 'lyricist', 'composer', 'arranger', 'producer'];
const PLACEHOLDERS = [
  '纯音乐请欣赏',
  '此歌曲为没有填词的纯音乐请您欣赏',
  '暂无歌词',
  '没有歌词',
  '歌词暂不可用',
  'instrumental',
];
const LEADING_TAGS = /^(?:\s*\[[^\]]*\])+\s*/;

export function isUsableLyric(lyric: string | null | undefined, title: string): boolean {
  if (!lyric || !lyric.trim()) return false;
  const normalTitle = normalise(title);
  const instrumental = INSTRUMENTAL.some((word) => normalTitle.includes(word));
  return lyric
    .split(/\r?\n/)
    .map((line) => line.replace(LEADING_TAGS, '').trim())
    .filter((line) => line)
    .map(normalise)
    .some(
      (line) =>
        !CREDITS.some((credit) => line.startsWith(credit)) &&
        (instrumental || !PLACEHOLDERS.some((phrase) => line.includes(phrase))),
    );
}
