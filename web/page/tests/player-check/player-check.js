// Drives the real page inside the program for the player check (tests/player_program_check.sh).
// The main window opens the launch argument by itself; this script then acts in "player-1" only
// through the page's own controls and keys, reads the player's state through the bridge, and
// writes each step to the console ("[check] ..."), where the script reads them and takes
// screenshots. The main window reports when the closed window's session is gone.
const internals = window.__OVIDRA_INTERNALS__;
const pause = (ms) => new Promise((resume) => setTimeout(resume, ms));
const frame = () => new Promise((resume) => requestAnimationFrame(() => resume()));
// Each step is also left in the shared local storage, where the main window sees the player progress.
const STEP_KEY = 'ovidra-player-check.step';
// Each line carries the seconds since the window's page started loading, to see where time goes.
const say = (text) => {
  console.log(`[check] ${text} (${(performance.now() / 1000).toFixed(1)} s)`);
  localStorage.setItem(STEP_KEY, text);
};
// The last status read, for the failure lines; each read also leaves a beat in the shared local
// storage, where the main window sees that the player still works.
const BEAT_KEY = 'ovidra-player-check.beat';
let lastStatus = null;
const status = async () => {
  lastStatus = await internals.invoke('get_playback_core_status');
  localStorage.setItem(BEAT_KEY, String(Date.now()));
  return lastStatus;
};
const lastSeen = () => {
  const s = lastStatus;
  if (!s) return 'no status read';
  return `state=${s.state} at=${s.currentTime?.toFixed(2)} duration=${s.duration} frame=${!!s.nativeVideoFrame} pending=${!!s.projection?.diagnostics?.seekRequestPending} last seek to picture=${s.projection?.diagnostics?.lastSeekLatencyMs ?? 'none'} ms error=${errorLine() || 'none'}`;
};

// Waits for `predicate` while the player makes progress: it gives up when the player's state (or,
// with `progress`, that value) has not changed for `stallMs`, so a loaded machine makes a step
// slower, not failed; 120 s is the most any step may take.
const playerProgress = async () => {
  const s = await status();
  return `${s.state} ${s.currentTime.toFixed(1)} ${s.prepareProgress ?? ''} ${s.bufferingPercent ?? ''} ${!!s.nativeVideoFrame}`;
};
async function until(predicate, stallMs = 20000, progress = playerProgress, every = 100, capMs = 120000) {
  const started = Date.now();
  let last = null;
  let since = started;
  while (Date.now() - started < capMs) {
    const value = await predicate();
    if (value) return value;
    const now = await progress();
    if (now !== last) [last, since] = [now, Date.now()];
    else if (Date.now() - since > stallMs) return null;
    await pause(every);
  }
  return null;
}
// For waits on the page alone: a plain deadline.
const within = (predicate, ms, every = 100) => until(predicate, ms, async () => 'still', every);

// The native view's picture as PNG text; right after a seek or a replay the view has shown nothing
// new yet and the command says so, so it is asked again until a picture is there.
const captureFrame = () =>
  within(
    async () => {
      try {
        return await internals.invoke('capture_native_video_frame');
      } catch {
        return null;
      }
    },
    10000,
    200,
  );

const element = (selector) => document.querySelector(selector);
const button = (label) => element(`button[aria-label="${label}"]`);
const errorLine = () => element('.player-error')?.textContent ?? '';
const notBuilt = () => errorLine().includes('尚未提供');
// Watches a seek to a target while the video plays, from a read taken before the seek is asked:
// the seek has landed once the position has jumped (further than playback alone moves it between
// two reads, or backwards) and rests near the target with no seek pending. Playing on cannot pass
// for a seek.
// A read's position is taken somewhere between its asking and its answer, and on a loaded machine
// the answer can come seconds after it was taken. So between two reads playback moves the position
// by at most the time from the asking of the earlier one to the answer of the later one: the span
// both judgements allow for. (Timed from answer to answer, a read answered late after a landing
// made the position look further past the target than playing on can take it.)
// The first reads of the last watch (seconds since its start + how long the read took, position, p
// while a seek is pending), for the failure lines.
// Along with them, to tell a seek the page never asked from one the host answered without moving
// and from one undone later: the seek events the host reported (its last event, as it changes),
// the error lines and subtitle switching the page showed, and the bar right after the ask.
let watchTrail = [];
let watchEvents = [];
const seekEvent = (s) => {
  const event = s.projection?.diagnostics?.lastEvent;
  if (typeof event === 'string' && /seek/i.test(event) && watchEvents.at(-1) !== event && watchEvents.length < 12)
    watchEvents.push(event);
};
const pageSeen = [];
const notePage = (text) => {
  if (text && pageSeen.at(-1) !== text && pageSeen.length < 12) pageSeen.push(text);
};
async function seekWatch() {
  let lastAsked = Date.now();
  const startedAt = lastAsked;
  let last = await status();
  let jumped = false;
  watchTrail = [`0.0:${last.currentTime.toFixed(2)}`];
  watchEvents = [];
  pageSeen.length = 0;
  seekEvent(last);
  return (target) =>
    until(async () => {
      const asked = Date.now();
      const s = await status();
      const answered = Date.now();
      seekEvent(s);
      if (errorLine()) notePage(`error "${errorLine()}"`);
      if (element('.player-subtitle-switching')) notePage('switching subtitles');
      const span = (answered - lastAsked) / 1000;
      const moved = s.currentTime - last.currentTime;
      if (moved > span + 3 || moved < -0.5) jumped = true;
      [last, lastAsked] = [s, asked];
      const pending = s.projection?.diagnostics?.seekRequestPending;
      if (watchTrail.length < 24)
        watchTrail.push(
          `${((answered - startedAt) / 1000).toFixed(1)}+${((answered - asked) / 1000).toFixed(1)}:${s.currentTime.toFixed(2)}${pending ? 'p' : ''}`,
        );
      return jumped && !pending && s.currentTime >= target - 1 && s.currentTime <= target + 2.5 + span ? s : null;
    });
}
// A keyboard seek moves from the position the bar shows. After a landing the page may hold the bar
// at the seek's target for a while (when its first poll came too late to accept the landing), so
// the next key waits until the bar shows where the player is: a seek from a stale position could
// land where playing on gets to anyway, and no watch could tell it from playing on.
const barAgrees = (bar) =>
  until(async () => {
    const s = await status();
    return Math.abs(Number(bar.getAttribute('aria-valuenow')) - s.currentTime) < 1.5 ? s : null;
  });
