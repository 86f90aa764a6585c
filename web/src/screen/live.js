// Writes one live frame into whatever the current view drew: elements that
// carry data-point, data-unit-status or data-unit-alarm attributes.
import { formatValue } from '../shell/dom.js';
import { statusLook } from './svg.js';
import { markUnacked } from '../shell/annunciator.js';

export function pointText(fp) {
  if (!fp) return '—';
  const v = formatValue(fp.value);
  return fp.unit ? `${v} ${fp.unit}` : v;
}

export function applyFrame(root, frame) {
  if (!frame) return;
  for (const el of root.querySelectorAll('[data-point]')) {
    const fp = frame.points?.[el.getAttribute('data-point')];
    if (!fp) continue;
    el.textContent = el.hasAttribute('data-with-label') ? `${fp.label} ${pointText(fp)}` : pointText(fp);
    el.classList.toggle('pt-alarm', !!fp.alarm);
    el.classList.toggle('pt-bad', fp.quality !== 'good' && fp.value !== null);
  }
  for (const el of root.querySelectorAll('[data-unit-status]')) {
    const fu = frame.units?.[el.getAttribute('data-unit-status')];
    if (!fu) continue;
    const look = statusLook(fu.status);
    if (el.hasAttribute('data-fill')) el.setAttribute('fill', look.color);
    else el.textContent = look.label;
    el.setAttribute('data-status', fu.status);
  }
  for (const el of root.querySelectorAll('[data-unit-alarm]')) {
    const fu = frame.units?.[el.getAttribute('data-unit-alarm')];
    if (!fu) continue;
    el.classList.toggle('has-alarm', !!fu.has_alarm);
    el.setAttribute('data-has-alarm', fu.has_alarm ? 'true' : 'false');
  }
  markUnacked(root);
}
