/*
 * Runs package downloads against a fake registry server: what is stored on success, how much
 * memory a large download takes, and the exact message for each refused case. An index has to be
 * synced first, because a download looks its plug-in up in the stored list and not on the server.
 * Tests that change what the server offers do so before that sync. Failures are compared by full
 * text, so a reworded message in the downloader breaks these tests.
 */
#include "vexa-plugins/src/package_download.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/tests/registry_fixture.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its header is not installed here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vexa::plugins::registry {
namespace {

// What the heap holds now: under the address sanitizer the bytes allocated
// and not freed (its quarantine of freed memory would show in the resident
// size), else the resident size.
std::size_t heap_held_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line reads like "VmRSS:   1234 kB"; stoul skips the blanks after the six characters of
    // the label and stops before the unit, and 1024 turns the figure into bytes.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
#endif
}

namespace fs = std::filesystem;
using vexa::testing::RegistryServer;

class PackageDownloadTest : public plugins::testing::RegistryTest {
 protected:
  // Index 0 is the official source; a source added by a test comes after it, at 1.
  void refresh() { ASSERT_FALSE(runtime_.block_on(sync_sources(plugins_, true, io_)).at(0).last_error); }

  core::Result<StoredPackage> download(std::string_view source, std::string_view id) {
    return runtime_.block_on(download_package(plugins_, std::string(source), std::string(id), io_));
  }

  // A download that succeeds gives the text "downloaded", so a test that expected an error shows a
  // readable difference. Every failure must also be of kind kPeer, lookup errors included.
  std::string failure(std::string_view source, std::string_view id) {
    auto got = download(source, id);
    if (got) return "downloaded";
    EXPECT_EQ(got.error().kind(), core::ErrorKind::kPeer) << got.error().message();
    return got.error().full();
  }
};

TEST_F(PackageDownloadTest, StoresThePackageAndItsRecord) {
  refresh();
  const auto stored = download("official", "demo-relative");
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(stored->path.parent_path(), download_dir(plugins_));
  EXPECT_TRUE(stored->path.filename().string().starts_with("demo-relative-1.0.0-"));
  EXPECT_EQ(core::read_file(stored->path).value_or(""), server_.good_package());
  const DownloadMeta& m = stored->meta;
  EXPECT_EQ(m.source_id, "official");
  EXPECT_EQ(m.index_url, server_.official_url());
  EXPECT_EQ(m.zip_url, server_.url(RegistryServer::kGoodPackage)) << "resolved against the index address";
  EXPECT_EQ(m.sha256, core::sha256_hex(server_.good_package()));
  EXPECT_EQ(m.size, server_.good_package().size());
  EXPECT_TRUE(m.insecure) << "plain http on this machine";
  EXPECT_EQ(read_download_meta(plugins_, stored->path), m);
}

