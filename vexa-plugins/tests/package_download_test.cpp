#include "vexa-plugins/src/package_download.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vexa-core/src/async_runtime.hpp"
#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/test_support.hpp"
#include "vexa-plugins/tests/registry_fixture.hpp"
#include "vexa-plugins/tests/registry_server.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;
using vexa::testing::RegistryServer;

class PackageDownloadTest : public plugins::testing::RegistryTest {
 protected:
  void refresh() { ASSERT_FALSE(runtime_.block_on(sync_sources(plugins_, true, io_)).at(0).last_error); }

  core::Result<StoredPackage> download(std::string_view source, std::string_view id) {
    return runtime_.block_on(download_package(plugins_, std::string(source), std::string(id), io_));
  }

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

TEST_F(PackageDownloadTest, ThePackageMustMatchItsEntry) {
  refresh();
  const std::string size = fmt::format("下载的压缩包大小（{} 字节）和清单写的（{} 字节）对不上，不装",
                                       server_.good_package().size(), server_.good_package().size() + 1);
  EXPECT_EQ(failure("official", "demo-size"), size);
  EXPECT_EQ(failure("official", "demo-sha"), "压缩包的 SHA-256 和清单对不上（可能被篡改或清单过期），不装");
  EXPECT_EQ(failure("official", "demo-not-zip"), "下载的不是 zip 压缩包");
  EXPECT_FALSE(fs::exists(download_dir(plugins_)) && !fs::is_empty(download_dir(plugins_)))
      << "nothing is stored for a refused package";
}

TEST_F(PackageDownloadTest, TheGreatestVersionTheLaterOnATie) {
  std::string upper = core::sha256_hex(server_.good_package());
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto entry = [&](std::string_view version, std::string_view zip, std::string_view sha) {
    return fmt::format(R"({{"id":"demo","name":"d","version":"{}","zip_url":"{}","sha256":"{}","size":0}})", version,
                       zip, sha);
  };
  const std::string not_zip = core::sha256_hex("this is not an archive");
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
  EXPECT_EQ(failure("official", "demo-relative"), "订阅源「Orvanta 官方插件」还没拉到清单，先点刷新");
  refresh();
  EXPECT_EQ(failure("nope", "demo-relative"), "没有这个订阅源：nope");
  EXPECT_EQ(failure("official", "Bad Id"), "订阅源「Orvanta 官方插件」里没有插件 Bad Id");
  EXPECT_EQ(failure("official", "absent"), "订阅源「Orvanta 官方插件」里没有插件 absent");
  ASSERT_TRUE(set_source_enabled(plugins_, "official", false));
  EXPECT_EQ(failure("official", "demo-relative"), "订阅源「Orvanta 官方插件」已停用");
}

}  // namespace
}  // namespace vexa::plugins::registry