function press(target, code, shiftKey = false) {
  const key = { Home: 'Home', ArrowRight: 'ArrowRight', Escape: 'Escape', KeyF: 'f' }[code] ?? code;
  target.dispatchEvent(new KeyboardEvent('keydown', { key, code, shiftKey, bubbles: true, cancelable: true }));
}
const seekFailure = (what) =>
  new Error(
    `${what} did not land; last seen ${lastSeen()}; first reads ${watchTrail.join(' ')}; host seek events ${watchEvents.join(' | ') || 'none'}; the page showed ${pageSeen.join(' | ') || 'nothing'}; notices ${noticesSeen.join(' | ') || 'none'}`,
  );

async function step(name, run) {
  say(`waiting ${name}`);
  try {
    say(`${name} ${(await run()) ?? 'ok'}`);
  } catch (error) {
    say(`${name} failed ${error instanceof Error ? error.message : JSON.stringify(error)}`);
  }
}

async function check() {
  const playing = await until(async () => {
    const s = await status();
    return (
      s.state === 'playing' &&
      s.nativeVideoFrame &&
      document.documentElement.classList.contains('native-video-active') &&
      s
    );
  }, 60000);
  // Without the class the page has taken the canvas path (the native view's set-up answered late).
  if (!playing)
    return say(
      `playing failed; last seen ${lastSeen()} native-video-active=${document.documentElement.classList.contains('native-video-active')}`,
    );
  say('playing ok');

  // The check's machine has no sound card: the player says so.
  await step('silent output notice', async () => {
    const told = await within(() => noticesSeen.find((text) => text.includes('没有可用的声音设备')), 10000);
    if (!told) throw new Error(`no notice; seen: ${noticesSeen.join(' | ') || 'none'}`);
    return `ok ${told}`;
  });

  await step('subtitle', async () => {
    const cue = await until(() => element('.player-subtitle')?.textContent?.trim());
    if (!cue) throw new Error(`no cue shown; last seen ${lastSeen()}`);
    return `ok ${cue}`;
  });
  // The script grabs the display while the video plays under the controls, once the page has
  // painted; the page holds still meanwhile.
  await frame();
  await frame();
  say('shot player-playing');
  await pause(1500);
  // The view itself holds the presented picture the page lies over.
  await step('view', async () => `ok png ${(await internals.invoke('capture_native_video_frame')).length} bytes`);

  await step('pause', async () => {
    button('暂停').click();
    if (!(await until(async () => (await status()).state === 'paused' && button('播放'))))
      throw new Error(`not paused; last seen ${lastSeen()}`);
  });
  await step('play', async () => {
    button('播放').click();
    if (!(await until(async () => (await status()).state === 'playing' && button('暂停'))))
      throw new Error(`not playing; last seen ${lastSeen()}`);
  });

  // Home, then six long steps forward from where each one landed: about a minute in.
  await step('seek', async () => {
    const bar = element('.timeline-scrubber');
    bar.focus();
    let watch = await seekWatch();
    let target = 0;
    press(bar, 'Home');
    let landed = await watch(target);
    for (let i = 0; landed && i < 6; i += 1) {
      await barAgrees(bar);
      watch = await seekWatch();
      // Read once the watch's own read is back: on a loaded machine the bar moves on meanwhile.
      target = Number(bar.getAttribute('aria-valuenow')) + 10;
      press(bar, 'ArrowRight', true);
      landed = await watch(target);
    }
    if (landed) return `ok at ${landed.currentTime.toFixed(2)}`;
    if (notBuilt()) return `skipped: ${errorLine()}`;
    throw seekFailure(`a keyboard seek to ${target.toFixed(1)}`);
  });

  await step('chapter', async () => {
    const mark = button('跳到章节 尾声');
    if (!mark) throw new Error('no chapter mark');
    const watch = await seekWatch();
    mark.click();
    const landed = await watch(90);
    if (landed) return `ok at ${landed.currentTime.toFixed(2)}`;
    if (notBuilt()) return `skipped: ${errorLine()}`;
    throw seekFailure('the chapter jump');
  });

  // A long keyboard step from just past the chapter's mark, 10 s or more into a cue (cues last 25 s
  // from every thirtieth second): that cue shows at once. (A 5 s step lands too close to where
  // playing on gets to for the watch to tell the two apart on a loaded machine.)
  await step('cue after seek', async () => {
    const bar = element('.timeline-scrubber');
    bar.focus();
    await barAgrees(bar);
    const watch = await seekWatch();
    // Read once the watch's own read is back: on a loaded machine the bar moves on meanwhile.
    const target = Number(bar.getAttribute('aria-valuenow')) + 10;
    press(bar, 'ArrowRight', true);
    const landed = await watch(target);
    if (!landed) throw seekFailure(`the seek into a cue to ${target.toFixed(1)}`);
    const at = landed.currentTime;
    if (at % 30 < 5 || at % 30 > 22) throw new Error(`the seek did not land far inside a cue: ${at.toFixed(2)}`);
    const wanted = `第 ${Math.floor(at / 30) + 1} 句字幕`;
    const since = Date.now();
    const shown = await within(() => element('.player-subtitle')?.textContent?.trim() === wanted, 5000, 50);
    if (!shown)
      throw new Error(
        `"${wanted}" not shown after the seek; shown "${element('.player-subtitle')?.textContent?.trim() ?? ''}"`,
      );
    return `ok ${wanted} ${Date.now() - since} ms after the landing`;
  });

  // An external subtitle file (the script writes one beside the video: a cue from every tenth second
  // for 9.5 s, in italics) shows its cues after seeks forward and back: its cues reach the host
  // only once, when it is loaded. The file dialog is the system's own, out of the page's reach: the
  // driver hands the file to the command the dialog's answer goes to.
  await step('external cue after seek', async () => {
    const { path } = await internals.invoke('get_playback_window_media');
    await internals.invoke('load_playback_core_external_subtitle', { path: path.replace(/\.mkv$/, '-external.ass') });
    const shown = () => element('.player-subtitle')?.textContent?.trim() ?? '';
    // The cue due at the player's clock, or null between two cues.
    const due = (at) => (at % 10 < 9.5 ? `外挂第 ${Math.floor(at / 10) + 1} 句` : null);
    const showsDue = () =>
      until(async () => {
        const want = due((await status()).currentTime);
        return want !== null && shown() === want ? want : null;
      });
    const first = await showsDue();
    if (!first) throw new Error(`the loaded file shows no cue; shown "${shown()}", last seen ${lastSeen()}`);
    const bar = element('.timeline-scrubber');
    bar.focus();
    await barAgrees(bar);
    let watch = await seekWatch();
    const target = Number(bar.getAttribute('aria-valuenow')) + 10;
    press(bar, 'ArrowRight', true);
    if (!(await watch(target))) throw seekFailure(`the seek forward to ${target.toFixed(1)}`);
    const forward = await showsDue();
    if (!forward) throw new Error(`no cue after the seek forward; shown "${shown()}", last seen ${lastSeen()}`);
    await barAgrees(bar);
    watch = await seekWatch();
    press(bar, 'Home');
    if (!(await watch(0))) throw seekFailure('the seek back to the start');
    const back = await showsDue();
    if (!back) throw new Error(`no cue after the seek back; shown "${shown()}", last seen ${lastSeen()}`);
    return `ok ${first}, then ${forward}, then ${back}`;
  });

  // A subtitle file in no encoding that can be read is refused with its reason, and the loaded
  // file's cues go on showing.
  await step('undecodable subtitle refused', async () => {
    const { path } = await internals.invoke('get_playback_window_media');
    let message = null;
    try {
      await internals.invoke('load_playback_core_external_subtitle', { path: path.replace(/\.mkv$/, '-noise.srt') });
    } catch (error) {
      message = error?.message ?? String(error);
    }
    if (!message?.includes('文字编码')) throw new Error(`not refused with its reason: ${message}`);
    const shown = await until(() => element('.player-subtitle')?.textContent?.trim()?.startsWith('外挂第'));
    if (!shown) throw new Error(`the loaded file's cues stopped; shown "${element('.player-subtitle')?.textContent}"`);
    return `ok "${message}"`;
  });

  // A seek while paused shows the picture of its target and stays paused.
  await step('paused seek', async () => {
    button('暂停').click();
    if (!(await until(async () => (await status()).state === 'paused' && button('播放'))))
      throw new Error(`not paused; last seen ${lastSeen()}`);
    await pause(500);
    const before = await captureFrame();
    const bar = element('.timeline-scrubber');
    bar.focus();
    await barAgrees(bar);
    const target = Number(bar.getAttribute('aria-valuenow')) + 10;
    press(bar, 'ArrowRight', true);
    const landed = await until(async () => {
      const s = await status();
      return !s.projection?.diagnostics?.seekRequestPending &&
        s.state === 'paused' &&
        Math.abs(s.currentTime - target) < 2.5
        ? s
        : null;
    });
    if (!landed) throw new Error(`did not land paused near ${target}; last seen ${lastSeen()}`);
    await pause(1500);
    const after = await captureFrame();
    if ((await status()).state !== 'paused' || !button('播放'))
      throw new Error(`no longer paused; last seen ${lastSeen()}`);
    if (!after || after === before)
      throw new Error(`the picture did not change (landed at ${landed.currentTime.toFixed(2)})`);
    return `ok at ${landed.currentTime.toFixed(2)}`;
  });

  // Play after the end starts the file again: the clock and the picture move from the start,
  // and the position kept for the recent list stays inside the file.
  await step('replay', async () => {
    button('播放').click();
    // A key acts on what the page shows: a seek sent while the page still shows paused is a paused seek.
    if (!(await until(async () => (await status()).state === 'playing' && button('暂停'))))
      throw new Error(`not playing; last seen ${lastSeen()}`);
    const bar = element('.timeline-scrubber');
    bar.focus();
    press(bar, 'End');
    const ended = await until(async () =>
      (await status()).state === 'completed' && button('播放') ? lastStatus : null,
    );
    if (!ended) throw new Error(`not finished; last seen ${lastSeen()}`);
    button('播放').click();
    const again = await until(async () => {
      const s = await status();
      return s.state === 'playing' && s.currentTime < 10 ? s : null;
    });
    if (!again) throw new Error(`not playing from the start; last seen ${lastSeen()}`);
    const first = await captureFrame();
    await pause(6000);
    const later = await status();
    const second = await captureFrame();
    if (
      later.state !== 'playing' ||
      later.currentTime < again.currentTime + 3 ||
      later.currentTime > again.currentTime + 30
    )
      throw new Error(`the clock does not run from the start: ${again.currentTime.toFixed(2)} then ${lastSeen()}`);
    if (!second || second === first) throw new Error('the picture does not move');
    const shownTime = element('.player-time')?.textContent ?? '';
    const path = (await internals.invoke('get_playback_window_media')).path;
    const recent = await internals.invoke('read_client_state', { name: 'recent-history.json' });
    const entry = (Array.isArray(recent) ? recent : []).find((candidate) => candidate.path === path);
    if (!entry) throw new Error('no recent entry for the file');
    if (!(entry.position <= entry.duration && entry.duration <= ended.duration + 1))
      throw new Error(`recent entry at ${entry.position} of ${entry.duration}`);
    return `ok ended at ${ended.currentTime.toFixed(2)}, from ${again.currentTime.toFixed(2)} to ${later.currentTime.toFixed(2)}, shown ${shownTime}, kept ${entry.position.toFixed(1)} of ${entry.duration.toFixed(1)}`;
  });

  await step('fullscreen', async () => {
    document.body.focus();
    press(document.body, 'KeyF');
    if (!(await within(() => element('.player-shell.is-fullscreen'), 20000)))
      throw new Error(`not entered: ${errorLine()}`);
    const entered = await internals.invoke('window:is_fullscreen');
    press(document.body, 'Escape');
    if (!(await within(() => element('.player-shell:not(.is-fullscreen)'), 20000)))
      throw new Error(`not left: ${errorLine()}`);
    const left = await within(async () => (await internals.invoke('window:is_fullscreen')) === false, 10000);
    return `ok window entered=${entered} left=${!!left}`;
  });

  // A key's speed and the wheel's volume are shown as notices and reach the core; this machine has
  // no hardware decoder, which the picture view says; the SDR test picture is not named HDR.
  await step('speed volume decoding', async () => {
    const noticed = (text) => within(() => noticesSeen.some((seen) => seen.startsWith(text)), 10000);
    document.body.focus();
    press(document.body, 'Minus');
    if (!(await noticed('播放速度0.75x'))) throw new Error(`no speed notice; seen ${noticesSeen.join(' | ')}`);
    if (!(await until(async () => Math.abs((await status()).rate - 0.75) < 0.01)))
      throw new Error(`the core plays at ${lastStatus?.rate}`);
    press(document.body, 'Equal');
    const artwork = element('.player-video-artwork');
    artwork.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true }));
    if (!(await noticed('音量95%'))) throw new Error(`no volume notice; seen ${noticesSeen.join(' | ')}`);
    artwork.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true }));
    if (!(await noticed('音量100%'))) throw new Error(`the volume did not come back; seen ${noticesSeen.join(' | ')}`);
    press(document.body, 'KeyH');
    const hardware = await within(() => button('硬件加速'), 10000);
    if (!hardware) throw new Error('no picture view');
    const note = element('.player-adjust-note')?.textContent ?? '';
    if (hardware.textContent !== '关' || !hardware.disabled || !note.includes('软件解码'))
      throw new Error(`hardware decoding shows "${hardware.textContent}" disabled=${hardware.disabled} note "${note}"`);
    press(document.body, 'KeyH');
    if (element('.player-dynamic-range'))
      throw new Error(`an SDR picture is named ${element('.player-dynamic-range').textContent}`);
    return `ok rate 0.75, volume 95 % and back, decoding: ${note}`;
  });

  // The file is left finished: the next run opens it again (reopenCheck).
  await step('finish', async () => {
    const bar = element('.timeline-scrubber');
    bar.focus();
    press(bar, 'End');
    const ended = await until(async () => ((await status()).state === 'completed' ? lastStatus : null));
    if (!ended) throw new Error(`not finished; last seen ${lastSeen()}`);
    const path = (await internals.invoke('get_playback_window_media')).path;
    let seen = null;
    const recorded = await within(async () => {
      const recent = await internals.invoke('read_client_state', { name: 'recent-history.json' });
      const entry = (Array.isArray(recent) ? recent : []).find((candidate) => candidate.path === path);
      seen = entry;
      return entry && entry.duration > 0 && entry.position >= entry.duration - 1 ? entry : null;
    }, 10000);
    if (!recorded)
      throw new Error(
        `the recent entry is not at the end: ${JSON.stringify(seen)}; ended ${JSON.stringify(ended)}; last seen ${lastSeen()}; now ${Date.now()}`,
      );
    return `ok recorded at ${recorded.position.toFixed(2)} of ${recorded.duration.toFixed(2)}`;
  });
}

