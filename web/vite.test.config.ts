// Builds the unit tests for node: every test/*.test.ts becomes build/test/<name>.mjs, run by
// `node --test`. The tests cover the page's pure modules, which need no browser.
import {readdirSync} from 'node:fs';
import {defineConfig} from 'vite';

const tests = Object.fromEntries(
    readdirSync('test')
        .filter((file) => file.endsWith('.test.ts'))
        .map((file) => [file.slice(0, -'.ts'.length), `test/${file}`]),
);

export default defineConfig({
  publicDir: false,
  logLevel: 'warn',
  build: {
    ssr: true,
    outDir: 'build/test',
    emptyOutDir: true,
    target: 'node20',
    minify: false,
    rollupOptions: {
      input: tests,
      output: {
        format: 'es',
        entryFileNames: '[name].mjs',
        chunkFileNames: 'shared/[name]-[hash].mjs',
      },
    },
  },
});
