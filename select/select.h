// Member selection: the file-spec list and name matching.
#pragma once

#include <string>

#include "sfx/run_state.h"

struct PathParts {
  std::string drive;      // "C:" or empty
  std::string directory;  // up to and including the last separator
  std::string name;       // up to the first dot
  std::string extension;  // from that dot on
};

// Adds the entries for one command-line name; given run.list_file_name
// itself (by identity), reads the '@' list file instead.  0, or 1 when the
// list file cannot be opened.
int add_file_spec(const std::string& text);
void append_file_spec(const std::string& directory, const std::string& name);
int compare_file_specs(const FileSpec& a, const FileSpec& b);
void remove_duplicate_specs();
PathParts split_path(const std::string& text);
std::string merge_path(const std::string& text, const std::string& default_text);

// 1 when the member name matches the pattern, 0 when not.
int match_name(const std::string& name, const std::string& pattern);
