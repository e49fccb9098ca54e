// The player's clock: the position and the duration in whole seconds beside the seek bar. While
// playing it moves on at each second of the position from the last poll, within a lead
// (timeline-pace.ts), setting its text directly, once a second, without re-rendering the window.
import { useLayoutEffect, useRef } from 'react';
import { formatDuration } from '../../lib/media/format';
import { CLOCK_LEAD_S, nextSecondDelay, secondAfterArrival } from './timeline-pace';

interface Props {
  position: number;
  duration: number;
  playing: boolean;
  rate: number;
}

export function PlayerClock({ position, duration, playing, rate }: Props) {
  const element = useRef<HTMLSpanElement>(null);
  const shown = useRef(-1);
  useLayoutEffect(() => {
    const show = (second: number) => {
      shown.current = second;
      const at = duration > 0 ? Math.min(second, duration) : second;
      if (element.current) element.current.textContent = `${formatDuration(at)} / ${formatDuration(duration)}`;
    };
    show(secondAfterArrival(shown.current, position, playing));
    if (!playing) return;
    const arrived = performance.now();
    let pending: ReturnType<typeof setTimeout> | undefined;
    const step = (from: number) => {
      const delay = nextSecondDelay(from, position, duration, rate);
      if (delay === null) return;
      pending = setTimeout(() => {
        const now = position + Math.min((performance.now() - arrived) / 1000, CLOCK_LEAD_S) * rate;
        show(Math.max(shown.current, Math.floor(now)));
        step(now);
      }, delay);
    };
    step(position);
    return () => clearTimeout(pending);
  }, [position, duration, playing, rate]);
  return <span className="player-time" ref={element} />;
}
