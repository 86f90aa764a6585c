#include "vexa-plugins/src/downloads.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "vexa-core/src/crypto.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/tests/test_support.hpp"

namespace vexa::plugins::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackage = "PK\x03\x04 demo package";

void put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

DownloadMeta demo_meta() {
  return DownloadMeta{"src-0123456789",
                      "演示源",
                      "https://idx.example/idx/index.json",
                      "https://idx.example/idx/pkg/demo.zip",
                      "demo",
                      "1.0.0-beta+7",
                      core::sha256_hex(kPackage),
                      kPackage.size(),
                      false};
}

class DownloadsTest : public vexa::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    plugins_ = dir_ / "plugins";
    package_ = download_dir(plugins_) / package_file_name("demo", "1.0.0-beta+7", "20250101093000");
  }

  // A package and its record in the download folder.
  void store(const DownloadMeta& meta, std::string_view record_text = "") {
    put(package_, kPackage);
    put(source_meta_path(package_), record_text.empty() ? download_meta_to_pretty_json(meta) : record_text);
  }

  fs::path plugins_;
  fs::path package_;
};

TEST_F(DownloadsTest, NamesAndForms) {
  EXPECT_EQ(download_dir(plugins_), plugins_ / ".staging" / "registry");
  EXPECT_EQ(package_.filename(), "demo-1.0.0_beta_7-20250101093000.zip");
  EXPECT_EQ(source_meta_path(package_).filename(), "demo-1.0.0_beta_7-20250101093000.zip.source.json");
  const std::string pretty = download_meta_to_pretty_json(demo_meta());
  EXPECT_TRUE(pretty.starts_with("{\n  \"source_id\": \"src-0123456789\",\n  \"source_name\""));
  EXPECT_TRUE(pretty.ends_with("\"insecure\": false\n}"));
  const auto value = download_meta_to_value(demo_meta());
  EXPECT_EQ(value.find("version")->as_string(), "1.0.0-beta+7");
  EXPECT_EQ(value.find("size")->as_unsigned(), kPackage.size());
}

TEST_F(DownloadsTest, AStoredPackageWithItsRecordCounts) {
  store(demo_meta());
  fs::create_directories(download_dir(plugins_) / "x");
  EXPECT_EQ(read_download_meta(plugins_, package_), demo_meta());
  EXPECT_EQ(read_download_meta(plugins_, download_dir(plugins_) / "x" / ".." / package_.filename()), demo_meta())
      << "judged by the canonical path";
}

TEST_F(DownloadsTest, AnUpperCaseDigestGivesNoRecord) {
  DownloadMeta meta = demo_meta();
  for (char& c : meta.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(meta.sha256, demo_meta().sha256) << "the digest has letters";
  store(meta);
  EXPECT_FALSE(read_download_meta(plugins_, package_)) << "the digest is compared byte for byte";
}

TEST_F(DownloadsTest, WhatGivesNoRecord) {
  fs::create_directories(download_dir(plugins_) / "x");
  {
    put(package_, kPackage);
    EXPECT_FALSE(read_download_meta(plugins_, package_)) << "no record";
  }
  {
    std::string record = download_meta_to_pretty_json(demo_meta());
    record.replace(record.find(",\n  \"insecure\": false"), std::string_view(",\n  \"insecure\": false").size(), "");
    store(demo_meta(), record);
    EXPECT_FALSE(read_download_meta(plugins_, package_)) << "a record without insecure";
  }
  {
    store(demo_meta());
    std::ofstream(package_, std::ios::binary | std::ios::app) << "x";
    EXPECT_FALSE(read_download_meta(plugins_, package_)) << "one byte appended";
  }
  {
    const fs::path outside = dir_ / "elsewhere" / "demo.zip";
    put(outside, kPackage);
    put(source_meta_path(outside), download_meta_to_pretty_json(demo_meta()));
    EXPECT_FALSE(read_download_meta(plugins_, outside)) << "outside the download folder";
    EXPECT_FALSE(read_download_meta(plugins_, download_dir(plugins_) / ".." / ".." / ".." / "elsewhere" / "demo.zip"))
        << "written with .. components";
  }
  EXPECT_FALSE(read_download_meta(plugins_, download_dir(plugins_) / "missing.zip"));
}

TEST_F(DownloadsTest, PruneRemovesOnlyFilesOlderThanADay) {
  const fs::path dir = download_dir(plugins_);
  const auto now = fs::file_time_type::clock::now();
  const auto dated = [&](std::string_view name, std::chrono::seconds age, bool folder = false) {
    const fs::path p = dir / name;
    if (folder) fs::create_directories(p);
    else put(p, "x");
    fs::last_write_time(p, now - age);
    return p;
  };
  const fs::path kept = dated("kept.zip", std::chrono::seconds(86'400));
  const fs::path old = dated("old.zip", std::chrono::seconds(86'401));
  const fs::path future = dated("future.zip", std::chrono::seconds(-3600));
  const fs::path folder = dated("old-folder", std::chrono::seconds(200'000), true);
  prune_stale_downloads(dir, now);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(folder));
  prune_stale_downloads(dir_ / "missing", now);
}

TEST(DownloadMessages, Texts) {
  EXPECT_EQ(err_source_not_synced("演示源").message(), "订阅源「演示源」还没拉到清单，先点刷新");
  const core::Error e = err_not_in_source("演示源", "demo");
  EXPECT_EQ(e.message(), "订阅源「演示源」里没有插件 demo");
  EXPECT_EQ(e.kind(), core::ErrorKind::kPeer);
}

}  // namespace
}  // namespace vexa::plugins::registry
