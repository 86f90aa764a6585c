/*
 * Supplies the default words of the screen records and turns a Screen into indented text, file
 * text or a JSON value. All output goes through the records' JSON codecs, so no member of Screen
 * is named here.
 */
#include "vexa-model/src/screen.hpp"

namespace vexa::model {

std::string default_theme() { return "dark"; }
std::string default_link_medium() { return "material"; }
std::string default_link_kind() { return "flow"; }
std::string default_unit_kind() { return "generic"; }
std::string default_unit_status() { return "run"; }

Canvas default_canvas() { return Canvas{}; }

std::string serialize_screen_pretty(const Screen& screen) {
  std::string out;
  out.reserve(128);
  json::TextWriter w(out, json::Layout::kPretty);
  json::Codec<Screen>::write(w, screen);
  return out;
}

std::string screen_file_text(const Screen& screen) {
  std::string out = serialize_screen_pretty(screen);
  out += '\n';
  return out;
}

json::Value screen_to_value(const Screen& screen) { return json::to_value(screen); }

void write_point_list_field(json::Sink& sink, std::string_view key, const std::vector<PointDef>& points) {
  // The key has to precede the array the codec writes, and `sink` must already be inside an
  // object.
  sink.key(key);
  json::Codec<std::vector<PointDef>>::write(sink, points);
}

void write_status_map_field(json::Sink& sink, const std::map<std::string, std::string>& status_map) {
  sink.key("status_map");
  json::Codec<std::map<std::string, std::string>>::write(sink, status_map);
}

}  // namespace vexa::model
