// Hand ordering of the library's collections: a drag on a card's grip (after 6 pixels of
// movement) or the arrow keys on it move a collection; a changed order shows at once, is saved,
// and comes back to the previous order when the save fails. One save at a time.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import { saveLibraryGroupOrder } from '../../lib/commands/library';
import { dropSide, moveKey, type Collection, type DropSide } from './library-view';
import type { LibraryState } from './useLibraryState';

const DRAG_START_PX = 6;

interface Drag {
  key: string;
  x: number;
  y: number;
  moving: boolean;
}

export function useCollectionOrder(state: LibraryState, all: readonly Collection[], listed: readonly Collection[]) {
  const [saving, setSaving] = useState(false);
  const [dragged, setDragged] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const [drop, setDrop] = useState<{ key: string; side: DropSide } | null>(null);
  const drag = useRef<Drag | null>(null);
  const dropRef = useRef(drop);
  const keys = all.map((collection) => collection.key);

  // The new order shows at once; a failed save puts the previous one back.
  const store = async (next: string[]) => {
    const current = state.snapshot?.groupOrder ?? [];
    setSaving(true);
    state.setSnapshot((snapshot) => ({ ...snapshot, groupOrder: next }));
    try {
      const stored = await saveLibraryGroupOrder(next);
      state.setSnapshot((snapshot) => ({ ...snapshot, groupOrder: stored }));
    } catch (failure) {
      state.setSnapshot((snapshot) => ({ ...snapshot, groupOrder: current }));
      state.showNotice('排序保存失败', commandErrorText(failure, '已恢复原来的影集顺序'));
    }
    setSaving(false);
  };
  const save = (next: string[]) => {
    if (!saving && next.join('\n') !== keys.join('\n')) void store(next);
  };
  // The pointer handlers live as long as a drag; the drop reads the order of the latest render.
  const dropOn = (key: string, target: string, side: DropSide) => save(moveKey(keys, key, target, side));
  const dropRefFn = useRef(dropOn);
  useEffect(() => {
    dropRefFn.current = dropOn;
  });

  useEffect(() => {
    if (!dragged) return;
    const move = (event: globalThis.PointerEvent) => {
      const current = drag.current;
      if (!current) return;
      if (!current.moving && Math.hypot(event.clientX - current.x, event.clientY - current.y) < DRAG_START_PX) return;
      if (!current.moving) {
        current.moving = true;
        setMoving(true);
        document.body.classList.add('library-is-sorting');
      }
      const card = document
        .elementFromPoint(event.clientX, event.clientY)
        ?.closest<HTMLElement>('.library-poster-card');
      const key = card?.dataset.key;
      const next =
        card && key && key !== current.key
          ? { key, side: dropSide(card.getBoundingClientRect(), event.clientX, event.clientY) }
          : null;
      dropRef.current = next;
      setDrop(next);
    };
    const end = (event: globalThis.PointerEvent) => {
      const current = drag.current;
      const target = dropRef.current;
      drag.current = null;
      dropRef.current = null;
      document.body.classList.remove('library-is-sorting');
      setDragged(null);
      setMoving(false);
      setDrop(null);
      if (event.type === 'pointerup' && current?.moving && target)
        dropRefFn.current(current.key, target.key, target.side);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
    };
  }, [dragged]);

  const gripDown = (key: string, event: PointerEvent) => {
    if (event.button !== 0 || saving) return;
    event.stopPropagation();
    drag.current = { key, x: event.clientX, y: event.clientY, moving: false };
    setDragged(key);
  };

  // Arrow keys move the collection past its neighbour in the listed order, across pages.
  const gripKey = (key: string, event: KeyboardEvent) => {
    const step =
      event.key === 'ArrowLeft' || event.key === 'ArrowUp'
        ? -1
        : event.key === 'ArrowRight' || event.key === 'ArrowDown'
          ? 1
          : 0;
    if (step === 0 || saving) return;
    event.preventDefault();
    const at = listed.findIndex((collection) => collection.key === key);
    const neighbour = listed[at + step];
    if (at < 0 || !neighbour) return;
    save(moveKey(keys, key, neighbour.key, step < 0 ? 'before' : 'after'));
  };

  const reset = () => {
    if (!saving) void store([]);
  };

  return { saving, dragging: moving ? dragged : null, drop, gripDown, gripKey, reset };
}
