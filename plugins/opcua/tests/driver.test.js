"use strict";
// The driver program over its stdio session against a real OPC UA server
// (fixture-server.js): address forms, types and statuses, probe, browse,
// the security and login cases, and recovery after a server restart.

// The program's samples carry the local time of their values.
process.env.TZ = "Asia/Shanghai";

const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const { startServer, startPlugin, until, USER } = require("./helpers");

const clockOf = (date) =>
  new Intl.DateTimeFormat("en-GB", { timeZone: process.env.TZ, hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" })
    .format(date);

const TAGS = [
  { name: "temp", address: "ns=1;s=Line1.Temp", data_type: "float" },
  { name: "counter", address: "ns=1;i=1001", data_type: "int" },
  { name: "running", address: "/1:Line1/1:Running", data_type: "bool" },
  { name: "speed", address: "ns=1;s=Line1.Speed", data_type: "float" },
  { name: "total", address: "ns=1;s=Line1.Total", data_type: "int" },
  { name: "level", address: "ns=1;s=Line1.Level", data_type: "int" },
  { name: "started", address: "ns=1;s=Line1.Started", data_type: "string" },
  { name: "series", address: "ns=1;s=Line1.Series", data_type: "float" },
  { name: "broken", address: "ns=1;s=Line1.Broken", data_type: "float" },
  { name: "missing", address: "ns=1;s=Line1.Nothing", data_type: "float" },
  { name: "typo", address: "Line1.Temp", data_type: "float" },
];

test("reading a server", async (t) => {
  const server = await startServer();
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const params = { endpoint: server.url, sampling_ms: 100 };
  const tags = [...TAGS, { name: "name", address: `nsu=${server.namespace};s=Line1.Name`, data_type: "string" }];

  await t.test("the first read answers every tag", async () => {
    const { online, samples } = await plugin.call("opcua_read", { params, tags });
    assert.equal(online, true);
    const want = {
      speed: { quality: "good", value: 1.5 },
      total: { quality: "good", value: 123456789 },
      level: { quality: "good", value: 7 },
      started: { quality: "good", value: "2024-05-01T08:00:00.000Z" },
      name: { quality: "good", value: "第一条线" },
      series: { quality: "not_format" },
      broken: { quality: "bad", status: "BadSensorFailure" },
      missing: { quality: "not_exist", status: "BadNodeIdUnknown" },
      typo: { quality: "not_exist" },
    };
    for (const [name, fields] of Object.entries(want)) {
      for (const [k, v] of Object.entries(fields)) assert.deepEqual(samples[name][k], v, `${name}.${k}`);
    }
    for (const name of ["temp", "counter", "running"]) assert.equal(samples[name].quality, "good", name);
    assert.equal(typeof samples.temp.value, "number");
    assert.equal(typeof samples.running.value, "boolean");
    assert.match(samples.series.detail, /数组/);
    assert.match(samples.typo.detail, /不是 OPC UA 节点号/);
    assert.equal(samples.broken.value, undefined);
  });

  await t.test("later reads follow the changing variables", async () => {
    const first = (await plugin.call("opcua_read", { params, tags })).samples.counter.value;
    const later = await until(async () => {
      const s = (await plugin.call("opcua_read", { params, tags })).samples;
      return s.counter.value > first && s.speed.value === 1.5 ? s : null;
    }, 5000);
    assert.ok(later, "the counter moved on");
  });

  await t.test("each read carries the newest value of a variable with its quality and time", async () => {
    const step = { name: "step", address: "ns=1;s=Line1.Step", data_type: "float" };
    // The first change is read with Read, the later ones come from the
    // subscription; a quality that turns bad drops the value.
    const changes = [
      [1.25, "Good", { quality: "good", status: "Good", value: 1.25 }],
      [2.5, "UncertainLastUsableValue", { quality: "uncertain", status: "UncertainLastUsableValue", value: 2.5 }],
      [3.75, "Good", { quality: "good", status: "Good", value: 3.75 }],
      [5, "BadSensorFailure", { quality: "bad", status: "BadSensorFailure" }],
      [6.5, "Good", { quality: "good", status: "Good", value: 6.5 }],
    ];
    const lists = [
      // A tag the server does not have is read again on every read.
      ["beside tags not reported", [...tags, step]],
      // Every tag reported: the reads answer from what the subscription keeps.
      ["with every tag reported", [tags[0], tags[1], step]],
    ];
    for (const [minute, [list, all]] of lists.entries()) {
      for (const [second, [value, status, want]] of changes.entries()) {
        const time = new Date(Date.UTC(2025, 0, 2, 3, minute, second, 250));
        server.setStep(value, status, time);
        const seen = await until(async () => {
          const s = (await plugin.call("opcua_read", { params, tags: all })).samples.step;
          return s.updated_at === clockOf(time) ? s : null;
        }, 5000, 100);
        assert.deepEqual(seen, { ...want, updated_at: clockOf(time) }, `${list}, change ${second}: ${value} ${status}`);
      }
    }
  });

  await t.test("the answer's members follow the tag list as an object would order them", async () => {
    const answerOf = async (list) => {
      const answer = await plugin.request("tools/call", { name: "opcua_read", arguments: { params, tags: list } });
      assert.equal(answer.line, JSON.stringify(answer), "the line is the message's JSON text");
      return answer.result.content[0].text;
    };
    const speed = (name) => ({ name, address: "ns=1;s=Line1.Speed", data_type: "float" });
    const typo = (name) => ({ name, address: "Line1.Speed", data_type: "float" });
    const cases = [
      // An address without a node goes first, as the object answer made it.
      ["plain names", [speed("b"), typo("a"), speed("c")], ["a", "b", "c"]],
      ["names that are numbers", [speed("x"), speed("7"), speed("3")], ["3", "7", "x"]],
      ["a repeated name keeps its first place", [speed("r"), speed("q"), speed("r")], ["r", "q"]],
      ["a repeated name beside an address without a node", [speed("r"), typo("a"), speed("r")], ["a", "r"]],
      ["a name an object takes for its prototype", [speed("__proto__"), speed("p")], ["p"]],
      ["names written with escapes", [speed('引"号'), speed("back\\slash"), typo("line\nbreak\u2028"), speed("\u0001")],
        ["line\nbreak\u2028", '引"号', "back\\slash", "\u0001"]],
    ];
    for (const [name, list, order] of cases) {
      // The first reads of a list subscribe its tags; the later ones answer
      // from what the subscription keeps.
      for (const read of ["first", "second", "kept"]) {
        if (read === "kept") await new Promise((r) => setTimeout(r, 500));
        const text = await answerOf(list);
        const parsed = JSON.parse(text);
        assert.deepEqual(Object.keys(parsed.samples), order, `${name} (${read})`);
        assert.equal(text, JSON.stringify(parsed), `${name} (${read}): the text is the object's`);
        for (const key of order) {
          const quality = /^(a|line)/.test(key) ? "not_exist" : "good";
          assert.equal(parsed.samples[key].quality, quality, `${name} (${read}): ${key}`);
        }
      }
    }
  });

  await t.test("a request that repeats the one before but for a name is read as sent", async () => {
    const speed = (name) => ({ name, address: "ns=1;s=Line1.Speed", data_type: "float" });
    const asked = [];
    for (const name of ["a", "b", "b", "a", "a"]) {
      const answer = await plugin.request("tools/call", { name: "opcua_read", arguments: { params, tags: [speed(name)] } });
      asked.push(Object.keys(JSON.parse(answer.result.content[0].text).samples).join());
    }
    assert.deepEqual(asked, ["a", "b", "b", "a", "a"]);
  });

  await t.test("probe tells the server's state and product", async () => {
    const probe = await plugin.call("opcua_probe", { params });
    assert.equal(probe.online, true);
    assert.equal(probe.state, "Running");
    assert.equal(probe.product_name, "Fixture OPC UA Server");
    assert.match(probe.version, /Fixture OPC UA Server 1\.2\.3/);
    assert.match(probe.detail, /服务器状态：Running（运行中）/);
  });

  await t.test("browse walks one level at a time", async () => {
    const top = await plugin.call("opcua_browse", { params });
    const line = top.tags.find((x) => x.tag === "Line1");
    assert.ok(line, "Line1 under Objects");
    assert.equal(line.data_type, "");
    assert.ok(!top.tags.some((x) => x.tag === "Temp"), "only one level");
    const below = await plugin.call("opcua_browse", { params, node: line.address });
    const byName = Object.fromEntries(below.tags.map((x) => [x.tag, x]));
    assert.equal(byName.Temp.address, "ns=1;s=Line1.Temp");
    assert.equal(byName.Temp.data_type, "float");
    assert.equal(byName.Counter.data_type, "int");
    assert.equal(byName.Running.data_type, "bool");
    assert.equal(byName.Series.data_type, "");
    assert.match(byName.Series.desc, /数组/);
    assert.match(byName.Motor.desc, /可继续浏览/);
    for (const x of below.tags) assert.deepEqual(Object.keys(x).sort(), ["address", "data_type", "desc", "device", "protocol", "source", "tag", "unit"]);
  });
});

test("security modes and logins", async (t) => {
  const server = await startServer();
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const read = (extra) =>
    plugin.call("opcua_read", { params: { endpoint: server.url, ...extra }, tags: TAGS.slice(0, 1) });
  const cases = [
    ["a wrong password", { auth: "username", username: USER.name, password: "wrong" }, /用户名或密码不对/],
    ["a policy the server does not offer", { security_mode: "Sign", security_policy: "Aes128_Sha256_RsaOaep" },
      /服务器没有提供安全模式 Sign、安全策略 Aes128_Sha256_RsaOaep 的端点/],
    ["signing without a policy", { security_mode: "Sign", security_policy: "None" }, /要配一个安全策略/],
    ["a client certificate the server does not trust yet", { security_mode: "SignAndEncrypt", security_policy: "Basic256Sha256" },
      /服务器不信任本插件的客户端证书/],
    ["nothing listening", { endpoint: "opc.tcp://127.0.0.1:1/none" }, /连不上 opc\.tcp:\/\/127\.0\.0\.1:1\/none/],
  ];
  for (const [name, extra, why] of cases) {
    await t.test(`${name} is refused with its reason`, async () => {
      const answer = await read(extra);
      assert.equal(answer.online, false);
      assert.match(answer.error, why);
    });
  }
  await t.test("the right user name and password read", async () => {
    const answer = await read({ auth: "username", username: USER.name, password: USER.password });
    assert.equal(answer.samples.temp.quality, "good");
  });
  await t.test("once the server trusts the certificate made once, signing and encryption read", async () => {
    const own = path.join(plugin.state, "pki", "own", "certs");
    const made = fs.readdirSync(own);
    assert.ok(made.length > 0, "the client certificate is in the state folder");
    const rejected = path.join(server.pki, "rejected");
    const trusted = path.join(server.pki, "trusted", "certs");
    for (const f of fs.readdirSync(rejected).filter((f) => f.endsWith(".pem") || f.endsWith(".der"))) {
      fs.mkdirSync(trusted, { recursive: true });
      fs.renameSync(path.join(rejected, f), path.join(trusted, f));
    }
    for (const [mode, policy] of [["SignAndEncrypt", "Basic256Sha256"], ["Sign", "Aes256_Sha256_RsaPss"]]) {
      const answer = await until(async () => {
        const a = await read({ security_mode: mode, security_policy: policy, auth: "username", username: USER.name, password: USER.password });
        return a.online ? a : null;
      }, 8000, 500);
      assert.ok(answer, `${mode} ${policy} reads`);
      assert.equal(answer.samples.temp.quality, "good");
    }
    assert.deepEqual(fs.readdirSync(own), made, "the same certificate is kept");
  });
});

test("a restarted server is picked up by itself", async (t) => {
  let server = await startServer();
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const params = { endpoint: server.url, sampling_ms: 100, timeout_ms: 1000 };
  const tags = TAGS.slice(0, 3);
  // The first session may take longer than the 1 s limit on a loaded machine: asked again until it is open.
  const first = await until(async () => {
    const a = await plugin.call("opcua_read", { params, tags });
    return a.online ? a : null;
  }, 15000, 300);
  assert.ok(first, "the channel reads before the server stops");
  assert.equal(first.samples.temp.quality, "good");
  await server.stop();
  const down = await until(async () => {
    const a = await plugin.call("opcua_read", { params, tags });
    return a.online === false ? a : null;
  }, 8000);
  assert.ok(down, "the read says the server is gone");
  assert.match(down.error, /连不上|断开|超时/);
  server = await server.restart();
  const back = await until(async () => {
    const a = await plugin.call("opcua_read", { params, tags });
    return a.online && a.samples.temp.quality === "good" && a.samples.counter.quality === "good" ? a : null;
  }, 15000, 300);
  assert.ok(back, "values good again without any other call");
  // The values come from a new subscription, not only from Reads.
  const moving = await until(async () => {
    const a = await plugin.call("opcua_read", { params, tags });
    return a.samples.counter.value > back.samples.counter.value ? a : null;
  }, 5000);
  assert.ok(moving, "the counter moves on after the restart");
  assert.ok(server.requests().includes("CreateMonitoredItemsRequest"));
});

test("a subscription whose connection breaks while it is made is made again", async (t) => {
  const server = await startServer({ env: { FIXTURE_BREAK_SUBSCRIBE: "1" } });
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const params = { endpoint: server.url, sampling_ms: 100, timeout_ms: 1000 };
  const tags = TAGS.slice(0, 2);
  const first = await plugin.call("opcua_read", { params, tags });
  assert.equal(first.samples.counter.quality, "good");
  const made = () => server.requests().filter((r) => /Subscription|Monitored/.test(r));
  const subscribed = await until(async () => {
    await plugin.call("opcua_read", { params, tags });
    return made().filter((r) => r === "CreateSubscriptionRequest").length >= 2 && made().includes("CreateMonitoredItemsRequest");
  }, 15000, 300);
  assert.ok(subscribed, `subscribed again: ${made()}`);
  const before = (await plugin.call("opcua_read", { params, tags })).samples.counter.value;
  const moving = await until(async () => (await plugin.call("opcua_read", { params, tags })).samples.counter.value > before, 5000);
  assert.ok(moving, "the counter moves on");
});

test("subscriptions the server ends are made again", async (t) => {
  const server = await startServer();
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await server.stop();
  });
  const params = { endpoint: server.url, sampling_ms: 100, stale_s: 2 };
  const tags = TAGS.slice(0, 2);
  const moving = async () => {
    const before = (await plugin.call("opcua_read", { params, tags })).samples.counter.value;
    return until(async () => {
      const s = (await plugin.call("opcua_read", { params, tags })).samples;
      return s.counter.quality === "good" && s.counter.value > before ? s : null;
    }, 3000);
  };
  await moving();
  const created = () => server.requests().filter((r) => r === "CreateMonitoredItemsRequest").length;
  assert.equal(created(), 1);
  server.endSubscriptions();
  await new Promise((r) => setTimeout(r, 3000));
  const again = await until(async () => ((await moving()) && created() === 2 ? true : null), 10000, 300);
  assert.ok(again, `monitored items made again (${created()} times) and values moving`);
});

