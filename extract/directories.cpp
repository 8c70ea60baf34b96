// Destination directories: every missing directory along an output path.
#include <vector>

#include "extract/extract.h"

namespace {

// Room of the component and prefix buffers, terminator included.  A longer
// prefix is not cut (that would make a wrong directory): creating stops
// there, and creating the member's file then fails with its own message.
constexpr size_t DIRECTORY_PATH_ROOM = 4100;
constexpr size_t DRIVE_ROOT_LENGTH = 3;  // "C:\"

// The text from position up to the next backslash or the end; position
// moves past the backslash, and stays put at the end of the text.
std::string next_component(const std::string& path, size_t& position) {
  const size_t end = path.find('\\', position);
  if (end == std::string::npos) {
    std::string component = path.substr(position);
    position = path.size();
    return component;
  }
  std::string component = path.substr(position, end - position);
  position = end + 1;
  return component;
}

}  // namespace

int make_directories(const std::string& path) {
  // The prefixes after the first component, as far as the room allows.
  std::vector<std::string> prefixes;
  size_t position = 0;
  std::string prefix = next_component(path, position);
  if (prefix.size() >= DIRECTORY_PATH_ROOM) return 0;
  while (position < path.size()) {
    const std::string component = next_component(path, position);
    if (prefix.size() + 1 + component.size() >= DIRECTORY_PATH_ROOM) break;
    prefix += '\\';
    prefix += component;
    prefixes.push_back(prefix);
  }
  // Every member of a directory passes here: mostly the whole path is a
  // directory already, which one look-up tells.  Otherwise the prefixes that
  // are directories are a leading run (a directory's parents are
  // directories), found by halving, so that a deep path costs a few
  // look-ups; each prefix after them is made once.
  if (prefixes.empty() || host_is_directory(prefixes.back())) return 0;
  size_t present = 0;                   // prefixes before this one are directories
  size_t absent = prefixes.size() - 1;  // this one is not
  while (present < absent) {
    const size_t middle = present + (absent - present) / 2;
    if (host_is_directory(prefixes[middle]))
      present = middle + 1;
    else
      absent = middle;
  }
  // A directory that cannot be made shows when the member's file cannot be
  // created, with its own message.
  for (size_t i = present; i < prefixes.size(); ++i) (void)host_make_dir(prefixes[i]);
  return 0;
}

int directory_present(const std::string& prefix) {
  std::string text = prefix;
  if (text.empty() || text.back() != '\\') text += '\\';
  if (text.size() > DRIVE_ROOT_LENGTH) text.resize(text.size() - 1);
  HostFindResult found;
  const int rc = host_find_first(text, HOST_FILTER_NORMAL, found);
  if (rc == HOST_OK) return 0;
  if (text.size() == DRIVE_ROOT_LENGTH && rc == HOST_NO_MORE_FILES) return 0;
  return 1;
}
