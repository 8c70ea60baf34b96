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

// What add_file_spec is handed: a name to select, or the '@' list file whose
// lines are the names.
enum class SpecSource { name, list_file };
// Adds the entries for one command-line name, or for each line of the list
// file.  0, or 1 when the list file cannot be opened.
int add_file_spec(const std::string& text, SpecSource source = SpecSource::name);
void append_file_spec(const std::string& directory, const std::string& name);
int compare_file_specs(const FileSpec& a, const FileSpec& b);
void remove_duplicate_specs();
PathParts split_path(const std::string& text);
std::string merge_path(const std::string& text, const std::string& default_text);

// 1 when the member name matches the pattern, 0 when not.
int match_name(const std::string& name, const std::string& pattern);
