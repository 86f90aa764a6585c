/*
 * Ties the tag table to JSON through one record: the readers for text, raw bytes and parsed
 * values, and the list writer, work from the same TagDef declaration. Small helpers write single
 * enumeration fields into a larger document and turn words back into enumerators. Nothing here
 * keeps state between calls apart from the record, which is built once.
 */
#include "vexa-model/src/tag_def.hpp"

namespace vexa::model {

std::string default_tag_group() { return "默认分组"; }

// With positional(), a field's place is part of the format: in an array `name` is entry 0 and
// `kind` entry 3. Append new fields at the end, in step with the members of TagDef.
const json::RecordOf<TagDef>& json_record(std::type_identity<TagDef>) {
  static const auto r = json::Record::of<TagDef>("TagDef",
                                                 {
                                                     json::required<&TagDef::name>("name"),
                                                     json::field<&TagDef::desc>("desc"),
                                                     json::field<&TagDef::group>("group"),
                                                     json::field<&TagDef::kind>("kind"),
                                                     json::field<&TagDef::data_type>("data_type"),
                                                     json::field<&TagDef::access>("access"),
                                                     json::field<&TagDef::unit>("unit"),
                                                     json::field<&TagDef::lo>("lo"),
                                                     json::field<&TagDef::hi>("hi"),
                                                     json::field<&TagDef::sp>("sp"),
                                                     json::field<&TagDef::scale>("scale"),
                                                     json::field<&TagDef::offset>("offset"),
                                                     json::field<&TagDef::decimals>("decimals"),
                                                     json::field<&TagDef::channel_id>("channel_id"),
                                                     json::field<&TagDef::device>("device"),
                                                     json::field<&TagDef::address>("address"),
                                                     json::field<&TagDef::poll_interval_ms>("poll_interval_ms"),
                                                     json::field<&TagDef::collect_mode>("collect_mode"),
                                                     json::field<&TagDef::expression>("expression"),
                                                     json::field<&TagDef::initial_value>("initial_value"),
                                                 })
                            .positional();
  return r;
}

json::ReadResult<TagDef> TagDef::deserialize_json_body(std::string_view bytes) {
  return json::read_bytes<TagDef>(bytes);
}

// The tags are written one after another into a single array, so an empty span still gives a valid
// document, an empty array. Duplicate names are written as they come.
std::string TagDef::write_pretty_list(std::span<const TagDef> tags) {
  std::string out;
  json::TextWriter w(out, json::Layout::kPretty, NumberForm::kFile);
  w.begin_array();
  for (const TagDef& t : tags) json::Codec<TagDef>::write(w, t);
  w.end_array();
  return out;
}

json::ReadResult<std::vector<TagDef>> TagDef::deserialize_json_slice(std::string_view text) {
  return json::read_text<std::vector<TagDef>>(text);
}

json::ReadResult<std::vector<TagDef>> TagDef::deserialize_json_reader(std::string_view bytes) {
  return json::read_bytes<std::vector<TagDef>>(bytes);
}

// Turns the reader's own error into the project's Result: only the message is carried over, and
// the kind is kInvalid for each failure.
Result<std::vector<TagDef>> TagDef::deserialize_content(const json::Value& tags) {
  auto read = json::read_content<std::vector<TagDef>>(tags);
  // Returning here matters: the dereference below is valid only when the read succeeded.
  if (!read) return fail(std::move(read.error().message), ErrorKind::kInvalid);
  return std::move(*read);
}

// Writes a key and its value as a pair, so the caller must have an object open in the sink.
void write_tag_kind_field(json::Sink& sink, TagKind kind) {
  sink.key("kind");
  json::Codec<TagKind>::write(sink, kind);
}

void write_data_type_field(json::Sink& sink, TagDataType type) {
  sink.key("data_type");
  json::Codec<TagDataType>::write(sink, type);
}

// An empty list still writes the key, followed by an empty array.
void write_data_type_list_field(json::Sink& sink, std::string_view key, std::span<const TagDataType> types) {
  sink.key(key);
  sink.begin_array();
  for (TagDataType t : types) json::Codec<TagDataType>::write(sink, t);
  sink.end_array();
}

// The template argument selects the word table. In kTagKindWords, "calc" is the third word as
// kCalc is the third enumerator, so words and enumerators must be changed together.
Result<TagKind> tag_kind_from_str(std::string_view word) { return enum_from_word<TagKind>(word); }
Result<TagDataType> data_type_from_str(std::string_view word) { return enum_from_word<TagDataType>(word); }
Result<TagAccess> access_from_str(std::string_view word) { return enum_from_word<TagAccess>(word); }
Result<CollectMode> collect_mode_from_str(std::string_view word) { return enum_from_word<CollectMode>(word); }

}  // namespace vexa::model