// The second run of the player check: the file the first run left finished opens again from the
// main window's recent list and plays from its start.
async function reopenCheck() {
  await step('reopen finished', async () => {
    const media = await internals.invoke('get_playback_window_media');
    // The first run left it at its end, 295 s.
    if (!(media.position > 290)) throw new Error(`the file comes without its finished position: ${media.position}`);
    const from = await until(async () => {
      const s = await status();
      return s.state === 'playing' && s.currentTime < 10 ? s : null;
    });
    if (!from) throw new Error(`not playing from the start; last seen ${lastSeen()}`);
    const later = await until(async () => {
      const s = await status();
      return s.currentTime > from.currentTime + 2 ? s : null;
    });
    if (!later || later.state !== 'playing' || later.currentTime > 30)
      throw new Error(`does not play on from the start; last seen ${lastSeen()}`);
    return `ok recorded at ${media.position.toFixed(2)}, played from ${from.currentTime.toFixed(2)} to ${later.currentTime.toFixed(2)}`;
  });
}

// The Dolby Vision profile 5 check (a "dovi-" file): the core hands the access units to the
// window's native view, which decodes and shows them; a seek to 1 s lands and playback goes on.
const accepted = (s) => s.projection?.diagnostics?.nativeVideoAcceptedFrames ?? 0;
// The distinct colours of a PNG data URL (the test pattern has many, a black picture one).
async function colours(url) {
  const image = new Image();
  image.src = url;
  await image.decode();
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = [image.width, image.height];
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, image.width, image.height).data;
  const seen = new Set();
  for (let i = 0; i < pixels.length; i += 4) seen.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
  return seen.size;
}
// The picture check (a "picture-" file, a still of flat colour patches): once the still is on the
// view (playing, or ended with its last picture shown), the script takes a screenshot and the
// view's own picture is written out for it to judge.
async function pictureCheck(name) {
  const playing = await until(async () => {
    const s = await status();
    return (s.state === 'playing' || s.state === 'completed') && s.nativeVideoFrame && s;
  }, 60000);
  if (!playing) return say(`picture playing failed; last seen ${lastSeen()}`);
  say('picture playing ok');
  // The page's waiting notice gone and the window sized to the video, the controls faded.
  await within(async () => !document.body.innerText.includes('正在等待视频画面'), 10000);
  await pause(3000);
  await frame();
  await frame();
  // One screenshot per still ("picture-hdr10" for picture-hdr10.mkv).
  say(`shot ${name.replace(/^.*\//, '').replace(/\.[^.]*$/, '')}`);
  await pause(1000);
  const url = await captureFrame();
  say(url ? `picture capture ${url}` : 'picture capture failed');
  // The file's poster (the picture 最近播放 shows of it), for the script to judge the same way.
  const { path } = await internals.invoke('get_playback_window_media');
  const poster = await internals.invoke('get_local_media_poster', { path }).catch(() => null);
  say(`picture poster ${poster ?? 'none'}`);
}

