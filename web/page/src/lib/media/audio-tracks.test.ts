import { describe, expect, it, vi } from 'vitest';
import { AudioTrackChoice, selectedAudioLabel } from './audio-tracks';
import type { AudioTrack } from './sound-labels';

const tracks: AudioTrack[] = [
  { trackIndex: 1, language: 'zho', codecName: 'aac', channels: 2 },
  { trackIndex: 2, title: '导演评论', codecName: 'ac3', channels: 6 },
  { trackIndex: 3, language: 'eng', channels: 8 },
];
const [first, second, third] = ['1. zho · aac · 2.0', '2. 导演评论 · ac3 · 5.1', '3. eng · 音频 · 7.1'];

describe('the audio track shown selected', () => {
  it.each<[string, AudioTrack[], unknown, string]>([
    ['the track marked selected', tracks.map((track) => ({ ...track, selected: track.trackIndex === 3 })), 1, third],
    ['else the one at audioSelectedIndex', tracks, 1, second],
    ['else the first (an index outside the list)', tracks, 7, first],
    ['else the first (no index)', tracks, undefined, first],
    ['nothing without tracks', [], 0, ''],
  ])('%s', (_, list, index, label) => expect(selectedAudioLabel(list, index)).toBe(label));
});

function setup(playable = true) {
  let finish: (() => void) | null = null;
  let fail: ((error: unknown) => void) | null = null;
  const steps = {
    playable: () => playable,
    select: vi.fn<(trackIndex: number) => Promise<void>>(
      () =>
        new Promise<void>((resolve, reject) => {
          finish = resolve;
          fail = reject;
        }),
    ),
    setErrorLine: vi.fn(),
  };
  const choice = new AudioTrackChoice(steps, () => {});
  choice.take({ audioTracks: tracks, audioSelectedIndex: 0 });
  return { choice, steps, finish: () => finish?.(), fail: (error: unknown) => fail?.(error) };
}

describe('switching the audio track', () => {
  it('switches by the track index and shows the label once the core switched, ignoring choices meanwhile', async () => {
    const { choice, steps, finish } = setup();
    const switched = choice.choose(third);
    expect(choice.state).toMatchObject({ switching: true, selected: first });
    await choice.choose(second);
    finish();
    await switched;
    expect(steps.select.mock.calls).toEqual([[3]]);
    expect(choice.state).toMatchObject({ switching: false, selected: third });
  });

  it('ignores a label not in the list', async () => {
    const { choice, steps } = setup();
    await choice.choose('4. 未知语言 · 音频 · 声道未知');
    expect(steps.select).not.toHaveBeenCalled();
    expect(choice.state.selected).toBe(first);
  });

  it('without a playable source only the label changes', async () => {
    const { choice, steps } = setup(false);
    await choice.choose(second);
    expect(steps.select).not.toHaveBeenCalled();
    expect(choice.state.selected).toBe(second);
  });

  it('shows a failed switch and keeps the label of the track in use', async () => {
    const { choice, steps, fail } = setup();
    const switched = choice.choose(second);
    fail('超时');
    await switched;
    expect(steps.setErrorLine).toHaveBeenCalledWith('切换音轨失败');
    expect(choice.state).toMatchObject({ switching: false, selected: first });
  });
});
