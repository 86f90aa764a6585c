// A release server on a free loopback port: /orvanta/latest.json and its
// signature, made with the test release pair that the Debug build trusts.
// Point the server at it with VEXA_UPDATE_URL.
import crypto from 'node:crypto';
import http from 'node:http';

const TEST_RELEASE_SEED = '2501dc5579013d05f7be39d93a6f3364457da2b3dc4f2d6fa197aab5911bbfc0';
const RELEASE_TAG = 'orvanta-release\n';
const PKCS8_ED25519 = '302e020100300506032b657004220420';
export const MANIFEST_PATH = '/orvanta/latest.json';

const privateKey = crypto.createPrivateKey({ key: Buffer.from(PKCS8_ED25519 + TEST_RELEASE_SEED, 'hex'), format: 'der', type: 'pkcs8' });
export const signRelease = (text) => crypto.sign(null, Buffer.from(RELEASE_TAG + text), privateKey).toString('hex');

// A manifest of `version` with `notes`, announcing a package for each key
// of `platforms` (the package itself is not served).
export function releaseManifest({ version = '0.3.0', notes = '', pubDate = '2026-12-01', platforms = ['linux-x86_64', 'windows-x86_64'] } = {}) {
  const entries = Object.fromEntries(platforms.map((p) => [p, { url: `orvanta-${p}.zip`, sha256: 'a'.repeat(64), size: 10 }]));
  return JSON.stringify({ schema: 1, version, notes, pub_date: pubDate, platforms: entries });
}

// Serves `manifest` (a text) and its signature; `served.requests` counts
// the manifest requests. With `hold` the manifest is answered only after
// `release()`, so that a check stays under way until then.
export async function startReleaseServer(manifest, { hold = false } = {}) {
  const files = new Map([[MANIFEST_PATH, manifest], [`${MANIFEST_PATH}.sig`, `${signRelease(manifest)}\n`]]);
  const served = { requests: 0 };
  let release;
  const released = hold ? new Promise((resolve) => (release = resolve)) : Promise.resolve();
  const server = http.createServer(async (req, res) => {
    const p = new URL(req.url, 'http://x').pathname;
    if (p === MANIFEST_PATH) {
      served.requests += 1;
      await released;
    }
    const body = files.get(p);
    res.writeHead(body === undefined ? 404 : 200);
    res.end(body ?? 'not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}${MANIFEST_PATH}`;
  return {
    url, served, release: () => release?.(),
    close: () => {
      release?.();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
