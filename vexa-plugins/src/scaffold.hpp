#pragma once

#include <string>
#include <vector>

#include "vexa-core/src/error.hpp"

// The file set of a new plug-in, made from a few answers: the manifest, a
// working stdio MCP program in Python, Node or Rust (or none, for a
// declarative plug-in), an optional skill, an optional page with the page
// bridge, and the next steps. The AI client that asked writes the files
// into a development folder of the user's choice.
namespace vexa::plugins::host {

// The answers; the defaults are those of a caller that was told nothing.
struct ScaffoldRequest {
  std::string id;
  std::string name;                            // the display name; callers refuse an empty one
  std::string description = "（一句话说明）";  // callers put this in place of an empty one
  std::string lang = "python";                 // "python", "node", "rust" or "none"
  std::string tool;                            // empty: "<id with _ for ->_hello"
  std::vector<std::string> data_access;
  bool with_skill = true;
  bool with_ask = true;
  bool with_ui = false;
};

struct ScaffoldFile {
  std::string path;  // relative, with "/" separators
  std::string content;

  friend bool operator==(const ScaffoldFile&, const ScaffoldFile&) = default;
};

struct ScaffoldResult {
  std::vector<ScaffoldFile> files;  // plugin.json, the program, the skill, the page
  std::vector<std::string> next_steps;
};

// The files and next steps for `request`, or the first refusal (kInvalid):
// an id that is no valid plug-in id or begins with "vexa"; a `lang` other
// than the four words (case-sensitive); a data area other than history,
// alarms, tags, oee. The display name, the description and the tool name
// are not judged here (the manifest check does that), but wherever the
// templates put them into program source, a page or YAML they are escaped
// for that place, so no name can change what the generated code does.
// Pure: reads and writes nothing; any thread.
core::Result<ScaffoldResult> scaffold(const ScaffoldRequest& request);

}  // namespace vexa::plugins::host
