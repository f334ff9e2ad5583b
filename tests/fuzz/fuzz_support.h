#pragma once

// What the fuzz targets share: a whole run of the program against the fake OS layer, and
// the invariants every record on the wire must keep.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "invocation/settings_line.h"
#include "record/update_record.h"

namespace zonewarden::fuzz {

inline void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The fake's fresh world, with the loop stopped at the first keep-alive sleep.
inline fake::World& FreshWorld() {
  fake::ResetWorld();
  fake::World& world = fake::TheWorld();
  world.keep_alive_sleeps_before_stop = 0;
  return world;
}

// What RunWith gives for a run stopped in its resend loop: no exit status is this.
inline constexpr int kStillResending = 0x100;

// Runs the program with these words as its arguments; the exit status, or kStillResending.
inline int RunWith(std::vector<std::string>& words) {
  return fake::RunWithArguments(words).value_or(kStillResending);
}

inline std::string_view FieldOf(std::string_view record, std::size_t offset, std::size_t width) {
  const std::string_view field = record.substr(offset, width);
  Check(field.find('\0') != std::string_view::npos, "a field without its NUL");
  return field.substr(0, field.find('\0'));
}

struct Fields {
  std::string_view username, password, ip, domain;
};

// Every record is whole and every field terminated inside itself; the marker and the
// update record differ in offsets 0 to 6 only, and every resend is the update record.
inline Fields CheckWire(const fake::World& world) {
  if (world.sends.empty()) {
    return {};
  }
  Check(world.sends.size() >= 2, "a marker without its update record");
  for (const auto& sent : world.sends) {
    Check(sent.size() == kRecordLength, "a record that is not 120 bytes");
  }
  Check(world.sends[0].compare(0, 7, std::string_view{"Dot 51\0", 7}) == 0, "no marker");
  Check(world.sends[0].substr(7) == world.sends[1].substr(7), "the marker changed more");
  for (std::size_t i = 2; i < world.sends.size(); ++i) {
    Check(world.sends[i] == world.sends[1], "a resend differs");
  }
  const std::string_view update = world.sends[1];
  return {FieldOf(update, 0, 20), FieldOf(update, 20, 20), FieldOf(update, 40, 16),
          FieldOf(update, 56, 64)};
}

}  // namespace zonewarden::fuzz
