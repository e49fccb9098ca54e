import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';
import { iconDataUrl } from './src/lib/media/icon-url';

const INLINE_ICONS_ID = 'virtual:inline-icons';
const INLINE_ICON_FILE = /^(icon-.*|VIP)\.svg$/;

// The icon files ride inside the script as data URLs: the first view shows more than a dozen of
// them, and in the program every separate file is a round trip through its main thread. The files
// stay under assets/ for everything else that names them.
function inlineIcons(folder: string): Plugin {
  const resolved = '\0' + INLINE_ICONS_ID;
  return {
    name: 'ovidra-inline-icons',
    resolveId: (source) => (source === INLINE_ICONS_ID ? resolved : undefined),
    load(id) {
      if (id !== resolved) return undefined;
      const icons: Record<string, string> = {};
      for (const file of readdirSync(folder).filter((name) => INLINE_ICON_FILE.test(name))) {
        this.addWatchFile(join(folder, file));
        icons[file] = iconDataUrl(file, readFileSync(join(folder, file), 'utf8'));
      }
      return `export default ${JSON.stringify(icons)};`;
    },
  };
}

// The program serves the built files from its own scheme; every file name under assets/ is
// content-hashed, so nothing here needs cache busting by the server.
export default defineConfig({
  plugins: [react(), inlineIcons(join(import.meta.dirname, 'public/assets'))],
  base: '/',
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
