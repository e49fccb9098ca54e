// Dragging the window by its video: a primary mouse press on the picture becomes a window drag
// once it was held 140 ms or the pointer moved more than 4 px; a release, a cancel or leaving the
// picture before that aborts it, so a click or a double-click stays a click.

export const DRAG_HOLD_MS = 140;
export const DRAG_SLOP_PX = 4;

export interface DragTimers {
  set: (run: () => void, ms: number) => number;
  clear: (id: number) => void;
}

export function videoDragGesture(startDragging: () => void, timers: DragTimers) {
  let pending: { x: number; y: number; timer: number } | null = null;
  const abort = () => {
    if (pending) timers.clear(pending.timer);
    pending = null;
  };
  const fire = () => {
    abort();
    startDragging();
  };
  return {
    down(x: number, y: number) {
      abort();
      pending = { x, y, timer: timers.set(fire, DRAG_HOLD_MS) };
    },
    move(x: number, y: number) {
      if (pending && Math.hypot(x - pending.x, y - pending.y) > DRAG_SLOP_PX) fire();
    },
    abort,
  };
}
