// The main window's navigation rules: what changing page clears, what the back action closes
// first, and what the back button says. Pure; the shell keeps the state.
export type Page = 'home' | 'files-overview' | 'cloud' | 'local' | 'recent' | 'library' | 'music-library' | 'player';
export type Dialog = 'openUrl' | 'account' | 'help' | 'settings';

export interface ShellState {
  page: Page;
  sidebarCollapsed: boolean;
  tvSidebarOpen: boolean;
  filesExpanded: boolean;
  menuOpen: boolean;
  dialogs: Record<Dialog, boolean>;
  query: string;
  searchRequest: number;
  libraryDetailOpen: boolean;
  musicDetailOpen: boolean;
  musicBackSignal: number;
  musicBarClosed: boolean;
}

export const INITIAL_SHELL: ShellState = {
  page: 'home',
  sidebarCollapsed: false,
  tvSidebarOpen: false,
  filesExpanded: true,
  menuOpen: false,
  dialogs: { openUrl: false, account: false, help: false, settings: false },
  query: '',
  searchRequest: 0,
  libraryDetailOpen: false,
  musicDetailOpen: false,
  musicBackSignal: 0,
  musicBarClosed: false,
};

export function navigate(state: ShellState, page: Page): ShellState {
  const from = state.page;
  const next = { ...state };
  if (from === 'library' && page !== 'library') next.libraryDetailOpen = false;
  const clearsSearch = page === 'cloud' || from === 'cloud' || (from === 'music-library' && page !== 'music-library');
  if (clearsSearch) {
    next.query = '';
    next.searchRequest = 0;
  }
  if (from === 'music-library' && page !== 'music-library') next.musicDetailOpen = false;
  if (page === 'music-library') next.musicBarClosed = false;
  next.page = page;
  next.menuOpen = false;
  next.tvSidebarOpen = false;
  return next;
}

export type BackEffect = 'close-player' | null;

// The television remote's back key: the first open thing closes; the home page opens the sidebar.
export function backAction(state: ShellState): { state: ShellState; effect: BackEffect } {
  const close = (dialog: Dialog) => ({
    state: { ...state, dialogs: { ...state.dialogs, [dialog]: false } },
    effect: null,
  });
  if (state.tvSidebarOpen) return { state: { ...state, tvSidebarOpen: false }, effect: null };
  for (const dialog of ['openUrl', 'account', 'help', 'settings'] as const)
    if (state.dialogs[dialog]) return close(dialog);
  if (state.menuOpen) return { state: { ...state, menuOpen: false }, effect: null };
  if (state.page === 'player') return { state: navigate(state, 'home'), effect: 'close-player' };
  if (state.page === 'home') return { state: { ...state, tvSidebarOpen: true }, effect: null };
  if (state.page === 'library' && state.libraryDetailOpen)
    return { state: { ...state, libraryDetailOpen: false }, effect: null };
  return { state: navigate(state, 'home'), effect: null };
}

export function backButtonLabel(state: ShellState): string {
  if (state.page === 'library' && state.libraryDetailOpen) return '返回影库列表';
  if (state.page === 'music-library' && state.musicDetailOpen) return '返回音乐库列表';
  return '返回首页';
}

// The top-bar back button: closes a detail, else goes home.
export function backButton(state: ShellState): ShellState {
  if (state.page === 'library' && state.libraryDetailOpen) return { ...state, libraryDetailOpen: false };
  if (state.page === 'music-library' && state.musicDetailOpen)
    return { ...state, musicBackSignal: state.musicBackSignal + 1 };
  return navigate(state, 'home');
}

export function searchPlaceholder(page: Page): string {
  if (page === 'cloud') return '搜索网盘内的文件';
  if (page === 'music-library') return '搜索歌曲、艺人或专辑';
  return '搜索文件、URL 或片名';
}
