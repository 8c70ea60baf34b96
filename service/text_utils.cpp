// Path and text utilities of the service installer.  Every routine works on
// the caller's text in place and keeps it within the room the caller names.
#include "service/text_utils.h"

#include <cstring>

#include "host/host.h"

const char* const BLANK_SET = " \t\v\f\n\r";

// The current directory as normalize_path uses it: the full form of the
// current drive's directory, at most this many characters.
constexpr size_t CURRENT_DIR_ROOM = 261;

namespace {

// A NUL never belongs to a set (strchr would find the set's terminator).
bool in_set(const char* set, char c) {
  return set != nullptr && c != '\0' && std::strchr(set, c) != nullptr;
}

std::string current_directory() {
  std::string dir;
  if (host_current_full_dir(dir) != HOST_OK) return std::string();
  cut_to_room(dir, CURRENT_DIR_ROOM);
  return dir;
}

// Replaces each %NAME% reference by the variable's value, from the left and
// starting again after every replacement, so values that hold references are
// expanded in turn.  A name longer than MAX_VARIABLE_NAME is never defined.
void expand_variables(std::string& text, size_t size) {
  int substitutions = 0;
  for (;;) {
    size_t first = text.find('%');
    if (first == std::string::npos) return;
    size_t second = text.find('%', first + 1);
    if (second == std::string::npos) return;
    std::string name = text.substr(first + 1, second - first - 1);
    std::string value;
    bool defined = !name.empty() && name.size() <= static_cast<size_t>(MAX_VARIABLE_NAME) &&
                   host_getenv(name, value);
    if (defined) {
      // Only a substituted value can make the text grow or come back with
      // the same reference; everything else shortens the text.
      if (substitutions == MAX_EXPANSIONS) return;
      ++substitutions;
    } else {
      value.clear();
    }
    text = text.substr(0, first) + value + text.substr(second + 1);
    cut_to_room(text, size);
  }
}

// ..\X is taken from the parent of the current directory.
void resolve_leading_parent(std::string& text, const std::string& current, size_t size) {
  if (text.compare(0, 3, "..\\") != 0) return;
  std::string parent = current;
  size_t last = parent.rfind('\\');
  if (last != std::string::npos) parent.resize(last);
  text = parent + text.substr(2);
  cut_to_room(text, size);
}

void resolve_trailing_parent(std::string& text) {
  if (text.size() < 3 || text.compare(text.size() - 3, 3, "\\..") != 0) return;
  text.resize(text.size() - 3);
  size_t last = text.rfind('\\');
  if (last == std::string::npos) return;
  // A root keeps its backslash: D:\A\.. is D:\, not D:.
  if (last == 0 || text[last - 1] == ':')
    text.resize(last + 1);
  else
    text.resize(last);
}

void resolve_inner_parents(std::string& text) {
  size_t search = 0;
  for (;;) {
    size_t at = text.find("\\..\\", search);
    if (at == std::string::npos) return;
    size_t before = at == 0 ? std::string::npos : text.rfind('\\', at - 1);
    if (before != std::string::npos) {
      text.erase(before, at + 3 - before);
      search = before;
    } else {
      text.erase(0, at + 4);
      search = 0;
    }
  }
}

void drop_leading_current(std::string& text) {
  while (text.compare(0, 2, ".\\") == 0) text.erase(0, 2);
}

// A\. and A\.\. become A; a run of dots in front of the cut stays (A..\.).
void drop_trailing_current(std::string& text) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\\.") != 0) return;
  size_t at = text.size() - 1;
  while (at > 0) {
    --at;
    if (text[at] == '\\') {
      text.resize(at);
      if (at == 0) return;
      --at;
    }
    if (text[at] != '.') return;
  }
}

void drop_inner_current(std::string& text) {
  size_t search = 0;
  for (;;) {
    size_t at = text.find("\\.\\", search);
    if (at == std::string::npos) return;
    text.erase(at + 1, 2);
    search = at;
  }
}

}  // namespace

void cut_to_room(std::string& text, size_t room) {
  size_t limit = room == 0 ? 0 : room - 1;
  if (text.size() > limit) text.resize(limit);
}

void normalize_path(std::string& text, size_t size) {
  if (text.empty()) return;
  std::string current = current_directory();
  if (text == ".") {
    text = current;
    cut_to_room(text, size);
    return;
  }
  expand_variables(text, size);
  resolve_leading_parent(text, current, size);
  resolve_trailing_parent(text);
  resolve_inner_parents(text);
  drop_leading_current(text);
  drop_trailing_current(text);
  drop_inner_current(text);
  collapse_doubles(text, "\\");
  while (!text.empty() && text.back() == '\\') text.pop_back();
}

size_t next_token(const std::string& text, size_t pos, const char* skip_set, const char* stop_set,
                  std::string& field, size_t field_size) {
  field.clear();
  if (pos > text.size()) pos = text.size();
  while (pos < text.size() && in_set(skip_set, text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !in_set(stop_set, text[pos])) ++pos;
  field = text.substr(start, pos - start);
  cut_to_room(field, field_size);
  return pos < text.size() ? pos + 1 : pos;
}

std::string& strip_last_component(std::string& path) {
  size_t last = path.rfind('\\');
  if (last != std::string::npos) path.resize(last);
  return path;
}

std::string& strip_extension(std::string& path) {
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && path.find('\\', dot) == std::string::npos) path.resize(dot);
  return path;
}

std::string& trim_text(std::string& text, const char* set) {
  if (set == nullptr) set = BLANK_SET;
  size_t start = 0;
  while (start < text.size() && in_set(set, text[start])) ++start;
  text.erase(0, start);
  size_t end = text.size();
  while (end > 0 && in_set(set, text[end - 1])) --end;
  text.resize(end);
  return text;
}

void copy_mapped(const std::string& source, std::string& destination, size_t count,
                 char (*mapping)(char)) {
  // Built apart, as source and destination may be the same text.
  std::string result = destination;
  size_t copied = count < source.size() ? count : source.size();
  if (result.size() < copied) result.resize(copied);
  for (size_t i = 0; i < copied; ++i) result[i] = mapping(source[i]);
  // The terminator is copied only when the count reaches past the source.
  if (count > source.size()) result.resize(source.size());
  destination = result;
}

void collapse_doubles(std::string& text, const char* set) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (in_set(set, text[i]) && i + 1 < text.size() && text[i + 1] == text[i]) text.erase(i + 1, 1);
  }
}

void fix_separators(std::string& path) {
  translate_chars(path, "/", "\\");
  collapse_doubles(path, "\\");
}

void translate_chars(std::string& text, const char* from_set, const char* to_set) {
  size_t to_length = std::strlen(to_set);
  for (char& c : text) {
    if (!in_set(from_set, c)) continue;
    size_t index = static_cast<size_t>(std::strchr(from_set, c) - from_set);
    if (index < to_length) c = to_set[index];
  }
}
