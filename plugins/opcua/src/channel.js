"use strict";
// One OPC UA session per channel, kept between the server's reads: a
// subscription with one monitored item per tag keeps the latest value of
// each, and a read answers from it (falling back to a Read for a tag not yet
// reported, or for every tag once the subscription has been silent longer
// than the stale age). A lost connection or session is dropped whole and
// built again at the next call, so a restarted server is picked up by
// itself. Only services that read are ever sent (see readOnly below).

const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const {
  OPCUAClient,
  ClientSubscription,
  MessageSecurityMode,
  SecurityPolicy,
  UserTokenType,
  AttributeIds,
  TimestampsToReturn,
  BrowseDirection,
  NodeClassMask,
  NodeClass,
  DataType,
  StatusCodes,
} = require("node-opcua-client");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");

const address = require("./address");
const limits = require("./limits");
const { SESSION_TIMEOUT_ASKED_MS } = require("./params");
const values = require("./values");

const { shown } = limits;

// The later pages of browses kept for each channel, and how long one waits
// to be asked for: the server keeps a continuation point for each, of which
// it allows a session only a few.
const KEPT_PAGES = 4;
const PAGE_WAIT_MS = 60 * 1000;

// Every request the driver may send: discovery, the session, Read, Browse,
// subscriptions. Write, Call, node management, history update and the like
// are refused here before they reach the wire.
const READ_ONLY_REQUESTS = new Set([
  "GetEndpointsRequest",
  "FindServersRequest",
  "CreateSessionRequest",
  "ActivateSessionRequest",
  "CloseSessionRequest",
  "ReadRequest",
  "BrowseRequest",
  "BrowseNextRequest",
  "TranslateBrowsePathsToNodeIdsRequest",
  "CreateSubscriptionRequest",
  "ModifySubscriptionRequest",
  "SetPublishingModeRequest",
  "DeleteSubscriptionsRequest",
  "CreateMonitoredItemsRequest",
  "DeleteMonitoredItemsRequest",
  "PublishRequest",
  "RepublishRequest",
]);

function readOnly(client) {
  const send = client.performMessageTransaction.bind(client);
  client.performMessageTransaction = (request, callback) => {
    const kind = request && request.schema ? request.schema.name : String(request);
    if (!READ_ONLY_REQUESTS.has(kind)) {
      callback(new Error(`只读驱动不发送 ${kind}（D02：不向设备写入）`));
      return;
    }
    send(request, callback);
  };
}

const STATES = ["Running", "Failed", "NoConfiguration", "Suspended", "Shutdown", "Test", "CommunicationFault", "Unknown"];
const STATE_TEXT = ["运行中", "故障", "未配置", "暂停", "正在关闭", "测试", "通讯故障", "未知"];

const COMMA = 0x2c;
const CLOSE = 0x7d;

class Timeout extends Error {}

// The server shows no certificate, or not the one kept for its endpoint.
class CertificateRefused extends Error {}

function within(promise, ms, why) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Timeout(why)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// A sentence for a failure of connecting or of a service, from the stack's
// error text or status code.
function reason(error, conn) {
  const text = String((error && error.message) || error);
  if (error instanceof Timeout || error instanceof CertificateRefused) return text;
  if (/BadUserAccessDenied|BadIdentityTokenRejected|BadIdentityTokenInvalid/.test(text)) {
    return conn.auth === "username"
      ? "用户名或密码不对，服务器拒绝登录（BadUserAccessDenied）"
      : "服务器不允许匿名登录，请改用用户名和密码（BadIdentityTokenRejected）";
  }
  if (/endpoint does not exist|cannot find an? endpoint|No endpoint|endpoint.*not found/i.test(text)) {
    return `服务器没有提供安全模式 ${conn.security_mode}、安全策略 ${conn.security_policy} 的端点，请按服务器支持的组合选择`;
  }
  if (/BadCertificateUntrusted|BadSecurityChecksFailed|BadCertificate|certificate/i.test(text)) {
    return "服务器不信任本插件的客户端证书：请在 OPC UA 服务器上把它从“已拒绝”移到“受信任”列表后再连（证书在插件状态目录 pki/own/certs 下）";
  }
  if (/ECONNREFUSED/.test(text)) return `连不上 ${conn.endpoint}：服务器没有在这个端口监听`;
  if (/ENOTFOUND|EAI_AGAIN/.test(text)) return `找不到主机：${conn.endpoint}`;
  if (/ETIMEDOUT|EHOSTUNREACH|ENETUNREACH/.test(text)) return `连不上 ${conn.endpoint}：网络不通或超时`;
  if (/ECONNRESET|socket has been disconnected|Connection Break|premature socket termination|closed/i.test(text)) {
    return `与 ${conn.endpoint} 的连接断开了`;
  }
  return `OPC UA 出错：${shown(text.split("\n")[0])}`;
}

