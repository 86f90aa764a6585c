#include "vexa-http/src/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"

namespace vexa::http {

std::optional<std::string_view> HttpHeaders::find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (core::iequals_ascii(n, name)) return v;
  }
  return std::nullopt;
}

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Idle handles kept per client; each keeps its own live connections.
constexpr std::size_t kMaxIdleHandles = 8;

// What the callbacks of one transfer share.
struct Transfer {
  const HttpRequest& request;
  HttpResponse response;
  bool head_done = false;  // the final head (not 1xx) has arrived
  bool too_large = false;
  bool stopped = false;    // ended on purpose: by the sink or skip_error_body
};

std::string_view trim_crlf(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim one, a redirect being followed, or the final.
    t.response.headers = HttpHeaders();
    t.head_done = false;
    const auto space = line.find(' ');
    t.response.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (trim_crlf(line).empty()) {
    t.head_done = t.response.status >= 200;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.add(std::string(trim_crlf(line.substr(0, colon))), std::string(trim_crlf(line.substr(colon + 1))));
  }
  return size * count;
}

bool success_status(int status) { return status >= 200 && status <= 299; }

// Returning anything but `size * count` makes libcurl end the transfer with
// CURLE_WRITE_ERROR; the flags tell why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  if (t.request.skip_error_body && !success_status(t.response.status)) {
    t.stopped = true;
    return 0;
  }
  if (t.request.on_body) {
    if (t.request.on_body(t.response, chunk)) return chunk.size();
    t.stopped = true;
    return 0;
  }
  if (t.response.body.size() + chunk.size() > t.request.max_body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(chunk);
  return chunk.size();
}

bool header_is_safe(std::string_view name, std::string_view value) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !name.empty() && name.find(':') == std::string_view::npos && std::ranges::none_of(name, bad) &&
         std::ranges::none_of(value, bad);
}

// The request's header list; libcurl's own Content-Type and Expect are
// suppressed unless the caller gives them.
std::optional<Slist> header_list(const HttpHeaders& headers) {
  curl_slist* list = nullptr;
  const auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : headers.fields()) {
    if (!header_is_safe(name, value)) {
      curl_slist_free_all(list);
      return std::nullopt;
    }
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!headers.find("Content-Type")) add("Content-Type:");
  if (!headers.find("Expect")) add("Expect:");
  return Slist(list);
}

void set_method_and_body(CURL* h, const HttpRequest& r) {
  if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (r.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body->data());
  } else if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
}

void set_options(CURL* h, Transfer& t, curl_slist* headers, char* error_buffer) {
  const HttpRequest& r = t.request;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  const long timeout_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(r.timeout.count(), 1));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (r.proxies == HttpProxies::kNone) curl_easy_setopt(h, CURLOPT_PROXY, "");  // "" also ignores the environment
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
  if (!r.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  set_method_and_body(h, r);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

HttpFailureKind failure_kind(CURL* h, CURLcode code) {
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  if (code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return HttpFailureKind::kTimeout;
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    return HttpFailureKind::kConnect;
  }
  if (is_tls_failure(code)) return HttpFailureKind::kTls;
  return HttpFailureKind::kOther;
}

HttpResult finish(CURL* h, CURLcode code, Transfer& t, const char* error_buffer) {
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped)) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    return std::move(t.response);
  }
  HttpFailure failure;
  failure.status = t.head_done ? t.response.status : 0;
  if (t.too_large) {
    failure.kind = HttpFailureKind::kTooLarge;
    failure.text = t.request.too_large_text.empty()
                       ? fmt::format("response body exceeds {} bytes", t.request.max_body_bytes)
                       : t.request.too_large_text;
    return std::unexpected(std::move(failure));
  }
  failure.kind = failure_kind(h, code);
  failure.text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return std::unexpected(std::move(failure));
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(core::BlockingPool pool) : pool_(std::move(pool)) {}

  asio::awaitable<HttpResult> send(HttpRequest request) override {
    auto job = [this, &request] { return send_blocking(request); };
    HttpResult result = co_await pool_.run(std::move(job));
    co_return result;
  }

  HttpResult send_blocking(const HttpRequest& request) override {
    EasyHandle handle = take();
    if (!handle) return std::unexpected(HttpFailure{HttpFailureKind::kOther, "cannot create a transfer", 0});
    auto headers = header_list(request.headers);
    if (!headers) return std::unexpected(HttpFailure{HttpFailureKind::kOther, "invalid request header", 0});
    Transfer transfer{request, {}};
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_options(handle.get(), transfer, headers->get(), error_buffer);
    const CURLcode code = curl_easy_perform(handle.get());
    HttpResult result = finish(handle.get(), code, transfer, error_buffer);
    give_back(std::move(handle));
    return result;
  }

 private:
  EasyHandle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        EasyHandle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  // A reset handle keeps its live connections for the next request.
  void give_back(EasyHandle h) {
    curl_easy_reset(h.get());
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

  // Constant after construction.
  const core::BlockingPool pool_;

  // Guarded by `mutex_`.
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace

core::Result<std::unique_ptr<HttpClient>> make_http_client(core::BlockingPool pool) {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return core::fail(fmt::format("HTTP 库初始化失败：{}", curl_easy_strerror(init)));
  return std::make_unique<CurlHttpClient>(std::move(pool));
}

}  // namespace vexa::http
