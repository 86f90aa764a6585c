#pragma once

#include <zip.h>

#include "vexa-core/src/shared_library.hpp"

namespace vexa::core {

// libzip, opened when first used instead of linked (see shared_library.hpp):
// the functions that the ZIP reader and the backup package writer call.
// clang-format off
#define VEXA_ZIP_CALLS(X) \
  X(zip_close) \
  X(zip_discard) \
  X(zip_error_code_zip) \
  X(zip_error_fini) \
  X(zip_error_init) \
  X(zip_error_init_with_code) \
  X(zip_error_set) \
  X(zip_error_strerror) \
  X(zip_error_to_data) \
  X(zip_fclose) \
  X(zip_fdopen) \
  X(zip_file_add) \
  X(zip_file_get_error) \
  X(zip_file_get_external_attributes) \
  X(zip_file_set_external_attributes) \
  X(zip_file_set_mtime) \
  X(zip_file_strerror) \
  X(zip_fopen_index) \
  X(zip_fread) \
  X(zip_get_num_entries) \
  X(zip_name_locate) \
  X(zip_open) \
  X(zip_open_from_source) \
  X(zip_set_file_compression) \
  X(zip_source_buffer) \
  X(zip_source_buffer_create) \
  X(zip_source_free) \
  X(zip_source_function) \
  X(zip_source_make_command_bitmap) \
  X(zip_stat_index) \
  X(zip_stat_init) \
  X(zip_strerror)
// clang-format on
struct ZipCalls {
  VEXA_ZIP_CALLS(VEXA_LIBRARY_SLOT)
};

// The table, opened once (thread-safe). Throws std::runtime_error naming the
// library or its missing function when it cannot be opened (a broken
// installation), on every call.
const ZipCalls& zip_calls();

}  // namespace vexa::core
