#include "vexa-plugins/src/registry.hpp"

#include "vexa-core/src/json_codec.hpp"

namespace vexa::plugins::registry {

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

}  // namespace vexa::plugins::registry
