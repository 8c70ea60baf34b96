// The selection list: command-line names and the lines of the '@' list file
// become entries of a directory prefix (where matching members go) and a
// name pattern (what they must match).
//
// Names, lines and entries are held whole in std::string, so a long name is
// never cut or written past a buffer; only the list file keeps its fixed read
// size, because a longer line arriving in several pieces is part of how the
// file is read.

#include <cstring>
#include <new>

#include "host/ascii.h"
#include "host/host.h"
#include "select/select.h"
#include "sfx/exit_codes.h"

namespace {

// One read from the list file takes at most this many characters; a longer
// line arrives in several pieces, each handled as a line of its own.
constexpr size_t LIST_LINE_PIECE = 160;

// Built at start-up: reporting the shortage must not need memory itself.
const std::string no_memory_message =
    "(INSENTY) - Out of memory, doing MALLOC for internal file entry\n";

void report_syntax_error(const std::string& text) {
  host_console_write(text + "\n\xC0\xC4\xC4\xC4" "Record skipped, file name syntax error.\n");
}

// A bare name lies in the destination directory, a name with a drive but no
// directory in that drive's root; anything else is taken as given.
std::string complete_name(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    std::string completed = run.dest_drive + text;
    if (completed.find('\\') == std::string::npos) completed = merge_path(completed, run.dest_dir);
    return completed;
  }
  if (colon + 1 >= text.size() || text[colon + 1] != '\\') return merge_path(text, "\\");
  return text;
}

// Completes one name and appends its entry; a name that still has no
// directory after completion is echoed with the syntax-error text.
void add_completed_name(const std::string& text) {
  const std::string completed = complete_name(text);
  const size_t last = completed.rfind('\\');
  if (last == std::string::npos) {
    report_syntax_error(completed);
    return;
  }
  append_file_spec(completed.substr(0, last + 1), completed.substr(last + 1));
}

int read_list_file(const std::string& list_file_name) {
  const std::string list_path = complete_name(list_file_name);
  HostStream* stream = host_stream_open(list_path, "r");
  if (!stream) {
    host_console_write("File: " + list_path + ", not found\n");
    return 1;
  }
  std::string line;
  while (host_stream_read_line(stream, line, LIST_LINE_PIECE)) {
    // The line is a C text: a NUL byte ends it.  Names holding one would
    // not sort consistently.
    line.resize(std::strlen(line.c_str()));
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    std::string text;
    for (char c : line) {
      if (c != ' ') text += c;
    }
    // An empty line is skipped; a leading dot marks a comment.
    if (text.empty() || text[0] == '.') continue;
    // A colon belongs only right after a drive letter.
    if (text.find(':', 2) != std::string::npos) {
      report_syntax_error(text);
      continue;
    }
    add_completed_name(text);
  }
  (void)host_stream_close(stream);  // only read
  return 0;
}

}  // namespace

int add_file_spec(const std::string& text, SpecSource source) {
  // A command-line name spelled like the list file is still just a name.
  if (source == SpecSource::list_file) return read_list_file(text);
  add_completed_name(text);
  return 0;
}

namespace {

// The heap ran dry while an entry was made: the run ends with the entry's
// own message and code (the stubs are built without exceptions, so this is
// the new-handler while an entry is made).  The handler is taken down first:
// should the message itself find no memory, the process stops there.
[[noreturn]] void no_memory_for_entry() {
  std::set_new_handler(nullptr);
  host_console_write(no_memory_message);
  host_exit(EXIT_NO_MEMORY_FOR_ENTRY);
}

}  // namespace

void append_file_spec(const std::string& directory, const std::string& name) {
  const std::new_handler previous = std::set_new_handler(no_memory_for_entry);
  FileSpec entry;
  const size_t last = directory.rfind('\\');
  if (last != std::string::npos) entry.directory_prefix = directory.substr(0, last + 1);
  entry.name_pattern = name;
  run.spec_list.push_back(std::move(entry));
  std::set_new_handler(previous);
}

int compare_file_specs(const FileSpec& a, const FileSpec& b) {
  const std::string first = a.directory_prefix + a.name_pattern;
  const std::string second = b.directory_prefix + b.name_pattern;
  const size_t common = first.size() < second.size() ? first.size() : second.size();
  for (size_t i = 0; i < common; ++i) {
    const int x = static_cast<unsigned char>(ascii_lower(first[i]));
    const int y = static_cast<unsigned char>(ascii_lower(second[i]));
    if (x != y) return x - y;
  }
  // The shorter text ends first, as its terminator would.
  if (first.size() == second.size()) return 0;
  return first.size() < second.size()
             ? -static_cast<unsigned char>(ascii_lower(second[common]))
             : static_cast<unsigned char>(ascii_lower(first[common]));
}

void remove_duplicate_specs() {
  std::string own_name = run.base_name;
  size_t cut = own_name.rfind('\\');
  if (cut == std::string::npos) cut = own_name.rfind(':');
  if (cut != std::string::npos) own_name.erase(0, cut + 1);

  auto& list = run.spec_list;
  if (list.empty()) return;
  // Of neighbours with equal patterns the earlier one goes, so a member goes
  // to the directory of the later one; the stub's own name is never selected.
  size_t i = 0;
  while (i + 1 < list.size()) {
    if (equal_ignoring_ascii_case(list[i].name_pattern, list[i + 1].name_pattern) ||
        equal_ignoring_ascii_case(list[i].name_pattern, own_name)) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (equal_ignoring_ascii_case(list[i].name_pattern, own_name)) list.pop_back();
}

PathParts split_path(const std::string& text) {
  PathParts parts;
  size_t start = 0;
  if (text.size() > 1 && text[1] == ':') {
    parts.drive = text.substr(0, 2);
    start = 2;
  }
  const size_t last_separator = text.find_last_of("\\/");
  size_t name_start = start;
  if (last_separator != std::string::npos && last_separator >= start) {
    parts.directory = text.substr(start, last_separator + 1 - start);
    name_start = last_separator + 1;
  }
  const size_t dot = text.find('.', name_start);
  if (dot == std::string::npos) {
    parts.name = text.substr(name_start);
  } else {
    parts.name = text.substr(name_start, dot - name_start);
    parts.extension = text.substr(dot);
  }
  return parts;
}

std::string merge_path(const std::string& text, const std::string& default_text) {
  const PathParts given = split_path(text);
  const PathParts fallback = split_path(default_text);
  auto pick = [](const std::string& a, const std::string& b) -> const std::string& {
    return a.empty() ? b : a;
  };
  return pick(given.drive, fallback.drive) + pick(given.directory, fallback.directory) +
         pick(given.name, fallback.name) + pick(given.extension, fallback.extension);
}
