#include "vexa-plugins/src/registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"
#include "vexa-core/src/text.hpp"
#include "vexa-plugins/src/predicates.hpp"

namespace vexa::plugins::registry {

namespace {

// The entry list of an index, read through read_index_entry().
struct IndexEntries {
  static json::Status read(json::Source& src, std::vector<IndexEntry>& out) {
    auto entries = read_index_entry(src);
    if (!entries) return std::unexpected(std::move(entries.error()));
    out = std::move(*entries);
    return {};
  }
  static void write(json::Sink& sink, const std::vector<IndexEntry>& entries) {
    json::Codec<std::vector<IndexEntry>>::write(sink, entries);
  }
};

bool blank(std::string_view text) { return core::trim_unicode(text).empty(); }

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

const json::RecordOf<IndexEntry>& json_record(std::type_identity<IndexEntry>) {
  using json::field;
  static const auto r = json::Record::of<IndexEntry>("IndexEntry",
                                                     {
                                                         field<&IndexEntry::id>("id"),
                                                         field<&IndexEntry::name>("name"),
                                                         field<&IndexEntry::description>("description"),
                                                         field<&IndexEntry::version>("version"),
                                                         field<&IndexEntry::tags>("tags"),
                                                         field<&IndexEntry::author>("author"),
                                                         field<&IndexEntry::homepage>("homepage"),
                                                         field<&IndexEntry::min_app_version>("min_app_version"),
                                                         field<&IndexEntry::icon_url>("icon_url"),
                                                         field<&IndexEntry::zip_url>("zip_url"),
                                                         field<&IndexEntry::sha256>("sha256"),
                                                         field<&IndexEntry::size>("size"),
                                                         field<&IndexEntry::has_ui>("has_ui"),
                                                     })
                            .positional();
  return r;
}

json::ReadResult<std::vector<IndexEntry>> read_index_entry(json::Source& src) {
  std::vector<IndexEntry> out;
  if (auto st = json::Codec<std::vector<IndexEntry>>::read(src, out); !st)
    return std::unexpected(std::move(st.error()));
  return out;
}

const json::RecordOf<IndexFile>& json_record(std::type_identity<IndexFile>) {
  using json::field;
  static const auto r = json::Record::of<IndexFile>("IndexFile",
                                                    {
                                                        field<&IndexFile::schema>("schema"),
                                                        field<&IndexFile::name>("name"),
                                                        field<&IndexFile::updated_at>("updated_at"),
                                                        field<&IndexFile::plugins, IndexEntries>("plugins"),
                                                    })
                            .positional();
  return r;
}

core::Result<IndexFile> parse_index(std::string_view bytes) {
  auto index = json::read_bytes<IndexFile>(bytes);
  if (!index)
    return core::fail(core::Error("清单不是合法的 index.json：" + index.error().text(), core::ErrorKind::kInvalid));
  if (index->schema > kIndexSchema) {
    return core::fail(fmt::format("清单格式版本是 {}，本体只认 1；先升级本体", index->schema),
                      core::ErrorKind::kInvalid);
  }
  return std::move(*index);
}

std::optional<std::string> check_index_entry(const IndexEntry& entry) {
  if (!manifest::is_valid_plugin_id(entry.id)) return "id 不合规";
  if (blank(entry.name) || blank(entry.version)) return "缺 name / version";
  if (blank(entry.zip_url)) return "缺 zip_url";
  if (!is_sha256_hex(entry.sha256)) return "sha256 要是 64 位十六进制";
  if (entry.size > kMaxPackageBytes) return "压缩包超过 100 MB";
  return std::nullopt;
}

}  // namespace vexa::plugins::registry
