// The television remote's keys in the main window: arrows move the focus (Left opens the
// navigation), the back keys run the shell's back action.
import { useEffect, type Dispatch, type SetStateAction } from 'react';
import { moveTvFocus, type Direction } from '../lib/platform/tv-focus';
import type { ShellState } from './navigation';

const EDITABLE = 'input, textarea, select, [contenteditable="true"]';
const PLAYER_PANELS =
  '.player-adjust-panel.is-open, .playlist-panel.is-open, .subtitle-search-layer, .shortcut-help-layer';

export function useTvKeys(
  enabled: boolean,
  shell: ShellState,
  setShell: Dispatch<SetStateAction<ShellState>>,
  back: () => void,
): void {
  const { page, tvSidebarOpen } = shell;
  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      if (event.target instanceof Element && event.target.closest(EDITABLE)) return;
      const arrow = /^Arrow(Left|Right|Up|Down)$/.exec(event.code);
      const panelOpen = page === 'player' && document.querySelector(PLAYER_PANELS) !== null;
      if (arrow) {
        const direction = arrow[1].toLowerCase() as Direction;
        if (tvSidebarOpen) {
          event.preventDefault();
          if (direction === 'right') {
            setShell((state) => ({ ...state, tvSidebarOpen: false }));
            setTimeout(() => document.querySelector<HTMLElement>('.screen button, .screen [tabindex]')?.focus(), 0);
          } else {
            moveTvFocus(direction);
          }
          return;
        }
        if (
          direction === 'left' &&
          page !== 'player' &&
          !document.querySelector('.modal-layer, .modal-backdrop, .subtitle-search-layer')
        ) {
          event.preventDefault();
          setShell((state) => ({ ...state, tvSidebarOpen: true }));
          setTimeout(() => document.querySelector<HTMLElement>('.tv-sidebar .nav-item')?.focus(), 0);
          return;
        }
        if (page === 'player' && !panelOpen) return;
        if (moveTvFocus(direction)) event.preventDefault();
        return;
      }
      const isBack =
        event.code === 'Escape' || event.code === 'Backspace' || event.key === 'BrowserBack' || event.key === 'GoBack';
      if (!isBack) return;
      if (panelOpen && (event.code === 'Escape' || event.code === 'Backspace')) return;
      event.preventDefault();
      back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled, page, tvSidebarOpen, setShell, back]);
}
