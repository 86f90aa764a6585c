"use strict";
// The driver's parts without a server: addresses, connection parameters,
// the turning of OPC UA values and status codes into samples, a channel's
// items and answers on a stand-in subscription, and the requests read from
// standard input.

// Samples carry the local time of their value: in a zone other than the
// machine's usual UTC, so that a UTC text would show.
process.env.TZ = "Asia/Shanghai";

const test = require("node:test");
const assert = require("node:assert/strict");
const os = require("node:os");
const readline = require("node:readline");
const { PassThrough } = require("node:stream");
const { DataType, DataValue, Variant, VariantArrayType, StatusCodes } = require("node-opcua-client");

const address = require("../src/address");
const { Channel } = require("../src/channel");
const params = require("../src/params");
const { Requests } = require("../src/requests");
const values = require("../src/values");

// The local "%H:%M:%S" of a time, as the server writes its own.
const clockOf = (date) =>
  new Intl.DateTimeFormat("en-GB", { timeZone: process.env.TZ, hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" })
    .format(date);

test("addresses", async (t) => {
  const accepted = [
    ["ns=2;s=Line1.Temp", { kind: "node", nodeId: "ns=2;s=Line1.Temp" }],
    ["  ns=3;i=1001 ", { kind: "node", nodeId: "ns=3;i=1001" }],
    ["i=2258", { kind: "node", nodeId: "ns=0;i=2258" }],
    ["ns=2;s=a;b=c", { kind: "node", nodeId: "ns=2;s=a;b=c" }],
    ["ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", { kind: "node", nodeId: "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63" }],
    ["nsu=urn:plc:line;s=Temp", { kind: "uri", uri: "urn:plc:line", rest: "s=Temp" }],
    ["nsu=http://x.org/UA/;i=5", { kind: "uri", uri: "http://x.org/UA/", rest: "i=5" }],
    ["/2:Line1/2:Temp", { kind: "path", path: "/2:Line1/2:Temp" }],
  ];
  for (const [text, want] of accepted) {
    await t.test(`accepts ${text}`, () => assert.deepEqual(address.parse(text), want));
  }
  const refused = [
    ["", /没有填地址/],
    ["Line1.Temp", /不是 OPC UA 节点号/],
    ["ns=2;x=1", /不是 OPC UA 节点号/],
    ["ns=two;s=a", /ns= 后面要写数字/],
    ["ns=3;i=10a", /i= 后面只能是数字/],
    ["nsu=urn:only", /缺少命名空间 URI 后面/],
    ["nsu=urn:x;q=1", /不是 OPC UA 节点号/],
    ["/2:Line1/<", /不是有效的浏览路径/],
  ];
  for (const [text, why] of refused) {
    await t.test(`refuses "${text}"`, () => assert.throws(() => address.parse(text), why));
  }
  await t.test("a namespace URI is looked up in the server's table", async () => {
    const parsed = address.parse("nsu=urn:b;s=Temp");
    assert.equal(await address.resolve(parsed, async () => ["http://opcfoundation.org/UA/", "urn:a", "urn:b"]), "ns=2;s=Temp");
    await assert.rejects(address.resolve(parsed, async () => ["urn:a"]), /服务器没有命名空间「urn:b」/);
  });
});

test("connection parameters", async (t) => {
  const base = { endpoint: "opc.tcp://127.0.0.1:4840/ua" };
  const good = [
    ["defaults", base, { security_mode: "None", security_policy: "None", auth: "anonymous", timeout_ms: 3000, sampling_ms: 1000, stale_s: 10 }],
    ["a signing mode keeps its policy", { ...base, security_mode: "Sign", security_policy: "Aes256_Sha256_RsaPss" },
      { security_mode: "Sign", security_policy: "Aes256_Sha256_RsaPss" }],
    ["mode None drops the policy", { ...base, security_policy: "Basic256Sha256" }, { security_policy: "None" }],
    ["words in any letter case", { ...base, security_mode: "signandencrypt" }, { security_mode: "SignAndEncrypt", security_policy: "Basic256Sha256" }],
    ["user name and password", { ...base, auth: "username", username: " op ", password: " pw " }, { username: "op", password: " pw " }],
    ["anonymous forgets a password", { ...base, username: "op", password: "pw" }, { username: "", password: "" }],
    ["numbers as text", { ...base, timeout_ms: "500", stale_s: 3 }, { timeout_ms: 500, stale_s: 3 }],
  ];
  for (const [name, raw, want] of good) {
    await t.test(name, () => {
      const got = params.connection(raw);
      for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, k);
    });
  }
  const bad = [
    ["no endpoint", {}, /请填写 OPC UA 服务器地址/],
    ["another scheme", { endpoint: "http://host:4840" }, /要写成 opc\.tcp:\/\//],
    ["signing without policy", { ...base, security_mode: "Sign", security_policy: "None" }, /要配一个安全策略/],
    ["an unknown policy", { ...base, security_mode: "Sign", security_policy: "Basic128Rsa15" }, /security_policy 只能是/],
    ["user name missing", { ...base, auth: "username" }, /请填写用户名/],
    ["time-out out of range", { ...base, timeout_ms: 50 }, /timeout_ms 要填 200 到 30000/],
    ["fraction", { ...base, sampling_ms: 1.5 }, /sampling_ms 要填/],
    ["not an object", null, /不是对象/],
  ];
  for (const [name, raw, why] of bad) {
    await t.test(`refuses ${name}`, () => assert.throws(() => params.connection(raw), why));
  }
  await t.test("the same connection gives the same key", () => {
    const a = JSON.stringify(params.connection({ ...base, auth: "username", username: "u", password: "p" }));
    const b = JSON.stringify(params.connection({ password: "p", username: "u", auth: "username", ...base }));
    assert.equal(a, b);
  });
});

// The member of item `n` of `store` as the kept answer writes it, after
// the name HEAD, into bytes that start too small.
const HEAD = '\\"名称\\":';
function written(store, n, type) {
  const out = new values.Bytes(0);
  store.write(n, type, out, Buffer.from(HEAD), Buffer.from(HEAD + values.GOOD_LEAD), Buffer.from(HEAD + values.TIMED_LEAD));
  return out.toString();
}

test("values and status codes", async (t) => {
  const dv = (dataType, value, extra = {}) =>
    new DataValue({
      value: new Variant({ dataType, value, ...extra }),
      statusCode: extra.statusCode || StatusCodes.Good,
      sourceTimestamp: new Date("2025-01-02T03:04:05Z"),
    });
  const cases = [
    ["Double to float", dv(DataType.Double, 21.5), "float", { quality: "good", value: 21.5 }],
    ["Float to float", dv(DataType.Float, 1.5), "float", { quality: "good", value: 1.5 }],
    ["Int32 to int", dv(DataType.Int32, -7), "int", { quality: "good", value: -7 }],
    ["Byte to int", dv(DataType.Byte, 200), "int", { quality: "good", value: 200 }],
    ["UInt64 words", dv(DataType.UInt64, [1, 2], { arrayType: VariantArrayType.Scalar }), "int", { quality: "good", value: 4294967298 }],
    ["negative Int64 words", dv(DataType.Int64, [0xffffffff, 0xfffffffe], { arrayType: VariantArrayType.Scalar }), "int",
      { quality: "good", value: -2 }],
    ["Double to int truncates", dv(DataType.Double, 9.9), "int", { quality: "good", value: 9 }],
    ["Boolean to bool", dv(DataType.Boolean, true), "bool", { quality: "good", value: true }],
    ["number to bool", dv(DataType.Int16, 0), "bool", { quality: "good", value: false }],
    ["Boolean to float", dv(DataType.Boolean, true), "float", { quality: "good", value: 1 }],
    ["String to string", dv(DataType.String, "第一条线"), "string", { quality: "good", value: "第一条线" }],
    ["number to string", dv(DataType.Double, 2.5), "string", { quality: "good", value: "2.5" }],
    ["DateTime to text", dv(DataType.DateTime, new Date("2024-05-01T08:00:00Z")), "string",
      { quality: "good", value: "2024-05-01T08:00:00.000Z" }],
    ["LocalizedText to text", dv(DataType.LocalizedText, { text: "开", locale: "zh" }), "string", { quality: "good", value: "开" }],
    ["text that is no number", dv(DataType.String, "abc"), "float", { quality: "not_format" }],
    ["an array is refused", dv(DataType.Double, [1, 2], { arrayType: VariantArrayType.Array }), "float", { quality: "not_format" }],
    ["a structure is refused", dv(DataType.ExtensionObject, null), "string", { quality: "not_format" }],
    ["uncertain keeps its value", dv(DataType.Double, 3, { statusCode: StatusCodes.UncertainLastUsableValue }), "float",
      { quality: "uncertain", value: 3, status: "UncertainLastUsableValue" }],
    ["a bad sensor", dv(DataType.Double, 3, { statusCode: StatusCodes.BadSensorFailure }), "float",
      { quality: "bad", status: "BadSensorFailure", value: undefined }],
    ["an unknown node", dv(DataType.Double, 0, { statusCode: StatusCodes.BadNodeIdUnknown }), "float",
      { quality: "not_exist", status: "BadNodeIdUnknown" }],
    ["a lost device", dv(DataType.Double, 0, { statusCode: StatusCodes.BadCommunicationError }), "float",
      { quality: "device_disconnect", status: "BadCommunicationError" }],
    ["waiting for data", dv(DataType.Double, 0, { statusCode: StatusCodes.BadWaitingForInitialData }), "float",
      { quality: "not_inited" }],
    ["Float to string", dv(DataType.Float, 0.25), "string", { quality: "good", value: "0.25" }],
    ["UInt32 to bool", dv(DataType.UInt32, 4000000000), "bool", { quality: "good", value: true }],
    ["negative Double to int truncates toward zero", dv(DataType.Double, -2.5), "int", { quality: "good", value: -2 }],
    ["not a number to float", dv(DataType.Double, NaN), "float", { quality: "good", value: NaN }],
    ["not a number to int", dv(DataType.Double, NaN), "int", { quality: "good", value: NaN }],
    ["infinity to string", dv(DataType.Double, -Infinity), "string", { quality: "good", value: "-Infinity" }],
  ];
  // A value kept as the latest of an item (between others) gives the same
  // sample and text as the value itself.
  const kept = (dataValue) => {
    const store = new values.Latest();
    const n = store.add(3) + 1;
    store.set(n, dataValue);
    return { store, n };
  };
  for (const [name, dataValue, type, want] of cases) {
    await t.test(name, () => {
      const got = values.sample(dataValue, type);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, k);
      if (got.quality === "good") assert.equal(got.status, "Good");
      if (got.quality === "not_format") assert.match(got.detail, /数组|结构|转不成/);
      assert.equal(got.updated_at, "11:04:05");
      assert.equal(values.sampleText(dataValue, type), JSON.stringify(got), "the sample's text");
      const quoted = JSON.stringify(JSON.stringify(got)).slice(1, -1);
      assert.equal(values.quotedSample(dataValue, type), quoted, "the sample's quoted text");
      const { store, n } = kept(dataValue);
      assert.equal(store.quoted(n, type), quoted, "the kept value's quoted text");
      assert.equal(JSON.stringify(store.sample(n, type)), JSON.stringify(got), "the kept value's sample");
      assert.equal(written(store, n, type), `${HEAD}${quoted}`, "the kept value's member as bytes");
    });
  }
  await t.test("an item keeps only its latest value, apart from the others", () => {
    const good = (value, time) => new DataValue({ value: new Variant({ dataType: DataType.Double, value }), sourceTimestamp: time });
    const status = (value, code, time) => new DataValue({ value: new Variant({ dataType: DataType.Double, value }), statusCode: code, sourceTimestamp: time });
    const text = (dataValue) => JSON.stringify(values.sampleText(dataValue, "float")).slice(1, -1);
    const store = new values.Latest();
    const first = store.add(1);
    const other = good(7, new Date("2025-03-01T00:00:00Z"));
    store.set(first, other);
    // Enough items that the arrays grow while the first keeps its value.
    const item = store.add(200) + 150;
    const changes = [
      good(1.5, new Date("2025-01-02T03:04:05.125Z")),
      status(2.5, StatusCodes.UncertainLastUsableValue, new Date("2025-01-02T03:04:06Z")),
      status(0, StatusCodes.BadSensorFailure, new Date("2025-01-02T03:04:07Z")),
      good(4, new Date("2025-01-02T03:04:08Z")),
      good(4, null),
      good(5, new Date("2025-01-02T03:04:09Z")),
    ];
    let seq = store.seq[item];
    for (const [i, change] of changes.entries()) {
      store.set(item, change);
      assert.equal(store.quoted(item, "float"), text(change), `change ${i}`);
      assert.ok(store.seq[item] > seq, `change ${i} is counted`);
      seq = store.seq[item];
    }
    assert.equal(store.quoted(first, "float"), text(other), "the other item");
    assert.equal(store.reported(item - 1), false, "an item not reported yet");
  });
  await t.test("each value's text carries its own time", () => {
    const at = (source, server) =>
      new DataValue({ value: new Variant({ dataType: DataType.Double, value: 1 }), sourceTimestamp: source, serverTimestamp: server });
    const first = new Date("2025-01-02T03:04:05.125Z");
    const second = new Date("2025-01-02T03:04:06.5Z");
    const timeless = new Date(0);
    const cases = [
      [at(first), clockOf(first)],
      [at(new Date(first.getTime() + 500)), clockOf(first)],
      [at(second), clockOf(second)],
      [at(null, first), clockOf(first)],
      [at(new Date("2025-06-30T16:59:59Z")), "00:59:59"],
      [at(timeless, null), undefined],
      [at(first), clockOf(first)],
    ];
    for (const [i, [dataValue, want]] of cases.entries()) {
      assert.equal(JSON.parse(values.sampleText(dataValue, "float")).updated_at, want, `value ${i}`);
      assert.equal(values.sample(dataValue, "float").updated_at, want, `value ${i}`);
      const { store, n } = kept(dataValue);
      assert.equal(store.sample(n, "float").updated_at, want, `kept value ${i}`);
      assert.equal(written(store, n, "float"), `${HEAD}${store.quoted(n, "float")}`, `kept value ${i} as bytes`);
    }
  });
  await t.test("an arrays's refusal and a structure's refusal are told apart", () => {
    assert.match(values.sample(dv(DataType.Double, [1], { arrayType: VariantArrayType.Array }), "float").detail, /数组/);
    assert.match(values.sample(dv(DataType.ExtensionObject, null), "float").detail, /结构（ExtensionObject）/);
  });
});

test("numbers written as bytes read as JSON writes them", () => {
  const numbers = [0, -0, 7, -7, 10, 99, 100, 1000000000, 2147483647, -2147483647, -2147483648, 2147483648, -2147483649,
    4294967298, 1.5, -0.25, 1e-7, 123456.75, 1e21, 9007199254740993, NaN, Infinity, -Infinity];
  for (const value of numbers) {
    const out = new values.Bytes(0);
    out.byte(0x5b);
    out.number(value);
    out.byte(0x5d);
    assert.equal(out.toString(), JSON.stringify([value]), String(value));
  }
});

test("a channel's items and the answers kept between reads", async (t) => {
  // A channel on a stand-in session and subscription: Read answers that no
  // value came yet, the items get client handles in turn, and `during`
  // is a publish that arrives while the items are being made.
  const channel = new Channel({ endpoint: "opc.tcp://stand-in", timeout_ms: 1000, stale_s: 60, sampling_ms: 100 },
    { stateDir: os.tmpdir(), log: () => {} });
  const waiting = new DataValue({ statusCode: StatusCodes.BadWaitingForInitialData });
  const handles = new Map();
  let during = null;
  channel.live = { client: null, session: { read: async (ids) => ids.map(() => waiting) }, broken: false };
  channel.heardAt = Date.now();
  channel.subscription = {
    async monitorItems(items) {
      const made = items.map((item) => {
        handles.set(item.nodeId, handles.size + 1);
        return { monitoringParameters: { clientHandle: handles.size }, removeAllListeners() {} };
      });
      if (during) publish(during);
      during = null;
      return { monitoredItems: made };
    },
  };
  const node = (name) => `ns=1;s=${name}`;
  const publish = (changes) => {
    channel.heardAt = Date.now();
    channel.publish({
      notificationData: [
        { schema: { name: "StatusChangeNotification" }, status: StatusCodes.Good },
        {
          schema: { name: "DataChangeNotification" },
          monitoredItems: changes.map(([name, dataValue]) => ({ clientHandle: handles.get(node(name)), value: dataValue })),
        },
      ],
    });
  };
  const at = (second) => new Date(Date.UTC(2025, 0, 2, 3, 4, second, 500));
  const good = (value, second) => new DataValue({ value: new Variant({ dataType: DataType.Double, value }), sourceTimestamp: at(second) });
  const bad = (second) =>
    new DataValue({ value: new Variant({ dataType: DataType.Double, value: 0 }), statusCode: StatusCodes.BadSensorFailure, sourceTimestamp: at(second) });
  const tag = (name, data_type = "float") => ({ name, address: node(name), data_type });
  const abc = [tag("a"), tag("b", "int"), tag("c")];
  const acd = [tag("a"), tag("c"), tag("d", "bool")];
  // Each step: a publish (its changes in order), a publish while new items
  // are made, the list read, what each tag's latest value is then, and
  // where the first of two reads differs.
  const steps = [
    ["the first read reads every tag", [], null, abc, { a: waiting, b: waiting, c: waiting }],
    ["the first values", [["a", good(1, 1)], ["b", good(2, 1)], ["c", good(3, 1)]], null, abc, { a: good(1, 1), b: good(2, 1), c: good(3, 1) }],
    ["two changes of one item in one publish, a bad status after a good one",
      [["a", good(4, 2)], ["b", bad(2)], ["a", good(-5.25, 3)]], null, abc, { a: good(-5.25, 3), b: bad(2), c: good(3, 1) }],
    ["a good value after a bad one", [["b", good(6, 4)]], null, abc, { a: good(-5.25, 3), b: good(6, 4), c: good(3, 1) }],
    // The first read reads the added tag; its value comes while its item is
    // being made.
    ["a tag removed and one added", [], [["d", good(7, 5)]], acd, { a: good(-5.25, 3), c: good(3, 1), d: good(7, 5) }, { d: waiting }],
    ["the removed tag back with its kept value", [["c", good(123456.75, 6)]], null, abc, { a: good(-5.25, 3), b: good(6, 4), c: good(123456.75, 6) }],
    ["a longer value before unchanged ones", [["a", good(2147483647, 7)]], null, abc, { a: good(2147483647, 7), b: good(6, 4), c: good(123456.75, 6) }],
    ["nothing changed", [], null, abc, { a: good(2147483647, 7), b: good(6, 4), c: good(123456.75, 6) }],
    ["a shorter value between unchanged ones", [["b", good(0, 8)]], null, abc, { a: good(2147483647, 7), b: good(0, 8), c: good(123456.75, 6) }],
  ];
  for (const [name, changes, whileMade, list, latest, first = {}] of steps) {
    await t.test(name, async () => {
      if (changes.length > 0) publish(changes);
      during = whileMade;
      // Two reads, the way the program writes each answer out and gives its
      // bytes back.
      for (const read of ["first", "second"]) {
        const quoted = await channel.readQuoted(list);
        const text = JSON.parse(`"${quoted}"`);
        if (typeof quoted !== "string") quoted.release();
        const answer = JSON.parse(text);
        assert.equal(text, JSON.stringify(answer), `${read} read: the text is the object's`);
        assert.equal(answer.online, true);
        assert.deepEqual(Object.keys(answer.samples).sort(), list.map((x) => x.name).sort(), `${read} read: the members`);
        for (const { name: tagName, data_type: type } of list) {
          const dataValue = (read === "first" && first[tagName]) || latest[tagName];
          assert.equal(JSON.stringify(answer.samples[tagName]), values.sampleText(dataValue, type), `${read} read: ${tagName}`);
        }
        // The items being made take their values before the next read.
        await new Promise((resolve) => setImmediate(resolve));
      }
    });
  }
});

test("requests on standard input", async (t) => {
  // What readline makes of the same bytes, each line trimmed and parsed.
  const byReadline = async (chunks) => {
    const input = new PassThrough();
    const out = [];
    const lines = readline.createInterface({ input, terminal: false, crlfDelay: Infinity });
    lines.on("line", (raw) => {
      const line = raw.trim();
      if (!line) return;
      try {
        out.push(JSON.parse(line));
      } catch {
        out.push("bad");
      }
    });
    const closed = new Promise((resolve) => lines.once("close", resolve));
    for (const chunk of chunks) input.write(chunk);
    input.end();
    await closed;
    return out;
  };
  const byRequests = (chunks) => {
    const out = [];
    const requests = new Requests((request) => out.push(request), () => out.push("bad"));
    for (const chunk of chunks) requests.feed(chunk);
    requests.end();
    return out;
  };
  const read = (id, name, extra = "") =>
    `{"id":${id},"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"params":{"endpoint":"opc.tcp://h:4840"},` +
    `"tags":[{"address":"ns=1;s=温度","data_type":"float","name":"${name}"}]},"name":"opcua_read"}${extra}}`;
  // Cut into pieces of `size` bytes, so that lines and characters are split
  // between chunks.
  const pieces = (text, size) => {
    const bytes = Buffer.from(text);
    const out = [];
    for (let at = 0; at < bytes.length; at += size) out.push(bytes.subarray(at, at + size));
    return out;
  };
  const cases = [
    ["one request", `${read(1, "a")}\n`],
    ["the same tags again and other tags", `${read(1, "a")}\n${read(2, "a")}\n${read(3, "b")}\n${read(4, "b")}\n${read(5, "a")}\n`],
    ["line ends of both kinds and a lone return", `${read(1, "a")}\r\n${read(2, "a")}\r${read(3, "a")}\n`],
    ["blank lines, spaces and a line that is no JSON", `\n  ${read(1, "a")}  \n\r\nnot json\n${read(2, "a")}\n`],
    ["a member after params", `${read(1, "a")}\n${read(2, "a", ',"x":1')}\n`],
    ["the last line without its line end", `${read(1, "a")}\n${read(2, "a")}`],
  ];
  for (const [name, text] of cases) {
    await t.test(name, async () => {
      // Whole lines, lines whose first piece holds the request's start
      // and "params", and pieces too small for that.
      for (const size of [text.length * 4, 100, 64, 7, 1]) {
        const chunks = pieces(text, size);
        assert.deepEqual(byRequests(chunks), await byReadline(chunks), `${name}, pieces of ${size} bytes`);
      }
    });
  }
  // Whole, and in pieces of which the first of the second line holds its
  // start and "params".
  const split = (text) => {
    const second = text.indexOf("\n") + 1;
    return [[Buffer.from(text)], [Buffer.from(text.slice(0, second + 70)), ...pieces(text.slice(second + 70), 9)]];
  };
  await t.test("a repeated request takes the params parsed before", () => {
    for (const chunks of split(`${read(1, "a")}\n${read(2, "a")}\n${read(3, "b")}\n`)) {
      const [first, again, other] = byRequests(chunks);
      assert.equal(again.params, first.params, `${chunks.length} pieces`);
      assert.notEqual(other.params, first.params, `${chunks.length} pieces`);
    }
  });
  await t.test("a return in a repeated request's start ends a line there", async () => {
    for (const chunks of split(`${read(1, "a")}\n${read(2, "a").replace("tools/call", "tools\rcall")}\n${read(3, "a")}\n`)) {
      assert.deepEqual(byRequests(chunks), await byReadline(chunks), `${chunks.length} pieces`);
    }
  });
});