let certificates = null;
function certificateManager(stateDir) {
  if (!certificates) {
    const manager = new OPCUACertificateManager({
      rootFolder: path.join(stateDir, "pki"),
      // The stack takes any server's certificate; the one an endpoint shows
      // first is then kept for that endpoint and every later connection must
      // show the same (see pinCertificate). The person trusts ours on the
      // server side (see the security hint).
      automaticallyAcceptUnknownCertificate: true,
    });
    certificates = manager.initialize().then(() => manager);
  }
  return certificates;
}

// The file keeping the certificate of `endpoint`: its text made safe for a
// file name, and a short hash so that two endpoints never share one.
function pinFile(stateDir, endpoint) {
  const hash = crypto.createHash("sha256").update(endpoint).digest("hex").slice(0, 8);
  const name = endpoint.replace(/[^A-Za-z0-9.-]+/g, "_").slice(0, 80);
  return path.join(stateDir, "server-certs", `${name}-${hash}.der`);
}

function thumbprint(der) {
  return crypto.createHash("sha256").update(der).digest("hex").toUpperCase();
}

// Trust on first use: the first certificate an endpoint shows is written to
// its file; a later one that differs is refused before the session (and so
// the user name and password) goes out. Deleting the file accepts the next
// certificate shown.
function pinCertificate(stateDir, endpoint, certificate) {
  const der = Buffer.from(certificate);
  const file = pinFile(stateDir, endpoint);
  let kept;
  try {
    kept = fs.readFileSync(file);
  } catch (error) {
    if (error.code !== "ENOENT") throw error;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const part = `${file}.${process.pid}.part`;
    try {
      fs.writeFileSync(part, der);
      // A link fails when another connection kept one first; then that one
      // is compared below.
      fs.linkSync(part, file);
    } catch (failure) {
      if (failure.code !== "EEXIST") throw failure;
    } finally {
      fs.rmSync(part, { force: true });
    }
    kept = fs.readFileSync(file);
  }
  if (!kept.equals(der)) {
    throw new CertificateRefused(
      `服务器 ${endpoint} 的证书和第一次连接时记下的不一样（记下的 SHA-256 指纹 ${thumbprint(kept)}，` +
        `现在的 ${thumbprint(der)}），可能是服务器换了证书，也可能有别的机器冒充它；为了不把用户名和密码发给它，已拒绝连接。` +
        `确认服务器确实换了证书后，删除插件状态目录下的文件 ${file} 再连，插件会记下新证书`,
    );
  }
}

// A read answer too long for one line made to fit: the samples that take
// the most room, largest first, lose their value for a bad sample with the
// reason, until the rest fits; when even that is not enough (tens of
// thousands of tags in one read), the read fails with the reason.
function fitted(answer) {
  const names = Object.keys(answer.samples);
  const sizes = names.map((name) => limits.quotedBytes(JSON.stringify(name)) + limits.quotedBytes(JSON.stringify(answer.samples[name])) + 2);
  let total = limits.quotedBytes(JSON.stringify({ online: true, samples: {} }));
  for (const size of sizes) total += size;
  const order = names.map((_, i) => i).sort((a, b) => sizes[b] - sizes[a]);
  for (const i of order) {
    if (total <= limits.ANSWER_ROOM || sizes[i] < 512) break;
    const old = answer.samples[names[i]];
    const why = `这次读取的答复超过 ${limits.ANSWER_BYTES / 1048576} MiB 上限，这个点位的值（${sizes[i]} 字节）没有带上`;
    const bad = { quality: "bad", status: typeof old.status === "string" ? old.status : "Good", detail: why, error: why };
    if (typeof old.updated_at === "string") bad.updated_at = old.updated_at;
    answer.samples[names[i]] = bad;
    const size = limits.quotedBytes(JSON.stringify(names[i])) + limits.quotedBytes(JSON.stringify(bad)) + 2;
    total += size - sizes[i];
  }
  if (total <= limits.ANSWER_ROOM) return answer;
  return {
    online: false,
    error: `一次读取 ${names.length} 个点位，答复超过 ${limits.ANSWER_BYTES / 1048576} MiB 上限：请把点位分到几个通道，每个通道少一些点位`,
  };
}

class Channel {
  constructor(conn, options) {
    this.conn = conn;
    this.stateDir = options.stateDir;
    this.log = options.log;
    this.connecting = null;
    this.lastError = "";
    this.usedAt = Date.now();
    this.dropLink();
  }

