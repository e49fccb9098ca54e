// Judges first_seconds_program_check.sh's run: the screen capture (raw RGB frames of WxH, "-" for
// standard input; their wall-clock stamps one a line) against what the player window's clock read
// (the program's log). The clip draws its frame number in 12 Gray-code columns (white is 1) between
// two red ones; a captured frame is read along the row at 30 % of the red columns' height.
// For each open, from when the picture first moves until 5 s later, the clock must read the
// picture's whole second (what a user compares with the time burnt into the picture): it may not
// read a second (or more) behind the picture, or ahead of it (and of the core's time), in more than
// one sample in twenty
// (the polls every 500 ms left it a second behind for as long as the last poll was old, up to half
// of every second). A resumed open's first picture is at its position, and the picture may not
// jump ahead of the wall clock by more than 1 s between two captures, ahead of the clock, once it
// moves. Prints a line per open and "FAIL: …" for each fault; exits 1 on any.
//   node first_seconds_judge.mjs <frames.rgb or -> <stamps> <W> <H> <program log> <fps of the clip>
import { createReadStream, readFileSync } from 'node:fs';

const [framesFile, stampsFile, w, h, logFile, fpsText] = process.argv.slice(2);
const W = Number(w);
const H = Number(h);
const FPS = Number(fpsText);
const SIZE = W * H * 3;
const WINDOW_S = 5;
const BEHIND_S = 1.07; // a whole second behind, beyond the capture's frame
const AHEAD_S = -0.3;
const JUMP_S = 1;

const stamps = readFileSync(stampsFile, 'utf8')
  .split('\n')
  .filter((line) => line.trim())
  .map((line) => Number(line.split(',')[0]));

// The player's picture is the widest pair of red columns as wide as a fourteenth of their span
// (a card's poster of the clip in the main window is smaller).
const MIN_SPAN = 100;
function pictureInRow(frame, y) {
  const runs = [];
  for (let x = 0; x < W; x++) {
    const i = (y * W + x) * 3;
    if (!(frame[i] > 150 && frame[i + 1] < 90 && frame[i + 2] < 90)) continue;
    if (runs.length && runs.at(-1).end === x - 1) runs.at(-1).end = x;
    else runs.push({ start: x, end: x });
  }
  let best = null;
  for (const a of runs)
    for (const b of runs) {
      const span = b.end - a.start + 1;
      if (b.start <= a.end || span < MIN_SPAN || (best && span <= best.right - best.left + 1)) continue;
      const fits = (run) => Math.abs(run.end - run.start + 1 - span / 14) <= Math.max(2, span / 14 / 3);
      if (fits(a) && fits(b)) best = { left: a.start, right: b.end };
    }
  return best;
}

function decode(frame) {
  let top = -1;
  let bottom = -1;
  let left = -1;
  let right = -1;
  for (let y = 0; y < H; y++) {
    const found = pictureInRow(frame, y);
    if (!found) continue;
    if (top >= 0 && (Math.abs(found.left - left) > 1 || Math.abs(found.right - right) > 1)) continue;
    if (top < 0) [top, left, right] = [y, found.left, found.right];
    bottom = y;
  }
  if (top < 0 || bottom - top < 8) return null;
  const y = top + Math.floor((bottom - top) * 0.3);
  const column = (right - left + 1) / 14;
  let gray = 0;
  for (let k = 0; k < 12; k++) {
    const x = Math.floor(left + column * (k + 1.5));
    const i = (y * W + x) * 3;
    gray = gray * 2 + (frame[i] + frame[i + 1] + frame[i + 2] > 3 * 128 ? 1 : 0);
  }
  let n = 0;
  let bit = 0;
  for (let k = 11; k >= 0; k--) {
    bit ^= (gray >> k) & 1;
    n = n * 2 + bit;
  }
  return n;
}

const pictures = [];
let index = 0;
let pending = Buffer.alloc(0);
for await (const chunk of framesFile === '-' ? process.stdin : createReadStream(framesFile)) {
  pending = Buffer.concat([pending, chunk]);
  while (pending.length >= SIZE && index < stamps.length) {
    const n = decode(pending.subarray(0, SIZE));
    if (n !== null) pictures.push({ at: stamps[index], time: n / FPS });
    pending = pending.subarray(SIZE);
    index++;
  }
}

