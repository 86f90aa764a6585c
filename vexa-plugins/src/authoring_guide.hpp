#pragma once

#include <string>

#include "vexa-core/src/json_value.hpp"

// The plug-in authoring guide: the one document AI clients read before they
// write a plug-in (what a plug-in is, its folder, every manifest field with
// its limits, the extension points, the runtime, the page bridge, the data
// endpoints, the index format, the red lines, the workflow and an example
// manifest). Its statements are the rules the host enforces; the limits in
// its texts come from the same constants as the manifest rules.
namespace vexa::plugins::host {

// The guide for the running server's `app_version` (core::kVersion), in
// Chinese, objects sorted by key: app_version, batch, data_api,
// example_manifest, extension_points, layout, manifest_fields, registry,
// runtime, safety, summary, ui_bridge, workflow. The same document for the
// same version; pure, any thread.
core::json::Value authoring_guide(std::string app_version);

}  // namespace vexa::plugins::host
