// A plug-in index on a free loopback port, as a registry serves it:
// /orvanta/plugins/index.json, its signature (made with the test key pair
// that the Debug build trusts) and the packages it lists.
import crypto from 'node:crypto';
import http from 'node:http';

const TEST_INDEX_SEED = 'f3383a4ed41fa1e1799d501b18ebaef3f972ac28d22cda60a243519062b58d8f';
const INDEX_TAG = 'orvanta-plugin-index\n';
const PKCS8_ED25519 = '302e020100300506032b657004220420';
export const INDEX_PATH = '/orvanta/plugins/index.json';

const privateKey = crypto.createPrivateKey({ key: Buffer.from(PKCS8_ED25519 + TEST_INDEX_SEED, 'hex'), format: 'der', type: 'pkcs8' });
export const signIndex = (text) => crypto.sign(null, Buffer.from(INDEX_TAG + text), privateKey).toString('hex');

// `packages` maps plug-in ids to {name, version, zip}; each is listed and
// served at packages/<id>.zip.
export async function startIndexServer(packages) {
  const plugins = Object.entries(packages).map(([id, p]) => ({
    id, name: p.name, version: p.version, description: p.description ?? '', tags: [],
    zip_url: `packages/${id}.zip`, icon_url: null, sha256: crypto.createHash('sha256').update(p.zip).digest('hex'), size: p.zip.length, has_ui: false,
  }));
  const index = JSON.stringify({ schema: 1, name: '测试插件源', updated_at: '2026-01-01', plugins });
  const files = new Map([[INDEX_PATH, index], [`${INDEX_PATH}.sig`, `${signIndex(index)}\n`]]);
  for (const [id, p] of Object.entries(packages)) files.set(`/orvanta/plugins/packages/${id}.zip`, p.zip);
  const server = http.createServer((req, res) => {
    const body = files.get(new URL(req.url, 'http://x').pathname);
    res.writeHead(body === undefined ? 404 : 200);
    res.end(body ?? 'not here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}${INDEX_PATH}`;
  return { url, close: () => new Promise((resolve) => server.close(resolve)) };
}