test("the server's certificate is kept per endpoint", async (t) => {
  const trusting = { env: { FIXTURE_TRUST_ALL: "1" } };
  let first = await startServer(trusting);
  const second = await startServer(trusting);
  const plugin = await startPlugin();
  t.after(async () => {
    await plugin.stop();
    await first.stop();
    await second.stop();
  });
  const secure = { security_mode: "SignAndEncrypt", security_policy: "Basic256Sha256", auth: "username",
                   username: USER.name, password: USER.password, timeout_ms: 8000 };
  const read = (server, extra = secure) =>
    plugin.call("opcua_read", { params: { endpoint: server.url, ...extra }, tags: TAGS.slice(0, 1) });
  const kept = path.join(plugin.state, "server-certs");
  const pins = () => (fs.existsSync(kept) ? fs.readdirSync(kept).sort() : []);
  const shown = (server) =>
    new crypto.X509Certificate(fs.readFileSync(path.join(server.pki, "own", "certs", "certificate.pem"))).raw;
  const pinned = (name) => fs.readFileSync(path.join(kept, name));
  const good = async (server) => {
    const a = await until(async () => {
      const x = await read(server);
      return x.online ? x : null;
    }, 15000, 300);
    assert.equal(a.online, true, a.error);
    assert.equal(a.samples.temp.quality, "good");
  };
  let firstPin;

  await t.test("the first signed connection keeps the server's certificate and reads", async () => {
    assert.equal((await read(first, {})).samples.temp.quality, "good");
    assert.deepEqual(pins(), [], "without security nothing is kept");
    await good(first);
    assert.equal(pins().length, 1);
    [firstPin] = pins();
    assert.ok(pinned(firstPin).equals(shown(first)), "the kept file is the server's certificate");
  });

  await t.test("a second endpoint keeps its own", async () => {
    await good(second);
    const secondPin = pins().find((f) => f !== firstPin);
    assert.ok(secondPin, `two files kept: ${pins()}`);
    assert.ok(pinned(secondPin).equals(shown(second)));
    assert.ok(pinned(firstPin).equals(shown(first)), "the first endpoint's file is untouched");
    await good(first);
  });

  let refused;
  await t.test("a new certificate on the same endpoint is refused with the reason", async () => {
    await first.stop();
    const activated = () => first.requests().filter((r) => r === "ActivateSessionRequest").length;
    const before = activated();
    first = await first.restart(undefined, { newCertificate: true });
    assert.ok(!shown(first).equals(pinned(firstPin)), "the server has a new certificate");
    refused = await until(async () => {
      const a = await read(first);
      return a.online === false && /证书和第一次连接时记下的不一样/.test(a.error) ? a : null;
    }, 15000, 300);
    assert.equal(refused.online, false);
    assert.equal(refused.samples, undefined, "no values from that server");
    assert.match(refused.error, /删除插件状态目录下的文件 .+ 再连/);
    assert.ok(refused.error.includes(path.join(kept, firstPin)), refused.error);
    assert.equal(activated(), before, "no user name and password went to it");
    assert.equal((await read(first)).online, false, "refused again on the next read");
    assert.equal((await read(first, {})).samples.temp.quality, "good", "without security it still reads");
    await good(second);
  });

  await t.test("after deleting the named file it reads again and keeps the new certificate", async () => {
    const file = /删除插件状态目录下的文件 (.+?) 再连/.exec(refused.error)[1];
    fs.rmSync(file);
    await good(first);
    assert.ok(pinned(firstPin).equals(shown(first)));
  });
});
