"use strict";
// What one answer, one value and one quoted text may take. Whatever the OPC
// UA server holds (a string of megabytes, a folder of thousands of nodes),
// an answer line of this program stays under 1 MiB, well inside what the
// server's plug-in host accepts, so that the host never has to drop a line
// and restart the program with every channel on it.

const ANSWER_BYTES = 1024 * 1024; // one answer line, line feed included
const ANSWER_ROOM = ANSWER_BYTES - 1024; // the tool result's text in it, as quoted
const STRING_BYTES = 64 * 1024; // the string value of one tag
const QUOTE_CHARS = 200; // a value quoted in a refusal
const NAME_CHARS = 200; // a browse name or display name in a browse answer
const NODE_CHARS = 4096; // a node id offered as an address, or browsed from
const BROWSE_PAGE = 1000; // references in one browse answer
const BROWSE_ROOM = 768 * 1024; // the entries of one browse answer, as quoted

function textOf(value) {
  return typeof value === "string" ? value : String(value);
}

// `text` without its last code unit when that is the first half of a pair.
function whole(text) {
  const last = text.charCodeAt(text.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? text.slice(0, -1) : text;
}

// A value as a refusal quotes it: at most QUOTE_CHARS characters, and how
// long it was when it is longer.
function shown(value) {
  const text = textOf(value);
  if (text.length <= QUOTE_CHARS) return text;
  return `${whole(text.slice(0, QUOTE_CHARS))}…（共 ${text.length} 个字符）`;
}

// A name at most `chars` long, cut with an ellipsis.
function clip(value, chars = NAME_CHARS) {
  const text = textOf(value);
  return text.length <= chars ? text : `${whole(text.slice(0, chars))}…`;
}

// A string value of a tag within STRING_BYTES bytes of UTF-8: the value
// itself, or its start (cut between characters) followed by the reason.
function boundedString(text) {
  if (text.length * 3 <= STRING_BYTES) return text;
  const bytes = Buffer.byteLength(text);
  if (bytes <= STRING_BYTES) return text;
  const note = `…（字符串有 ${bytes} 字节，超过每个点位 ${STRING_BYTES / 1024} KiB 的上限，后面已截断）`;
  const room = STRING_BYTES - Buffer.byteLength(note);
  // Every code unit takes at least one byte, so the first `room` of them
  // hold at least `room` bytes.
  const head = Buffer.from(whole(text.slice(0, room)));
  let end = Math.min(room, head.length);
  while (end > 0 && (head[end] & 0xc0) === 0x80) end -= 1;
  return head.toString("utf8", 0, end) + note;
}

// The bytes of `text` once it stands inside a JSON string.
function quotedBytes(text) {
  const quoted = JSON.stringify(text);
  return Buffer.byteLength(quoted) - 2;
}

module.exports = {
  ANSWER_BYTES, ANSWER_ROOM, STRING_BYTES, QUOTE_CHARS, NAME_CHARS, NODE_CHARS, BROWSE_PAGE, BROWSE_ROOM,
  shown, clip, boundedString, quotedBytes,
};
