// Progress of a long run on the error output: shown only when that is a
// terminal and the work has taken more than a few seconds, never in a pipe
// or a log.  One line, rewritten in place, cleared before other output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct Progress {
  bool enabled = false;  // the error output is a terminal
  std::string program;   // "vek: "
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_shown;
  uint64_t total = 0;  // bytes expected; 0 when not known
  uint64_t done = 0;
  size_t shown_width = 0;  // characters of the line on the screen, 0 when none
};

void progress_start(Progress& progress, const std::string& program, uint64_t total);
// Counts bytes done; shows the line when it is due.  name: what is being
// worked on (UTF-8).
void progress_advance(Progress& progress, uint64_t bytes, const std::string& name);
// Clears the line, if one is shown, so that other output starts clean.
void progress_clear(Progress& progress);
