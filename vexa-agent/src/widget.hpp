#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexa-core/src/json_value.hpp"

// The built-in agent's two drawing tools, `widget_guidelines` and
// `show_widget`: their descriptors, their arguments, the rules a drawing
// must pass and the tools' answers. The drawings themselves are stored by
// widget_files.hpp and wrapped into a page by widget_page.hpp.
namespace vexa::agent::widget {

// One drawing tool as the agent's tool list shows it.
struct ToolDescriptor {
  std::string name;
  std::string title;
  std::string description;
  core::json::Value input_schema;  // JSON Schema of the arguments
};

// The answer of a tool call: `ok` false means `text` is a message for the
// model.
struct ToolAnswer {
  bool ok = false;
  std::string text;
  friend bool operator==(const ToolAnswer&, const ToolAnswer&) = default;
};

// `widget_guidelines`, then `show_widget`.
std::vector<ToolDescriptor> tool_descriptors();

// The entry of both drawing tools. `widgets_dir` is the drawings folder
// (`widgets` in the data directory); `name` the tool name, compared exactly;
// `args` the call's arguments as given (any JSON value). Returns nothing for
// a name other than "show_widget" or "widget_guidelines", so that the caller
// hands the call on; else the answer, never throwing. Saves to
// `widgets_dir` (created when missing) without a lock; any thread.
std::optional<ToolAnswer> show_widget(const std::filesystem::path& widgets_dir, std::string_view name,
                                      const core::json::Value& args);

// The module names in the `modules` argument: an array's strings, or a
// string holding a JSON array of strings or names split at white space and
// commas; trimmed, lower-cased, empty ones and repeats dropped.
std::vector<std::string> parse_modules(const core::json::Value& modules);

// The guideline text for `modules` (already lower-cased), or the message
// naming the valid modules when the list is empty or has an unknown name.
struct Guidelines {
  bool ok = false;
  std::string text;  // the Markdown text, or the message
};
Guidelines render_guidelines(const std::vector<std::string>& modules);

// The message of the first drawing rule that `title` and `widget_code`
// break, or nothing when the drawing may be stored.
std::optional<std::string> check_widget_args(std::string_view title, std::string_view widget_code);

// How many opening tags of element `name` `text` holds: "<" and the name,
// followed by white space, ">", "/" or the end of the text. Case-sensitive.
std::size_t count_tags(std::string_view text, std::string_view name);

// The numbers of the first `viewbox` attribute in `text` (lower case), or
// nothing when it is missing, unquoted, unclosed or has a piece that is no
// number.
std::optional<std::vector<double>> parse_viewbox(std::string_view text);

}  // namespace vexa::agent::widget