async function doviCheck() {
  const playing = await until(async () => {
    const s = await status();
    return s.state === 'playing' && s.nativeVideoFrame && accepted(s) > 0 && s;
  }, 60000);
  if (!playing) return say(`dovi playing failed; last seen ${lastSeen()} accepted=${accepted(lastStatus ?? {})}`);
  say(`dovi playing ok accepted=${accepted(playing)}`);
  await frame();
  await frame();
  say('shot dovi-playing');
  await pause(1500);
  await step('dovi view', async () => {
    const url = await internals.invoke('capture_native_video_frame');
    if (!url) throw new Error('no picture on the view');
    const count = await colours(url);
    if (count < 50) throw new Error(`the picture has ${count} colours`);
    return `ok ${count} colours`;
  });
  await step('dovi named', async () => {
    const named = await within(() => element('.player-dynamic-range'), 10000);
    if (!named) throw new Error('the top bar does not name the dynamic range');
    if (!named.textContent.startsWith('杜比视界')) throw new Error(`named ${named.textContent}`);
    return `ok ${named.textContent}`;
  });
  await step('dovi seek', async () => {
    const before = accepted(await status());
    const watch = await seekWatch();
    await internals.invoke('seek_playback_core', { position: 1.0 });
    const landed = await watch(1.0);
    if (!landed) throw seekFailure('the seek to 1 s');
    const later = await until(async () => {
      const s = await status();
      return s.state === 'playing' && s.currentTime > landed.currentTime + 0.5 && accepted(s) > before && s;
    });
    if (!later) throw new Error(`no progress after the landing; last seen ${lastSeen()}`);
    return `ok landed ${landed.currentTime.toFixed(2)}, then ${later.currentTime.toFixed(2)}, accepted ${before} -> ${accepted(later)}`;
  });
}

