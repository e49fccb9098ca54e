import { describe, expect, it } from 'vitest';
import { ImageWatch } from './image-watch';

// An image as the watch sees it: in the document or not, and the load listeners it has.
class Picture {
  readonly listeners = new Set<() => void>();
  constructor(public isConnected = true) {}
  addEventListener(_type: 'load', listener: () => void) {
    this.listeners.add(listener);
  }
  removeEventListener(_type: 'load', listener: () => void) {
    this.listeners.delete(listener);
  }
  load() {
    for (const listener of this.listeners) listener();
  }
}

describe('the ambient image watch', () => {
  it('listens once to each image and holds only the images still in the document', () => {
    const watch = new ImageWatch<Picture>();
    let loads = 0;
    const onLoad = () => void (loads += 1);
    // A long session: every screen shows new posters and the earlier ones leave the document.
    let shown: Picture[] = [];
    for (let screen = 0; screen < 50; screen += 1) {
      const left = shown;
      for (const picture of left) picture.isConnected = false;
      shown = Array.from({ length: 20 }, () => new Picture());
      expect(watch.watch(shown, onLoad)).toEqual(shown);
      expect(watch.size).toBe(20);
      for (const picture of left) expect(picture.listeners.size).toBe(0);
    }
    // Watched again with the same images: none is added and none gets a second listener.
    expect(watch.watch(shown, onLoad)).toEqual([]);
    shown[0].load();
    expect(loads).toBe(1);
  });

  it('keeps an image that is still in the document and lets all go when cleared', () => {
    const watch = new ImageWatch<Picture>();
    const kept = new Picture();
    const gone = new Picture();
    watch.watch([kept, gone], () => {});
    gone.isConnected = false;
    expect(watch.watch([], () => {})).toEqual([]);
    expect(watch.size).toBe(1);
    expect(kept.listeners.size).toBe(1);
    expect(gone.listeners.size).toBe(0);
    watch.clear();
    expect(watch.size).toBe(0);
    expect(kept.listeners.size).toBe(0);
  });
});
