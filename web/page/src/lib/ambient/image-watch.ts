// The images the ambient engine listens to for their load. An image that has left the document is
// let go at the next pass (its listener removed), so a long session holds only the images still in
// the document, not every poster it ever showed.

export interface WatchedImage {
  readonly isConnected: boolean;
  addEventListener(type: 'load', listener: () => void): void;
  removeEventListener(type: 'load', listener: () => void): void;
}

export class ImageWatch<Image extends WatchedImage> {
  private readonly watched = new Map<Image, () => void>();

  /** Lets go of the images no longer in the document, then listens to each image not watched yet; returns those. */
  watch(images: Iterable<Image>, onLoad: () => void): Image[] {
    for (const [image, listener] of this.watched) {
      if (image.isConnected) continue;
      image.removeEventListener('load', listener);
      this.watched.delete(image);
    }
    const added: Image[] = [];
    for (const image of images) {
      if (this.watched.has(image)) continue;
      image.addEventListener('load', onLoad);
      this.watched.set(image, onLoad);
      added.push(image);
    }
    return added;
  }

  /** The images listened to now. */
  get size(): number {
    return this.watched.size;
  }

  clear(): void {
    for (const [image, listener] of this.watched) image.removeEventListener('load', listener);
    this.watched.clear();
  }
}
