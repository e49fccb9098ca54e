// The page's icons: 26 names drawn from image files under /assets/ (carried in the script as data
// URLs), the rest inline line drawings in the current text colour. An unknown name draws the folder.
import INLINE_ICONS from 'virtual:inline-icons';

const FILE_ICONS: Record<string, string> = {
  home: 'icon-home.svg',
  folder: 'icon-folder.svg',
  'file-play': 'icon-file-play.svg',
  cloud: 'icon-cloud.svg',
  drive: 'icon-drive.svg',
  clock: 'icon-clock.svg',
  refresh: 'icon-refresh.svg',
  film: 'icon-library.svg',
  video: 'icon-video.svg',
  search: 'icon-search.svg',
  menu: 'icon-menu.svg',
  panel: 'icon-panel.svg',
  link: 'icon-link.svg',
  chevron: 'icon-chevron-right.svg',
  back: 'icon-chevron-left.svg',
  play: 'icon-play.svg',
  pause: 'icon-pause.svg',
  settings: 'icon-settings.svg',
  'chevron-down': 'icon-chevron-down.svg',
  camera: 'icon-camera.svg',
  download: 'icon-download.svg',
  info: 'icon-info.svg',
  sliders: 'icon-sliders.svg',
  sparkles: 'icon-sparkles.svg',
  subtitle: 'icon-subtitle.svg',
  x: 'icon-x.svg',
};

const FOLDER =
  'M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2h8.5A1.5 1.5 0 0 1 21 9.5v8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z';

const DRAWINGS: Record<string, string[]> = {
  'cloud-outline': ['M7 18.5h10.5a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 7.4 9.1 4.7 4.7 0 0 0 7 18.5z'],
  cover: ['M4 4h16v16H4z', 'M4 15l4.5-4.5 4 4 2.5-2.5L20 17'],
  more: ['M6 12h.01M12 12h.01M18 12h.01'],
  grip: ['M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01'],
  grid: ['M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z'],
  list: ['M8 6h12M8 12h12M8 18h12M4 6h.01M4 12h.01M4 18h.01'],
  edit: ['M4 20h4L19 9l-4-4L4 16z', 'M13.5 6.5l4 4'],
  move: ['M12 3v18M3 12h18M12 3l-3 3M12 3l3 3M12 21l-3-3M12 21l3-3M3 12l3-3M3 12l3 3M21 12l-3-3M21 12l-3 3'],
  copy: ['M9 9h11v11H9z', 'M5 15H4V4h11v1'],
  share: ['M4 12v7h16v-7', 'M12 3v12M8 7l4-4 4 4'],
  star: ['M12 3.5l2.6 5.3 5.9.9-4.2 4.1 1 5.8L12 16.9l-5.3 2.7 1-5.8-4.2-4.1 5.9-.9z'],
  heart: ['M12 20s-7.5-4.6-7.5-10A4.3 4.3 0 0 1 12 7.4 4.3 4.3 0 0 1 19.5 10c0 5.4-7.5 10-7.5 10z'],
  sort: ['M7 4v16M7 20l-3-3M7 20l3-3M17 20V4M17 4l-3 3M17 4l3 3'],
  'arrow-up': ['M12 19V5M6 11l6-6 6 6'],
  'arrow-down': ['M12 5v14M6 13l6 6 6-6'],
  size: ['M4 20L20 4M4 14v6h6M14 4h6v6'],
  layers: ['M12 4l9 5-9 5-9-5z', 'M3 14l9 5 9-5'],
  file: ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5'],
  box: ['M3 8l9-5 9 5v8l-9 5-9-5z', 'M3 8l9 5 9-5M12 13v8'],
  archive: ['M3 5h18v4H3z', 'M5 9v10h14V9', 'M10 13h4'],
  book: ['M5 4h11a3 3 0 0 1 3 3v13H8a3 3 0 0 1-3-3z', 'M5 17a3 3 0 0 1 3-3h11'],
  trash: ['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13', 'M10 11v6M14 11v6'],
  lock: ['M6 11h12v9H6z', 'M8.5 11V8a3.5 3.5 0 0 1 7 0v3'],
  eye: ['M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z', 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z'],
  'eye-off': [
    'M3 3l18 18',
    'M10.6 5.6A9.8 9.8 0 0 1 12 5.5C18 5.5 21.5 12 21.5 12a17 17 0 0 1-3 3.8',
    'M6.3 6.9A16.6 16.6 0 0 0 2.5 12S6 18.5 12 18.5a9.4 9.4 0 0 0 4.3-1',
  ],
  fullscreen: ['M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5'],
  'fullscreen-exit': ['M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5'],
};

export function AppIcon({ name }: { name: string }) {
  const file = FILE_ICONS[name];
  if (file) return <img className="asset-icon" src={INLINE_ICONS[file]} alt="" aria-hidden="true" />;
  const common = {
    width: 24,
    height: 24,
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    strokeWidth: 1.9,
    strokeLinecap: 'round' as const,
    strokeLinejoin: 'round' as const,
    'aria-hidden': true,
  };
  if (name === 'music') {
    return (
      <svg {...common} className="music-note-icon">
        <path d="M9 17.5V6l10-2v11.5" />
        <circle className="music-note-ball music-note-ball-primary" cx="6.5" cy="17.5" r="2.5" />
        <circle className="music-note-ball music-note-ball-secondary" cx="16.5" cy="15.5" r="2.5" />
      </svg>
    );
  }
  return (
    <svg {...common}>
      {(DRAWINGS[name] ?? [FOLDER]).map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export function PlayerIcon({ name }: { name: string }) {
  return <img className="player-asset-icon" src={'/assets/icon-' + name + '.svg'} alt="" aria-hidden="true" />;
}
