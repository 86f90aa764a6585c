"use strict";
// The connection parameters of a channel, checked and given their defaults.
// The server already checks presence, types and bounds against the
// manifest's description; this module makes the combinations right (a
// signing mode needs a signing policy, a user name needs a password) and
// gives each mistake a sentence a person can act on.

const MODES = ["None", "Sign", "SignAndEncrypt"];
const POLICIES = ["None", "Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"];
const AUTHS = ["anonymous", "username"];

const DEFAULTS = {
  security_mode: "None",
  security_policy: "Basic256Sha256",
  auth: "anonymous",
  username: "",
  password: "",
  timeout_ms: 3000,
  session_timeout_ms: 30000,
  sampling_ms: 1000,
  stale_s: 10,
};

const BOUNDS = {
  timeout_ms: [200, 30000],
  session_timeout_ms: [10000, 3600000],
  sampling_ms: [0, 3600000],
  stale_s: [1, 86400],
};

const { shown } = require("./limits");

// The longest session time-out asked of a server, whatever the channel says:
// a program that was killed cannot close its sessions, and the server ends
// them only once this time has passed (a device may allow few sessions).
const SESSION_TIMEOUT_ASKED_MS = 60000;

class ParamError extends Error {}

function text(value) {
  return typeof value === "string" ? value.trim() : "";
}

function integer(params, key) {
  const raw = params[key];
  if (raw === undefined || raw === null || raw === "") return DEFAULTS[key];
  const n = typeof raw === "string" ? Number(raw.trim()) : raw;
  const [lo, hi] = BOUNDS[key];
  if (!Number.isInteger(n) || n < lo || n > hi) {
    throw new ParamError(`参数 ${key} 要填 ${lo} 到 ${hi} 之间的整数，现在是「${shown(raw)}」`);
  }
  return n;
}

function choice(params, key, words) {
  const raw = params[key];
  if (raw === undefined || raw === null || raw === "") return DEFAULTS[key];
  const word = words.find((w) => w.toLowerCase() === String(raw).trim().toLowerCase());
  if (!word) throw new ParamError(`参数 ${key} 只能是 ${words.join(" / ")}，现在是「${shown(raw)}」`);
  return word;
}

// The checked connection: every member present, in one fixed order, so
// that its JSON text is the key of the channel's session.
function connection(params) {
  if (params === null || typeof params !== "object" || Array.isArray(params)) {
    throw new ParamError("通道参数不是对象");
  }
  const endpoint = text(params.endpoint);
  if (!endpoint) throw new ParamError("请填写 OPC UA 服务器地址（endpoint），例如 opc.tcp://192.168.1.10:4840");
  if (!/^opc\.tcp:\/\/[^\s/:]+(:\d{1,5})?(\/\S*)?$/i.test(endpoint)) {
    throw new ParamError(`服务器地址「${shown(endpoint)}」不对：要写成 opc.tcp://主机:端口/路径`);
  }
  const mode = choice(params, "security_mode", MODES);
  let policy = choice(params, "security_policy", POLICIES);
  if (mode === "None") policy = "None";
  else if (policy === "None") throw new ParamError(`安全模式 ${mode} 要配一个安全策略（如 Basic256Sha256），不能是 None`);
  const auth = choice(params, "auth", AUTHS);
  const username = auth === "username" ? text(params.username) : "";
  const password = auth === "username" && typeof params.password === "string" ? params.password : "";
  if (auth === "username" && !username) throw new ParamError("身份认证选了用户名密码，请填写用户名");
  return {
    endpoint,
    security_mode: mode,
    security_policy: policy,
    auth,
    username,
    password,
    timeout_ms: integer(params, "timeout_ms"),
    session_timeout_ms: integer(params, "session_timeout_ms"),
    sampling_ms: integer(params, "sampling_ms"),
    stale_s: integer(params, "stale_s"),
  };
}

module.exports = { connection, ParamError, SESSION_TIMEOUT_ASKED_MS, MODES, POLICIES, AUTHS, DEFAULTS, BOUNDS };
