#pragma once

// Small ZIP archives for the tests of the ZIP reader and of what reads
// archives through it: made by libzip in memory, then, where a test needs a
// package that libzip would not write, patched in place.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

namespace vexa::testing {

// One entry to write: a file (or, with a name ending in "/", a folder).
struct ZipItem {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // recorded as made on Unix with this mode
  bool stored = false;                     // not compressed
  bool encrypted = false;                  // traditional PKWARE encryption, password "pw"
};

inline ZipItem item(std::string name, std::string data) {
  ZipItem i;
  i.name = std::move(name);
  i.data = std::move(data);
  return i;
}
inline ZipItem folder_item(std::string name) { return item(std::move(name), ""); }
inline ZipItem stored_item(std::string name, std::string data) {
  ZipItem i = item(std::move(name), std::move(data));
  i.stored = true;
  return i;
}
inline ZipItem encrypted_item(std::string name, std::string data) {
  ZipItem i = item(std::move(name), std::move(data));
  i.encrypted = true;
  return i;
}
// A file entry made on Unix with `mode` (type and permission bits).
inline ZipItem unix_item(std::string name, std::string data, std::uint32_t mode) {
  ZipItem i = item(std::move(name), std::move(data));
  i.unix_mode = mode;
  return i;
}

// The archive of `items` in this order.
inline std::string build_zip(const std::vector<ZipItem>& items) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const ZipItem& it : items) {
    zip_int64_t i = -1;
    if (it.name.ends_with('/')) {
      i = zip_dir_add(z, it.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* s = zip_source_buffer(z, it.data.data(), it.data.size(), 0);
      i = zip_file_add(z, it.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_GE(i, 0) << it.name << ": " << zip_strerror(z);
    const auto index = static_cast<zip_uint64_t>(i);
    // Without this, libzip records Unix as the creating system and no mode.
    const zip_uint8_t opsys = it.unix_mode ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
    zip_file_set_external_attributes(z, index, 0, opsys, it.unix_mode ? *it.unix_mode << 16 : 0);
    if (it.stored) zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
    if (it.encrypted) {
      EXPECT_EQ(zip_file_set_encryption(z, index, ZIP_EM_TRAD_PKWARE, "pw"), 0);
    }
  }
  EXPECT_EQ(zip_close(z), 0);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace zip_layout {
inline std::uint32_t get(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}
inline void put(std::string& b, std::size_t at, int width, std::uint32_t v) {
  for (int i = 0; i < width; ++i) b.at(at + static_cast<std::size_t>(i)) = static_cast<char>(v >> (8 * i));
}
// Offsets inside a central directory header and a local header.
struct Field {
  std::size_t central;
  std::size_t local;
  int width;
};
inline constexpr Field kMethod{10, 8, 2};
inline constexpr Field kCrc{16, 14, 4};
inline constexpr Field kUncompressedSize{24, 22, 4};
}  // namespace zip_layout

// Calls `edit` with the positions of the central directory header and the
// local header of the entry named `name` (no ZIP64 archives).
inline void with_entry_headers(std::string& zip, std::string_view name,
                               const std::function<void(std::size_t central, std::size_t local)>& edit) {
  using zip_layout::get;
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const std::uint32_t count = get(zip, end + 10, 2);
  std::size_t at = get(zip, end + 16, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t name_len = get(zip, at + 28, 2);
    const std::size_t next = at + 46 + name_len + get(zip, at + 30, 2) + get(zip, at + 32, 2);
    if (std::string_view(zip).substr(at + 46, name_len) == name) return edit(at, get(zip, at + 42, 4));
    at = next;
  }
  ADD_FAILURE() << "no entry " << name;
}

// Sets one field of both headers of entry `name`.
inline void set_entry_field(std::string& zip, std::string_view name, zip_layout::Field f, std::uint32_t value) {
  with_entry_headers(zip, name, [&](std::size_t central, std::size_t local) {
    zip_layout::put(zip, central + f.central, f.width, value);
    zip_layout::put(zip, local + f.local, f.width, value);
  });
}

// Makes the byte at `at` of every occurrence of `name` in `zip` a NUL: both
// headers of the entry, a name libzip refuses to write.
inline void put_nul(std::string& zip, std::string_view name, std::size_t at) {
  for (std::size_t i = zip.find(name); i != std::string::npos; i = zip.find(name, i + 1)) zip[i + at] = '\0';
}

// Writes `to` (of the same length) over every occurrence of `from` in `zip`:
// an archive that records one name twice, which libzip refuses to write.
inline void rename_in_place(std::string& zip, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t i = zip.find(from); i != std::string::npos; i = zip.find(from, i + 1)) zip.replace(i, to.size(), to);
}

}  // namespace vexa::testing
