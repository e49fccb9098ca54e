// Still images taken from images, videos and canvases, as JPEG data URLs at most 640 px wide.
const MAX_WIDTH = 640;
const JPEG_QUALITY = 0.76;
const CAPTURE_TIMEOUT_MS = 5000;

type Source = HTMLImageElement | HTMLVideoElement | HTMLCanvasElement;

function sizeOf(source: Source): [number, number] {
  if (source instanceof HTMLVideoElement) return [source.videoWidth, source.videoHeight];
  if (source instanceof HTMLImageElement) return [source.naturalWidth, source.naturalHeight];
  return [source.width, source.height];
}

export function canvasSnapshot(source: Source): string | null {
  const [width, height] = sizeOf(source);
  if (!width || !height) return null;
  const scale = Math.min(1, MAX_WIDTH / width);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext('2d');
  if (!context) return null;
  try {
    context.drawImage(source, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  } catch {
    return null;
  }
}

export function captureVideoFrame(url: string): Promise<string | null> {
  if (/^(asset|file):/i.test(url)) return Promise.resolve(null);
  return new Promise((resolve) => {
    const video = document.createElement('video');
    let settled = false;
    const finish = (value: string | null) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      video.removeAttribute('src');
      video.load();
      resolve(value);
    };
    const timer = setTimeout(() => finish(null), CAPTURE_TIMEOUT_MS);
    video.muted = true;
    video.playsInline = true;
    video.crossOrigin = 'anonymous';
    video.preload = 'metadata';
    video.addEventListener('error', () => finish(null));
    video.addEventListener(
      'loadeddata',
      () => {
        if (video.duration > 0) {
          video.addEventListener('seeked', () => finish(canvasSnapshot(video)), { once: true });
          video.currentTime = Math.min(0.2, video.duration / 20);
        } else {
          finish(canvasSnapshot(video));
        }
      },
      { once: true },
    );
    video.src = url;
  });
}
