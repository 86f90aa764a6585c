#pragma once

#include <zip.h>

namespace vexa::core {

// libzip, opened when first used instead of linked (see shared_library.hpp):
// the functions that the ZIP reader and the backup package writer call.
struct ZipCalls {
  decltype(&::zip_close) zip_close = nullptr;
  decltype(&::zip_discard) zip_discard = nullptr;
  decltype(&::zip_error_code_zip) zip_error_code_zip = nullptr;
  decltype(&::zip_error_fini) zip_error_fini = nullptr;
  decltype(&::zip_error_init) zip_error_init = nullptr;
  decltype(&::zip_error_init_with_code) zip_error_init_with_code = nullptr;
  decltype(&::zip_error_set) zip_error_set = nullptr;
  decltype(&::zip_error_strerror) zip_error_strerror = nullptr;
  decltype(&::zip_error_to_data) zip_error_to_data = nullptr;
  decltype(&::zip_fclose) zip_fclose = nullptr;
  decltype(&::zip_fdopen) zip_fdopen = nullptr;
  decltype(&::zip_file_add) zip_file_add = nullptr;
  decltype(&::zip_file_get_error) zip_file_get_error = nullptr;
  decltype(&::zip_file_get_external_attributes) zip_file_get_external_attributes = nullptr;
  decltype(&::zip_file_set_external_attributes) zip_file_set_external_attributes = nullptr;
  decltype(&::zip_file_set_mtime) zip_file_set_mtime = nullptr;
  decltype(&::zip_file_strerror) zip_file_strerror = nullptr;
  decltype(&::zip_fopen_index) zip_fopen_index = nullptr;
  decltype(&::zip_fread) zip_fread = nullptr;
  decltype(&::zip_get_num_entries) zip_get_num_entries = nullptr;
  decltype(&::zip_name_locate) zip_name_locate = nullptr;
  decltype(&::zip_open) zip_open = nullptr;
  decltype(&::zip_open_from_source) zip_open_from_source = nullptr;
  decltype(&::zip_set_file_compression) zip_set_file_compression = nullptr;
  decltype(&::zip_source_buffer) zip_source_buffer = nullptr;
  decltype(&::zip_source_buffer_create) zip_source_buffer_create = nullptr;
  decltype(&::zip_source_free) zip_source_free = nullptr;
  decltype(&::zip_source_function) zip_source_function = nullptr;
  decltype(&::zip_source_make_command_bitmap) zip_source_make_command_bitmap = nullptr;
  decltype(&::zip_stat_index) zip_stat_index = nullptr;
  decltype(&::zip_stat_init) zip_stat_init = nullptr;
  decltype(&::zip_strerror) zip_strerror = nullptr;
};

// The table, opened once (thread-safe). Throws std::runtime_error naming the
// library or its missing function when it cannot be opened (a broken
// installation), on every call.
const ZipCalls& zip_calls();

}  // namespace vexa::core
