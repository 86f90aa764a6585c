"use strict";
// The driver's three tools (probe, read, browse) over the channels' sessions.
// Each answer is one JSON text in the tool result, as the server reads it.

const params = require("./params");
const { Channel } = require("./channel");

const IDLE_MS = 10 * 60 * 1000;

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
    description: "列出某个节点下一层的对象和变量（不填 node 从 Objects 开始；只读）",
    inputSchema: {
      type: "object",
      properties: { params: paramsSchema, node: { type: "string", description: "从哪个节点往下看，如 ns=2;s=Line1" } },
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

class Driver {
  constructor(options) {
    this.options = options;
    this.channels = new Map();
    this.checked = { raw: undefined, tags: [] };
    this.sweeper = setInterval(() => this.sweep(), 60 * 1000);
    this.sweeper.unref();
  }

  channel(raw) {
    const conn = params.connection(raw);
    const key = JSON.stringify(conn);
    let channel = this.channels.get(key);
    if (!channel) {
      channel = new Channel(conn, this.options);
      this.channels.set(key, channel);
    }
    return channel;
  }

  sweep() {
    const now = Date.now();
    for (const [key, channel] of this.channels) {
      if (now - channel.usedAt > IDLE_MS) {
        channel.close();
        this.channels.delete(key);
      }
    }
  }

  // The answer object of `name`, or throws a sentence.
  async answer(name, args) {
    const a = args && typeof args === "object" ? args : {};
    if (name === "opcua_probe") {
      try {
        return await this.channel(a.params).probe();
      } catch (error) {
        if (error instanceof params.ParamError) return { online: false, detail: error.message };
        throw error;
      }
    }
    if (name === "opcua_read") {
      let channel;
      try {
        channel = this.channel(a.params);
      } catch (error) {
        if (error instanceof params.ParamError) return { online: false, error: error.message };
        throw error;
      }
      // The same list as the call before (see main.js) is checked once.
      if (this.checked.raw !== a.tags) {
        const tags = (Array.isArray(a.tags) ? a.tags : [])
          .filter((t) => t && typeof t.name === "string")
          .map((t) => ({
            name: t.name,
            address: typeof t.address === "string" ? t.address : "",
            data_type: ["float", "int", "bool", "string"].includes(t.data_type) ? t.data_type : "float",
          }));
        this.checked = { raw: a.tags, tags };
      }
      return { quoted: await channel.readQuoted(this.checked.tags) };
    }
    if (name === "opcua_browse") {
      try {
        return await this.channel(a.params).browse(a.node);
      } catch (error) {
        if (error instanceof params.ParamError) return { online: false, detail: error.message, tags: [] };
        throw error;
      }
    }
    throw new Error(`没有工具「${name}」`);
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

  close() {
    clearInterval(this.sweeper);
    for (const channel of this.channels.values()) channel.close();
    this.channels.clear();
  }
}

module.exports = { Driver, QuotedResult, TOOLS };
