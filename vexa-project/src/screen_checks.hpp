#pragma once

#include "vexa-design/src/layout_model.hpp"
#include "vexa-design/src/topology.hpp"
#include "vexa-model/src/screen.hpp"

// The checks of a screen document that a screen write runs before it saves
// (and a preview before it proposes): the topology check and the geometry
// check of its layout, always both. Pure; any thread.
namespace vexa::project {

struct ScreenChecks {
  explicit ScreenChecks(const model::Screen& screen);

  // Both reports are ok.
  bool passed() const { return topology.ok && geometry.ok; }

  design::TopologyReport topology;
  design::layout::GeometryReport geometry;
};

}  // namespace vexa::project
