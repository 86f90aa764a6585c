"use strict";
// What the driver answers stays bounded whatever the server holds, and what
// it holds on the server is given back: a folder of 30,000 nodes comes in
// pages under 1 MiB that the continuation follows to the end, a string of
// megabytes is cut to its tag's bound, refusals quote a value only in part,
// the sessions of a program that ends are closed, and a channel whose
// server does not answer delays no other channel.

process.env.TZ = "Asia/Shanghai";

const test = require("node:test");
const assert = require("node:assert/strict");
const net = require("node:net");

const { startServer, startPlugin, until, tempDir } = require("./helpers");
const { Driver } = require("../src/tools");
const values = require("../src/values");
const limits = require("../src/limits");
const { DataType, DataValue, Variant } = require("node-opcua-client");

const MiB = 1024 * 1024;

test("a folder of 30,000 nodes is browsed page by page", async (t) => {
  const server = await startServer({ env: { FIXTURE_FOLDER: "30000" } });
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const params = { endpoint: server.url, timeout_ms: 20000 };
  // The answer of one call, with the bytes of its line.
  const browse = async (args) => {
    const answer = await plugin.request("tools/call", { name: "opcua_browse", arguments: { params, ...args } });
    return { ...JSON.parse(answer.result.content[0].text), bytes: Buffer.byteLength(answer.line) + 1 };
  };

  await t.test("every page holds at most 1,000 references in under 1 MiB, and the continuation gets them all", async () => {
    const seen = new Set();
    let page = await browse({ node: "ns=1;s=Many" });
    let pages = 0;
    for (;;) {
      pages += 1;
      assert.equal(page.online, true, page.detail);
      assert.ok(page.tags.length > 0 && page.tags.length <= 1000, `page ${pages}: ${page.tags.length} references`);
      assert.ok(page.bytes < MiB, `page ${pages}: ${page.bytes} bytes`);
      for (const x of page.tags) seen.add(x.address);
      if (page.continuation === undefined) break;
      assert.ok(pages < 100, "the pages end");
      page = await browse({ node: "ns=1;s=Many", continuation: page.continuation });
    }
    assert.equal(pages, 30);
    assert.equal(seen.size, 30000);
    for (const i of [0, 12345, 29999]) assert.ok(seen.has(`ns=1;s=Many.${i}`), `Many.${i}`);
    const one = (await browse({ node: "ns=1;s=Many", limit: 7 })).tags[0];
    assert.deepEqual(one, { tag: one.tag, device: "ns=1;s=Many", protocol: "opcua", address: one.address, desc: `${one.tag}（Double）`,
                            data_type: "float", unit: "", source: "device" });
  });

  await t.test("a smaller page is asked for with limit", async () => {
    const page = await browse({ node: "ns=1;s=Many", limit: 7 });
    assert.equal(page.tags.length, 7);
    const next = await browse({ node: "ns=1;s=Many", continuation: page.continuation, limit: 7 });
    assert.equal(next.tags.length, 7);
    assert.notDeepEqual(next.tags[0], page.tags[0]);
  });

  await t.test("a continuation used once, or never given, is refused with the reason", async () => {
    const page = await browse({ node: "ns=1;s=Many" });
    await browse({ node: "ns=1;s=Many", continuation: page.continuation });
    for (const continuation of [page.continuation, "not-one-of-ours"]) {
      const again = await browse({ node: "ns=1;s=Many", continuation });
      assert.deepEqual(again.tags, []);
      assert.match(again.detail, /这一页浏览已失效/);
    }
  });

  await t.test("browses given up leave the server's continuation points free", async () => {
    // The fixture allows a session 5 continuation points: without giving
    // them back, the sixth browse of a large folder would fail.
    for (let i = 0; i < 12; ++i) {
      const page = await browse({ node: "ns=1;s=Many", limit: 10 });
      assert.equal(page.tags.length, 10, `browse ${i}: ${page.detail}`);
      assert.ok(page.continuation);
    }
    const top = await browse({});
    assert.ok(top.tags.some((x) => x.tag === "Many"), top.detail);
  });
});

