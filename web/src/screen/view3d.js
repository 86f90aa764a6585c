// The 3D view: loads three.js and the scene script on first use, then lets
// the scene draw the layout. Without WebGL the page falls back to 2.5D.
import { h } from '../shell/dom.js';

export const WEBGL_MISSING = '当前浏览器未开启 WebGL，已自动切换到写实 2.5D 视图';
export const LOAD_FAILED = '加载离线 3D 脚本失败：';

export function hasWebGL() {
  try {
    const c = document.createElement('canvas');
    return !!(c.getContext('webgl2') || c.getContext('webgl'));
  } catch {
    return false;
  }
}

const loaded = new Map();
function loadScript(src) {
  if (!loaded.has(src)) {
    loaded.set(src, new Promise((resolve, reject) => {
      const el = document.createElement('script');
      el.src = src;
      el.onload = resolve;
      el.onerror = () => {
        loaded.delete(src);
        el.remove();
        reject(new Error(`${src} 无法加载`));
      };
      document.head.append(el);
    }));
  }
  return loaded.get(src);
}

export async function loadScene() {
  if (typeof window.createVexa3D === 'function') return window.createVexa3D;
  await loadScript('/vendor/three-global.js');
  await loadScript('/vendor/vexa3d.js');
  if (typeof window.createVexa3D !== 'function') throw new Error('createVexa3D 不存在');
  return window.createVexa3D;
}

// Resolves to { el, update(frame), dispose() }; throws with the page's
// message when the scene cannot run.
export async function render3d(detail, { onSelect } = {}) {
  if (!hasWebGL()) throw Object.assign(new Error(WEBGL_MISSING), { fallback: true });
  let create;
  try {
    create = await loadScene();
  } catch (err) {
    throw Object.assign(new Error(LOAD_FAILED + (err?.message ?? err)), { fallback: true });
  }
  const el = h('div', { class: 'stage stage-3d', 'data-view': '3d' });
  const scene = create(el, { layout: detail.layout, symbols: detail.symbols, snapshot: detail.snapshot, onSelect });
  return { el, update: (f) => scene?.update?.(f), dispose: () => scene?.dispose?.() };
}
