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

// The windows an operator uses: a laptop, a control-room screen, a phone.
const WINDOWS = [[1280, 720], [1920, 1080], [390, 844]];

// What one drawn view measures: its box against the window, the rendered
// size of every label, and per node the extent of its shapes in layout units.
function measureStage() {
  const svg = document.querySelector('.stage-box svg.stage');
  const k = svg.getScreenCTM().a;
  const box = svg.getBoundingClientRect();
  const labels = [...svg.querySelectorAll('text')].filter((t) => t.getClientRects().length > 0)
    .map((t) => ({ text: t.textContent, px: parseFloat(getComputedStyle(t).fontSize) * k }));
  const union = (els) => els.map((e) => e.getBBox()).reduce((a, b) => ({
    x1: Math.min(a.x1, b.x), y1: Math.min(a.y1, b.y), x2: Math.max(a.x2, b.x + b.width), y2: Math.max(a.y2, b.y + b.height),
  }), { x1: Infinity, y1: Infinity, x2: -Infinity, y2: -Infinity });
  const nodes = Object.fromEntries([...svg.querySelectorAll('[data-node]')].map((g) => [g.dataset.node, union([...g.querySelectorAll('rect, polygon, image, circle')])]));
  const notes = [...svg.querySelectorAll('.group-note, .zone-name')].map((t) => { const b = t.getBBox(); return { x1: b.x, y1: b.y, x2: b.x + b.width, y2: b.y + b.height }; });
  return { box: { left: box.left, right: box.right, bottom: box.bottom, width: box.width }, vw: innerWidth, labels, nodes, notes };
}

const overlaps = (a, b) => a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;

test('every drawing fits the window with readable labels and stays in the layout', { skip: !bin && 'VEXA_ORVANTA_BIN is not set' }, async (t) => {
  const shots = artifactDir();
  for (const [width, height] of WINDOWS) {
    await t.test(`${width}×${height}`, async () => {
      const page = await browser.newPage({ viewport: { width, height } });
      const errors = [];
      page.on('pageerror', (err) => errors.push(err.message));
      let least = Infinity;
      try {
        for (const archetype of ARCHETYPES) {
          const id = data.ids[archetype];
          const { layout } = await (await fetch(`${baseUrl}/api/screens/${id}`)).json();
          for (const view of ['visual', '2d']) {
            await page.goto(`${baseUrl}/screens/${id}?view=${view}`);
            await page.waitForSelector(`.stage-box .stage[data-view="${view}"]`);
            const m = await page.evaluate(measureStage);
            const what = `${archetype} ${view}`;
            assert.ok(m.box.left >= 0 && m.box.right <= m.vw + 0.5, `${what}: the drawing is wider than the window`);
            assert.ok(m.box.bottom <= height + 0.5, `${what}: the drawing runs below the window`);
            assert.ok(m.labels.length > 0, what);
            for (const l of m.labels) assert.ok(l.px >= 11, `${what}: "${l.text}" renders at ${l.px.toFixed(2)} px`);
            least = Math.min(least, ...m.labels.map((l) => l.px));
            // Each unit is drawn inside the rectangle the layout gave it, and
            // no zone name or group note lies under a unit.
            for (const n of layout.nodes) {
              const b = m.nodes[n.id];
              assert.ok(b.x1 >= n.rect.x - 0.5 && b.y1 >= n.rect.y - 0.5 && b.x2 <= n.rect.x + n.rect.w + 0.5 && b.y2 <= n.rect.y + n.rect.h + 0.5,
                `${what}: ${n.id} drawn at ${JSON.stringify(b)} outside ${JSON.stringify(n.rect)}`);
              for (const note of m.notes) {
                assert.ok(!overlaps(note, { x1: n.rect.x, y1: n.rect.y, x2: n.rect.x + n.rect.w, y2: n.rect.y + n.rect.h }), `${what}: a caption under ${n.id}`);
              }
            }
            if (view === 'visual') await page.screenshot({ path: path.join(shots, `fit-${archetype}-${width}x${height}.png`) });
          }
        }
        console.log(`# ${width}×${height}: smallest label ${least.toFixed(2)} px`);
        assert.deepEqual(errors, [], 'errors thrown in the page');
      } finally {
        await page.close();
      }
    });
  }
});