// The Blu-ray check (a "bluray-" disc image): the main title plays in the window with its test
// pattern, the sound view lists the disc's audio tracks by language, and choosing the second
// track moves the tone the host hears from 440 Hz (the eng AC-3 track) to 880 Hz (the deu DTS
// track): the strongest band of the output's spectrum moves up. The same image as a cloud file
// (`remote`) only has to play with its pattern while its clock runs.
const strongestBand = async () => {
  const { bands } = await internals.invoke('get_playback_core_audio_spectrum');
  if (!Array.isArray(bands) || !bands.some((level) => level > 0)) return null;
  return bands.indexOf(Math.max(...bands));
};
// The band seen in most of a few readings while the tone holds steady.
async function steadyBand() {
  const seen = [];
  await until(
    async () => {
      const band = await strongestBand();
      if (band !== null) seen.push(band);
      return seen.length >= 5;
    },
    20000,
    playerProgress,
    100,
  );
  const counts = new Map();
  for (const band of seen) counts.set(band, (counts.get(band) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1])[0]?.[0] ?? null;
}
async function blurayCheck(remote) {
  const playing = await until(async () => {
    const s = await status();
    return s.state === 'playing' && s.nativeVideoFrame && s;
  }, 60000);
  if (!playing) return say(`bluray playing failed; last seen ${lastSeen()}`);
  say(`bluray playing ok duration=${playing.duration}`);
  await frame();
  await frame();
  say('shot bluray-playing');
  await pause(1500);
  await step('bluray view', async () => {
    const url = await captureFrame();
    if (!url) throw new Error('no picture on the view');
    const count = await colours(url);
    if (count < 50) throw new Error(`the picture has ${count} colours`);
    const later = await until(async () => {
      const s = await status();
      return s.state === 'playing' && s.currentTime > playing.currentTime + 1 && s;
    });
    if (!later) throw new Error(`the clock does not run; last seen ${lastSeen()}`);
    return `ok ${count} colours, at ${later.currentTime.toFixed(2)}`;
  });
  if (remote) return;
  let labels = [];
  await step('bluray tracks', async () => {
    button('播放设置').click();
    const entry = await within(
      () => [...document.querySelectorAll('.player-adjust-entry')].find((b) => b.textContent === '声音'),
      10000,
    );
    if (!entry) throw new Error('no sound entry in the settings');
    entry.click();
    const select = await within(() => element('select[aria-label="音轨"]'), 20000);
    if (!select) throw new Error(`no track list; the view says "${element('.music-sound-track')?.textContent ?? ''}"`);
    labels = [...select.options].map((option) => option.textContent);
    if (labels.length !== 2 || !labels[0].includes('eng') || !labels[1].includes('deu'))
      throw new Error(`tracks ${labels.join(' | ')}`);
    return `ok ${labels.join(' | ')}`;
  });
  await step('bluray tone', async () => {
    const before = await steadyBand();
    if (before === null) throw new Error('no spectrum before the switch');
    const select = element('select[aria-label="音轨"]');
    if (!select || labels.length < 2) throw new Error('no track list');
    select.value = labels[1];
    select.dispatchEvent(new Event('change', { bubbles: true }));
    const switched = await until(async () => {
      const info = await internals.invoke('get_playback_core_media_info');
      return info.audioSelectedIndex === 1 && (await status()).state === 'playing' ? info : null;
    });
    if (!switched) throw new Error(`the second track was not selected; last seen ${lastSeen()}`);
    const switchedAt = (await status()).currentTime;
    // The sound of the old track still in the output plays out first: wait for 1.5 s of media
    // after the switch (the clock follows the output), not for 1.5 s of a loaded machine's time.
    const through = await until(async () => (await status()).currentTime >= switchedAt + 1.5);
    if (!through) throw new Error(`the clock stopped after the switch; last seen ${lastSeen()}`);
    const after = await steadyBand();
    if (after === null || after <= before) throw new Error(`the strongest band went from ${before} to ${after}`);
    return `ok band ${before} -> ${after}, switched at ${switchedAt.toFixed(2)}`;
  });
  // The disc's PGS track (a box shown at 1-3 s of every 10 s), chosen in the subtitle view, is drawn
  // before and after a seek forward, in the title's second clip after a chapter jump, and after a
  // seek back. Each wait lasts while the player plays on, through at least one box.
  await step('bluray pgs after seek', async () => {
    element('.music-sound-back')?.click();
    const entry = await within(
      () => [...document.querySelectorAll('.player-adjust-entry')].find((b) => b.textContent === '字幕'),
      10000,
    );
    if (!entry) throw new Error('no subtitle entry in the settings');
    entry.click();
    const track = await within(
      () =>
        [...document.querySelectorAll('[aria-label="内嵌轨道"] button')].find((b) =>
          b.textContent.includes('图像字幕'),
        ),
      20000,
    );
    if (!track)
      throw new Error(`no bitmap track; the view says "${element('.player-subtitle-view')?.innerText ?? ''}"`);
    track.click();
    const boxShown = () => !!element('.player-bitmap-subtitle image');
    const drawn = () =>
      until(async () => {
        const s = await status();
        return boxShown() ? s.currentTime : null;
      });
    // Each seek starts while no box is drawn, so that a box drawn after it is the new position's.
    const seekWhileClear = async (what, target, seek) => {
      await until(async () => !boxShown());
      const watch = await seekWatch();
      seek();
      // The bar shows a seek the page took at once (it holds at the target until the landing).
      await frame();
      notePage(`bar at ${element('.timeline-scrubber')?.getAttribute('aria-valuenow')} after the ask`);
      if (!(await watch(target))) throw seekFailure(what);
      const at = await drawn();
      if (at === null) throw new Error(`no box after ${what}; last seen ${lastSeen()}`);
      return at;
    };
    const first = await drawn();
    if (first === null) throw new Error(`the track draws no box; last seen ${lastSeen()}`);
    button('关闭播放设置')?.click();
    const bar = element('.timeline-scrubber');
    bar.focus();
    await barAgrees(bar);
    const target = Number(bar.getAttribute('aria-valuenow')) + 10;
    const forward = await seekWhileClear(`the seek forward to ${target.toFixed(1)}`, target, () =>
      press(bar, 'ArrowRight', true),
    );
    // The chapter at 120 s (the marks are at 60, 120 and 180 s) lies in the title's second clip.
    const marks = [...document.querySelectorAll('button[aria-label^="跳到章节"]')];
    const mark = marks[marks.length - 2];
    if (!mark) throw new Error(`chapter marks: ${marks.length}`);
    const second = await seekWhileClear('the chapter jump to 120 s', 120, () => mark.click());
    await barAgrees(bar);
    const back = await seekWhileClear('the seek back to the start', 0, () => press(bar, 'Home'));
    return `ok drawn at ${first.toFixed(2)}, ${forward.toFixed(2)}, ${second.toFixed(2)} and ${back.toFixed(2)}`;
  });
}

