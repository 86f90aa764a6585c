#pragma once

// The entries of a package file read back with libzip, and the integrity
// check of a database entry.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "vexa-core/src/sqlite_db.hpp"
#include "vexa-project/tests/project_fixture.hpp"

namespace vexa::server::testing {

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
