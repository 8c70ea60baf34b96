// Member names and paths that could reach outside the destination.
#include "extract/extract.h"
#include "sfx/archive.h"

namespace {

bool is_dot_name(const std::string& text) { return text == "." || text == ".."; }

bool name_is_unsafe(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos || is_dot_name(name);
}

// A path may begin with a backslash (it stays under the destination); a
// colon (a drive, or anything the host would read as one) or a ".."
// component may not appear anywhere.
bool path_is_unsafe(const std::string& path) {
  if (path.find(':') != std::string::npos) return true;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find_first_of("\\/", start);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (path.compare(start, stop - start, "..") == 0) return true;
    start = stop + 1;
  }
  return false;
}

}  // namespace

bool member_is_unsafe(const std::string& name, const std::string& path) {
  return name_is_unsafe(name) || path_is_unsafe(path);
}

int reject_unsafe_member(HostFile archive, const MemberHeader& member) {
  if (!member_is_unsafe(member.name, member.path)) return 0;
  host_printf(" * * * Unsafe name in archive: '%s', skipping extract\n",
              host_shown_name(member.path + member.name).c_str());
  ++run.failed_count;
  skip_member_data(archive, member);
  return 1;
}
