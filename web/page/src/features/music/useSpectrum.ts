// The host's spectrum while music plays: once at start and every 200 ms, never two requests at a
// time, not while the page is hidden; failures leave the last value.
import { useEffect, useRef } from 'react';
import { getPlaybackCoreAudioSpectrum } from '../../lib/commands/playback';
import { readSpectrum, type Spectrum } from './visual-rules';

export function useSpectrum(active: boolean, onSpectrum: (spectrum: Spectrum, now: number) => void) {
  const handler = useRef(onSpectrum);
  useEffect(() => {
    handler.current = onSpectrum;
  });
  useEffect(() => {
    if (!active) return;
    let live = true;
    let outstanding = false;
    const poll = () => {
      if (outstanding || document.hidden) return;
      outstanding = true;
      getPlaybackCoreAudioSpectrum()
        .then((reply) => live && handler.current(readSpectrum(reply), performance.now()))
        .catch(() => {})
        .finally(() => {
          outstanding = false;
        });
    };
    poll();
    const timer = setInterval(poll, 200);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [active]);
}

export const prefersReducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