test("a string of 5 MB", async (t) => {
  const server = await startServer({ env: { FIXTURE_HUGE: String(5 * 1000 * 1000) } });
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const params = { endpoint: server.url, sampling_ms: 100 };
  const other = await startServer();
  t.after(() => other.stop());
  const tags = [
    { name: "huge", address: "ns=1;s=Line1.Huge", data_type: "string" },
    { name: "huge_number", address: "ns=1;s=Line1.Huge", data_type: "float" },
    { name: "speed", address: "ns=1;s=Line1.Speed", data_type: "float" },
    { name: "name", address: "ns=1;s=Line1.Name", data_type: "string" },
  ];
  const read = async (p, list) => {
    const answer = await plugin.request("tools/call", { name: "opcua_read", arguments: { params: p, tags: list } });
    return { ...JSON.parse(answer.result.content[0].text), bytes: Buffer.byteLength(answer.line) + 1 };
  };

  await t.test("is cut to the tag's bound with the reason, beside good tags and channels", async () => {
    // The first read reads, the later ones answer from the subscription.
    for (let i = 0; i < 4; ++i) {
      const answer = await read(params, tags);
      assert.ok(answer.bytes < MiB, `read ${i}: ${answer.bytes} bytes`);
      const { huge, huge_number: number, speed, name } = answer.samples;
      assert.equal(huge.quality, "good");
      assert.ok(Buffer.byteLength(huge.value) <= 64 * 1024, `read ${i}: ${Buffer.byteLength(huge.value)} bytes`);
      assert.match(huge.value, /^(第)+…（字符串有 5000001 字节，超过每个点位 64 KiB 的上限，后面已截断）$/);
      assert.equal(number.quality, "not_format");
      assert.ok(number.error.length < 300, number.error);
      assert.match(number.error, /^值「(第){200}…（共 1666667 个字符）」转不成点位的类型 float$/);
      assert.deepEqual([speed.quality, speed.value, name.value], ["good", 1.5, "第一条线"]);
      assert.equal((await read({ endpoint: other.url }, tags.slice(2))).samples.speed.value, 1.5, "the other channel");
      await new Promise((r) => setTimeout(r, 150));
    }
  });

  await t.test("values that together pass 1 MiB leave the largest out with the reason", async () => {
    // 64 Ki control characters take six bytes each once written as JSON.
    const list = [
      ...tags,
      ...[1, 2, 3, 4].map((i) => ({ name: `controls${i}`, address: "ns=1;s=Line1.Controls", data_type: "string" })),
    ];
    const answer = await read(params, list);
    assert.ok(answer.bytes < MiB, `${answer.bytes} bytes`);
    const { samples } = answer;
    const left = list.filter((x) => samples[x.name].quality === "bad").map((x) => x.name);
    assert.ok(left.length >= 1 && left.every((n) => /^controls|^huge$/.test(n)), `left out: ${left}`);
    assert.match(samples[left[0]].error, /这次读取的答复超过 1 MiB 上限，这个点位的值（\d+ 字节）没有带上/);
    assert.deepEqual([samples.speed.value, samples.name.value], [1.5, "第一条线"]);
  });

  await t.test("the program runs on", async () => {
    assert.equal(plugin.stray.length, 0);
    assert.equal((await read(params, tags.slice(2))).samples.speed.value, 1.5);
  });
});

test("refusals quote at most 200 characters of a value", async (t) => {
  const plugin = await startPlugin();
  t.after(() => plugin.stop());
  const long = "x".repeat(5 * 1000 * 1000);
  const call = async (name, args) => {
    const answer = await plugin.request("tools/call", { name, arguments: args });
    assert.ok(Buffer.byteLength(answer.line) < 4096, `${name}: ${Buffer.byteLength(answer.line)} bytes`);
    return answer.result.content[0].text;
  };
  const cut = `「${"x".repeat(200)}…（共 5000000 个字符）」`;
  const cases = [
    ["an endpoint", "opcua_probe", { params: { endpoint: long } }],
    ["a parameter", "opcua_read", { params: { endpoint: "opc.tcp://127.0.0.1:1/x", timeout_ms: long }, tags: [] }],
    ["a tool name", long, {}],
    ["a node to browse", "opcua_browse", { params: { endpoint: "opc.tcp://127.0.0.1:1/x" }, node: long }],
  ];
  for (const [what, name, args] of cases) {
    await t.test(what, async () => {
      const text = await call(name, args);
      if (what === "a node to browse") assert.match(text, /节点号有 5000000 个字符，太长，不能浏览/);
      else assert.ok(text.includes(cut), text.slice(0, 400));
    });
  }
  await t.test("a value that is no number", () => {
    const dv = new DataValue({ value: new Variant({ dataType: DataType.String, value: "7".repeat(300) + "z" }) });
    assert.equal(values.sample(dv, "int").error, `值「${"7".repeat(200)}…（共 301 个字符）」转不成点位的类型 int`);
    const pair = "😀".repeat(150); // 300 code units: the cut may not split a pair
    assert.equal(limits.shown(pair), `${"😀".repeat(100)}…（共 300 个字符）`);
    assert.equal(limits.shown("x".repeat(200)), "x".repeat(200));
  });
});

