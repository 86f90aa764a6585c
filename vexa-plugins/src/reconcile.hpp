#pragma once

#include <string>
#include <vector>

#include "vexa-core/src/json_value.hpp"
#include "vexa-plugins/src/manifest.hpp"

// Which of the tools a plug-in program reported the host uses, and a note
// for the plug-in's author about every tool refused or missing. Pure; any
// thread.
namespace vexa::plugins::host {

// The longest exposed tool name "plugin__<id>__<tool>", in bytes.
inline constexpr std::size_t kExposedNameBytes = 64;

struct ReconciledTools {
  std::vector<core::json::Value> kept;  // the reported tool objects that pass, unchanged, in reported order
  std::vector<std::string> notes;       // in the order they arose
};

// The tools of `reported` (every tools/list page, in order) that the host
// keeps for the plug-in of `manifest`. A tool's name is its "name" member
// when that is text, else "".
// Own manifests keep exactly the reported tools whose names the manifest
// declares (a tool reported twice stays twice), noting each undeclared one
// ("程序报了说明书里没声明的工具「{}」，已隐藏"), then each declared name no
// kept tool has ("说明书声明了工具「{}」，但程序没有报上来").
// Converted manifests (kv_compat) declare nothing; each tool is judged by
// the first rule that applies: a write-like name ("工具「{}」看起来是往设备写值，
// 已隐藏（架构决策 D02 只读）"); an empty name, an exposed name over
// kExposedNameBytes or a character other than A-Z, a-z, 0-9, "_" and "-"
// ("工具名「{}」太长或带了特殊字符，转不出去，已隐藏"); a name already kept
// ("工具名「{}」重复，只留第一个"); else it is kept.
ReconciledTools reconcile_tools(const manifest::Manifest& manifest, std::vector<core::json::Value> reported);

}  // namespace vexa::plugins::host
