#include "vexa-core/src/zip_library.hpp"

#include "vexa-core/src/shared_library.hpp"

namespace vexa::core {

const ZipCalls& zip_calls() {
  static const Result<ZipCalls> calls =
      open_table<ZipCalls>(VEXA_ZIP_SONAME, "ZIP 库加载失败", [](SharedLibrary& lib, ZipCalls& t) {
        lib.bind("zip_close", t.zip_close)
            .bind("zip_discard", t.zip_discard)
            .bind("zip_error_code_zip", t.zip_error_code_zip)
            .bind("zip_error_fini", t.zip_error_fini)
            .bind("zip_error_init", t.zip_error_init)
            .bind("zip_error_init_with_code", t.zip_error_init_with_code)
            .bind("zip_error_set", t.zip_error_set)
            .bind("zip_error_strerror", t.zip_error_strerror)
            .bind("zip_error_to_data", t.zip_error_to_data)
            .bind("zip_fclose", t.zip_fclose)
            .bind("zip_fdopen", t.zip_fdopen)
            .bind("zip_file_add", t.zip_file_add)
            .bind("zip_file_get_error", t.zip_file_get_error)
            .bind("zip_file_get_external_attributes", t.zip_file_get_external_attributes)
            .bind("zip_file_set_external_attributes", t.zip_file_set_external_attributes)
            .bind("zip_file_set_mtime", t.zip_file_set_mtime)
            .bind("zip_file_strerror", t.zip_file_strerror)
            .bind("zip_fopen_index", t.zip_fopen_index)
            .bind("zip_fread", t.zip_fread)
            .bind("zip_get_num_entries", t.zip_get_num_entries)
            .bind("zip_name_locate", t.zip_name_locate)
            .bind("zip_open", t.zip_open)
            .bind("zip_open_from_source", t.zip_open_from_source)
            .bind("zip_set_file_compression", t.zip_set_file_compression)
            .bind("zip_source_buffer", t.zip_source_buffer)
            .bind("zip_source_buffer_create", t.zip_source_buffer_create)
            .bind("zip_source_free", t.zip_source_free)
            .bind("zip_source_function", t.zip_source_function)
            .bind("zip_source_make_command_bitmap", t.zip_source_make_command_bitmap)
            .bind("zip_stat_index", t.zip_stat_index)
            .bind("zip_stat_init", t.zip_stat_init)
            .bind("zip_strerror", t.zip_strerror);
      });
  return opened_or_throw(calls);
}

}  // namespace vexa::core
