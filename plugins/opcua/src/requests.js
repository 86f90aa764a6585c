"use strict";
// The requests on standard input: one JSON-RPC message a line, split as
// readline splits (a line ends at "\n", "\r\n" or a lone "\r") and trimmed,
// but kept as bytes until needed. A request whose "params" member repeats
// the bytes of the request before (the server reads the same tags on every
// pass) takes that request's parsed params instead of decoding and parsing
// them again; the handlers only read them. Only for requests of one form:
// scalar members, each once, then "params" closing the request. A quote
// inside a string is always escaped, so the first "params" key after scalar
// members is the request's own.

const HEAD = /^\{(?:"[a-z]+":(?:"[^"\\]*"|-?\d+|true|false|null),)+$/;
const PARAMS = '"params":';
const PARAMS_BYTES = Buffer.from(PARAMS);
const NEWLINE = 0x0a;
const RETURN = 0x0d;
const OPEN = 0x7b;
const CLOSE = 0x7d;

// The scalar members before "params" (`head`) as an object, or null when
// they are not of that form.
function headOf(head) {
  if (!HEAD.test(head)) return null;
  const members = JSON.parse(head.slice(0, -1) + "}");
  const keys = Object.keys(members);
  return keys.length === head.split('":').length - 1 && !keys.includes("params") ? members : null;
}

class Requests {
  // onRequest(message) for each line that is JSON, onBad() for each other
  // line that is not blank.
  constructor(onRequest, onBad) {
    this.onRequest = onRequest;
    this.onBad = onBad;
    this.parts = []; // the bytes of a line not ended yet
    this.last = { tail: "", bytes: null, params: undefined };
  }

  feed(chunk) {
    let from = 0;
    for (let end = chunk.indexOf(NEWLINE); end >= 0; end = chunk.indexOf(NEWLINE, from)) {
      const piece = chunk.subarray(from, end);
      if (this.parts.length === 0) {
        this.line(piece);
      } else {
        const parts = this.parts;
        this.parts = [];
        if (piece.length > 0) parts.push(piece);
        if (!this.repeated(parts)) this.line(Buffer.concat(parts));
      }
      from = end + 1;
    }
    if (from < chunk.length) this.parts.push(chunk.subarray(from));
  }

  // A line that came in several pieces (none empty), taken as the request
  // before with other scalar members when it is one, without joining the
  // pieces first (a read request of thousands of tags comes in many).
  // False when it is not, or not in the pieces as they came.
  repeated(parts) {
    const kept = this.last.bytes;
    const first = parts[0];
    const final = parts[parts.length - 1];
    if (kept === null || first[0] !== OPEN) return false;
    let size = 0;
    for (const part of parts) size += part.length;
    if (final[final.length - 1] === RETURN) size -= 1; // "\r\n"
    const at = first.indexOf(PARAMS_BYTES);
    if (at <= 0 || size - at !== kept.length) return false;
    // The pieces' bytes from `at` on against the kept ones, with no return
    // anywhere before the end.
    let start = 0;
    for (const part of parts) {
      const end = Math.min(start + part.length, size);
      if (end <= start) break;
      const lone = part.indexOf(RETURN);
      if (lone >= 0 && lone < end - start) return false;
      const from = Math.max(start, at);
      if (from < end && kept.compare(part, from - start, end - start, from - at, end - at) !== 0) return false;
      start += part.length;
    }
    if (final[final.length - 1 - (final[final.length - 1] === RETURN ? 1 : 0)] !== CLOSE) return false;
    const request = headOf(first.toString("utf8", 0, at));
    if (request === null) return false;
    request.params = this.last.params;
    this.onRequest(request);
    return true;
  }

  // The input ended: its last line, if it did not end with a line end.
  end() {
    if (this.parts.length === 0) return;
    const bytes = Buffer.concat(this.parts);
    this.parts = [];
    this.line(bytes);
  }

  line(bytes) {
    let size = bytes.length;
    if (size > 0 && bytes[size - 1] === RETURN) size -= 1; // "\r\n"
    const lone = bytes.indexOf(RETURN);
    if (lone >= 0 && lone < size) {
      for (const text of bytes.toString("utf8", 0, size).split("\r")) this.text(text);
      return;
    }
    const kept = this.last.bytes;
    if (kept !== null && size > kept.length && bytes[0] === OPEN && bytes[size - 1] === CLOSE) {
      const at = bytes.indexOf(PARAMS_BYTES);
      if (at > 0 && size - at === kept.length && kept.equals(bytes.subarray(at, size))) {
        const request = headOf(bytes.toString("utf8", 0, at));
        if (request !== null) {
          request.params = this.last.params;
          this.onRequest(request);
          return;
        }
      }
    }
    this.text(bytes.toString("utf8", 0, size));
  }

  text(raw) {
    const line = raw.trim();
    if (!line) return;
    let request;
    try {
      request = this.parse(line);
    } catch {
      this.onBad();
      return;
    }
    this.onRequest(request);
  }

  parse(line) {
    const at = line.indexOf(PARAMS);
    const request = at > 0 && line.endsWith("}") ? headOf(line.slice(0, at)) : null;
    if (request === null) return JSON.parse(line);
    const tail = line.slice(at);
    if (tail !== this.last.tail) {
      let params;
      try {
        params = JSON.parse(tail.slice(PARAMS.length, -1));
      } catch {
        return JSON.parse(line); // more members after "params", or no JSON
      }
      this.last = { tail, bytes: Buffer.from(tail), params };
    }
    request.params = this.last.params;
    return request;
  }
}

module.exports = { Requests };
