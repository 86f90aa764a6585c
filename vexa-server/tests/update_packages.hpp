#pragma once

// Release packages for the self-update tests: archives whose program is a
// shell script that answers "--version" in a chosen way, or a build of the
// server with another version.

#include <string>
#include <string_view>

#include "vexa-core/src/read_file.hpp"
#include "vexa-core/tests/zip_fixture.hpp"

namespace vexa::server::testing {

// A shell script that runs `body`.
inline std::string script(std::string_view body) { return "#!/bin/sh\n" + std::string(body) + "\n"; }

// A package holding `program` as "orvanta" at its root.
inline std::string program_package(std::string program) {
  return vexa::testing::build_zip({vexa::testing::item("orvanta", std::move(program))});
}

// The package of the server build of version 0.3.0, beside a companion
// file; compressed at the fastest level, since the program is large.
inline std::string next_release_package() {
  std::string archive;
  const auto program = core::read_file(VEXA_ORVANTA_NEXT_BIN);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  const std::string notice = "0.3.0\n";
  zip_file_add(z, "NOTICE.txt", zip_source_buffer(z, notice.data(), notice.size(), 0), 0);
  const zip_int64_t i = zip_file_add(
      z, "orvanta", zip_source_buffer(z, program ? program->data() : "", program ? program->size() : 0, 0), 0);
  zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  archive.assign(static_cast<std::size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, archive.data(), archive.size());
  zip_source_close(out);
  zip_source_free(out);
  return archive;
}

}  // namespace vexa::server::testing
