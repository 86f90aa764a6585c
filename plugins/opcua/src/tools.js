"use strict";
// The driver's three tools (probe, read, browse) over the channels' sessions.
// Each answer is one JSON text in the tool result, as the server reads it.

const params = require("./params");
const { Channel } = require("./channel");
const { shown, BROWSE_PAGE } = require("./limits");

// Each channel (one connection and session to its server) is closed after
// a minute without a call, and at most SESSIONS are open at once: the one
// idle longest gives way to a new one. A device may allow only a few
// sessions, and every set of connection parameters is a channel of its own.
const IDLE_MS = 60 * 1000;
const SESSIONS = 64;
const SWEEP_MS = 5 * 1000;

const paramsSchema = { type: "object", description: "通道的连接参数" };

const TOOLS = [
  {
    name: "opcua_probe",
    title: "测试 OPC UA 连接",
    description: "连接 OPC UA 服务器，返回服务器状态与产品名（只读）",
    inputSchema: { type: "object", properties: { params: paramsSchema }, required: ["params"] },
    annotations: { readOnlyHint: true },
  },
  {
    name: "opcua_read",
    title: "读取 OPC UA 点位",
    description: "按节点号读取点位的当前值（订阅缓存，未上报的点用 Read 补读；只读）",
    inputSchema: {
      type: "object",
      properties: {
        params: paramsSchema,
        tags: {
          type: "array",
          items: {
            type: "object",
            properties: { name: { type: "string" }, address: { type: "string" }, data_type: { type: "string" } },
          },
        },
      },
      required: ["params", "tags"],
    },
    annotations: { readOnlyHint: true },
  },
  {
    name: "opcua_browse",
    title: "浏览 OPC UA 地址空间",
    description: `列出某个节点下一层的对象和变量（不填 node 从 Objects 开始；一页最多 ${BROWSE_PAGE} 个，还有下一页时答复带 continuation；只读）`,
    inputSchema: {
      type: "object",
      properties: {
        params: paramsSchema,
        node: { type: "string", description: "从哪个节点往下看，如 ns=2;s=Line1" },
        continuation: { type: "string", description: "上一页答复里的 continuation，接着取下一页" },
        limit: { type: "integer", minimum: 1, maximum: BROWSE_PAGE, description: `一页最多多少个节点（默认 ${BROWSE_PAGE}）` },
      },
      required: ["params"],
    },
    annotations: { readOnlyHint: true },
  },
];

// A tool result of one text, kept as it stands inside a JSON string (a read
// answer of thousands of members is not quoted again for its line; see
// send in main.js): a string, or that text's bytes (values.Bytes). As JSON
// it is the ordinary { content } result.
class QuotedResult {
  constructor(quoted) {
    this.quoted = quoted;
  }

  get content() {
    return [{ type: "text", text: JSON.parse(`"${this.quoted}"`) }];
  }

  toJSON() {
    return { content: this.content };
  }
}

class SessionsInUse extends Error {}

class Driver {
  constructor(options) {
    this.options = options;
    this.channels = new Map(); // key -> { channel, turn, busy, usedAt }, in the order of last use
    this.checked = { raw: undefined, tags: [] };
    this.sweeper = setInterval(() => this.sweep(), SWEEP_MS);
    this.sweeper.unref();
  }

  // The entry of the channel of `raw`, made when there is none; throws a
  // ParamError for parameters that are not right, and a sentence when
  // every session is in use.
  entry(raw) {
    const conn = params.connection(raw);
    const key = JSON.stringify(conn);
    let entry = this.channels.get(key);
    if (entry) {
      this.channels.delete(key);
    } else {
      if (this.channels.size >= SESSIONS) this.giveWay();
      entry = { channel: new Channel(conn, this.options), turn: Promise.resolve(), busy: 0, usedAt: Date.now() };
    }
    this.channels.set(key, entry);
    return entry;
  }

  channel(raw) {
    return this.entry(raw).channel;
  }

  // Closes the channel idle longest to make room for another.
  giveWay() {
    for (const [key, entry] of this.channels) {
      if (entry.busy > 0) continue;
      this.channels.delete(key);
      entry.channel.close();
      return;
    }
    throw new SessionsInUse(`已经有 ${SESSIONS} 个 OPC UA 会话在用，没有空闲的可以关掉：请稍后再试`);
  }

  // Runs `work(channel)` after the calls of the same channel before it;
  // calls of other channels do not wait for it.
  on(raw, work) {
    const entry = this.entry(raw);
    entry.busy += 1;
    const done = entry.turn.then(() => work(entry.channel));
    entry.turn = done.then(
      () => {},
      () => {},
    ).finally(() => {
      entry.busy -= 1;
      entry.usedAt = Date.now();
    });
    return done;
  }

  sweep(now = Date.now()) {
    for (const [key, entry] of this.channels) {
      if (entry.busy === 0 && now - entry.usedAt > IDLE_MS) {
        this.channels.delete(key);
        entry.channel.close();
      } else {
        entry.channel.expirePages(now);
      }
    }
  }

  // The answer object of `name`, or throws a sentence.
  async answer(name, args) {
    const a = args && typeof args === "object" ? args : {};
    // What a tool answers when its channel cannot be had.
    const refused = {
      opcua_probe: (why) => ({ online: false, detail: why }),
      opcua_read: (why) => ({ online: false, error: why }),
      opcua_browse: (why) => ({ online: false, detail: why, tags: [] }),
    }[name];
    if (!refused) throw new Error(`没有工具「${shown(name)}」`);
    let tags;
    if (name === "opcua_read" && this.checked.raw !== a.tags) {
      // The same list as the call before (see main.js) is checked once.
      const checked = (Array.isArray(a.tags) ? a.tags : [])
        .filter((t) => t && typeof t.name === "string")
        .map((t) => ({
          name: t.name,
          address: typeof t.address === "string" ? t.address : "",
          data_type: ["float", "int", "bool", "string"].includes(t.data_type) ? t.data_type : "float",
        }));
      this.checked = { raw: a.tags, tags: checked };
    }
    if (name === "opcua_read") tags = this.checked.tags;
    try {
      return await this.on(a.params, async (channel) => {
        if (name === "opcua_probe") return channel.probe();
        if (name === "opcua_read") return { quoted: await channel.readQuoted(tags) };
        return channel.browse(a.node, a.continuation, a.limit);
      });
    } catch (error) {
      if (error instanceof params.ParamError || error instanceof SessionsInUse) return refused(error.message);
      throw error;
    }
  }

  async call(name, args) {
    try {
      const answer = await this.answer(name, args);
      // The read answer comes as its quoted text already.
      if (name === "opcua_read" && answer.quoted !== undefined) return new QuotedResult(answer.quoted);
      return { content: [{ type: "text", text: JSON.stringify(answer) }] };
    } catch (error) {
      return { content: [{ type: "text", text: String(error.message || error) }], isError: true };
    }
  }

  // Closes every channel's session; the promise that they are closed.
  close() {
    clearInterval(this.sweeper);
    const closing = [...this.channels.values()].map((entry) => entry.channel.close());
    this.channels.clear();
    return Promise.all(closing);
  }
}

module.exports = { Driver, QuotedResult, TOOLS };