  // Drops the link; the promise that its session and connection are closed
  // (each given a second).
  dropLink() {
    const old = this.live;
    this.live = null;
    this.pages = new Map(); // the server forgets their continuation points with the session
    this.subscription = null;
    this.plan = null;
    // Counts the changes of the items, the monitored nodes and the resolved
    // addresses, which a kept view of a tag list depends on.
    this.layout = 0;
    this.forgetItems();
    this.resolved = new Map(); // address -> node id text, or { error }
    this.namespaces = null;
    this.heardAt = 0;
    if (!old) return Promise.resolve();
    const { client, session } = old;
    return (async () => {
      try {
        // A session closed while its subscription is being made leaves the
        // stack retrying it without end.
        if (old.monitoring) await within(old.monitoring, 1000, "");
      } catch {
        // closed all the same
      }
      try {
        if (session) await within(session.close(true), 1000, "");
      } catch {
        // the server is gone already
      }
      try {
        await within(client.disconnect(), 1000, "");
      } catch {
        // nothing left to close
      }
    })();
  }

  // No node is monitored or reported any more (the subscription is gone).
  forgetItems() {
    this.items = new Map(); // node id -> its number in `store` once reported
    this.store = new values.Latest();
    this.monitored = new Set();
    this.nodeAt = []; // number in `store` -> node id
    this.handles = new Map(); // client handle of a monitored item -> its number
    // The latest value of each client handle that a publish carried before
    // its item's number was known (see monitor).
    this.early = new Map();
    this.layout += 1;
  }

  // The live { client, session }, connecting when there is none; throws a
  // sentence. Waits at most the connection time-out; a connection that takes
  // longer goes on in the background and serves a later call.
  async session(limit = this.conn.timeout_ms) {
    this.usedAt = Date.now();
    if (this.live && !this.live.broken) return this.live;
    if (this.live && this.live.broken) this.dropLink();
    if (!this.connecting) {
      this.connecting = this.connect().then(
        (live) => {
          this.live = live;
          this.lastError = "";
          return live;
        },
        (error) => {
          this.lastError = reason(error, this.conn);
          throw new Error(this.lastError);
        },
      );
      this.connecting.catch(() => {}).finally(() => (this.connecting = null));
    }
    return within(this.connecting, limit, `连接 ${this.conn.endpoint} 超时（${this.conn.timeout_ms} 毫秒）`);
  }

