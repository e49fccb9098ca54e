// Seek-bar thumbnails: hover positions snap to 0.5 s so nearby positions share an image; at most
// 32 images are kept, the oldest inserted leaving first.

export const snapPreview = (position: number, duration: number) =>
  Math.min(Math.max(0, Math.round(position * 2) / 2), Math.max(0, duration));
export const previewKey = (mediaKey: string, snapped: number) => `${mediaKey}:${snapped.toFixed(1)}`;

export class ThumbnailCache {
  private readonly images = new Map<string, string>();
  constructor(private readonly limit = 32) {}

  get(key: string): string | undefined {
    return this.images.get(key);
  }

  put(key: string, image: string): void {
    this.images.delete(key);
    this.images.set(key, image);
    while (this.images.size > this.limit) {
      const oldest = this.images.keys().next().value;
      if (oldest === undefined) break;
      this.images.delete(oldest);
    }
  }

  clear(): void {
    this.images.clear();
  }
}
