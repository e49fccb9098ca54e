// Page-wide flags, computed once when the script loads: which root renders (player or main
// window) and which layout (desktop or television).
export type ClientPlatform = 'desktop' | 'android-tv';

export interface PageFlags {
  isPlayerWindow: boolean;
  isAndroidTvAgent: boolean;
  clientPlatform: ClientPlatform;
  isTvLayout: boolean;
  isWindowsAgent: boolean;
}

const TV_MARKERS = ['tv', 'leanback', 'miitv', 'smarttv', 'aft'];

export function computeFlags(search: string, userAgent: string): PageFlags {
  const query = new URLSearchParams(search);
  const agent = userAgent.toLowerCase();
  const isAndroidTvAgent = agent.includes('android') && TV_MARKERS.some((marker) => agent.includes(marker));
  const clientPlatform: ClientPlatform =
    query.get('target') === 'android-tv' || isAndroidTvAgent ? 'android-tv' : 'desktop';
  return {
    isPlayerWindow: query.get('window') === 'player',
    isAndroidTvAgent,
    clientPlatform,
    isTvLayout: clientPlatform === 'android-tv',
    isWindowsAgent: agent.includes('windows'),
  };
}

export const pageFlags: PageFlags =
  typeof window === 'undefined'
    ? computeFlags('', '')
    : computeFlags(window.location.search, window.navigator.userAgent);
