// An image of a cover that falls back once to the music placeholder; the shown URL is published
// for the ambient colour unless it is the placeholder.
import { useState } from 'react';
import { isPlaceholderPoster, MUSIC_PLACEHOLDER, resolveImageUrl } from '../lib/media/images';

export function CoverImage({
  src,
  alt = '',
  className = '',
}: {
  src: string | null | undefined;
  alt?: string;
  className?: string;
}) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const usable = src && !isPlaceholderPoster(src) && failedSrc !== src;
  const shown = resolveImageUrl(usable ? src : MUSIC_PLACEHOLDER);
  return (
    <img
      className={[className, usable ? '' : 'is-fallback'].filter(Boolean).join(' ')}
      src={shown}
      alt={alt}
      data-ambient-src={usable ? shown : undefined}
      onError={() => setFailedSrc(src ?? null)}
    />
  );
}
