// Dragging album and artist cards into a personal order: a press becomes a drag after 7 px, and
// the release over another card of the same kind places the dragged card before it. A click that
// ends a drag does not open the card.
import { useCallback, useRef, type PointerEvent } from 'react';

type Kind = 'album' | 'artist' | 'featured-album' | 'featured-track';
const DRAG_DISTANCE = 7;
const SKIP = '.music-card-feature, .music-card-cover, .music-carousel-arrow';

export function dragStarted(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_DISTANCE;
}

export function usePointerSort(onReorder: (kind: Kind, itemId: string, beforeId: string) => void) {
  const press = useRef<{ x: number; y: number; card: HTMLElement; dragging: boolean } | null>(null);
  const justDragged = useRef(false);

  const end = useCallback(() => {
    const tracked = press.current;
    press.current = null;
    document.body.classList.remove('music-is-sorting');
    tracked?.card.classList.remove('is-dragging');
  }, []);

  const gridProps = {
    onPointerDown: (event: PointerEvent<HTMLElement>) => {
      if (event.button !== 0) return;
      const target = event.target as Element;
      if (target.closest(SKIP)) return;
      const card = target.closest<HTMLElement>('[data-sort-id]');
      if (!card) return;
      press.current = { x: event.clientX, y: event.clientY, card, dragging: false };
    },
    onPointerMove: (event: PointerEvent<HTMLElement>) => {
      const tracked = press.current;
      if (!tracked) return;
      if (!tracked.dragging && !dragStarted(tracked, { x: event.clientX, y: event.clientY })) return;
      if (!tracked.dragging) {
        tracked.dragging = true;
        document.body.classList.add('music-is-sorting');
        tracked.card.classList.add('is-dragging');
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }
      event.preventDefault();
      event.stopPropagation();
    },
    onPointerUp: (event: PointerEvent<HTMLElement>) => {
      const tracked = press.current;
      end();
      if (!tracked?.dragging) return;
      justDragged.current = true;
      setTimeout(() => (justDragged.current = false), 0);
      const under = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>('[data-sort-id]');
      const kind = tracked.card.dataset.sortKind as Kind | undefined;
      if (!under || !kind || under.dataset.sortKind !== kind) return;
      const itemId = tracked.card.dataset.sortId ?? '';
      const beforeId = under.dataset.sortId ?? '';
      if (itemId && beforeId && itemId !== beforeId) onReorder(kind, itemId, beforeId);
    },
    onPointerCancel: end,
  };

  const clickAllowed = useCallback(() => !justDragged.current, []);
  return { gridProps, clickAllowed };
}
