"use strict";
// OPC UA values turned into the samples of a read answer: the built-in
// types mapped to the tag's data type (float, int, bool, string), the status
// code turned into a quality word that carries the code's name beside it.
// Arrays, matrices and structures are refused with a sentence.

const { DataType, VariantArrayType, StatusCodes } = require("node-opcua-client");

const { boundedString, shown } = require("./limits");

// The tag data type that a value of each built-in type fits best (browse).
const TAG_TYPE = {
  Boolean: "bool",
  SByte: "int",
  Byte: "int",
  Int16: "int",
  UInt16: "int",
  Int32: "int",
  UInt32: "int",
  Int64: "int",
  UInt64: "int",
  Float: "float",
  Double: "float",
  String: "string",
  DateTime: "string",
  Guid: "string",
  ByteString: "string",
  XmlElement: "string",
  NodeId: "string",
  ExpandedNodeId: "string",
  StatusCode: "string",
  QualifiedName: "string",
  LocalizedText: "string",
};

// Bad codes that say more than "bad", by their name.
const BAD_QUALITY = {
  BadNodeIdUnknown: "not_exist",
  BadNodeIdInvalid: "not_exist",
  BadAttributeIdInvalid: "not_exist",
  BadNoMatch: "not_exist",
  BadBrowseNameInvalid: "not_exist",
  BadNotReadable: "bad",
  BadTypeMismatch: "not_format",
  BadDataEncodingInvalid: "not_format",
  BadDataEncodingUnsupported: "not_format",
  BadWaitingForInitialData: "not_inited",
  BadNotConnected: "device_disconnect",
  BadCommunicationError: "device_disconnect",
  BadConnectionClosed: "device_disconnect",
  BadServerNotConnected: "device_disconnect",
  BadNoCommunication: "device_disconnect",
  BadDeviceFailure: "device_disconnect",
  BadTimeout: "device_disconnect",
  BadSecureChannelClosed: "device_disconnect",
  BadSessionClosed: "device_disconnect",
  BadOutOfService: "device_disconnect",
};

function statusName(code) {
  if (code && typeof code.name === "string" && code.name) return code.name;
  const value = code && typeof code.value === "number" ? code.value : Number(code) || 0;
  return "0x" + (value >>> 0).toString(16).padStart(8, "0").toUpperCase();
}

// "good", "uncertain" or a bad word, from the severity bits and the name.
function qualityOf(code) {
  const value = (code && typeof code.value === "number" ? code.value : 0) >>> 0;
  const severity = value >>> 30;
  if (severity === 0) return "good";
  if (severity === 1) return "uncertain";
  return BAD_QUALITY[statusName({ name: code.name, value })] || "bad";
}

// node-opcua gives 64-bit integers as [high, low] 32-bit words; the high
// word of an Int64 carries its sign. Beyond 2^53 the number loses digits,
// as every tag value is a double on the server anyway.
function int64(value, signed) {
  if (!Array.isArray(value) || value.length !== 2) return Number(value);
  const high = signed ? value[0] | 0 : value[0] >>> 0;
  return high * 4294967296 + (value[1] >>> 0);
}

function scalarText(dataType, value) {
  switch (dataType) {
    case DataType.DateTime:
      return value instanceof Date && !Number.isNaN(value.getTime()) ? value.toISOString() : "";
    case DataType.ByteString:
      return Buffer.isBuffer(value) ? value.toString("base64") : "";
    case DataType.LocalizedText:
      return value && typeof value.text === "string" ? value.text : "";
    case DataType.QualifiedName:
      return value && value.name !== undefined ? String(value.name) : "";
    case DataType.StatusCode:
      return statusName(value);
    default:
      return value === null || value === undefined ? "" : value.toString();
  }
}

// The plain value of a scalar variant: boolean, number or text; or
// { refused } with the sentence why it cannot be a tag value.
function plain(variant) {
  if (!variant || variant.dataType === DataType.Null) return { refused: "节点没有值（Null）" };
  if (variant.arrayType !== undefined && variant.arrayType !== VariantArrayType.Scalar) {
    return { refused: "这个节点的值是数组或矩阵，点位只能读单个值：请改用数组元素对应的节点" };
  }
  const name = DataType[variant.dataType];
  if (variant.dataType === DataType.ExtensionObject || variant.dataType === DataType.Variant ||
      variant.dataType === DataType.DataValue || variant.dataType === DataType.DiagnosticInfo || !TAG_TYPE[name]) {
    return { refused: `这个节点的值是结构（${name}），点位只能读基本类型：请改读结构里的单个变量` };
  }
  const v = variant.value;
  if (variant.dataType === DataType.Boolean) return { value: Boolean(v) };
  if (variant.dataType === DataType.Int64 || variant.dataType === DataType.UInt64) return { value: int64(v, variant.dataType === DataType.Int64) };
  if (TAG_TYPE[name] === "int" || TAG_TYPE[name] === "float") return { value: Number(v) };
  return { value: scalarText(variant.dataType, v) };
}

