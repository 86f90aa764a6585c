/*
 * Sends HTTP requests through libcurl and follows redirects itself. send() hands the work to the
 * blocking pool, where send_blocking() calls perform() once per hop until an answer is no redirect
 * or a hop fails. perform() borrows an easy handle, sets its options and runs it; the callbacks
 * fill that hop's Transfer and set flags, from which finish() tells a deliberate stop from a
 * failure. Idle handles are shared between requests under a mutex, and perform() has to open the
 * library before anything calls through api().
 */
#include "vexa-http/src/http_client.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <mutex>

#include <fmt/format.h>

#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-http/src/curl_library.hpp"
#include "vexa-http/src/status_line.hpp"

namespace vexa::http {

// The first of several fields with the same name wins. The view points into the stored value, so
// it must not outlive these headers or a change to them.
std::optional<std::string_view> HttpHeaders::find(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (core::iequals_ascii(n, name)) return v;
  }
  return std::nullopt;
}

namespace {

// The opened library; only called once a request has opened it.
const CurlLibrary& api() { return **curl_library(); }

struct EasyDeleter {
  // unique_ptr skips its deleter for a null pointer, so api() is reached here just for a handle
  // that the opened library created.
  void operator()(CURL* c) const { api().easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { api().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Idle handles kept per client; each keeps its own live connections.
constexpr std::size_t kMaxIdleHandles = 8;

// One request of a transfer: the first, or one after a redirect.
struct Hop {
  std::string url;
  std::string method;
  HttpHeaders headers;
  // libcurl gets a pointer to these bytes, not a copy, so the hop must stay alive and unchanged
  // while perform() runs.
  std::optional<std::string> body;
};

// What the callbacks of one transfer share.
struct Transfer {
  // Both are references: the request and the hop belong to send_blocking() or its caller and
  // outlive the Transfer, which is a local of perform().
  const HttpRequest& request;
  const Hop& hop;
  HttpResponse response{};
  bool head_done = false;   // the final head (not 1xx) has arrived
  bool redirected = false;  // that head is a redirect to follow: its body is dropped
  bool too_large = false;
  bool stopped = false;  // ended on purpose: by the sink or skip_error_body
  bool idle_expired = false;
  bool cancelled = false;
  // Renewed by header lines, body chunks and upload progress; on_progress() measures the idle time
  // from here.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;
  // The proxy settings; libcurl keeps pointers into them during the transfer.
  std::string proxy{};
  std::optional<std::string> no_proxy{};
};

// 300 and 304 are left out, so they reach the caller as ordinary answers even when they carry a
// Location.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_crlf(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A body that would be kept, and whose declared length passes the limit.
bool declares_too_much(const Transfer& t) {
  const HttpRequest& r = t.request;
  const int status = t.response.status;
  // Cases in which no body is kept. A HEAD answer in particular may declare a large length and
  // send nothing, so its Content-Length must not count against the limit.
  if (t.redirected || r.on_body || t.hop.method == "HEAD" || status == 204 || status == 304 ||
      (r.skip_error_body && !success_status(status))) {
    return false;
  }
  const auto declared = t.response.headers.find("Content-Length");
  if (!declared || declared->empty()) return false;
  std::uint64_t length = 0;
  for (const char c : *declared) {
    if (c < '0' || c > '9') return false;  // not a length; libcurl judges the body itself
    // Checked before multiplying so that the sum cannot wrap: 2^60 * 10 + 9 is about 1.15e19,
    // still below 2^64 at about 1.84e19.
    if (length > (std::uint64_t{1} << 60)) return true;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  return length > r.max_body_bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_activity = std::chrono::steady_clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim one, a redirect being followed, or the final.
    t.response.headers = HttpHeaders();
    t.head_done = false;
    const auto space = line.find(' ');
    // "HTTP/1.1 204 No Content" gives 204. Without a space the status is 0, which is below 200, so
    // such a head does not count as final.
    t.response.status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (trim_crlf(line).empty()) {
    // The blank line closes a head. After a 1xx head the flag stays false, and the next status
    // line starts again with empty headers.
    t.head_done = t.response.status >= 200;
    // With max_redirects at 0 the answer is not marked, so the caller receives the redirect
    // itself, body included.
    t.redirected = t.head_done && t.request.max_redirects > 0 && is_redirect_status(t.response.status) &&
                   t.response.headers.find("Location").has_value();
    if (t.head_done && declares_too_much(t)) {
      t.too_large = true;
      // Taking fewer bytes than offered ends the transfer before any of the body is read; finish()
      // then reports kTooLarge.
      return 0;
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.response.headers.add(std::string(trim_crlf(line.substr(0, colon))),
                           std::string(trim_crlf(line.substr(colon + 1))));
  }
  return size * count;
}

// Returning anything but `size * count` makes libcurl end the transfer with
// CURLE_WRITE_ERROR; the flags tell why.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_activity = std::chrono::steady_clock::now();
  const std::string_view chunk(data, size * count);
  // Claimed as consumed but dropped, so the transfer ends normally and its connection stays usable
  // for the next hop.
  if (t.redirected) return chunk.size();
  if (t.request.skip_error_body && !success_status(t.response.status)) {
    // Marks the write error that follows as intended, so finish() returns the status and headers
    // as a success with an empty body.
    t.stopped = true;
    return 0;
  }
  if (t.request.on_body) {
    // The sink ends the transfer by returning false; that too is a success, not a failure.
    if (t.request.on_body(t.response, chunk)) return chunk.size();
    t.stopped = true;
    return 0;
  }
  // Tested before appending, so the kept body does not grow past the limit; a body of exactly that
  // size passes. This also covers answers that declare no length.
  if (t.response.body.size() + chunk.size() > t.request.max_body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(chunk);
  return chunk.size();
}

// Ends the transfer when nothing arrived, and nothing went out, for longer
// than the idle time-out, or when the request's cancel flag is set.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Just the upload is compared here, because arriving data renews the time in on_header() and
  // on_body().
  if (uploaded != t.uploaded) {
    t.uploaded = uploaded;
    t.last_activity = now;
  }
  if (t.request.idle_timeout && now - t.last_activity > *t.request.idle_timeout) {
    t.idle_expired = true;
    // A non-zero return makes libcurl abort the transfer; finish() reads the flag to learn which
    // of the two reasons it was.
    return 1;
  }
  // Relaxed order is enough: the flag is the whole message, and no other data is read on the
  // strength of it.
  if (t.request.cancel && t.request.cancel->load(std::memory_order_relaxed)) {
    t.cancelled = true;
    return 1;
  }
  return 0;
}

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    // An empty variable counts as unset and the next name is tried, so the order of the names is
    // their priority.
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// The proxy of the environment for `url`, "" for none (which also keeps
// libcurl from reading the environment itself).
void choose_proxy(Transfer& t) {
  // Leaves t.proxy empty, which set_options() passes on as "no proxy".
  if (t.request.proxies == HttpProxies::kNone) return;
  const EnvLookup env = t.request.environment ? t.request.environment : process_environment();
  const std::string scheme = core::ascii_lower(std::string_view(t.hop.url).substr(0, t.hop.url.find(':')));
  std::optional<std::string> proxy;
  if (scheme == "https") proxy = first_set(env, {"https_proxy", "HTTPS_PROXY"});
  if (scheme == "http") proxy = first_set(env, {"http_proxy", "HTTP_PROXY"});
  // Used for both schemes when their own variable is missing or empty.
  if (!proxy) proxy = first_set(env, {"all_proxy", "ALL_PROXY"});
  t.proxy = proxy.value_or("");
  t.no_proxy = first_set(env, {"no_proxy", "NO_PROXY"});
}

// A line break inside a name or value would start another header line, and a zero byte would cut
// the line short at c_str(). A colon in the name would move the split between name and value.
bool header_is_safe(std::string_view name, std::string_view value) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !name.empty() && name.find(':') == std::string_view::npos && std::ranges::none_of(name, bad) &&
         std::ranges::none_of(value, bad);
}

// The request's header list; libcurl's own Content-Type and Expect are
// suppressed unless the caller gives them.
std::optional<Slist> header_list(const HttpHeaders& headers) {
  curl_slist* list = nullptr;
  const auto add = [&list](const std::string& line) { list = api().slist_append(list, line.c_str()); };
  for (const auto& [name, value] : headers.fields()) {
    if (!header_is_safe(name, value)) {
      // The list has no owner until the final return, so this early exit must free it by hand.
      api().slist_free_all(list);
      return std::nullopt;
    }
    // libcurl's notation: "Name;" sends a header with an empty value, whereas "Name:" with nothing
    // behind it removes the header.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!headers.find("Content-Type")) add("Content-Type:");
  if (!headers.find("Expect")) add("Expect:");
  return Slist(list);
}

void set_method_and_body(CURL* h, const Hop& r) {
  if (r.method == "HEAD") {
    // Also tells libcurl not to wait for a body. With the custom method "HEAD" it would wait for
    // the declared bytes, which do not come.
    api().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (r.method == "POST") {
    api().easy_setopt(h, CURLOPT_POST, 1L);
  } else if (r.method != "GET") {
    // Changes just the word in the request line; how a body is sent is settled below.
    api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body) {
    // With an explicit size, zero bytes are part of the body; otherwise libcurl would measure it
    // as a C string and stop at the first one.
    api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    api().easy_setopt(h, CURLOPT_POSTFIELDS, r.body->data());
  } else if (r.method == "POST") {
    // Without a size and without data libcurl would try to read the body from its read callback,
    // by default standard input.
    api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
}

long as_curl_ms(std::chrono::milliseconds d) {
  // At least 1, because libcurl reads 0 as "no limit" for the transfer and as its default for
  // connecting.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(d.count(), 1));
}

// Redirects are never followed by libcurl: send_blocking() follows them hop
// by hop, so that each hop's headers are decided anew.
void set_options(CURL* h, Transfer& t, curl_slist* headers, char* error_buffer) {
  const HttpRequest& r = t.request;
  api().easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  api().easy_setopt(h, CURLOPT_URL, t.hop.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which would disturb the other threads of
  // the process.
  api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Holds for redirect targets too, as each hop passes through here: a Location with another
  // scheme such as ftp fails.
  api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The limit covers one hop. A request that follows two redirects may take up to three times as
  // long.
  api().easy_setopt(h, CURLOPT_TIMEOUT_MS, r.timeout.count() <= 0 ? 0L : as_curl_ms(r.timeout));
  // A connect limit of 0 is libcurl's default (300 s), not "at once": a
  // request without any limit must not be cut while it connects.
  const std::chrono::milliseconds connect_limit = r.connect_timeout.value_or(r.timeout);
  api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_limit.count() <= 0 ? 0L : as_curl_ms(connect_limit));
  choose_proxy(t);
  api().easy_setopt(h, CURLOPT_PROXY, t.proxy.c_str());        // "" also ignores the environment
  api().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer to CONNECT is no answer of ours
  if (t.no_proxy) api().easy_setopt(h, CURLOPT_NOPROXY, t.no_proxy->c_str());
  if (!r.ca_file.empty()) api().easy_setopt(h, CURLOPT_CAINFO, r.ca_file.c_str());
  api().easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  set_method_and_body(h, t.hop);
  // libcurl keeps the progress callback switched off by default, so requests that need neither
  // check do not pay for it.
  if (r.idle_timeout || r.cancel) {
    api().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    api().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    api().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }
  api().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  api().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  api().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  api().easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

// The failures of the server's certificate, as opposed to those of the
// handshake or of this side's own TLS set-up.
bool is_certificate_failure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return true;
    default: return false;
  }
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    // Concerns the CA file on this side, for instance the one named by `ca_file`, not the
    // certificate the server sent.
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return true;
    default: return false;
  }
}

HttpFailureKind failure_kind(CURL* h, CURLcode code) {
  long os_errno = 0;
  api().easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // Has to come before the connect check: when the system gives up on a connection, libcurl
  // reports CURLE_COULDNT_CONNECT and just the errno shows the time-out.
  if (code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return HttpFailureKind::kTimeout;
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) return HttpFailureKind::kNameNotFound;
  if (code == CURLE_COULDNT_CONNECT) return HttpFailureKind::kConnect;
  if (is_certificate_failure(code)) return HttpFailureKind::kCertificate;
  if (is_tls_failure(code)) return HttpFailureKind::kTls;
  return HttpFailureKind::kOther;
}

HttpResult finish(CURL* h, CURLcode code, Transfer& t, const char* error_buffer) {
  // Exceeding the size limit gives the same write error but leaves `stopped` false, so it falls
  // through to the failures below.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped)) {
    long status = 0;
    api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    return std::move(t.response);
  }
  HttpFailure failure;
  // 0 stands for "no final answer"; otherwise the status of an interim 1xx head would be reported
  // as the result.
  failure.status = t.head_done ? t.response.status : 0;
  if (t.head_done) failure.headers = t.response.headers;
  // The flags are read before the code, since libcurl reports these cases as a plain abort or
  // write error that does not give the reason.
  if (t.idle_expired) {
    failure.kind = HttpFailureKind::kTimeout;
    failure.text = fmt::format("Operation timed out: nothing arrived for {} ms", t.request.idle_timeout->count());
    return std::unexpected(std::move(failure));
  }
  if (t.cancelled) {
    failure.kind = HttpFailureKind::kCancelled;
    failure.text = "request cancelled";
    return std::unexpected(std::move(failure));
  }
  if (t.too_large) {
    failure.kind = HttpFailureKind::kTooLarge;
    failure.text = t.request.too_large_text.empty()
                       ? fmt::format("response body exceeds {} bytes", t.request.max_body_bytes)
                       : t.request.too_large_text;
    return std::unexpected(std::move(failure));
  }
  failure.kind = failure_kind(h, code);
  // libcurl's message for this transfer is the more exact one, but it may be left empty; then the
  // general text for the code serves.
  failure.text = error_buffer[0] != '\0' ? error_buffer : api().easy_strerror(code);
  return std::unexpected(std::move(failure));
}

// The request after a redirect: browsers' rules for the method.
Hop next_hop(Hop hop, std::string target, HttpHeaders headers, int status) {
  // A 303 turns any method but HEAD into GET, a 301 or 302 just POST. A PUT answered with 302 is
  // sent again as PUT with its body, and 307 and 308 change nothing.
  const bool to_get =
      (status == 303 && hop.method != "HEAD") || ((status == 301 || status == 302) && hop.method == "POST");
  if (to_get) {
    hop.method = "GET";
    hop.body.reset();
    HttpHeaders kept;
    // These two describe the body that was just dropped and would be wrong on the GET.
    for (const auto& [name, value] : headers.fields()) {
      if (!core::iequals_ascii(name, "Content-Type") && !core::iequals_ascii(name, "Content-Length"))
        kept.add(name, value);
    }
    headers = std::move(kept);
  }
  hop.url = std::move(target);
  hop.headers = std::move(headers);
  return hop;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(core::BlockingPool pool) : pool_(std::move(pool)) {}

  asio::awaitable<HttpResult> send(HttpRequest request) override {
    // Capturing by reference works because `request` is a parameter held in the coroutine's frame,
    // which lives until the awaited job has finished.
    auto job = [this, &request] { return send_blocking(request); };
    HttpResult result = co_await pool_.run(std::move(job));
    co_return result;
  }

  HttpResult send_blocking(const HttpRequest& request) override {
    core::assert_may_block();
    // A copy, since later hops replace its parts while the policy still needs the original
    // request.
    Hop hop{request.url, request.method, request.headers, request.body};
    for (unsigned followed = 0;; ++followed) {
      std::string target;
      HttpResult result = perform(request, hop, target);
      // `target` stays empty unless the answer is a redirect to follow, so this is the exit for
      // failures and final answers alike.
      if (!result || target.empty()) return result;
      // `followed` counts the redirects already taken: with a maximum of 5 the sixth one fails.
      // With 0 this is not reached, because on_header() then marks no redirect.
      if (followed == request.max_redirects) {
        return std::unexpected(HttpFailure{HttpFailureKind::kRedirect,
                                           fmt::format("Maximum ({}) redirects followed", request.max_redirects), 0});
      }
      // Decided anew from the original request's headers, not from those of the previous hop. A
      // policy can refuse the hop by returning an error, whose message goes to the caller.
      auto headers =
          request.redirect_policy
              ? request.redirect_policy(RedirectHop{request.url, request.headers, hop.url, target, result->status})
              : request.headers;
      if (!headers) return std::unexpected(HttpFailure{HttpFailureKind::kRedirect, headers.error().message(), 0});
      hop = next_hop(std::move(hop), std::move(target), std::move(*headers), result->status);
    }
  }

 private:
  EasyHandle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The handle returned last goes out first, as its connections are the likeliest to be
        // still alive.
        EasyHandle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    // Outside the lock, so creating a handle does not hold up other requests. The result may be
    // null; perform() checks it.
    return EasyHandle(api().easy_init());
  }

  // One request; `target` receives the absolute address of a redirect to follow.
  HttpResult perform(const HttpRequest& request, const Hop& hop, std::string& target) {
    // Must stay first: everything below calls through api(), which dereferences the library
    // without checking.
    if (auto library = curl_library(); !library) {
      return std::unexpected(HttpFailure{HttpFailureKind::kOther, library.error().message(), 0});
    }
    EasyHandle handle = take();
    if (!handle) return std::unexpected(HttpFailure{HttpFailureKind::kOther, "cannot create a transfer", 0});
    auto headers = header_list(hop.headers);
    if (!headers) return std::unexpected(HttpFailure{HttpFailureKind::kOther, "invalid request header", 0});
    Transfer transfer{request, hop};
    char error_buffer[CURL_ERROR_SIZE] = {};
    set_options(handle.get(), transfer, headers->get(), error_buffer);
    const CURLcode code = api().easy_perform(handle.get());
    HttpResult result = finish(handle.get(), code, transfer, error_buffer);
    char* location = nullptr;
    if (result && transfer.redirected &&
        api().easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      // `location` points into memory of the handle, so it is copied before give_back() resets it.
      target = location;
    }
    // The reset in give_back() also clears the handle's pointers to `transfer`, the header list
    // and the error buffer, all of which end with this call.
    give_back(std::move(handle));
    return result;
  }

  // A reset handle keeps its live connections for the next request.
  void give_back(EasyHandle h) {
    api().easy_reset(h.get());
    std::lock_guard lock(mutex_);
    // When the list is full the handle is destroyed instead, which closes its connections.
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

  // Constant after construction.
  const core::BlockingPool pool_;

  // Guarded by `mutex_`.
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv() needs a terminated string, which a string_view does not promise, hence the copy of
    // the name. The value is copied as well, because a later change of the environment may
    // invalidate the pointer.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

// Does not touch libcurl: a library that cannot be loaded shows up as a failure of the first
// request, not here.
core::Result<std::unique_ptr<HttpClient>> make_http_client(core::BlockingPool pool) {
  return std::make_unique<CurlHttpClient>(std::move(pool));
}

}  // namespace vexa::http
