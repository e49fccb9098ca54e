// The page root: renders the application root and, once its first render is on screen, marks the
// document with the client platform and lets the start-up splash go.
import { Suspense, useEffect, useLayoutEffect } from 'react';
import { pageFlags } from '../lib/platform/flags';
import { finishStartupSplash } from '../lib/platform/splash';
import { MusicArtwork, MusicItemDialog, PlayerWindow, preloadPages } from './lazy-pages';
import { MainShell } from './MainShell';
import { PlayerWindowLoading } from './PlayerWindowLoading';
import { usePlayerWindowDrops } from './usePlayerWindowDrops';
import { useRecentList } from './useRecentList';

export function PageRoot() {
  useLayoutEffect(() => {
    // The start-up figure, once the first view is painted: the second animation frame after its
    // commit comes after the frame that showed it. The commit and the first frame mark the steps
    // between: the render, then style and layout, then the paint.
    performance.mark('ovidra:first-commit');
    let frame = requestAnimationFrame(() => {
      performance.mark('ovidra:first-frame');
      frame = requestAnimationFrame(logFirstRender);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  useEffect(() => {
    document.documentElement.setAttribute('data-client-platform', pageFlags.clientPlatform);
    if (pageFlags.isTvLayout) document.body.classList.add('is-android-tv');
    finishStartupSplash();
    const cancelPreload = pageFlags.isPlayerWindow ? undefined : preloadPages();
    return () => {
      cancelPreload?.();
      document.body.classList.remove('is-android-tv');
    };
  }, []);
  if (!pageFlags.isPlayerWindow) return <MainShell />;
  return <PlayerRoot />;
}

// Time from navigation start to the first painted view; the wall-clock instant lets a start-up
// measurement count from process start as well.
function logFirstRender(): void {
  const firstRender = performance.mark('ovidra:first-render').startTime;
  const atEpoch = performance.timeOrigin + firstRender;
  console.info(
    `[ovidra] first render after ${firstRender.toFixed(1)} ms (epoch ${atEpoch.toFixed(0)} ms; ${startupPhases()})`,
  );
}

// Where the start-up went before the first render: the page's own file arrived, its first content
// (the splash) was painted, its script ran, the first view was committed, and the frame that
// painted it began.
function startupPhases(): string {
  const navigation = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
  const mark = (name: string) => performance.getEntriesByName(name)[0]?.startTime;
  const at = (value: number | undefined) => (value === undefined ? '?' : value.toFixed(0));
  return (
    `page received ${at(navigation?.responseEnd)} ms, first paint ${at(mark('first-contentful-paint'))} ms, ` +
    `script run ${at(mark('ovidra:script'))} ms, committed ${at(mark('ovidra:first-commit'))} ms, ` +
    `first frame ${at(mark('ovidra:first-frame'))} ms`
  );
}

// A player window reads the recent list and follows other windows' updates, without writing it;
// what is dropped on it plays in it, and a dropped file's poster is looked up as the main window does.
function PlayerRoot() {
  const recent = useRecentList(false);
  const posters = usePlayerWindowDrops(recent.recent);
  return (
    <Suspense fallback={<PlayerWindowLoading />}>
      <PlayerWindow
        loading={<PlayerWindowLoading />}
        MusicStage={MusicArtwork}
        MusicItemDialog={MusicItemDialog}
        recent={recent}
        posters={posters}
      />
    </Suspense>
  );
}
