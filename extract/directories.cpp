// Destination directories: every missing directory along an output path.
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
  // Every member of a directory passes here: when the whole path already is
  // a directory, so is each prefix of it and nothing is made, which one
  // look-up tells.  Otherwise each prefix is tried, as every failure is.
  std::string whole = path;
  while (whole.size() > DRIVE_ROOT_LENGTH && whole.back() == '\\') whole.pop_back();
  HostFileInfo info;
  if (host_query_path_info(whole, info) == HOST_OK && (info.attributes & HOST_ATTR_DIRECTORY) != 0)
    return 0;
  size_t position = 0;
  std::string prefix = next_component(path, position);
  if (prefix.size() >= DIRECTORY_PATH_ROOM) return 0;
  while (position < path.size()) {
    const std::string component = next_component(path, position);
    if (prefix.size() + 1 + component.size() >= DIRECTORY_PATH_ROOM) return 0;
    prefix += '\\';
    prefix += component;
    if (directory_present(prefix) == 1) host_make_dir(prefix);
  }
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
