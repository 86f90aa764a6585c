// The 3D scene of a screen view, run on the page's THREE and OrbitControls
// globals. window.createVexa3D(container, { layout, symbols, snapshot,
// onSelect }) returns { update(frame), dispose() }. Every position comes
// from the layout: the stage is the floor, each card a block on its rect.

// Lamp colours by unit status word, as in the 2D views.
const STATUS_COLORS = {
  run: 0x22c55e, stop: 0x94a3b8, standby: 0x38bdf8, fault: 0xef4444, maint: 0xa78bfa,
  offline: 0x475569, changeover: 0xf59e0b, closed: 0xef4444, open: 0x22c55e, racked_out: 0x94a3b8,
};

// Labels are page text over the canvas, placed at the projected point of
// their anchor each frame: they keep the page's font size (at least 12 px)
// however far the camera is, where a sprite in the scene shrank to a few
// pixels.
function labelLayer(container) {
  const layer = document.createElement('div');
  layer.className = 'v3d-labels';
  layer.style.cssText = 'position:absolute;inset:0;pointer-events:none;overflow:hidden;';
  container.append(layer);
  const labels = [];
  return {
    add(THREE, text, x, y, z) {
      const el = document.createElement('div');
      el.className = 'v3d-label';
      el.textContent = text;
      el.style.cssText = 'position:absolute;left:0;top:0;white-space:nowrap;font:600 12px/1.3 system-ui,"Noto Sans CJK SC","Microsoft YaHei",sans-serif;'
        + 'color:#e2e8f0;background:rgba(15,23,42,0.82);border:1px solid rgba(148,163,184,0.35);border-radius:4px;padding:1px 6px;will-change:transform;';
      layer.append(el);
      labels.push({ el, at: new THREE.Vector3(x, y, z) });
    },
    place(camera, width, height) {
      for (const l of labels) {
        const p = l.at.clone().project(camera);
        const visible = p.z > -1 && p.z < 1 && Math.abs(p.x) <= 1.2 && Math.abs(p.y) <= 1.2;
        l.el.style.display = visible ? '' : 'none';
        if (!visible) continue;
        const sx = (p.x + 1) / 2 * width;
        const sy = (1 - p.y) / 2 * height;
        l.el.style.transform = `translate(-50%, -100%) translate(${sx.toFixed(1)}px, ${sy.toFixed(1)}px)`;
      }
    },
    remove() {
      layer.remove();
    },
  };
}

function hexColor(text, fallback) {
  return /^#[0-9a-fA-F]{6}$/.test(text ?? '') ? parseInt(text.slice(1), 16) : fallback;
}

function buildScene(THREE, layout, labels) {
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(0x0b1220);
  const W = layout.stage.width;
  const H = layout.stage.height;
  // Floor in the stage's own units: x to the right, z downwards on the drawing.
  const floor = new THREE.Mesh(new THREE.PlaneGeometry(W, H), new THREE.MeshStandardMaterial({ color: 0x111827 }));
  floor.rotation.x = -Math.PI / 2;
  floor.position.set(W / 2, 0, H / 2);
  scene.add(floor);
  const grid = new THREE.GridHelper(Math.max(W, H), 24, 0x1f2937, 0x1f2937);
  grid.position.set(W / 2, 0.5, H / 2);
  scene.add(grid);
  scene.add(new THREE.HemisphereLight(0xdbeafe, 0x0f172a, 1.2));
  const sun = new THREE.DirectionalLight(0xffffff, 1.6);
  sun.position.set(W * 0.3, Math.max(W, H), H * 0.2);
  scene.add(sun);

  for (const z of layout.zones ?? []) {
    const m = new THREE.Mesh(new THREE.PlaneGeometry(z.rect.w, z.rect.h),
      new THREE.MeshBasicMaterial({ color: 0x1e3a5f, transparent: true, opacity: 0.35 }));
    m.rotation.x = -Math.PI / 2;
    m.position.set(z.rect.x + z.rect.w / 2, 1, z.rect.y + z.rect.h / 2);
    scene.add(m);
  }
  for (const b of layout.busbars ?? []) {
    const len = Math.hypot(b.x2 - b.x1, b.y2 - b.y1) || 1;
    const bar = new THREE.Mesh(new THREE.BoxGeometry(len, 6, 6), new THREE.MeshStandardMaterial({ color: hexColor(b.color, 0xf59e0b) }));
    bar.position.set((b.x1 + b.x2) / 2, 40, (b.y1 + b.y2) / 2);
    bar.rotation.y = -Math.atan2(b.y2 - b.y1, b.x2 - b.x1);
    scene.add(bar);
  }
  for (const e of layout.edges ?? []) {
    const pts = (e.points_xy ?? []).map(([x, y]) => new THREE.Vector3(x, 14, y));
    if (pts.length < 2) continue;
    const mat = new THREE.MeshStandardMaterial({ color: hexColor(e.color, 0x38bdf8), emissive: hexColor(e.color, 0x38bdf8), emissiveIntensity: 0.25 });
    for (let i = 0; i + 1 < pts.length; i++) {
      const a = pts[i];
      const c = pts[i + 1];
      const len = a.distanceTo(c);
      if (len === 0) continue;
      const pipe = new THREE.Mesh(new THREE.CylinderGeometry(4, 4, len, 10), mat);
      pipe.position.copy(a).add(c).multiplyScalar(0.5);
      pipe.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), c.clone().sub(a).normalize());
      scene.add(pipe);
    }
  }
  for (const t of layout.terminals ?? []) {
    const cone = new THREE.Mesh(new THREE.ConeGeometry(8, 18, 12), new THREE.MeshStandardMaterial({ color: hexColor(t.color, 0x38bdf8) }));
    cone.position.set(t.x, 9, t.y);
    scene.add(cone);
    labels.add(THREE, t.label, t.x, 36, t.y);
  }
  return scene;
}

