// The tag list as the tag page polls it: fetched, parsed and compared with
// the previous answer in a worker, so that the page's thread only applies
// what changed.

// Runs in a worker: fetches and parses the tag list off the page's thread
// and tells the page only what changed since the last answer. Self-contained,
// because it is started from its own source text.
function tagListWorker() {
  let last = null; // { defs: string, tags: Map name -> live JSON, system: Map }
  const lives = (tags) => new Map(tags.map((t) => [t.name, JSON.stringify(t.live ?? null)]));
  const definitions = (l) => JSON.stringify([l.tags, l.system_tags].map((ts) => ts.map((t) => ({ ...t, live: null }))))
    + JSON.stringify([l.channels, l.default_channel_id, l.groups, l.allowed_poll_intervals_ms]);
  // One request at a time, so that each answer is compared with the one before.
  let queue = Promise.resolve();
  self.onmessage = (ev) => {
    queue = queue.then(() => answer(ev.data));
  };
  async function answer({ url, seq, full }) {
    let text;
    let status = 0;
    try {
      const res = await fetch(url, { headers: { accept: 'application/json' } });
      status = res.status;
      text = await res.text();
    } catch {
      self.postMessage({ seq, failed: { status: 0, text: '' } });
      return;
    }
    const answeredAt = performance.timeOrigin + performance.now();
    let list;
    try {
      list = JSON.parse(text);
    } catch {
      list = null;
    }
    if (status < 200 || status > 299 || !list || !Array.isArray(list.tags)) {
      self.postMessage({ seq, failed: { status, text, body: list } });
      return;
    }
    const defs = definitions(list);
    const next = { defs, tags: lives(list.tags), system: lives(list.system_tags) };
    if (full || !last || last.defs !== defs) {
      last = next;
      self.postMessage({ seq, answeredAt, list });
      return;
    }
    const changed = (ts, before) => ts.filter((t) => before.get(t.name) !== JSON.stringify(t.live ?? null)).map((t) => [t.name, t.live]);
    const update = { tags: changed(list.tags, last.tags), system: changed(list.system_tags, last.system), summary: list.summary };
    last = next;
    self.postMessage({ seq, answeredAt, update });
  }
}

export function startListWorker() {
  const src = URL.createObjectURL(new Blob([`(${tagListWorker.toString()})()`], { type: 'text/javascript' }));
  const worker = new Worker(src);
  URL.revokeObjectURL(src);
  return worker;
}
