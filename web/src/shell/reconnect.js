// A page whose data could not be read because the server did not answer is
// drawn again as soon as the server answers again: after such a failure the
// server's health is asked every PROBE_MS until it answers.
import { noteZone } from './zone.js';

export const PROBE_MS = 1000;

let waiting = false; // a probe is scheduled or under way
const listeners = new Set();

async function probe() {
  try {
    const res = await fetch('/api/health', { cache: 'no-store' });
    if (res.ok) {
      waiting = false;
      noteZone(res);
      for (const back of [...listeners]) back();
      return;
    }
  } catch {
    // still gone
  }
  setTimeout(probe, PROBE_MS);
}

// Called when a read found no server. Nobody to tell, nothing to ask.
export function noteUnreachable() {
  if (waiting || listeners.size === 0) return;
  waiting = true;
  setTimeout(probe, PROBE_MS);
}

// `back()` runs each time the server answers after a noted failure.
export function onServerBack(back) {
  listeners.add(back);
  return () => listeners.delete(back);
}
