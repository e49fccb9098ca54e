import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The program serves the built files from its own scheme; every file name under assets/ is
// content-hashed, so nothing here needs cache busting by the server.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
