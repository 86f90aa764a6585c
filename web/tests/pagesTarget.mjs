// Where the settings, channel and tag page tests run: by default a fixture
// server of our own started from the seed project; with
// VEXA_WEB_PAGES_TARGET=orvanta the real server (VEXA_ORVANTA_BIN) over a
// data root written from the same seed. Each call starts a fresh target.
import fs from 'node:fs';
import path from 'node:path';
import * as seed from './fixture/seed.mjs';
import { startFixtureServer } from './fixture/server.mjs';
import { distDir, repoRoot } from './target.mjs';
import { orvantaBin, makeDataRoot, startOrvanta, installTestPlugin } from './orvanta.mjs';

export const onRealServer = process.env.VEXA_WEB_PAGES_TARGET === 'orvanta';

function screenDocument() {
  return {
    schema: 'orvanta/screen-v1', id: seed.screen.id, title: seed.screen.title, archetype: seed.screen.archetype,
    zones: [],
    units: seed.screen.units.map((u) => ({
      id: u.id, name: u.name, kind: 'pump',
      points: u.points.map((p) => ({ id: p.id, label: p.label, value: 60, unit: '', kind: 'analog', access: 'read_only', tag: p.tag })),
    })),
    links: [],
  };
}

// Installs the fixture plug-in `id` (its manifest under
// vexa-server/tests/data/<id>/, run by the test plug-in program) into `dataDir`.
function installFixturePlugin(dataDir, id) {
  const manifest = fs.readFileSync(path.join(repoRoot, 'vexa-server', 'tests', 'data', id, 'plugin.json'), 'utf8');
  installTestPlugin(dataDir, id, manifest);
}

// `files` adds or replaces files of the real server's data directory, and
// `plugins` names fixture plug-ins to install there (the fixture server
// has its own stand-ins); `dataDir` is that directory.
export async function startPagesTarget({ files = {}, plugins = [] } = {}) {
  if (onRealServer) {
    if (!orvantaBin) throw new Error('VEXA_WEB_PAGES_TARGET=orvanta needs VEXA_ORVANTA_BIN');
    const data = makeDataRoot({
      'project/tags.json': `${JSON.stringify(seed.tags, null, 2)}\n`,
      'project/collect.json': `${JSON.stringify(seed.collect, null, 2)}\n`,
      [`project/screens/${seed.screen.id}/screen.json`]: `${JSON.stringify(screenDocument(), null, 2)}\n`,
      ...files,
    });
    for (const id of plugins) installFixturePlugin(path.join(data.root, 'data'), id);
    const server = await startOrvanta(data.root);
    const close = async () => {
      await server.stop();
      data.remove();
    };
    return { baseUrl: server.baseUrl, close, fixture: null, screenId: seed.screen.id, dataDir: path.join(data.root, 'data') };
  }
  const server = await startFixtureServer({ dist: distDir() });
  return { baseUrl: server.baseUrl, close: () => server.close(), fixture: server.pages, screenId: seed.screen.id };
}
