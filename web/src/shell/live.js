// Live frames of one screen over the WebSocket. Reconnects after a close or
// an error: 1000 ms at first, 1.5 times longer per failed attempt, at most
// 5000 ms, back to 1000 ms once a connection opens.
export const RECONNECT_FIRST_MS = 1000;
export const RECONNECT_FACTOR = 1.5;
export const RECONNECT_MAX_MS = 5000;

export function nextDelay(delay) {
  return Math.min(delay * RECONNECT_FACTOR, RECONNECT_MAX_MS);
}

export function liveUrl(screenId, loc = window.location) {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/api/ws/screens/${encodeURIComponent(screenId)}`;
}

// onState receives "connecting", "reconnecting" or "open".
export function openLive(screenId, { onFrame, onState }) {
  let socket = null;
  let timer = null;
  let delay = RECONNECT_FIRST_MS;
  let closed = false;

  const connect = (state) => {
    onState?.(state);
    socket = new WebSocket(liveUrl(screenId));
    socket.onopen = () => {
      delay = RECONNECT_FIRST_MS;
      onState?.('open');
    };
    socket.onmessage = (ev) => {
      if (typeof ev.data !== 'string') return;
      let frame;
      try {
        frame = JSON.parse(ev.data);
      } catch {
        return;
      }
      onFrame?.(frame);
    };
    socket.onerror = () => socket?.close();
    socket.onclose = () => {
      socket = null;
      if (closed || timer) return;
      onState?.('reconnecting');
      timer = setTimeout(() => {
        timer = null;
        if (!closed) connect('reconnecting');
      }, delay);
      delay = nextDelay(delay);
    };
  };

  connect('connecting');
  return {
    close() {
      closed = true;
      clearTimeout(timer);
      socket?.close();
    },
  };
}