const opens = [];
for (const line of readFileSync(logFile, 'utf8').split('\n')) {
  let match = line.match(/\[check\] open (\d+) (\S+)/);
  if (match) opens.push({ at: Number(match[1]) / 1000, position: Number(match[2]), clock: [] });
  match = line.match(/\[check\] clock (\d+) (\S+) (\S+) (\d+):(\d+)\//);
  if (match && opens.length)
    opens.at(-1).clock.push({
      at: Number(match[1]) / 1000,
      state: match[2],
      core: Number(match[3]),
      shown: Number(match[4]) * 60 + Number(match[5]),
    });
}

const faults = [];
if (opens.length !== 2) faults.push(`expected two opens, the log has ${opens.length}`);
opens.forEach((open, k) => {
  const end = opens[k + 1]?.at ?? Infinity;
  const seen = pictures.filter((picture) => picture.at >= open.at && picture.at < end);
  const name = `open ${k + 1} (at ${open.position.toFixed(1)} s)`;
  if (seen.length < 20) return faults.push(`${name}: the picture was seen in only ${seen.length} captured frames`);
  const moved = seen.find((picture) => picture.time !== seen[0].time) ?? null;
  if (!moved) return faults.push(`${name}: the picture never moved`);
  const pictureAt = (at) => {
    let shown = null;
    for (const picture of seen) {
      if (picture.at > at) break;
      shown = picture;
    }
    return shown;
  };
  const samples = open.clock.filter(
    (sample) => sample.state === 'playing' && sample.at >= moved.at && sample.at < moved.at + WINDOW_S,
  );
  let behind = 0;
  let ahead = 0;
  let worst = 0;
  for (const sample of samples) {
    const picture = pictureAt(sample.at);
    if (!picture) continue;
    const lag = picture.time - sample.shown;
    if (lag >= BEHIND_S) behind++;
    // Ahead of the picture and of the core's own time: a picture that stood under load lags both.
    if (lag < AHEAD_S && sample.core - sample.shown < AHEAD_S) ahead++;
    if (Math.abs(lag) > Math.abs(worst)) worst = lag;
  }
  // A jump ahead of the wall clock that leaves the picture ahead of what the clock reads (a picture
  // that stood still under load and catches up lands on the clock).
  const readAt = (at) => open.clock.filter((sample) => sample.at <= at).at(-1) ?? null;
  let jump = null;
  for (let i = seen.indexOf(moved); i > 0 && i < seen.length; i++) {
    const [a, b] = [seen[i - 1], seen[i]];
    const gained = b.time - a.time - (b.at - a.at);
    const read = readAt(b.at);
    if (gained > JUMP_S && read && b.time - read.shown > 1.5 && (!jump || gained > jump.gained))
      jump = { a, b, gained };
  }
  console.log(
    `${name}: first picture ${((seen[0].at - open.at) * 1000).toFixed(0)} ms after the player page's open, ` +
      `moving at ${((moved.at - open.at) * 1000).toFixed(0)} ms; ${samples.length} clock samples in its first ` +
      `${WINDOW_S} s: ${behind} a second or more behind the picture, ${ahead} ahead, the worst ${worst.toFixed(2)} s`,
  );
  if (open.position > 0.25 && Math.abs(seen[0].time - open.position) > 1)
    faults.push(`${name}: its first picture was at ${seen[0].time.toFixed(2)} s, not at the position it resumed`);
  if (samples.length < 10) faults.push(`${name}: only ${samples.length} clock samples while it played`);
  if (behind > Math.max(1, samples.length / 20))
    faults.push(
      `${name}: the clock read a second or more behind the picture in ${behind} of ${samples.length} samples`,
    );
  if (ahead > Math.max(1, samples.length / 20))
    faults.push(`${name}: the clock read ahead of the picture in ${ahead} of ${samples.length} samples`);
  if (jump)
    faults.push(
      `${name}: the picture jumped from ${jump.a.time.toFixed(2)} s to ${jump.b.time.toFixed(2)} s in ` +
        `${(jump.b.at - jump.a.at).toFixed(2)} s, ${(jump.b.at - open.at).toFixed(2)} s after the open`,
    );
});
for (const fault of faults) console.log(`FAIL: ${fault}`);
process.exit(faults.length ? 1 : 0);