test("sessions", async (t) => {
  const server = await startServer();
  t.after(() => server.stop());
  const tags = [{ name: "speed", address: "ns=1;s=Line1.Speed", data_type: "float" }];
  const channels = [{ endpoint: server.url }, { endpoint: server.url, sampling_ms: 500 }];

  await t.test("a program that ends closes its sessions, however it is ended", async () => {
    // Closing the input is how the host ends a program; the signals are
    // how a service manager or a person does.
    for (const how of [undefined, "SIGTERM", undefined, "SIGINT", "SIGTERM", undefined]) {
      const plugin = await startPlugin();
      for (const params of channels) assert.equal((await plugin.call("opcua_read", { params, tags })).samples.speed.value, 1.5);
      assert.equal(await until(() => server.sessions() === 2, 3000, 50), true, `two sessions open: ${server.sessions()}`);
      await plugin.stop(how);
      assert.equal(await until(() => server.sessions() === 0, 3000, 50), true, `after ${how || "input closed"}: ${server.sessions()} open`);
    }
    const made = server.requests().filter((r) => r === "CreateSessionRequest").length;
    const closed = server.requests().filter((r) => r === "CloseSessionRequest").length;
    assert.equal(closed, made);
  });

  await t.test("a killed program's sessions end on the server within the time-out it asked for", async () => {
    const plugin = await startPlugin();
    await plugin.call("opcua_read", { params: { endpoint: server.url, session_timeout_ms: 10000 }, tags });
    assert.equal(await until(() => server.sessions() === 1, 3000, 50), true);
    await plugin.stop("SIGKILL");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(server.sessions(), 1, "left open by the killed program");
    assert.equal(await until(() => server.sessions() === 0, 20000, 200), true, "the server ended it");
  });

  await t.test("at most 64 sessions, the one idle longest closed first, and none idle over a minute", async () => {
    const driver = new Driver({ stateDir: tempDir("sessions"), log: () => {} });
    const read = async (sampling) =>
      JSON.parse((await driver.call("opcua_read", { params: { endpoint: server.url, sampling_ms: sampling }, tags })).content[0].text);
    // Every set of connection parameters is a channel with a session.
    for (let i = 0; i < 64; ++i) assert.equal((await read(100 + i)).samples.speed.value, 1.5);
    assert.equal(await until(() => server.sessions() === 64, 5000, 50), true, `${server.sessions()} open`);
    await read(100); // the first channel used again: the second is now idle longest
    const before = server.requests().filter((r) => r === "CreateSessionRequest").length;
    assert.equal((await read(500)).samples.speed.value, 1.5);
    assert.equal(await until(() => server.sessions() === 64, 5000, 50), true, `${server.sessions()} open`);
    await read(100);
    assert.equal(server.requests().filter((r) => r === "CreateSessionRequest").length, before + 1, "the first kept its session");
    await read(101);
    assert.equal(server.requests().filter((r) => r === "CreateSessionRequest").length, before + 2, "the second was closed");
    assert.equal(await until(() => server.sessions() === 64, 5000, 50), true, `${server.sessions()} open`);
    driver.sweep(Date.now() + 30 * 1000);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(server.sessions(), 64, "none closed after half a minute");
    driver.sweep(Date.now() + 61 * 1000);
    assert.equal(await until(() => server.sessions() === 0, 5000, 50), true, `${server.sessions()} open after a minute idle`);
    await driver.close();
  });

  await t.test("a session asked for an hour is asked for a minute", async () => {
    const plugin = await startPlugin();
    t.after(() => plugin.stop());
    await plugin.call("opcua_read", { params: { endpoint: server.url, session_timeout_ms: 3600000 }, tags });
    assert.deepEqual(await until(() => (server.sessions() === 1 ? server.sessionTimeouts() : null), 3000, 50), [60000]);
  });
});

test("a server that does not answer delays no other channel", async (t) => {
  const server = await startServer();
  // Takes connections and never says a word.
  const silent = net.createServer(() => {});
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
    silent.close();
  });
  // The host sends calls at once only to a program that says it may.
  assert.equal(plugin.initialized.capabilities.experimental.concurrentCalls, 16);
  const tags = [{ name: "speed", address: "ns=1;s=Line1.Speed", data_type: "float" }];
  const good = { endpoint: server.url };
  await plugin.call("opcua_read", { params: good, tags });
  const stuck = plugin.call("opcua_read", { params: { endpoint: `opc.tcp://127.0.0.1:${silent.address().port}/x`, timeout_ms: 5000 }, tags });
  const started = Date.now();
  const answer = await plugin.call("opcua_read", { params: good, tags });
  const took = Date.now() - started;
  assert.equal(answer.samples.speed.value, 1.5);
  assert.ok(took < 2500, `the good channel answered after ${took} ms`);
  const late = await stuck;
  assert.equal(late.online, false);
  assert.ok(Date.now() - started >= 4000, "the silent one answered once its time-out passed");
});
