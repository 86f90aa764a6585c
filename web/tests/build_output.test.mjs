// The build emits exactly the files of the server's embedded table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { distDir, webRoot } from './target.mjs';

const FIXED = [
  'index.html', 'plugin-window.html', 'favicon.svg',
  'assets/main-Dhh5aHhm.js', 'assets/plugin-ui-view-BLWVk9qM.js', 'assets/plugin-ui-view-DO1uTVZe.css',
  'assets/pluginWindow-DX9AMk5X.js', 'assets/symbols/index.json', 'vendor/vexa3d.js', 'vendor/three-global.js',
  ...['cnc', 'conveyor', 'filter', 'press', 'pump', 'robot', 'station', 'tank', 'tester', 'valve'].map((k) => `assets/equipment/${k}.png`),
];

function walk(dir, base = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const rel = base ? `${base}/${e.name}` : e.name;
    return e.isDirectory() ? walk(path.join(dir, e.name), rel) : [rel];
  });
}

const dist = distDir();
const read = (rel) => fs.readFileSync(path.join(dist, rel), 'utf8');

test('the built folder holds exactly the 95 served files', () => {
  const index = JSON.parse(read('assets/symbols/index.json'));
  const expected = [...FIXED, ...index.items.map((e) => `assets/symbols/${e.id}`)].sort();
  assert.equal(expected.length, 95);
  assert.deepEqual(walk(dist).sort(), expected);
});

test('the symbol index is copied byte for byte', () => {
  const source = fs.readFileSync(path.join(webRoot, 'public/assets/symbols/index.json'));
  assert.ok(source.equals(fs.readFileSync(path.join(dist, 'assets/symbols/index.json'))));
});

test('the pages load their fixed script and style names', () => {
  const index = read('index.html');
  assert.match(index, /<html lang="zh-CN">/);
  assert.match(index, /<title>Orvanta<\/title>/);
  assert.match(index, /href="\/favicon.svg"/);
  assert.match(index, /<script type="module"[^>]* src="\/assets\/main-Dhh5aHhm.js">/);
  assert.match(index, /rel="modulepreload"[^>]* href="\/assets\/plugin-ui-view-BLWVk9qM.js"/);
  assert.match(index, /href="\/assets\/plugin-ui-view-DO1uTVZe.css"/);
  assert.match(index, /<div id="app"><\/div>/);
  const win = read('plugin-window.html');
  assert.match(win, /<title>插件<\/title>/);
  assert.match(win, /src="\/assets\/pluginWindow-DX9AMk5X.js"/);
  assert.match(win, /href="\/assets\/plugin-ui-view-BLWVk9qM.js"/);
  assert.match(win, /href="\/assets\/plugin-ui-view-DO1uTVZe.css"/);
  assert.match(win, /<body class="plg-window-body">/);
  assert.match(win, /<div id="app" class="plg-window-app"><\/div>/);
});

test('the shared chunk holds the API client and the live client, not the application', () => {
  const shared = read('assets/plugin-ui-view-BLWVk9qM.js');
  assert.match(shared, /服务端返回/);
  assert.match(shared, /\/api\/ws\/screens\//);
  assert.doesNotMatch(shared, /工程总览/);
  assert.match(read('assets/main-Dhh5aHhm.js'), /plugin-ui-view-BLWVk9qM\.js/);
});

test('the 3D scripts are classic scripts that set their globals', () => {
  const three = read('vendor/three-global.js');
  assert.doesNotMatch(three, /^\s*(import|export)\s/m);
  assert.match(three, /\b(REVISION|revision)\b.{0,12}187|"187"/s);
  assert.match(three, /OrbitControls/);
  assert.match(read('vendor/vexa3d.js'), /createVexa3D/);
});