// The CPU measure: steady playback with the page shown or hidden, between two marks.
async function measure(hidden) {
  if (!(await until(async () => (await status()).state === 'playing', 30000))) return say('measure failed not playing');
  // Hidden keeps the layout, so the native view below keeps its size and presents as before; with
  // the page removed from the layout the view shrank to nothing and the baseline drew no video.
  if (hidden) document.getElementById('root').style.visibility = 'hidden';
  await pause(3000);
  say('measure start');
  await pause(30000);
  say('measure end');
  await internals.invoke('window:close');
}

// The main window: a session appears for the player, and is gone once it closed. The player
// hands over its path through the shared local storage, and closes only once the main window has
// seen its session (or has given up), so no step hangs on how fast either window runs.
const PATH_KEY = 'ovidra-player-check.path';
const SEEN_KEY = 'ovidra-player-check.session-seen';
async function watchSession() {
  // Each wait lasts while the player works through its steps.
  const steps = async () => `${localStorage.getItem(STEP_KEY)} ${localStorage.getItem(BEAT_KEY)}`;
  const path = await until(() => localStorage.getItem(PATH_KEY), 120000, steps, 200, Infinity);
  if (!path) return say('session failed no path');
  // No frame also answers while another preview is being taken (the page's own poster of the
  // file), so the session is looked for only once the player has played or given up: its first step.
  if (!(await until(() => localStorage.getItem(STEP_KEY), 120000, steps, 200, Infinity)))
    return say('session failed no player step');
  const frame = () => internals.invoke('get_local_media_core_frame', { path });
  const active = await until(async () => (await frame()) === null, 120000, steps, 500, Infinity);
  localStorage.setItem(SEEN_KEY, active ? 'yes' : 'no');
  if (!active) return say('session failed never active');
  // Afterwards the preview comes back.
  if (!(await until(async () => (await frame()) !== null, 120000, steps, 500, Infinity)))
    return say('session failed still open');
  say('session freed');
}

