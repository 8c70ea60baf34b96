// Wildcard matching of a member name against a selection pattern, in the
// manner of the host's 8.3 file names: the base part and the extension part
// (split at the first dot) are matched on their own; '?' stands for one
// character, '*' for the rest of a part; letter case does not count.  The
// host's directory search has its own rule, where '*' runs across the dot
// (host/files.cpp): the two match different names and stay apart.

#include "host/ascii.h"
#include "select/select.h"

namespace {

// A working copy in lower case (A-Z only), ending at the first NUL as the
// name would in the archive record.
std::string work_text(const std::string& text) {
  std::string work;
  for (char c : text) {
    if (c == '\0') break;
    work += ascii_lower(c);
  }
  return work;
}

struct Cursor {
  const std::string& text;
  size_t at;
  char current() const { return at < text.size() ? text[at] : '\0'; }
  bool at_end() const { return at >= text.size(); }
  bool at_part_end() const { return at_end() || text[at] == '.'; }
};

}  // namespace

int match_name(const std::string& name, const std::string& pattern) {
  const std::string name_text = work_text(name);
  const std::string pattern_text = work_text(pattern);
  Cursor n{name_text, 0};
  Cursor p{pattern_text, 0};

  // Base part.  A '?' also matches the name's dot and so carries the
  // comparison on into the name's extension.
  while (!(n.at_part_end() && p.at_part_end())) {
    const char nc = n.current();
    const char pc = p.current();
    if (nc == pc || pc == '?') {
      if (!n.at_end()) ++n.at;
      ++p.at;
    } else if (pc == '*') {
      while (!n.at_part_end()) ++n.at;
      while (!p.at_part_end()) ++p.at;
      break;
    } else {
      return 0;
    }
  }

  // Extension part: further dots are ordinary characters here, and a '*'
  // matches the whole rest of the name.
  if (n.current() == '.') ++n.at;
  if (p.current() == '.') ++p.at;
  while (!(n.at_end() && p.at_end())) {
    const char nc = n.current();
    const char pc = p.current();
    if (nc == pc || pc == '?') {
      if (!n.at_end()) ++n.at;
      if (!p.at_end()) ++p.at;
    } else {
      return pc == '*' ? 1 : 0;
    }
  }
  return 1;
}
