// Where the browser tests point: by default a fixture server of our own
// that serves a built web folder; with VEXA_WEB_BASE_URL (and
// VEXA_WEB_SCREEN_ID) the same tests run against a running server.
import path from 'node:path';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startFixtureServer } from './fixture/server.mjs';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoRoot = path.resolve(webRoot, '..');

// The built files: VEXA_WEB_DIST, else the build tree's web folder.
export function distDir() {
  const dir = process.env.VEXA_WEB_DIST ?? path.join(repoRoot, 'build', 'asan', 'web', 'dist');
  if (!fs.existsSync(path.join(dir, 'index.html'))) throw new Error(`no built web UI in ${dir} (run the build first)`);
  return dir;
}

// Screenshots and other test output, outside the sources.
export function artifactDir() {
  const dir = process.env.VEXA_WEB_ARTIFACTS ?? path.join(repoRoot, 'build', 'web-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export async function startTarget() {
  if (process.env.VEXA_WEB_BASE_URL) {
    return {
      baseUrl: process.env.VEXA_WEB_BASE_URL.replace(/\/$/, ''),
      screenId: process.env.VEXA_WEB_SCREEN_ID ?? '',
      restartLive: null,
      close: async () => {},
    };
  }
  return startFixtureServer({ dist: distDir() });
}