// The notices the player shows, seen as they come (each goes after a few seconds).
const noticesSeen = [];
new MutationObserver(() => {
  const text = element('.player-notice')?.textContent?.trim();
  if (text && !noticesSeen.includes(text)) noticesSeen.push(text);
}).observe(document.documentElement, { childList: true, subtree: true, characterData: true });

// The cloud Blu-ray check (bluray_cloud_program_check.sh names the cloud file in
// OVIDRA_CHECK_CLOUD_DISC through a check script of its own): the main window signs in to the fake
// cloud through the page's own login (the fake confirms the QR code on its second poll) and opens
// the file from the cloud browser, as a user does. There is no local session to watch: the player
// may close once it is done.
const named = (selector, text) =>
  [...document.querySelectorAll(selector)].find((item) => item.textContent.trim() === text);
async function openCloudDisc(name) {
  const entry = await within(
    () => !element('#startup-splash') && element('.sidebar button[data-tooltip="云端"]'),
    60000,
  );
  if (!entry) return say('cloud failed no cloud entry in the sidebar');
  entry.click();
  for (const label of ['登录 115 生活', '获取授权二维码']) {
    const found = await within(() => named('button', label), 30000);
    if (!found) return say(`cloud failed no "${label}" button`);
    found.click();
  }
  if (!(await within(() => named('.account-state', '115 云端账号已连接') || element('.account-profile'), 60000))) {
    return say(
      `cloud failed not signed in; the dialog shows: ${element('.account-modal')?.innerText.replace(/\s+/g, ' ') ?? 'nothing'}`,
    );
  }
  say('cloud signed in');
  element('.account-modal .modal-close')?.click();
  const listed = () =>
    [...document.querySelectorAll('[role="listitem"]')].find(
      (item) => item.querySelector('strong')?.textContent === name,
    );
  const file = await within(listed, 30000);
  if (!file)
    return say(
      `cloud failed "${name}" is not listed; the page shows: ${document.body.innerText.replace(/\s+/g, ' ').slice(0, 300)}`,
    );
  file.click();
  say(`cloud opened ${name}`);
  localStorage.setItem(SEEN_KEY, 'yes');
}

