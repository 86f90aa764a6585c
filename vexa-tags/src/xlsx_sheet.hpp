#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vexa-tags/src/xlsx_reader.hpp"
#include "vexa-tags/src/xlsx_xml.hpp"

namespace vexa::tags::xlsx {

// The handler of a worksheet part: hands each <c> element to `sink` as a
// Cell, resolving shared strings by index and date styles by style index.
// `strings`, `date_styles` and `sink` must outlive the handler. A malformed
// cell reference, number or string index stops the parse with an error
// (error()).
class SheetHandler : public XmlHandler {
 public:
  virtual const std::string& error() const = 0;
};

std::unique_ptr<SheetHandler> make_sheet_handler(const std::vector<std::string>& strings,
                                                 const std::vector<bool>& date_styles,
                                                 const std::function<bool(const Cell&)>& sink);

}  // namespace vexa::tags::xlsx