function addUnits(THREE, scene, layout, labels) {
  const units = new Map();
  for (const n of layout.nodes ?? []) {
    const { x, y, w, h } = n.rect;
    const height = Math.max(24, Math.min(w, h) * 0.6);
    const body = new THREE.Mesh(new THREE.BoxGeometry(w * 0.9, height, h * 0.9),
      new THREE.MeshStandardMaterial({ color: 0x475569, metalness: 0.3, roughness: 0.55 }));
    body.position.set(x + w / 2, height / 2, y + h / 2);
    body.userData.unitId = n.id;
    scene.add(body);
    const lamp = new THREE.Mesh(new THREE.SphereGeometry(Math.max(5, w * 0.05), 16, 12),
      new THREE.MeshStandardMaterial({ color: 0x94a3b8, emissive: 0x94a3b8, emissiveIntensity: 0.6 }));
    lamp.position.set(x + w * 0.8, height + 8, y + h / 2);
    scene.add(lamp);
    labels.add(THREE, n.unit?.name ?? n.id, x + w / 2, height + 30, y + h / 2);
    units.set(n.id, { body, lamp });
  }
  return units;
}

window.createVexa3D = function createVexa3D(container, { layout, snapshot, onSelect } = {}) {
  const THREE = window.THREE;
  const Controls = window.OrbitControls;
  const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  container.append(renderer.domElement);
  if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
  const labels = labelLayer(container);
  const scene = buildScene(THREE, layout, labels);
  const units = addUnits(THREE, scene, layout, labels);
  const W = layout.stage.width;
  const H = layout.stage.height;
  const camera = new THREE.PerspectiveCamera(45, 1, 1, Math.max(W, H) * 10);
  camera.position.set(W / 2, Math.max(W, H) * 0.75, H * 1.45);
  const controls = new Controls(camera, renderer.domElement);
  controls.target.set(W / 2, 0, H / 2);
  controls.update();

  let size = { w: 800, h: 500 };
  const resize = () => {
    const w = container.clientWidth || 800;
    const h = container.clientHeight || 500;
    size = { w, h };
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  };
  const observer = new ResizeObserver(resize);
  observer.observe(container);
  resize();

  const ray = new THREE.Raycaster();
  const onClick = (ev) => {
    const r = renderer.domElement.getBoundingClientRect();
    ray.setFromCamera(new THREE.Vector2(((ev.clientX - r.left) / r.width) * 2 - 1, -((ev.clientY - r.top) / r.height) * 2 + 1), camera);
    const hit = ray.intersectObjects([...units.values()].map((u) => u.body))[0];
    if (hit) onSelect?.(hit.object.userData.unitId);
  };
  renderer.domElement.addEventListener('click', onClick);

  let frameId = 0;
  let t = 0;
  const alarmed = new Set();
  const loop = () => {
    frameId = requestAnimationFrame(loop);
    t += 0.05;
    for (const id of alarmed) units.get(id)?.body.material.emissive.setRGB(0.3 + 0.25 * Math.sin(t * 3), 0, 0);
    controls.update();
    renderer.render(scene, camera);
    labels.place(camera, size.w, size.h);
  };
  loop();

  const update = (frame) => {
    if (!frame) return;
    alarmed.clear();
    for (const [id, u] of units) {
      const fu = frame.units?.[id];
      if (!fu) continue;
      const c = STATUS_COLORS[fu.status] ?? 0x64748b;
      u.lamp.material.color.setHex(c);
      u.lamp.material.emissive.setHex(c);
      if (fu.has_alarm) alarmed.add(id);
      else u.body.material.emissive.setHex(0x000000);
    }
  };
  update(snapshot);

  return {
    update,
    dispose() {
      cancelAnimationFrame(frameId);
      observer.disconnect();
      renderer.domElement.removeEventListener('click', onClick);
      controls.dispose();
      renderer.dispose();
      renderer.domElement.remove();
      labels.remove();
    },
  };
};
