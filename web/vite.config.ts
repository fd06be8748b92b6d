// The interface build: every reference is absolute ("/assets/..."), since the shell serves the page
// for "/" and for any path that names no file, and a relative reference would break there.
import {defineConfig} from 'vite';

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The page's policy admits no inline script, and the shell serves every file itself, so nothing
    // may be inlined as a data URL or a module preload polyfill.
    assetsInlineLimit: 0,
    modulePreload: {polyfill: false},
  },
});
