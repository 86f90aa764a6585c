/*
 * Refreshes plug-in index sources in three stages: choose the due ones, fetch them concurrently,
 * then merge the outcomes into the stored list. Each fetch works on its own copy of a Source, so
 * the tasks share no record, and results meet again in save_refreshed(), matched by id. Inside a
 * fetch, bytes are downloaded, then proven, parsed and cached in that order, so a bad download
 * leaves the previous cache file in place. Transfers and file work go to separate pools while the
 * coroutines wait on the caller's executor.
 */
#include "vexa-plugins/src/registry_sync.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-core/src/thread_role.hpp"
#include "vexa-core/src/time_format.hpp"
#include "vexa-core/src/write_atomic.hpp"
#include "vexa-plugins/src/address_rule.hpp"
#include "vexa-plugins/src/registry_client.hpp"
#include "vexa-plugins/src/signature.hpp"

namespace vexa::plugins::registry {

namespace fs = std::filesystem;

namespace {

// What one fetch brought: the index bytes and, for the official source, the
// signature file's.
struct Fetched {
  std::string index;
  std::string signature;
};

// What a good index says about the source.
struct Counts {
  std::uint64_t plugin_count = 0;
  std::uint64_t skipped = 0;
  std::optional<std::string> index_name;
};

core::Error peer(std::string message) { return core::Error(std::move(message), core::ErrorKind::kPeer); }

// `url` is passed on without a move for the index, because the signature address is built from it
// afterwards: ".../index.json" becomes ".../index.json.sig".
asio::awaitable<core::Result<Fetched>> fetch_bodies(CheckedUrl url, bool official, RegistryIo io) {
  auto client = http_client(io.outward, kIndexTimeout);
  if (!client) co_return core::fail(std::move(client.error()));
  client->environment = io.environment;
  auto index = co_await fetch_bytes(*client, url, kMaxIndexBytes);
  if (!index) co_return core::fail(std::move(index.error()));
  Fetched fetched;
  fetched.index = std::move(*index);
  // The signature stays empty here; settle() does not look at it unless the source is official.
  if (!official) co_return fetched;
  auto signature_url = check_url(url.text() + ".sig");
  if (!signature_url) co_return core::fail(std::move(signature_url.error()));
  auto signature = co_await fetch_bytes(*client, std::move(*signature_url), kMaxSignatureBytes);
  // A missing signature fails the whole fetch, so the index already downloaded is dropped rather
  // than cached unproven.
  if (!signature) co_return core::fail(peer("官方源缺签名文件：" + signature.error().full()));
  fetched.signature = std::move(*signature);
  co_return fetched;
}

// Proves, reads and caches what was fetched; blocking.
core::Result<Counts> settle(const Fetched& fetched, const Source& source, const RegistryIo& io,
                            const fs::path& plugins) {
  core::assert_may_block();
  // The signature covers the raw bytes, so it is checked before parsing, and the same bytes are
  // what gets cached.
  if (source.official && !host::verify_signature(host::kPluginIndexTag, fetched.index,
                                                 core::to_utf8_lossy(fetched.signature), io.index_keys)) {
    return core::fail(peer("官方源清单的签名对不上（可能被篡改），没用这份清单"));
  }
  // Parsing comes before the write: an index that does not parse must not replace the last good
  // copy.
  auto index = parse_index(fetched.index);
  if (!index) return core::fail(std::move(index.error()));
  std::error_code ec;
  fs::create_directories(cache_dir(plugins), ec);
  if (ec) return core::fail(core::Error::from_system(ec));
  if (auto written = core::write_atomic(cache_path(plugins, source.id), fetched.index, true); !written) {
    return core::fail(std::move(written.error()));
  }
  Counts counts;
  // A value from check_index_entry() marks an entry as unusable. With 10 entries of which 3 are
  // refused, `skipped` is 3 and `plugin_count` 7; the refused ones still stand in the cache file,
  // which is written unfiltered.
  counts.skipped = static_cast<std::uint64_t>(
      std::ranges::count_if(index->plugins, [](const IndexEntry& e) { return check_index_entry(e).has_value(); }));
  counts.plugin_count = index->plugins.size() - counts.skipped;
  // A blank name counts as none; a real one is kept untrimmed.
  if (index->name && !core::trim_unicode(*index->name).empty()) counts.index_name = index->name;
  return counts;
}

bool has_cache_file(const fs::path& plugins, std::string_view id) {
  std::error_code ec;
  // An error while looking gives false, so a file that cannot be examined counts as missing.
  return fs::is_regular_file(cache_path(plugins, id), ec);
}

}  // namespace

std::int64_t now_ms() { return core::unix_ms(std::chrono::system_clock::now()); }

bool is_due(const Source& source, const DueRule& rule, std::int64_t now, bool has_cache) {
  if (!source.enabled) return false;
  if (!source.last_sync_ms) return true;
  const std::int64_t age = now - *source.last_sync_ms;
  // With a gap of 60,000 ms, a forced refresh 10 s after the last attempt falls through to the
  // unforced rules below.
  if (rule.force && (age < 0 || age >= rule.forced_gap_ms)) return true;
  if (age > kStaleAfterMs) return true;
  if (has_cache) return false;
  // Without a cache file, a failure 2 minutes ago (120,000 ms, within 300,000) holds the source
  // back; after 6 minutes it is due again. A negative age fails the range test, so the source is
  // due.
  const bool failed_lately = source.last_error && age >= 0 && age <= kRetryFailedAfterMs;
  return !failed_lately;
}

std::vector<Source> due_sources(const fs::path& plugins, const std::vector<Source>& listed, const DueRule& rule) {
  // Read once, so the whole list is judged against the same instant.
  const std::int64_t now = now_ms();
  std::vector<Source> due;
  for (const Source& s : listed) {
    if (is_due(s, rule, now, has_cache_file(plugins, s.id))) due.push_back(s);
  }
  return due;
}

std::vector<Source> save_refreshed(const fs::path& plugins, const std::vector<Source>& refreshed) {
  std::vector<Source> out;
  // A failed save is not the refresh's failure: the list is still answered.
  (void)update_sources(plugins, [&](std::vector<Source>& sources) -> core::Result<void> {
    for (const Source& r : refreshed) {
      // Matching by id and copying just the refresh members keeps changes made to the other
      // members while the fetch was running.
      const auto it = std::ranges::find(sources, r.id, &Source::id);
      if (it == sources.end()) {
        std::error_code ignored;
        fs::remove(cache_path(plugins, r.id), ignored);
        continue;
      }
      it->last_sync_ms = r.last_sync_ms;
      it->last_error = r.last_error;
      it->plugin_count = r.plugin_count;
      it->skipped = r.skipped;
      it->index_name = r.index_name;
      it->insecure = r.insecure;
    }
    // Copied inside the callback, before the save, so the merged list is returned even when saving
    // fails.
    out = sources;
    return {};
  });
  return out;
}

std::optional<IndexFile> cached_index(const fs::path& plugins, std::string_view id) {
  auto bytes = core::read_file(cache_path(plugins, id), kMaxIndexBytes);
  if (!bytes) return std::nullopt;
  auto index = parse_index(*bytes);
  if (!index) return std::nullopt;
  return std::move(*index);
}

// The parameters are taken by value because the coroutine outlives the expression that creates it;
// references could dangle once it suspends.
asio::awaitable<Source> fetch_index(Source source, fs::path plugins, RegistryIo io) {
  core::Result<Counts> outcome;
  if (auto checked = check_url(source.url); !checked) {
    outcome = core::fail(std::move(checked.error()));
  } else {
    // Set before the transfer, so it is recorded even if the fetch then fails. It must also be
    // read before `*checked` is moved away.
    source.insecure = checked->insecure;
    auto fetched = co_await fetch_bodies(std::move(*checked), source.official, io);
    if (!fetched) {
      outcome = core::fail(std::move(fetched.error()));
    } else {
      // Capturing by reference works because this coroutine's frame stays suspended, with its
      // locals alive, until the pool has finished.
      outcome = co_await io.blocking.run([&] { return settle(*fetched, source, io, plugins); });
    }
  }
  if (outcome) {
    source.plugin_count = outcome->plugin_count;
    source.skipped = outcome->skipped;
    source.index_name = std::move(outcome->index_name);
    source.last_error.reset();
  } else {
    source.last_error = outcome.error().full();
  }
  // Taken after the work, so the retry and staleness periods run from the end of an attempt, not
  // its start.
  source.last_sync_ms = now_ms();
  co_return source;
}

asio::awaitable<std::vector<Source>> sync_sources(fs::path plugins, bool force, RegistryIo io) {
  struct Due {
    std::vector<Source> listed;
    std::vector<Source> due;
  };
  Due d = co_await io.blocking.run([&] {
    Due out;
    out.listed = load_sources(plugins);
    DueRule rule;
    rule.force = force;
    out.due = due_sources(plugins, out.listed, rule);
    return out;
  });
  // With nothing due, the list goes back as loaded and no save happens.
  if (d.due.empty()) co_return std::move(d.listed);

  const auto executor = co_await asio::this_coro::executor;
  using Task = decltype(asio::co_spawn(executor, fetch_index(Source(), plugins, io), asio::deferred));
  // The deferred operations do not run until the group below launches them. They share one type,
  // as the vector form of the group requires.
  std::vector<Task> tasks;
  tasks.reserve(d.due.size());
  for (const Source& s : d.due) tasks.push_back(asio::co_spawn(executor, fetch_index(s, plugins, io), asio::deferred));
  auto done = co_await asio::experimental::make_parallel_group(std::move(tasks))
                  .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // Element 0 of the result is the completion order, 1 the exceptions and 2 the sources; 1 and 2
  // are indexed in the order of `tasks`.
  const auto& failures = std::get<1>(done);
  auto& results = std::get<2>(done);
  std::vector<Source> refreshed;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A task that ended in an exception has no usable result; leaving it out keeps that source's
    // stored members as they were.
    if (!failures[i]) refreshed.push_back(std::move(results[i]));
  }
  co_return co_await io.blocking.run([&] { return save_refreshed(plugins, refreshed); });
}

}  // namespace vexa::plugins::registry
