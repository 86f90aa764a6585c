#include "plugins/modbus-tcp/src/link.hpp"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "plugins/modbus-tcp/src/deadline.hpp"

namespace vexa::plugin::modbus {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{500};
constexpr std::chrono::milliseconds kLastBackoff{5000};

}  // namespace

struct Link::Context {
  modbus_t* ctx = nullptr;
  ~Context() {
    if (ctx != nullptr) modbus_free(ctx);
  }
};

std::string exception_name(int code) {
  switch (code) {
    case MODBUS_EXCEPTION_ILLEGAL_FUNCTION: return "非法功能";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS: return "非法数据地址";
    case MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE: return "非法数据值";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE: return "从站设备故障";
    case MODBUS_EXCEPTION_ACKNOWLEDGE: return "已确认，正在处理（稍后再读）";
    case MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY: return "从站设备忙";
    case MODBUS_EXCEPTION_NEGATIVE_ACKNOWLEDGE: return "否定确认（无法执行）";
    case MODBUS_EXCEPTION_MEMORY_PARITY: return "存储奇偶校验错误";
    case MODBUS_EXCEPTION_GATEWAY_PATH: return "网关路径不可用";
    case MODBUS_EXCEPTION_GATEWAY_TARGET: return "网关目标设备响应失败";
    default: return fmt::format("未知的异常码 {}", code);
  }
}

Failure failure_of(int err, const std::string& address) {
  const auto transport = [](std::string why) { return Failure{Failure::Kind::kTransport, 0, std::move(why)}; };
  // libmodbus gives MODBUS_ENOBASE + the code for codes below its
  // MODBUS_EXCEPTION_MAX (0 and 9 included), and EMBBADEXC for the others.
  const int code = err - MODBUS_ENOBASE;
  if (code >= 0 && code < MODBUS_EXCEPTION_MAX) {
    return Failure{Failure::Kind::kException, code, fmt::format("Modbus 异常 {}：{}", code, exception_name(code))};
  }
  switch (err) {
    case EMBBADEXC:
      return Failure{Failure::Kind::kException, -1, "Modbus 异常：未知的异常码（大于 11），或异常应答的格式不对"};
    case EMBBADCRC: return transport(fmt::format("应答校验错误（{} 的应答 CRC 不对）", address));
    case EMBBADDATA: return transport(fmt::format("应答格式不对（{} 的应答与请求的长度或内容不符）", address));
    case EMBMDATA: return transport(fmt::format("应答数据过多（{} 回了超过请求的数据）", address));
    case EMBBADSLAVE: return transport(fmt::format("应答来自别的从站（{} 回复的单元标识与请求不同）", address));
    case EMBUNKEXC: return transport(fmt::format("应答格式不对（{} 回了无法识别的应答）", address));
    case ECONNREFUSED: return transport(fmt::format("连接被拒绝（{} 没有在监听 Modbus TCP）", address));
    case EHOSTUNREACH:
    case ENETUNREACH: return transport(fmt::format("主机不可达（{}）", address));
    case ECONNRESET:
    case EPIPE: return transport(fmt::format("连接被设备断开（{}）", address));
    default: return transport(fmt::format("与 {} 通讯失败：{}", address, std::strerror(err)));
  }
}

Link::Link(ChannelParams params)
    : params_(std::move(params)),
      ctx_(std::make_unique<Context>()),
      backoff_(kFirstBackoff),
      last_used_(std::chrono::steady_clock::now()) {}

Link::~Link() { drop(); }

void Link::drop() {
  if (connected_ && ctx_->ctx != nullptr) modbus_close(ctx_->ctx);
  connected_ = false;
}

Failure Link::transport_failure(int err) {
  Failure f = err == ETIMEDOUT
                  ? Failure{Failure::Kind::kTransport, 0,
                            fmt::format("应答超时（{} 在 {} 毫秒内没有回应）", params_.endpoint(), params_.timeout_ms)}
                  : failure_of(err, params_.address());
  drop();
  const auto now = std::chrono::steady_clock::now();
  retry_at_ = now + backoff_;
  backoff_ = std::min(backoff_ * 2, kLastBackoff);
  last_reason_ = f.reason;
  return f;
}

Failure Link::cut_at_deadline() {
  Failure f = transport_failure(ETIMEDOUT);
  f.reason = fmt::format("应答超时（{} 在 {} 毫秒内没有答完）", params_.endpoint(), params_.timeout_ms);
  last_reason_ = f.reason;
  return f;
}

std::optional<Failure> Link::connect(bool now_or_never) {
  if (connected_) return std::nullopt;
  if (!now_or_never && std::chrono::steady_clock::now() < retry_at_) {
    return Failure{Failure::Kind::kTransport, 0, last_reason_};
  }
  if (ctx_->ctx == nullptr) {
    const std::string port = std::to_string(params_.port);
    ctx_->ctx = modbus_new_tcp_pi(params_.host.c_str(), port.c_str());
    if (ctx_->ctx == nullptr) return transport_failure(errno);
    modbus_set_slave(ctx_->ctx, params_.unit_id);
    const std::uint32_t ms = params_.timeout_ms;
    modbus_set_response_timeout(ctx_->ctx, ms / 1000, (ms % 1000) * 1000);
  }
  if (modbus_connect(ctx_->ctx) != 0) return transport_failure(errno);
  connected_ = true;
  return std::nullopt;
}

std::optional<Failure> Link::read(const Span& span, std::vector<std::uint16_t>& words, std::vector<std::uint8_t>& bits,
                                  bool now_or_never) {
  last_used_ = std::chrono::steady_clock::now();
  const auto deadline = last_used_ + std::chrono::milliseconds(params_.timeout_ms);
  // Connecting waits at most the response time-out, which is timeout_ms.
  if (auto f = connect(now_or_never)) return f;
  int n = -1;
  const std::uint64_t watch = Watchdog::shared().arm(modbus_get_socket(ctx_->ctx), deadline);
  // Function codes 1, 2, 4 and 3, in the order of Area; never a writing one.
  switch (span.area) {
    case Area::kCoils:
      bits.resize(span.count);
      n = modbus_read_bits(ctx_->ctx, span.start, span.count, bits.data());
      break;
    case Area::kDiscreteInputs:
      bits.resize(span.count);
      n = modbus_read_input_bits(ctx_->ctx, span.start, span.count, bits.data());
      break;
    case Area::kInputRegisters:
      words.resize(span.count);
      n = modbus_read_input_registers(ctx_->ctx, span.start, span.count, words.data());
      break;
    case Area::kHoldingRegisters:
      words.resize(span.count);
      n = modbus_read_registers(ctx_->ctx, span.start, span.count, words.data());
      break;
  }
  const int err = n < 0 ? errno : EMBBADDATA;
  if (Watchdog::shared().disarm(watch)) return cut_at_deadline();
  if (n == span.count) {
    backoff_ = kFirstBackoff;
    return std::nullopt;
  }
  Failure f = failure_of(err, params_.address());
  if (err == ETIMEDOUT || f.kind == Failure::Kind::kTransport) return transport_failure(err);
  backoff_ = kFirstBackoff;
  return f;
}

}  // namespace vexa::plugin::modbus
