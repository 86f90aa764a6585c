"use strict";
// Tag addresses: an OPC UA node id in its standard text form
// ("ns=2;s=Line1.Temp", "ns=3;i=1001", "i=2258", "ns=1;g=…", "ns=1;b=…",
// "nsu=urn:…;s=…"), or a browse path from the Objects folder in the standard
// relative-path form ("/2:Line1/2:Temp"). Parsing needs no server; a
// namespace URI and a browse path are resolved once the session is up.

const { coerceNodeId, makeBrowsePath } = require("node-opcua-client");

const { shown } = require("./limits");

class AddressError extends Error {}

const OBJECTS_FOLDER = "i=85";

function nodeIdPart(text, whole) {
  if (!/^(i|s|g|b)=/.test(text)) {
    throw new AddressError(`地址「${shown(whole)}」不是 OPC UA 节点号：要写成 ns=2;s=名字、ns=3;i=1001 或 nsu=命名空间;s=名字`);
  }
  if (text.startsWith("i=") && !/^i=\d+$/.test(text)) {
    throw new AddressError(`地址「${shown(whole)}」的数字节点号 i= 后面只能是数字`);
  }
}

// { kind: "node", nodeId } | { kind: "uri", uri, rest } | { kind: "path", path }
function parse(address) {
  const a = typeof address === "string" ? address.trim() : "";
  if (!a) throw new AddressError("点位没有填地址：OPC UA 的地址是节点号，如 ns=2;s=Line1.Temp");
  if (a.startsWith("/") || a.startsWith(".")) {
    try {
      makeBrowsePath(OBJECTS_FOLDER, a);
    } catch {
      throw new AddressError(`地址「${shown(a)}」不是有效的浏览路径：要写成 /2:Line1/2:Temp（命名空间号:浏览名）`);
    }
    return { kind: "path", path: a };
  }
  const uri = /^nsu=([^;]+);(.+)$/s.exec(a);
  if (uri) {
    nodeIdPart(uri[2], a);
    return { kind: "uri", uri: uri[1], rest: uri[2] };
  }
  if (a.startsWith("nsu=")) throw new AddressError(`地址「${shown(a)}」缺少命名空间 URI 后面的「;节点号」`);
  const ns = /^ns=(\d+);(.+)$/s.exec(a);
  const id = ns ? ns[2] : a;
  if (!ns && a.startsWith("ns=")) throw new AddressError(`地址「${shown(a)}」的 ns= 后面要写数字和分号，如 ns=2;s=名字`);
  nodeIdPart(id, a);
  try {
    return { kind: "node", nodeId: coerceNodeId(a).toString() };
  } catch {
    throw new AddressError(`地址「${shown(a)}」不是有效的 OPC UA 节点号`);
  }
}

// The node id text for `parsed`, given the server's namespace table and a
// function that translates a browse path (both only asked when needed).
async function resolve(parsed, namespaces, translate) {
  if (parsed.kind === "node") return parsed.nodeId;
  if (parsed.kind === "uri") {
    const table = await namespaces();
    const index = table.indexOf(parsed.uri);
    if (index < 0) throw new AddressError(`服务器没有命名空间「${shown(parsed.uri)}」`);
    return coerceNodeId(`ns=${index};${parsed.rest}`).toString();
  }
  return translate(makeBrowsePath(OBJECTS_FOLDER, parsed.path));
}

module.exports = { parse, resolve, AddressError, OBJECTS_FOLDER };
