#pragma once

#include <string>
#include <string_view>

// The self-contained HTML page that shows one drawing in the chat.
namespace vexa::agent::widget {

// The page document of a drawing: the content policy, the escaped title,
// the host style sheet and the error bridge in the head; Chart.js and the
// chart theme only when `widget_code` (as given) has "Chart"; then the
// trimmed code and the export, size and theme scripts. Never fails.
std::string build_widget_page(std::string_view title, std::string_view widget_code);

// The Chart.js build that pages carry, as compiled in.
std::string_view chart_js();

}  // namespace vexa::agent::widget
