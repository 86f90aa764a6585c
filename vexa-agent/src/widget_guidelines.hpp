#pragma once

#include <string_view>

// The fixed Markdown sections of the drawing guidelines. Each begins with a
// "# " heading line and a blank line and ends with a blank line.
namespace vexa::agent::widget {

enum class Section { kGeneral, kColours, kSvgRules, kWebParts, kDiagram, kChart, kInteractive, kMockup, kArt };

std::string_view guideline_section(Section section);

// The section of module `name` ("diagram", "art", "mockup", "chart",
// "interactive"); empty for any other name.
std::string_view module_section(std::string_view name);

}  // namespace vexa::agent::widget
