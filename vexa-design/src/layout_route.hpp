#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vexa-model/src/screen.hpp"
#include "vexa-design/src/layout_model.hpp"

// Routed polylines between placed cards, boundary terminals of links that
// enter or leave the drawing, and link colours. Pure; any thread.
namespace vexa::design::layout {

struct RoutedLinks {
  std::vector<LayoutEdge> edges;          // link order; "e_" + link index
  std::vector<LayoutTerminal> terminals;  // link order; "term_in_" / "term_out_" + link index
};

// Routes every link between the cards of `ports`, after sending its ends
// through `aliases`. An end beginning with "@" lies outside the drawing and
// becomes a terminal beside the card of the other end; a link whose cards are
// missing is left out, and the indexes of later links stay as they were.
// Links of kind "return", "recycle" and "bypass" run along lanes below the
// process, counted in link order.
RoutedLinks route_edges(std::span<const model::Link> links, const PortTable& ports, const AliasTable& aliases);

// True when a segment of `path` crosses a card of `ports` (shrunk by 1 px on
// every side) whose id is not in `ignore`.
bool path_hits_cards(std::span<const model::XyPair> path, const PortTable& ports,
                     const std::unordered_set<std::string>& ignore);

// The colour of a link: by voltage class when it has a voltage, else the
// colour of its medium ("#60a5fa", that of material, for an unknown one).
std::string link_colour(std::optional<double> voltage_kv, std::string_view medium);

}  // namespace vexa::design::layout
