#pragma once

#include <string>
#include <string_view>

// What the model exchange reads out of HTTP answers besides JSON. Pure; any
// thread.
namespace vexa::agent::model {

// `bytes` as UTF-8 text, decoded by the charset that `content_type` names
// ("text/plain; charset=GBK"), UTF-8 when it names none or one this system
// does not know; undecodable bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace vexa::agent::model
