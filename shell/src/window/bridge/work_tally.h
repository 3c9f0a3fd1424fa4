// Counts of the work the window's thread does for the page's menus and for the tray's bus
// peers, kept in every build (an increment each) so that a test build can hand them to a
// test: a test counts the work a call caused (pictures scaled, items built, bus calls
// taken in) instead of timing it. On the window's thread only.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace hd::window {

struct WorkTally {
  // Menu pictures scaled to the size they show at, and picture bytes copied on the way.
  std::uint64_t menu_pictures_scaled = 0;
  std::uint64_t menu_picture_bytes_copied = 0;
  // Menu items built into widgets, and the most built in one turn of the window's loop.
  std::uint64_t menu_items_built = 0;
  std::uint64_t most_menu_items_built_in_a_turn = 0;
  // The menu bar's builds asked for and not finished yet (a test's tally waits for them).
  std::uint64_t menu_bar_builds_under_way = 0;
  // Bus calls answered on the window's thread, and clicks on a tray icon and on its menu's
  // items handed on to the page.
  std::uint64_t bus_calls_answered = 0;
  std::uint64_t tray_clicks_handed_on = 0;
  std::uint64_t tray_menu_events_handed_on = 0;

  nlohmann::json as_json() const {
    return {{"menu_pictures_scaled", menu_pictures_scaled},
            {"menu_picture_bytes_copied", menu_picture_bytes_copied},
            {"menu_items_built", menu_items_built},
            {"most_menu_items_built_in_a_turn", most_menu_items_built_in_a_turn},
            {"bus_calls_answered", bus_calls_answered},
            {"tray_clicks_handed_on", tray_clicks_handed_on},
            {"tray_menu_events_handed_on", tray_menu_events_handed_on}};
  }
};

inline WorkTally& work_tally() {
  static WorkTally tally;
  return tally;
}

}  // namespace hd::window
