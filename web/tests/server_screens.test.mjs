// The real server with the seven layout archetypes in its project: each
// screen's 2D view draws what the server's layout says, and leaves a
// screenshot. VEXA_ORVANTA_BIN names the executable; without it the test
// is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, artifactDir } from './target.mjs';
import { launchBrowser } from './browser.mjs';
import { orvantaBin as bin, makeDataRoot, startOrvanta } from './orvanta.mjs';

const ARCHETYPES = ['assembly', 'bulk', 'web', 'electrical', 'fleet', 'portal', 'batch'];
const LAYOUTS = path.join(repoRoot, 'vexa-design', 'tests', 'data', 'layouts');

// A data root whose project holds a copy of every archetype's screen.
function archetypeProject() {
  const files = {};
  const ids = {};
  for (const archetype of ARCHETYPES) {
    const text = fs.readFileSync(path.join(LAYOUTS, archetype, 'screen.json'), 'utf8');
    const id = JSON.parse(text).id;
    files[`project/screens/${id}/screen.json`] = text;
    ids[archetype] = id;
  }
  return { ...makeDataRoot(files), ids };
}

let server;
let browser;
let data;
let baseUrl;
before(async () => {
  if (!bin) return;
  data = archetypeProject();
  server = await startOrvanta(data.root);
  baseUrl = server.baseUrl;
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  data?.remove();
});

test('the real server draws every archetype in the 2D view', { skip: !bin && 'VEXA_ORVANTA_BIN is not set' }, async (t) => {
  const shots = artifactDir();
  for (const archetype of ARCHETYPES) {
    await t.test(archetype, async () => {
      const id = data.ids[archetype];
      const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
      const errors = [];
      page.on('pageerror', (err) => errors.push(err.message));
      try {
        await page.goto(`${baseUrl}/screens/${id}`);
        await page.click('.view-switch [data-view="2d"]');
        await page.waitForSelector('.stage-box .stage[data-view="2d"]');
        const detail = await page.evaluate((i) => fetch(`/api/screens/${i}`).then((r) => r.json()), id);
        const { layout } = detail;
        assert.ok(layout.nodes.length > 0, 'the layout has no nodes');
        const drawn = await page.locator('.stage-box [data-node]').evaluateAll((els) => els.map((e) => e.dataset.node).sort());
        assert.deepEqual(drawn, layout.nodes.map((n) => n.id).sort());
        // Every card sits on the rectangle the layout gave it.
        for (const n of layout.nodes) {
          const rect = page.locator(`.stage-box [data-node="${n.id}"] rect.node-card`);
          const box = await rect.evaluate((r) => ['x', 'y', 'width', 'height'].map((k) => Number(r.getAttribute(k))));
          assert.deepEqual(box, [n.rect.x, n.rect.y, n.rect.w, n.rect.h], n.id);
        }
        assert.equal(await page.locator('.stage-box [data-edge]').count(), (layout.edges ?? []).length);
        const bars = await page.locator('.stage-box .busbar line').evaluateAll((els) => els.map((l) => ['x1', 'y1', 'x2', 'y2'].map((k) => Number(l.getAttribute(k)))));
        assert.deepEqual(bars, (layout.busbars ?? []).map((b) => [b.x1, b.y1, b.x2, b.y2]));
        assert.doesNotMatch(await page.locator('.content').innerText(), /\bnull\b|undefined|NaN/);
        await page.screenshot({ path: path.join(shots, `server-${archetype}-2d.png`) });
        assert.deepEqual(errors, [], 'errors thrown in the page');
      } finally {
        await page.close();
      }
    });
  }
});
