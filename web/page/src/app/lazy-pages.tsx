// The parts of the page the first view does not show, each loaded as a chunk of its own: the
// feature pages, the dialogs and the player window. The home view renders without them; after it
// they are fetched in idle time, so opening a page later does not wait on its chunk.
import { lazy, type ComponentType } from 'react';

type Loader = () => Promise<unknown>;

const loaders: Loader[] = [];

// A named export as a lazy component; the loader is kept for the idle-time preload.
function lazyNamed<Module, Props>(load: () => Promise<Module>, pick: (module: Module) => ComponentType<Props>) {
  loaders.push(load);
  return lazy(async () => ({ default: pick(await load()) }));
}

export const CloudPage = lazyNamed(
  () => import('../features/cloud/CloudPage'),
  (module) => module.CloudPage,
);
export const LibraryPage = lazyNamed(
  () => import('../features/library/LibraryPage'),
  (module) => module.LibraryPage,
);
export const LocalMediaPage = lazyNamed(
  () => import('../features/local/LocalMediaPage'),
  (module) => module.LocalMediaPage,
);
export const MusicLibraryPage = lazyNamed(
  () => import('../features/music/MusicLibraryPage'),
  (module) => module.MusicLibraryPage,
);
export const MusicPlayerBar = lazyNamed(
  () => import('../features/music/MusicPlayerBar'),
  (module) => module.MusicPlayerBar,
);
export const FilesOverview = lazyNamed(
  () => import('../features/files/FilesOverview'),
  (module) => module.FilesOverview,
);
export const RecentPage = lazyNamed(
  () => import('../features/recent/RecentPage'),
  (module) => module.RecentPage,
);
export const OpenUrlDialog = lazyNamed(
  () => import('../features/local/OpenUrlDialog'),
  (module) => module.OpenUrlDialog,
);
export const HelpDialog = lazyNamed(
  () => import('../features/local/OpenUrlDialog'),
  (module) => module.HelpDialog,
);
export const SettingsDialog = lazyNamed(
  () => import('../features/settings/SettingsDialog'),
  (module) => module.SettingsDialog,
);
export const AccountDialog = lazyNamed(
  () => import('../features/account/AccountDialog'),
  (module) => module.AccountDialog,
);

// Only a player window (or the television layout's player page) loads the player; it is not
// preloaded in the main window.
export const PlayerWindow = lazy(async () => ({
  default: (await import('../features/player/PlayerWindow')).PlayerWindow,
}));
export const TvPlayerPage = lazy(async () => ({
  default: (await import('./TvPlayerPage')).TvPlayerPage,
}));
export const MusicArtwork = lazy(async () => ({
  default: (await import('../features/music/MusicArtwork')).MusicArtwork,
}));
export const MusicItemDialog = lazy(async () => ({
  default: (await import('../features/music/MusicItemDialog')).MusicItemDialog,
}));

// Fetches every page chunk one after another once the page is idle (so not before the start-up
// splash has gone); a failed fetch is retried by the page's own render. Answers the cancel.
export function preloadPages(): () => void {
  const run = () => {
    void loaders.reduce<Promise<unknown>>(
      (previous, load) => previous.then(() => load().catch(() => undefined)),
      Promise.resolve(),
    );
  };
  if ('requestIdleCallback' in window) {
    const handle = window.requestIdleCallback(run, { timeout: 2000 });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = setTimeout(run, 1000);
  return () => clearTimeout(timer);
}
