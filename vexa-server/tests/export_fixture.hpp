#pragma once

// What the export tests share: a collect.json with a gateway password, a
// database of a given size, the entries of a package read back with libzip,
// and the integrity check of a database entry.

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::server::testing {

inline constexpr const char* kCollect =
    R"({"mode":"zentra","zentra_url":"http://user:secret@gw:8080","poll_interval_ms":1000})";

// A database in WAL mode of about `bytes` bytes that does not compress.
inline void make_database(const std::filesystem::path& path, std::size_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  auto db = core::Db::open(path.string(), core::OpenMode::kReadWriteCreate);
  ASSERT_TRUE(db) << db.error().full();
  ASSERT_TRUE(db->apply_schema("CREATE TABLE IF NOT EXISTS t (v BLOB);"));
  std::mt19937 random(7);
  core::Statement insert(*db, "INSERT INTO t (v) VALUES (?1)");
  for (std::size_t done = 0; done < bytes; done += 4096) {
    std::string blob(4096, '\0');
    for (char& c : blob) c = static_cast<char>(random());
    ASSERT_TRUE(insert.run_with(std::string_view(blob)));
  }
}

struct PackageEntry {
  std::string name;
  std::string data;
};

// Every entry of the package at `path`, in archive order, inflated.
inline std::vector<PackageEntry> package_entries(const std::filesystem::path& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  EXPECT_NE(z, nullptr) << code;
  std::vector<PackageEntry> out;
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    PackageEntry e{st.name, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, e.data.data(), e.data.size()), static_cast<zip_int64_t>(e.data.size()));
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_discard(z);
  return out;
}

// What PRAGMA integrity_check says of the database `bytes`, written to
// `scratch` first ("ok" for a sound one).
inline std::string integrity_of(const std::string& bytes, const std::filesystem::path& scratch) {
  project::testing::write_file(scratch, bytes);
  auto db = core::Db::open(scratch.string(), core::OpenMode::kReadOnly);
  if (!db) return db.error().full();
  core::Statement check(*db, "PRAGMA integrity_check");
  auto row = check.step();
  return row && *row ? check.text(0) : "no answer";
}

}  // namespace vexa::server::testing
