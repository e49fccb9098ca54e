// The accent colour of a local library picture, read once per path from the backend and published
// for the ambient colour as "r,g,b"; remote pictures are sampled by the ambient engine itself.
import { useEffect, useState } from 'react';
import { getCachedImageColor, type Rgb } from '../../lib/commands/local';

const known = new Map<string, Promise<Rgb | null>>();

const isLocalPath = (url: string) => (url.startsWith('/') && !url.startsWith('/assets/')) || /^[a-z]:[\\/]/i.test(url);

export function useLocalAccent(url: string | null | undefined): string | undefined {
  const [accent, setAccent] = useState<{ url: string; rgb: Rgb | null } | null>(null);
  useEffect(() => {
    if (!url || !isLocalPath(url)) return;
    let live = true;
    if (!known.has(url))
      known.set(
        url,
        getCachedImageColor(url).catch(() => null),
      );
    void known.get(url)?.then((rgb) => live && setAccent({ url, rgb }));
    return () => {
      live = false;
    };
  }, [url]);
  const rgb = accent && accent.url === url ? accent.rgb : null;
  return rgb ? `${rgb.r},${rgb.g},${rgb.b}` : undefined;
}