// `value` as the tag's data type wants it, or { refused }.
function asTagType(value, dataType) {
  switch (dataType) {
    case "bool":
      if (typeof value === "boolean") return { value };
      if (typeof value === "number") return { value: value !== 0 };
      if (value === "true" || value === "false") return { value: value === "true" };
      break;
    case "int":
    case "float":
      if (typeof value === "boolean") return { value: value ? 1 : 0 };
      if (typeof value === "number") return { value: dataType === "int" ? Math.trunc(value) : value };
      if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) {
        return { value: dataType === "int" ? Math.trunc(Number(value)) : Number(value) };
      }
      break;
    default:
      return { value: typeof value === "string" ? value : String(value) };
  }
  return { refused: `值「${shown(value)}」转不成点位的类型 ${dataType}` };
}

// The local time of `time` (milliseconds) as "%H:%M:%S", the form every
// driver gives its samples. The values of one publish mostly share their
// second: its text is kept for the next value of the same second.
let lastSecond = NaN;
let lastClock = "";
function clock(time) {
  const second = Math.floor(time / 1000);
  if (second !== lastSecond) {
    const at = new Date(time);
    const two = (n) => (n < 10 ? "0" : "") + n;
    lastClock = `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
    lastSecond = second;
  }
  return lastClock;
}

function timeText(date) {
  if (!(date instanceof Date)) return undefined;
  const time = date.getTime();
  if (Number.isNaN(time) || time <= 0) return undefined;
  return clock(time);
}

const NUMBERS = new Set(["SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Float", "Double"].map((n) => DataType[n]));

// One sample of a read answer from an OPC UA DataValue.
function sample(dataValue, dataType) {
  const code = dataValue.statusCode || StatusCodes.Good;
  const v = dataValue.value;
  if (code.value === 0 && dataType === "float" && v && v.arrayType === VariantArrayType.Scalar && NUMBERS.has(v.dataType)) {
    // The common case of a good number for a float tag, without the general
    // path's intermediate records.
    const at = timeText(dataValue.sourceTimestamp) || timeText(dataValue.serverTimestamp);
    return at ? { quality: "good", status: "Good", updated_at: at, value: v.value } : { quality: "good", status: "Good", value: v.value };
  }
  const out = { quality: qualityOf(code), status: statusName(code) };
  const at = timeText(dataValue.sourceTimestamp) || timeText(dataValue.serverTimestamp);
  if (at) out.updated_at = at;
  if (out.quality === "bad" || out.quality === "not_exist" || out.quality === "device_disconnect" ||
      out.quality === "not_inited" || out.quality === "not_format") {
    return out;
  }
  let got = plain(dataValue.value);
  if (!got.refused) got = asTagType(got.value, dataType);
  if (got.refused) {
    out.quality = "not_format";
    // "error" is the member the server shows beside a sample that is not
    // good; "detail" is kept for the callers of the tool that read it.
    out.detail = got.refused;
    out.error = got.refused;
    return out;
  }
  out.value = typeof got.value === "string" ? boundedString(got.value) : got.value;
  return out;
}

// The time text (empty for none) and number text of a good number for a
// float tag, the common case whose sample is written straight away; null
// for any other sample.
function goodFloat(dataValue, dataType) {
  const code = dataValue.statusCode || StatusCodes.Good;
  const v = dataValue.value;
  if (code.value !== 0 || dataType !== "float" || !v || v.arrayType !== VariantArrayType.Scalar || !NUMBERS.has(v.dataType) ||
      typeof v.value !== "number") {
    return null;
  }
  return {
    at: timeText(dataValue.sourceTimestamp) || timeText(dataValue.serverTimestamp),
    value: Number.isFinite(v.value) ? String(v.value) : "null",
  };
}

// The JSON text of sample(dataValue, dataType).
function sampleText(dataValue, dataType) {
  const good = goodFloat(dataValue, dataType);
  if (!good) return JSON.stringify(sample(dataValue, dataType));
  return good.at
    ? `{"quality":"good","status":"Good","updated_at":"${good.at}","value":${good.value}}`
    : `{"quality":"good","status":"Good","value":${good.value}}`;
}

// `text` as it stands inside a JSON string, without the quotes around it.
function quote(text) {
  const quoted = JSON.stringify(text);
  return quoted.slice(1, quoted.length - 1);
}

// sampleText(dataValue, dataType) as it stands inside a JSON string: the
// read answer goes out as the text of a tool result, so its pieces are kept
// quoted already. A good number for a float tag is written quoted straight
// away (its time and number need no escapes).
function quotedSample(dataValue, dataType) {
  const good = goodFloat(dataValue, dataType);
  if (!good) return quote(JSON.stringify(sample(dataValue, dataType)));
  return good.at
    ? `{\\"quality\\":\\"good\\",\\"status\\":\\"Good\\",\\"updated_at\\":\\"${good.at}\\",\\"value\\":${good.value}}`
    : `{\\"quality\\":\\"good\\",\\"status\\":\\"Good\\",\\"value\\":${good.value}}`;
}

// The time of a DataValue's sample in milliseconds (its source time, else
// its server time), 0 for none.
function timeOf(dataValue) {
  const source = dataValue.sourceTimestamp;
  if (source instanceof Date) {
    const time = source.getTime();
    if (time > 0) return time;
  }
  const server = dataValue.serverTimestamp;
  if (server instanceof Date) {
    const time = server.getTime();
    if (time > 0) return time;
  }
  return 0;
}


// The value member of a good number's sample for `dataType`, quoted as in
// quotedSample (asTagType of the number).
function numberText(value, dataType) {
  switch (dataType) {
    case "float":
      return Number.isFinite(value) ? String(value) : "null";
    case "int": {
      const whole = Math.trunc(value);
      return Number.isFinite(whole) ? String(whole) : "null";
    }
    case "bool":
      return value !== 0 ? "true" : "false";
    default:
      return `\\"${String(value)}\\"`;
  }
}

// The pieces of a good number's quoted text (see Latest.quoted), as bytes.
const GOOD_LEAD = '{\\"quality\\":\\"good\\",\\"status\\":\\"Good\\",';
const TIMED_LEAD = `${GOOD_LEAD}\\"updated_at\\":\\"`;
const VALUE_KEY = Buffer.from('\\"value\\":');
const TRUE = Buffer.from("true");
const FALSE = Buffer.from("false");
const CLOSE = 0x7d;

// The time's text and what follows it up to the value.
let lastBytesMs = NaN;
let lastBytes = Buffer.alloc(0);
function msBytes(time) {
  if (time !== lastBytesMs) {
    lastBytes = Buffer.from(`${clock(time)}\\",\\"value\\":`, "latin1");
    lastBytesMs = time;
  }
  return lastBytes;
}

// Text written as bytes, into a buffer that grows as needed. A read answer
// is written into one that a later answer may use again once the answer
// has been written out (release), so that its hundreds of kilobytes are
// neither made nor encoded again on every read.
class Bytes {
  constructor(size, pool) {
    this.buffer = Buffer.allocUnsafe(Math.max(size, 256));
    this.pos = 0;
    this.pool = pool;
  }

  room(count) {
    if (this.pos + count <= this.buffer.length) return;
    const bigger = Buffer.allocUnsafe(Math.max(2 * this.buffer.length, this.pos + count));
    this.buffer.copy(bigger, 0, 0, this.pos);
    this.buffer = bigger;
  }

  byte(value) {
    this.room(1);
    this.buffer[this.pos++] = value;
  }

  // The bytes of `from`.
  bytes(from) {
    this.room(from.length);
    this.buffer.set(from, this.pos);
    this.pos += from.length;
  }

  // The bytes of `from` between `start` and `end`.
  part(from, start, end) {
    this.room(end - start);
    this.pos += from.copy(this.buffer, this.pos, start, end);
  }

  // A text of characters below 0x80.
  ascii(text) {
    const count = text.length;
    this.room(count);
    const to = this.buffer;
    let at = this.pos;
    for (let i = 0; i < count; ++i) to[at++] = text.charCodeAt(i);
    this.pos = at;
  }

  // Any text, as UTF-8.
  text(text) {
    this.room(3 * text.length);
    this.pos += this.buffer.write(text, this.pos, "utf8");
  }

  // A number as JSON writes it (String of the number, null when not
  // finite).
  number(value) {
    if (value !== (value | 0)) {
      this.ascii(Number.isFinite(value) ? String(value) : "null");
      return;
    }
    // A whole number of 32 bits (-0 as 0), digit by digit in whole-number
    // arithmetic.
    this.room(11);
    const to = this.buffer;
    let at = this.pos;
    if (value < 0) to[at++] = 0x2d;
    let rest = (value < 0 ? -value : value) >>> 0;
    let digits = 1;
    for (let power = 10; power <= rest && digits < 10; power *= 10) digits += 1;
    at += digits;
    this.pos = at;
    for (let i = 1; i <= digits; ++i) {
      const next = (rest / 10) >>> 0;
      to[at - i] = 0x30 + (rest - next * 10);
      rest = next;
    }
  }

  // The bytes written so far.
  view() {
    return this.buffer.subarray(0, this.pos);
  }

  toString() {
    return this.buffer.toString("utf8", 0, this.pos);
  }

  // The bytes have been written out: the buffer may serve a later answer
  // (two are kept, the one written last and one to write next).
  release() {
    if (this.pool && this.pool.length < 2 && !this.pool.includes(this)) this.pool.push(this);
  }
}

const GOOD = 1; // a good scalar number: its number and time in the arrays
const OTHER = 2; // anything else: its DataValue kept whole

// The latest value of each monitored item, by the item's number, in flat
// arrays: a good number is kept as its number and time alone, so that the
// thousands of values a subscription keeps between reads are no objects
// the garbage collector has to carry along; any other value keeps its
// DataValue. `seq` counts each item's changes.
class Latest {
  constructor() {
    this.size = 0;
    this.grow(0);
  }

  grow(size) {
    const capacity = Math.max(64, size * 2);
    const kind = new Uint8Array(capacity);
    const number = new Float64Array(capacity);
    const time = new Float64Array(capacity);
    const seq = new Float64Array(capacity);
    if (this.kind) {
      kind.set(this.kind);
      number.set(this.number);
      time.set(this.time);
      seq.set(this.seq);
    }
    Object.assign(this, { kind, number, time, seq });
    if (!this.other) this.other = [];
  }

  // Numbers for `count` more items, the first returned.
  add(count) {
    const first = this.size;
    this.size += count;
    if (this.size > this.kind.length) this.grow(this.size);
    return first;
  }

  reported(i) {
    return this.kind[i] !== 0;
  }

  set(i, dataValue) {
    const code = dataValue.statusCode || StatusCodes.Good;
    const v = dataValue.value;
    if (code.value === 0 && v && v.arrayType === VariantArrayType.Scalar && NUMBERS.has(v.dataType) && typeof v.value === "number") {
      if (this.kind[i] === OTHER) this.other[i] = undefined;
      this.kind[i] = GOOD;
      this.number[i] = v.value;
      this.time[i] = timeOf(dataValue);
    } else {
      this.kind[i] = OTHER;
      this.other[i] = dataValue;
    }
    this.seq[i] += 1;
  }

  // The quoted sample text of item `i` for `dataType` (see quotedSample).
  quoted(i, dataType) {
    if (this.kind[i] !== GOOD) return quotedSample(this.other[i], dataType);
    const time = this.time[i];
    const value = numberText(this.number[i], dataType);
    return time !== 0
      ? `{\\"quality\\":\\"good\\",\\"status\\":\\"Good\\",\\"updated_at\\":\\"${clock(time)}\\",\\"value\\":${value}}`
      : `{\\"quality\\":\\"good\\",\\"status\\":\\"Good\\",\\"value\\":${value}}`;
  }

  // quoted(i, dataType) after `head` (the member's name as it starts its
  // member), written to `out`; `lead` is `head` followed by the start that
  // every good number's text shares (GOOD_LEAD), `timedLead` `lead`
  // followed by the time's key (TIMED_LEAD).
  write(i, dataType, out, head, lead, timedLead) {
    if (this.kind[i] !== GOOD) {
      out.bytes(head);
      out.text(quotedSample(this.other[i], dataType));
      return;
    }
    const time = this.time[i];
    if (time !== 0) {
      out.bytes(timedLead);
      out.bytes(msBytes(time));
    } else {
      out.bytes(lead);
      out.bytes(VALUE_KEY);
    }
    const value = this.number[i];
    switch (dataType) {
      case "float":
        out.number(value);
        break;
      case "int":
        out.number(Math.trunc(value));
        break;
      case "bool":
        out.bytes(value !== 0 ? TRUE : FALSE);
        break;
      default:
        out.ascii(numberText(value, dataType));
    }
    out.byte(CLOSE);
  }

  // The sample of item `i` for `dataType` (see sample).
  sample(i, dataType) {
    if (this.kind[i] !== GOOD) return sample(this.other[i], dataType);
    return JSON.parse(JSON.parse(`"${this.quoted(i, dataType)}"`));
  }
}

module.exports = {
  clock, sample, sampleText, quotedSample, quote, Latest, Bytes, GOOD_LEAD, TIMED_LEAD, qualityOf, statusName, plain, asTagType, TAG_TYPE,
};
