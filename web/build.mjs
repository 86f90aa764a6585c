// Builds the browser application into one folder: the two pages with their
// fixed asset names, the public files, and the two scripts of the 3D view.
//   node build.mjs [--out DIR]     (default: dist)
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import fs from 'node:fs';

const root = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf('--out');
const outDir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(root, 'dist'));

// The served names are part of the server's file table; they never change
// with the content.
const entryNames = { main: 'assets/main-Dhh5aHhm.js', pluginWindow: 'assets/pluginWindow-DX9AMk5X.js' };
const sharedChunk = 'assets/plugin-ui-view-BLWVk9qM.js';
const styleSheet = 'assets/plugin-ui-view-DO1uTVZe.css';

const quiet = { logLevel: 'warn', configFile: false, root };

async function buildApp() {
  await build({
    ...quiet,
    base: '/',
    publicDir: path.join(root, 'public'),
    build: {
      outDir,
      emptyOutDir: true,
      cssCodeSplit: false,
      modulePreload: { polyfill: false },
      assetsInlineLimit: 0,
      rollupOptions: {
        input: { main: path.join(root, 'index.html'), pluginWindow: path.join(root, 'plugin-window.html') },
        output: {
          entryFileNames: (chunk) => entryNames[chunk.name] ?? sharedChunk,
          chunkFileNames: () => sharedChunk,
          assetFileNames: (asset) => {
            const name = asset.names?.[0] ?? asset.name ?? '';
            if (name.endsWith('.css')) return styleSheet;
            throw new Error(`unexpected build asset ${name}`);
          },
          manualChunks: (id) => (id.includes('/src/shell/') ? 'plugin-ui-view' : undefined),
        },
      },
    },
  });
}

// A classic script (no module) that sets window globals when loaded.
async function buildScript(entry, fileName, globalName) {
  await build({
    ...quiet,
    publicDir: false,
    build: {
      outDir: path.join(outDir, 'vendor'),
      emptyOutDir: false,
      minify: true,
      lib: { entry: path.join(root, entry), formats: ['iife'], name: globalName, fileName: () => fileName },
      rollupOptions: { output: { extend: true } },
    },
  });
}

await buildApp();
await buildScript('src/vendor/three-global.js', 'three-global.js', '__vexaThree');
await buildScript('src/vendor/vexa3d.js', 'vexa3d.js', '__vexa3d');
console.log(`web build: ${outDir}`);
