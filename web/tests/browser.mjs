// Starts Debian's chromium through playwright-core: found on PATH, without
// the sandbox only when running as root, with WebGL drawn in software
// (SwiftShader through ANGLE) so that the 3D view runs on machines without a
// GPU too.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

// VEXA_CHROMIUM names the browser where it is not on PATH.
export function findChromium() {
  if (process.env.VEXA_CHROMIUM) return process.env.VEXA_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('chromium not found on PATH (scripts/setup installs it)');
}

export const LAUNCH_FLAGS = [
  '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
];

// `args` are further command-line flags (such as --host-resolver-rules).
export function launchBrowser({ args: extra = [] } = {}) {
  const args = [...LAUNCH_FLAGS, ...extra];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), args, headless: true });
}

// A new page of `browser` that collects the errors thrown in it; when the
// test `t` ends the page is closed and the test fails if any were thrown.
export async function watchedPage(browser, t, viewport = { width: 1440, height: 900 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  t.after(async () => {
    await page.close();
    assert.deepEqual(errors, [], 'errors thrown in the page');
  });
  return page;
}
