// The page root: renders the application root and, once its first render is on screen, marks the
// document with the client platform and lets the start-up splash go.
import { Suspense, useEffect } from 'react';
import { pageFlags } from '../lib/platform/flags';
import { finishStartupSplash } from '../lib/platform/splash';
import { MusicArtwork, MusicItemDialog, PlayerWindow, preloadPages } from './lazy-pages';
import { MainShell } from './MainShell';
import { PlayerWindowLoading } from './PlayerWindowLoading';
import { useRecentList } from './useRecentList';

export function PageRoot() {
  useEffect(() => {
    // The start-up figure: time from navigation start to the first rendered view.
    const firstRender = performance.mark('ovidra:first-render').startTime;
    // The wall-clock instant lets a start-up measurement count from process start as well.
    const atEpoch = performance.timeOrigin + firstRender;
    console.info(`[ovidra] first render after ${firstRender.toFixed(1)} ms (epoch ${atEpoch.toFixed(0)} ms; ${startupPhases()})`);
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

// Where the start-up went before the first render: the page's own file arrived, then its script ran.
function startupPhases(): string {
  const navigation = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
  const script = performance.getEntriesByName('ovidra:script')[0]?.startTime;
  const at = (value: number | undefined) => (value === undefined ? '?' : value.toFixed(0));
  return `page received ${at(navigation?.responseEnd)} ms, script run ${at(script)} ms`;
}

// A player window reads the recent list and follows other windows' updates, without writing it.
function PlayerRoot() {
  const recent = useRecentList(false);
  return (
    <Suspense fallback={<PlayerWindowLoading />}>
      <PlayerWindow loading={<PlayerWindowLoading />} MusicStage={MusicArtwork} MusicItemDialog={MusicItemDialog} recent={recent} />
    </Suspense>
  );
}