async function mainWindow() {
  // The check script runs once the document is parsed, before its load ends.
  if (document.readyState !== 'complete')
    await new Promise((resume) => addEventListener('load', resume, { once: true }));
  const disc = globalThis.OVIDRA_CHECK_CLOUD_DISC;
  if (disc) return openCloudDisc(disc);
  if (globalThis.OVIDRA_CHECK_REOPEN) {
    // The second run: the finished file is opened again from the home page's recent list.
    const card = await within(
      () =>
        [...document.querySelectorAll('.home-recent-row [data-recent-card="true"]')].find((item) =>
          item.textContent.includes('player-check.mkv'),
        ),
      60000,
    );
    if (!card) return say('reopen failed no recent card for the file');
    card.click();
  }
  return watchSession();
}

// The check script of the second run (player_program_check.sh) marks it; it runs once the document
// is parsed.
async function reopenRun() {
  if (document.readyState !== 'complete')
    await new Promise((resume) => addEventListener('load', resume, { once: true }));
  return !!globalThis.OVIDRA_CHECK_REOPEN;
}

async function player() {
  // What an earlier run of the program left in the shared storage is not this run's progress.
  localStorage.removeItem(STEP_KEY);
  localStorage.removeItem(SEEN_KEY);
  const media = await internals.invoke('get_playback_window_media');
  const name = media.path || media.cloudFileName || '';
  if (media.path) localStorage.setItem(PATH_KEY, media.path);
  if (name.includes('measure-')) return measure(name.includes('measure-hidden'));
  try {
    if (name.includes('picture-')) await pictureCheck(name);
    else if (name.includes('dovi-')) await doviCheck();
    else if (name.includes('bluray-')) await blurayCheck(!media.path);
    else if (await reopenRun()) await reopenCheck();
    else await check();
  } finally {
    say('waiting session seen');
    await within(() => localStorage.getItem(SEEN_KEY), 120000);
    say('closing');
    await internals.invoke('window:close');
  }
}

if (internals.label === 'player-1') void player();
if (internals.label === 'main') void mainWindow();
