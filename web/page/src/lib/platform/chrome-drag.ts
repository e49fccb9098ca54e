// Window drags started from the main window's sidebar and top bar, and from the player's top area.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { currentWindow } from '../bridge/window-ops';
import { pageFlags } from './flags';

const NOT_A_DRAG_AREA = 'button, input, label, .nav-list, .membership, .menu-popover';

export function startChromeDrag(event: ReactMouseEvent): void {
  if (pageFlags.isTvLayout || event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(NOT_A_DRAG_AREA)) return;
  event.preventDefault();
  currentWindow.startDragging().catch(() => {});
}

export function startWindowDrag(event: ReactMouseEvent): void {
  if (pageFlags.isTvLayout || event.button !== 0) return;
  event.preventDefault();
  currentWindow.startDragging().catch(() => {});
}
