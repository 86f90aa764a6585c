#pragma once

#include <string_view>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/topology.hpp"

// The rules of the topology check that judge the content of units, links and
// panels rather than the link graph; topology_check() runs them after T1 to T4.
namespace vexa::design {

// T5 "测点挂接与单位量纲", T6 "四类状态语义区分", T7 "介质隔离不混接" and T8
// "演示控制安全边界", in this order, each filed with rule_result().
// `archetype` is the document's trimmed archetype.
void run_content_rules(const model::Screen& screen, std::string_view archetype, TopologyReport& report);

}  // namespace vexa::design