TEST_F(PackageDownloadTest, APackageGoesToItsFileAsItArrivesNotHeldWhole) {
  // "PK" and bytes deflate cannot shrink: all the downloader checks.
  std::string big(48u << 20, '\0');
  // A fixed seed gives the same bytes on each run. The top byte of the state is taken because the
  // low bits of such a generator repeat after short periods.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : big) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(state >> 56);
  }
  big[0] = 'P';
  big[1] = 'K';
  // The package is replaced first, then the index is served and synced again, since the download
  // is checked against the size and digest of the stored entry.
  server_.set_good_package(big);
  server_.serve_official(vexa::testing::IndexBody::kValid);
  refresh();
  // Measured once `big` and the server's package are in place, so that only what the transfer
  // itself adds counts towards the peak.
  const std::size_t before = heap_held_bytes();
  std::atomic<bool> done{false};
  // The download blocks its own thread, which leaves this one free to sample the heap about once a
  // millisecond until `done` is set.
  auto stored = std::async(std::launch::async, [&] {
    auto got = download("official", "demo-relative");
    done = true;
    return got;
  });
  std::size_t peak = before;
  while (!done) {
    peak = std::max(peak, heap_held_bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto got = stored.get();
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(got->meta.size, big.size());
  EXPECT_EQ(fs::file_size(got->path), big.size());
  // The bound is the server's 96 MiB plus 32 MiB to spare. A downloader that kept the 48 MiB body
  // would reach at least 144 MiB and fail.
  EXPECT_EQ(read_download_meta(plugins_, got->path), got->meta);
  // The fake server holds two copies of its answer while it sends it (its
  // route's handler and the answer, 96 MiB); the downloader adds a few
  // pieces, or the whole package and the growth of its buffer when it keeps
  // the body.
  EXPECT_LT(peak, before + (128u << 20)) << "a 48 MiB package was downloaded";
}

TEST_F(PackageDownloadTest, ThePackageMustMatchItsEntry) {
  refresh();
  // The index entry of demo-size claims one byte more than the server sends, hence the + 1.
  const std::string size = fmt::format("下载的压缩包大小（{} 字节）和清单写的（{} 字节）对不上，不装",
                                       server_.good_package().size(), server_.good_package().size() + 1);
  EXPECT_EQ(failure("official", "demo-size"), size);
  EXPECT_EQ(failure("official", "demo-sha"), "压缩包的 SHA-256 和清单对不上（可能被篡改或清单过期），不装");
  EXPECT_EQ(failure("official", "demo-not-zip"), "下载的不是 zip 压缩包");
  // The folder may be absent or empty; existence is tested first because is_empty throws on a
  // missing path.
  EXPECT_FALSE(fs::exists(download_dir(plugins_)) && !fs::is_empty(download_dir(plugins_)))
      << "nothing is stored for a refused package";
}

TEST_F(PackageDownloadTest, TheGreatestVersionTheLaterOnATie) {
  std::string upper = core::sha256_hex(server_.good_package());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The entries give size 0 and the download still succeeds, so a zero size is not held against
  // the real one.
  const auto entry = [&](std::string_view version, std::string_view zip, std::string_view sha) {
    return fmt::format(R"({{"id":"demo","name":"d","version":"{}","zip_url":"{}","sha256":"{}","size":0}})", version,
                       zip, sha);
  };
  const std::string not_zip = core::sha256_hex("this is not an archive");
  // Four entries share one id. The greatest version stands in the middle, so neither the first nor
  // the last entry is right, and of the two 1.2.0 entries the earlier one points to a file that is
  // no zip: picking it would fail.
  server_.serve_index(
      "/sub/index.json",
      fmt::format(R"({{"schema":1,"plugins":[{},{},{},{}]}})", entry("1.0.0", "/missing", upper),
                  entry("1.2.0", "/orvanta/plugins/packages/not-zip.zip", not_zip),
                  entry("1.2.0", "/orvanta/plugins/packages/good.zip", upper), entry("1.1.0", "/missing", upper)));
  auto sub = add_source(plugins_, "sub", server_.url("/sub/index.json"));
  ASSERT_TRUE(sub);
  ASSERT_FALSE(runtime_.block_on(sync_sources(plugins_, true, io_)).at(1).last_error);
  const auto stored = download(sub->id, "demo");
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(stored->meta.version, "1.2.0");
  EXPECT_EQ(stored->meta.zip_url, server_.url(RegistryServer::kGoodPackage));
  EXPECT_EQ(stored->meta.sha256, core::sha256_hex(server_.good_package())) << "an upper-case index digest matches";
}

TEST_F(PackageDownloadTest, LookupFailures) {
  // Asked before refresh() on purpose: the source is known but has no stored list yet.
  EXPECT_EQ(failure("official", "demo-relative"), "订阅源「Orvanta 官方插件」还没拉到清单，先点刷新");
  refresh();
  EXPECT_EQ(failure("nope", "demo-relative"), "没有这个订阅源：nope");
  // An id with a capital and a space gets the same answer as one that is merely absent.
  EXPECT_EQ(failure("official", "Bad Id"), "订阅源「Orvanta 官方插件」里没有插件 Bad Id");
  EXPECT_EQ(failure("official", "absent"), "订阅源「Orvanta 官方插件」里没有插件 absent");
  // The list has been fetched by now, so the refusal comes from the switch alone.
  ASSERT_TRUE(set_source_enabled(plugins_, "official", false));
  EXPECT_EQ(failure("official", "demo-relative"), "订阅源「Orvanta 官方插件」已停用");
}

}  // namespace
}  // namespace vexa::plugins::registry
