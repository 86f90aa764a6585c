#pragma once

#include <string>
#include <string_view>

#include "vexa-core/src/error.hpp"
#include "vexa-tags/src/xlsx_zip.hpp"

// Streaming XML parts of a ZIP archive through expat. Any thread, one parse
// per handler at a time.
namespace vexa::tags::xlsx {

// Receives the events of one part. Element and attribute names come without
// their namespace prefix. `attrs` is expat's null-terminated name/value list.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
  // Set to stop the parse early without error.
  bool stop = false;
};

// The value of attribute `local` (namespace prefix ignored), or empty.
std::string_view attribute(const char** attrs, std::string_view local);

// Parses part `name` of `zip` as it inflates. A document type declaration
// (and so every entity definition) is refused.
core::Result<void> parse_part(ZipArchive& zip, std::string_view name, XmlHandler& handler);

}  // namespace vexa::tags::xlsx
