/*
 * Feeds one archive part to expat chunk by chunk as it is inflated and passes the element and text
 * events on to the caller's handler. The callbacks find handler and parser through a Context on
 * the stack of parse_part, which lives as long as the parse. A handler's wish to stop and a
 * refused document type both abort expat, so flags tell the two apart afterwards.
 */
#include "vexa-tags/src/xlsx_xml.hpp"

#include <memory>
#include <string>

#include <expat.h>

namespace vexa::tags::xlsx {
namespace {

std::string_view local_name(const char* name) {
  // "x:row" gives "row" and "row" stays as it is. The result is a view into expat's string, so it
  // must not be kept after the callback.
  std::string_view s(name);
  const auto colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

struct Context {
  XML_Parser parser;
  XmlHandler* handler;
  bool doctype = false;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Context*>(data);
  c->handler->start(local_name(name), attrs);
  if (c->handler->stop) XML_StopParser(c->parser, XML_FALSE);
}

void on_end(void* data, const XML_Char* name) {
  auto* c = static_cast<Context*>(data);
  c->handler->end(local_name(name));
  if (c->handler->stop) XML_StopParser(c->parser, XML_FALSE);
}

// Does not look at `stop` itself: a stop set here takes effect at the next element event or at the
// end of the chunk.
void on_text(void* data, const XML_Char* s, int len) {
  static_cast<Context*>(data)->handler->text(std::string_view(s, static_cast<std::size_t>(len)));
}

// Spreadsheet parts never carry a DTD; refusing it rules out entity expansion
// and external entities altogether.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* c = static_cast<Context*>(data);
  c->doctype = true;
  XML_StopParser(c->parser, XML_FALSE);
}

}  // namespace

std::string_view attribute(const char** attrs, std::string_view local) {
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2) {
    if (local_name(attrs[i]) == local) return attrs[i + 1];
  }
  return {};
}

core::Result<void> parse_part(ZipArchive& zip, std::string_view name, XmlHandler& handler) {
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return std::unexpected(core::Error("无法创建 XML 解析器", core::ErrorKind::kInternal));
  Context ctx{parser.get(), &handler};
  XML_SetUserData(parser.get(), &ctx);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  bool failed = false;
  auto feed = [&](std::string_view chunk, bool final) {
    if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(chunk.size()), final) == XML_STATUS_ERROR) {
      // XML_StopParser makes XML_Parse report an error too, so an error after the handler set
      // `stop` is no failure, unless the document type callback caused it.
      failed = !handler.stop || ctx.doctype;
      return false;
    }
    return !handler.stop;
  };
  auto read = zip.read(name, [&](std::string_view chunk) { return feed(chunk, false); });
  if (!read) return read;
  // The empty final chunk lets expat report a part that ends too early, such as one with an
  // unclosed element.
  if (!failed && !handler.stop) feed({}, true);
  // Tested before `failed`, which a document type sets as well, so that the specific message wins.
  if (ctx.doctype) {
    return std::unexpected(
        core::Error(std::string(name) + " 含有文档类型声明（DTD），不予读取", core::ErrorKind::kInvalid));
  }
  if (failed) {
    return std::unexpected(core::Error(std::string(name) + " 第 " +
                                           std::to_string(XML_GetCurrentLineNumber(parser.get())) + " 行 XML 错误：" +
                                           XML_ErrorString(XML_GetErrorCode(parser.get())),
                                       core::ErrorKind::kInvalid));
  }
  return {};
}

}  // namespace vexa::tags::xlsx