  async connect() {
    const conn = this.conn;
    const client = OPCUAClient.create({
      applicationName: "Orvanta OPC UA Collector",
      clientName: "orvanta",
      connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 500 },
      securityMode: MessageSecurityMode[conn.security_mode],
      securityPolicy: SecurityPolicy[conn.security_policy],
      endpointMustExist: true,
      keepSessionAlive: true,
      requestedSessionTimeout: Math.min(conn.session_timeout_ms, SESSION_TIMEOUT_ASKED_MS),
      defaultTransactionTimeout: Math.max(conn.timeout_ms, 1000),
      transportTimeout: Math.max(conn.timeout_ms, 1000),
      clientCertificateManager: await certificateManager(this.stateDir),
    });
    readOnly(client);
    const live = { client, session: null, broken: false };
    const lost = () => {
      live.broken = true;
    };
    client.on("connection_lost", lost);
    client.on("close", lost);
    try {
      await client.connect(conn.endpoint);
      // Without security no certificate is exchanged.
      if (conn.security_mode !== "None") {
        if (!client.serverCertificate || client.serverCertificate.length === 0) {
          throw new CertificateRefused(`服务器 ${conn.endpoint} 没有给出证书，不能签名或加密`);
        }
        pinCertificate(this.stateDir, conn.endpoint, client.serverCertificate);
      }
      const identity =
        conn.auth === "username"
          ? { type: UserTokenType.UserName, userName: conn.username, password: conn.password }
          : { type: UserTokenType.Anonymous };
      live.session = await client.createSession(identity);
      // A browse answers one page at a time (see browse).
      live.session.requestedMaxReferencesPerNode = limits.BROWSE_PAGE;
    } catch (error) {
      lost();
      client.disconnect().catch(() => {});
      throw error;
    }
    live.session.on("session_closed", lost);
    live.session.on("keepalive_failure", lost);
    this.live = live;
    this.heardAt = Date.now();
    return live;
  }

  fail(error, live) {
    if (live) live.broken = true;
    this.lastError = reason(error, this.conn);
    return this.lastError;
  }

  // The node id of a tag's address, resolving namespace URIs and browse
  // paths once per session.
  async nodeOf(live, text, limit = this.conn.timeout_ms) {
    if (this.resolved.has(text)) return this.resolved.get(text);
    const timedOut = `解析地址「${shown(text)}」超时（${this.conn.timeout_ms} 毫秒）`;
    let out;
    try {
      const parsed = address.parse(text);
      out = await address.resolve(
        parsed,
        async () => {
          if (!this.namespaces) {
            const dv = await within(live.session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value }), limit, timedOut);
            this.namespaces = Array.isArray(dv.value.value) ? dv.value.value : [];
          }
          return this.namespaces;
        },
        async (browsePath) => {
          const result = await within(live.session.translateBrowsePath(browsePath), limit, timedOut);
          if (!result.statusCode.isGood() || !result.targets || result.targets.length === 0) {
            throw new address.AddressError(`浏览路径「${shown(text)}」在服务器上找不到（${values.statusName(result.statusCode)}）`);
          }
          return result.targets[0].targetId.toString();
        },
      );
    } catch (error) {
      if (!(error instanceof address.AddressError)) throw error;
      out = { error: error.message };
    }
    this.resolved.set(text, out);
    this.layout += 1;
    return out;
  }

  ensureSubscription(live) {
    if (this.subscription) return this.subscription;
    const interval = Math.max(this.conn.sampling_ms, 50);
    const subscription = ClientSubscription.create(live.session, {
      requestedPublishingInterval: interval,
      requestedLifetimeCount: 60,
      requestedMaxKeepAliveCount: Math.max(2, Math.min(10, Math.floor(5000 / interval))),
      maxNotificationsPerPublish: 0,
      publishingEnabled: true,
      priority: 10,
    });
    // A publish with notifications or without (keep-alive): its values are
    // taken here, one handler per publish, rather than through an event per
    // item (see monitor).
    subscription.on("raw_notification", (message) => {
      this.heardAt = Date.now();
      if (this.subscription === subscription) this.publish(message);
    });
    const forget = () => {
      // The next read subscribes its tags anew.
      if (this.subscription !== subscription) return;
      this.subscription = null;
      this.forgetItems();
    };
    // The server ended it.
    subscription.on("terminated", forget);
    // It could not be made (the connection broke meanwhile, say). An error
    // event nobody listens to would end the program.
    subscription.on("error", (error) => {
      this.log(`建立订阅失败：${error && error.message ? error.message : error}`);
      forget();
    });
    this.subscription = subscription;
    return subscription;
  }

  // Adds monitored items for the node ids not monitored yet; their first
  // values arrive with the next publish.
  async monitor(live, nodeIds) {
    const fresh = nodeIds.filter((id) => !this.monitored.has(id));
    if (fresh.length === 0) return;
    for (const id of fresh) this.monitored.add(id);
    this.layout += 1;
    const subscription = this.ensureSubscription(live);
    // The items' latest values are kept by their number in the group, from
    // `first` on in the store of this subscription.
    const { items, store, handles, early, nodeAt } = this;
    const first = store.add(fresh.length);
    for (let k = 0; k < fresh.length; ++k) nodeAt[first + k] = fresh[k];
    let group;
    try {
      group = await subscription.monitorItems(
        fresh.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value })),
        { samplingInterval: this.conn.sampling_ms, discardOldest: true, queueSize: 1 },
        TimestampsToReturn.Both,
      );
    } catch (error) {
      if (this.items !== items) return;
      for (const id of fresh) this.monitored.delete(id);
      this.layout += 1;
      this.log(`订阅点位失败：${error.message}`);
      return;
    }
    if (this.items !== items) return;
    // From now on each publish hands the items' values to publish(); a
    // publish that came while the items were being made left them aside.
    group.monitoredItems.forEach((item, index) => {
      item.removeAllListeners("changed");
      const handle = item.monitoringParameters.clientHandle;
      handles.set(handle, first + index);
      const dataValue = early.get(handle);
      if (dataValue !== undefined) {
        early.delete(handle);
        this.take(first + index, dataValue);
      }
    });
  }

  // The values of one publish of the subscription, in the order the server
  // sent them: a later value of an item replaces an earlier one.
  publish(message) {
    const data = message.notificationData;
    if (!data) return;
    const { handles, early } = this;
    for (const notification of data) {
      if (!notification || !notification.schema || notification.schema.name !== "DataChangeNotification") continue;
      const changes = notification.monitoredItems;
      if (!changes) continue;
      for (let j = 0; j < changes.length; ++j) {
        const change = changes[j];
        const n = handles.get(change.clientHandle);
        if (n !== undefined) this.take(n, change.value);
        else early.set(change.clientHandle, change.value);
      }
    }
  }

  // The latest value of item `n` of the store.
  take(n, dataValue) {
    const { store } = this;
    if (!store.reported(n)) {
      this.items.set(this.nodeAt[n], n);
      this.layout += 1;
    }
    store.set(n, dataValue);
  }

  // What is kept of the last tag list read, while the next one is the same:
  // the list, each tag's name as it starts its member of the answer (quoted
  // for the tool result's text), and whether the answer may be written
  // member by member in tag order (every name once, and none that an object
  // would move to the front or take for its prototype). Once a read finds
  // every tag reported by the subscription, the tags' items are kept too
  // (`view`), with each member's text and the change of its item it was
  // made from, until an item, a node or an address changes (`layout`).
  planOf(tags) {
    const old = this.plan;
    if (old && old.tags === tags) return old;
    if (old && old.tags.length === tags.length) {
      let same = true;
      for (let i = 0; same && i < tags.length; ++i) {
        const a = old.tags[i];
        const b = tags[i];
        same = a.name === b.name && a.address === b.address && a.data_type === b.data_type;
      }
      if (same) return old;
    }
    const names = new Set();
    let flat = true;
    for (const tag of tags) {
      if (names.has(tag.name) || tag.name === "__proto__" || /^\d+$/.test(tag.name)) flat = false;
      names.add(tag.name);
    }
    const heads = tags.map((tag) => values.quote(JSON.stringify(tag.name) + ":"));
    this.plan = { tags, heads, flat, view: null, layout: -1 };
    return this.plan;
  }

  // The answer of the read tool for `tags` ([{ name, address, data_type }]).
  async read(tags) {
    return JSON.parse(await this.readText(tags));
  }

  // The same answer as JSON text.
  async readText(tags) {
    return JSON.parse(`"${await this.readQuoted(tags)}"`);
  }

  // The answer's text as it stands inside a JSON string (see
  // values.quotedSample): a string, or for a list whose every tag is
  // reported, its UTF-8 bytes (values.Bytes, whose toString() is that
  // text). The whole answer takes at most the connection time-out, so that
  // it comes before the server's own limit on the call, and at most
  // limits.ANSWER_ROOM bytes (see fitted).
  async readQuoted(given) {
    const quoted = await this.readAnswer(given);
    const size = typeof quoted === "string" ? (quoted.length <= limits.ANSWER_ROOM / 3 ? 0 : Buffer.byteLength(quoted)) : quoted.pos;
    if (size <= limits.ANSWER_ROOM) return quoted;
    const text = JSON.parse(`"${quoted}"`);
    if (typeof quoted !== "string") quoted.release();
    return values.quote(JSON.stringify(fitted(JSON.parse(text))));
  }

  async readAnswer(given) {
    const deadline = Date.now() + this.conn.timeout_ms;
    const left = () => Math.max(100, deadline - Date.now());
    let live;
    try {
      live = await this.session(left());
    } catch (error) {
      return values.quote(JSON.stringify({ online: false, error: error.message }));
    }
    // The strings kept from an earlier equal list are hashed already.
    const plan = this.planOf(given);
    const fresh = Date.now() - this.heardAt <= this.conn.stale_s * 1000;
    if (fresh && plan.view !== null && plan.layout === this.layout && plan.view.store === this.store) return this.keptAnswer(plan);
    const tags = plan.tags;
    const layout = this.layout;
    const absent = []; // [tag index, sample] of addresses that name no node
    const wanted = []; // tag indexes with a node
    const nodes = [];
    try {
      for (let i = 0; i < tags.length; ++i) {
        const tag = tags[i];
        const known = this.resolved.get(tag.address);
        const node = known !== undefined ? known : await this.nodeOf(live, tag.address, left());
        if (typeof node !== "string") {
          absent.push([i, { quality: "not_exist", status: "BadNodeIdInvalid", detail: node.error, error: node.error }]);
        } else {
          wanted.push(i);
          nodes.push(node);
        }
      }
      if (!fresh) {
        // Silent too long: start the subscription again from scratch.
        const old = this.subscription;
        this.subscription = null;
        this.forgetItems();
        if (old) old.terminate().catch(() => {});
      }
      // The reported items are taken now: a Read below may outlast the
      // subscription, whose store then keeps their last values.
      const store = this.store;
      const missing = []; // positions in `wanted` without a reported value
      const numbers = new Int32Array(wanted.length); // the items' numbers in `store`
      for (let k = 0; k < wanted.length; ++k) {
        const n = fresh ? this.items.get(nodes[k]) : undefined;
        if (n === undefined) missing.push(k);
        else numbers[k] = n;
      }
      let unmonitored = false;
      for (const node of nodes) if (!this.monitored.has(node)) unmonitored = true;
      if (fresh && missing.length === 0 && !unmonitored && layout === this.layout) {
        // Every tag has its reported item, and nothing changed meanwhile:
        // later reads of this list take the items as they are.
        plan.view = this.viewOf(plan, absent, wanted, store, numbers);
        plan.layout = layout;
        return this.keptAnswer(plan);
      }
      plan.view = null;
      let read = [];
      if (missing.length > 0) {
        read = await within(
          live.session.read(
            missing.map((k) => ({ nodeId: nodes[k], attributeId: AttributeIds.Value })),
            0,
          ),
          left(),
          `读取超时（${this.conn.timeout_ms} 毫秒）`,
        );
        if (!fresh) this.heardAt = Date.now();
      }
      if (unmonitored) live.monitoring = this.monitor(live, nodes).catch(() => {});
      return plan.flat
        ? this.flatAnswer(plan, absent, wanted, store, numbers, missing, read)
        : values.quote(this.objectAnswer(plan, absent, wanted, store, numbers, missing, read));
    } catch (error) {
      return values.quote(JSON.stringify({ online: false, error: this.fail(error, live) }));
    }
  }

  // The items of a list whose tags are all reported, in answer order: the
  // members of the tags without a node, then the items with each tag's
  // name as bytes and the change of its item its member was written from.
  viewOf(plan, absent, wanted, store, numbers) {
    const { heads } = plan;
    const first = absent.map(([i, sample]) => heads[i] + values.quote(JSON.stringify(sample)));
    const start = `{\\"online\\":true,\\"samples\\":{${first.join(",")}${first.length > 0 && wanted.length > 0 ? "," : ""}`;
    return {
      absentSamples: absent,
      wanted,
      store,
      numbers,
      start: Buffer.from(start),
      heads: wanted.map((i) => Buffer.from(heads[i])),
      leads: wanted.map((i) => Buffer.from(heads[i] + values.GOOD_LEAD)),
      timedLeads: wanted.map((i) => Buffer.from(heads[i] + values.TIMED_LEAD)),
      seen: new Float64Array(wanted.length).fill(-1),
      // The answer written last, with where each member starts and ends in
      // it, and the written ones given back for use again.
      last: null,
      pool: [],
    };
  }

  // The answer of a kept view, as bytes: a member is written again only
  // when its item changed since the answer before, else its bytes are
  // copied from that answer.
  keptAnswer(plan) {
    const { tags, view } = plan;
    const { wanted, store, numbers, seen, heads, leads, timedLeads, last } = view;
    if (!plan.flat) return values.quote(this.objectAnswer(plan, view.absentSamples, wanted, store, numbers, [], []));
    const { seq } = store;
    let out = null;
    for (let j = 0; j < view.pool.length; ++j) {
      if (view.pool[j] === last) continue;
      out = view.pool[j];
      view.pool.splice(j, 1);
      break;
    }
    if (out === null) {
      out = new values.Bytes(last === null ? 128 * wanted.length : last.buffer.length, view.pool);
      out.starts = new Int32Array(wanted.length);
      out.ends = new Int32Array(wanted.length);
    }
    out.pos = 0;
    out.bytes(view.start);
    const { starts, ends } = out;
    for (let k = 0; k < wanted.length; ++k) {
      if (k > 0) out.byte(COMMA);
      starts[k] = out.pos;
      const n = numbers[k];
      if (last !== null && seen[k] === seq[n]) {
        out.part(last.buffer, last.starts[k], last.ends[k]);
      } else {
        store.write(n, tags[wanted[k]].data_type, out, heads[k], leads[k], timedLeads[k]);
        seen[k] = seq[n];
      }
      ends[k] = out.pos;
    }
    out.byte(CLOSE);
    out.byte(CLOSE);
    view.last = out;
    return out;
  }

  // The answer written member by member, in the order the members of the
  // object answer would have (see objectAnswer): the tags without a node,
  // those read now, then those of the subscription.
  flatAnswer(plan, absent, wanted, store, numbers, missing, read) {
    const { tags, heads } = plan;
    const parts = [];
    for (const [i, sample] of absent) parts.push(heads[i] + values.quote(JSON.stringify(sample)));
    let done = null;
    if (missing.length > 0) {
      done = new Uint8Array(wanted.length);
      missing.forEach((k, j) => {
        done[k] = 1;
        const i = wanted[k];
        parts.push(heads[i] + values.quotedSample(read[j], tags[i].data_type));
      });
    }
    for (let k = 0; k < wanted.length; ++k) {
      if (done !== null && done[k] === 1) continue;
      const i = wanted[k];
      parts.push(heads[i] + store.quoted(numbers[k], tags[i].data_type));
    }
    return `{\\"online\\":true,\\"samples\\":{${parts.join(",")}}}`;
  }

  // The answer as an object first, for tag lists whose names repeat or
  // that an object orders by itself: a name takes the first sample made
  // for it. Its JSON text.
  objectAnswer(plan, absent, wanted, store, numbers, missing, read) {
    const { tags } = plan;
    const samples = {};
    for (const [i, sample] of absent) samples[tags[i].name] = sample;
    missing.forEach((k, j) => {
      const tag = tags[wanted[k]];
      samples[tag.name] = values.sample(read[j], tag.data_type);
    });
    for (let k = 0; k < wanted.length; ++k) {
      const tag = tags[wanted[k]];
      if (samples[tag.name]) continue;
      samples[tag.name] = store.sample(numbers[k], tag.data_type);
    }
    return JSON.stringify({ online: true, samples });
  }

  async probe() {
    let live;
    try {
      live = await this.session();
    } catch (error) {
      return { online: false, detail: error.message };
    }
    try {
      const ids = ["i=2259", "i=2261", "i=2264", "i=2258", "i=2263"];
      const read = await within(
        live.session.read(ids.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }))),
        this.conn.timeout_ms,
        `读取服务器状态超时（${this.conn.timeout_ms} 毫秒）`,
      );
      const [state, product, version, time, maker] = read.map((dv) => (dv.statusCode.isGood() ? dv.value.value : null));
      const stateWord = typeof state === "number" && STATES[state] ? STATES[state] : "Unknown";
      const stateText = STATE_TEXT[STATES.indexOf(stateWord)];
      const productText = [product, version].filter((x) => typeof x === "string" && x).join(" ");
      return {
        online: true,
        state: stateWord,
        product_name: typeof product === "string" ? limits.clip(product) : "",
        manufacturer: typeof maker === "string" ? limits.clip(maker) : "",
        version: limits.clip(productText),
        time: time instanceof Date ? time.toISOString() : "",
        detail: `服务器状态：${stateWord}（${stateText}）；产品：${limits.clip(productText) || "未报告"}`,
      };
    } catch (error) {
      return { online: false, detail: this.fail(error, live) };
    }
  }

  // One level below `node` (the Objects folder when empty): its objects and
  // variables, each with the node id to browse on or to use as an address;
  // at most `limit` of them (1 to limits.BROWSE_PAGE) and limits.BROWSE_ROOM
  // bytes in one answer. When more follow, the answer's `continuation` is
  // the text to ask for the next page with; the page waits PAGE_WAIT_MS.
  async browse(node, continuation, limit) {
    const count = Number.isInteger(limit) && limit >= 1 && limit <= limits.BROWSE_PAGE ? limit : limits.BROWSE_PAGE;
    const start = node && String(node).trim() ? String(node).trim() : address.OBJECTS_FOLDER;
    if (start.length > limits.NODE_CHARS) {
      return { online: true, node: shown(start), detail: `节点号有 ${start.length} 个字符，太长，不能浏览`, tags: [] };
    }
    let live;
    try {
      live = await this.session();
    } catch (error) {
      return { online: false, detail: error.message, tags: [] };
    }
    if (typeof continuation === "string" && continuation !== "") {
      const page = this.pages.get(continuation);
      this.pages.delete(continuation);
      if (!page || page.live !== live) {
        return { online: true, node: start, detail: "这一页浏览已失效（超过 60 秒没有接着取，或与服务器的会话已重建），请从头浏览", tags: [] };
      }
      page.limit = count;
      return this.nextPage(page);
    }
    try {
      const startId = await this.nodeOf(live, start);
      if (typeof startId !== "string") return { online: true, node: start, detail: startId.error, tags: [] };
      const result = await within(
        live.session.browse({
          nodeId: startId,
          referenceTypeId: "HierarchicalReferences",
          includeSubtypes: true,
          browseDirection: BrowseDirection.Forward,
          nodeClassMask: NodeClassMask.Object | NodeClassMask.Variable,
          resultMask: 63,
        }),
        this.conn.timeout_ms,
        `浏览超时（${this.conn.timeout_ms} 毫秒）`,
      );
      if (!result.statusCode.isGood()) {
        return { online: true, node: start, detail: `不能浏览这个节点（${values.statusName(result.statusCode)}）`, tags: [] };
      }
      const point = result.continuationPoint && result.continuationPoint.length > 0 ? result.continuationPoint : null;
      return this.nextPage({ live, start, startId, references: result.references || [], point, limit: count });
    } catch (error) {
      return { online: false, node: start, detail: this.fail(error, live), tags: [] };
    }
  }

  // The next page of `page` ({ live, start, startId, references not answered
  // yet, the server's continuation point or null, limit }), keeping what
  // is left of it under a new continuation.
  async nextPage(page) {
    const { live, start } = page;
    try {
      while (page.references.length < page.limit && page.point) {
        const point = page.point;
        page.point = null;
        const next = await within(live.session.browseNext(point, false), this.conn.timeout_ms, `浏览超时（${this.conn.timeout_ms} 毫秒）`);
        if (!next.statusCode.isGood()) {
          return { online: true, node: start, detail: `不能接着浏览这个节点（${values.statusName(next.statusCode)}）`, tags: [] };
        }
        page.references.push(...(next.references || []));
        if (next.continuationPoint && next.continuationPoint.length > 0) page.point = next.continuationPoint;
      }
      const taken = page.references.splice(0, page.limit);
      const entries = await this.entries(live, page.startId, taken);
      let room = limits.BROWSE_ROOM;
      let n = 0;
      for (; n < entries.length; ++n) {
        const bytes = limits.quotedBytes(JSON.stringify(entries[n])) + 1;
        if (n > 0 && bytes > room) break;
        room -= bytes;
      }
      page.references.unshift(...taken.slice(n));
      const answer = { online: true, node: shown(start), tags: entries.slice(0, n) };
      if (page.references.length > 0 || page.point) answer.continuation = this.keepPage(page);
      return answer;
    } catch (error) {
      this.releasePage(page);
      return { online: false, node: shown(start), detail: this.fail(error, live), tags: [] };
    }
  }

  // The browse entries of `references` below `startId`, reading the data
  // type and rank of the variables among them.
  async entries(live, startId, references) {
    const variables = references.filter((r) => r.nodeClass === NodeClass.Variable);
    const attributes = variables.length
      ? await within(
          live.session.read(
            variables.flatMap((r) => [
              { nodeId: r.nodeId, attributeId: AttributeIds.DataType },
              { nodeId: r.nodeId, attributeId: AttributeIds.ValueRank },
            ]),
          ),
          this.conn.timeout_ms,
          `读取变量类型超时（${this.conn.timeout_ms} 毫秒）`,
        )
      : [];
    let v = 0;
    return references.map((r) => {
      const id = r.nodeId.toString();
      const name = limits.clip(r.browseName && r.browseName.name ? String(r.browseName.name) : id);
      const shownName = limits.clip(r.displayName && r.displayName.text ? r.displayName.text : name);
      // A node id too long for an address is listed without one.
      const long = id.length > limits.NODE_CHARS ? `，节点号有 ${id.length} 个字符，太长，不能作点位` : "";
      const at = long ? "" : id;
      if (r.nodeClass !== NodeClass.Variable) {
        return { tag: name, device: startId, protocol: "opcua", address: at, desc: `${shownName}（对象，可继续浏览${long}）`,
                 data_type: "", unit: "", source: "device" };
      }
      const i = v++;
      const type = attributes[2 * i] && attributes[2 * i].value.value;
      const rank = attributes[2 * i + 1] && attributes[2 * i + 1].value.value;
      const builtIn = type && type.namespace === 0 && typeof type.value === "number" ? DataType[type.value] : undefined;
      const word = builtIn && values.TAG_TYPE[builtIn] ? values.TAG_TYPE[builtIn] : "";
      const scalar = rank === -1 || rank === undefined || rank === null;
      const note = !scalar ? "，数组，不能作点位" : word ? "" : "，结构或自定义类型，不能作点位";
      return { tag: name, device: startId, protocol: "opcua", address: at,
               desc: `${shownName}（${builtIn || "变量"}${note}${long}）`, data_type: scalar && !long ? word : "", unit: "", source: "device" };
    });
  }

  // Keeps `page` for its next call: its new continuation text. Beyond
  // KEPT_PAGES the page waited for longest is given up.
  keepPage(page) {
    const token = crypto.randomBytes(12).toString("hex");
    page.at = Date.now();
    this.pages.set(token, page);
    while (this.pages.size > KEPT_PAGES) {
      const [oldest, given] = this.pages.entries().next().value;
      this.pages.delete(oldest);
      this.releasePage(given);
    }
    return token;
  }

  // Gives up the pages nobody asked for within PAGE_WAIT_MS.
  expirePages(now = Date.now()) {
    for (const [token, page] of this.pages) {
      if (now - page.at <= PAGE_WAIT_MS) continue;
      this.pages.delete(token);
      this.releasePage(page);
    }
  }

  // Lets the server free the continuation point of a page given up.
  releasePage(page) {
    const { live, point } = page;
    page.point = null;
    page.references = [];
    if (!point || live !== this.live || live.broken) return;
    within(live.session.browseNext(point, true), this.conn.timeout_ms, "").catch(() => {});
  }

  close() {
    return this.dropLink();
  }
}

module.exports = { Channel, READ_ONLY_REQUESTS, reason, pinFile, StatusCodes };
