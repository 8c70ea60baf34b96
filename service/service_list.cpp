// The service list file: key:value pairs that name the product, find its
// install path, set the backup and collect the files to be installed.
#include <cstdint>
#include <cstring>
#include <new>

#include "host/ascii.h"
#include "host/host.h"
#include "service/service_state.h"
#include "service/text_utils.h"
#include "sfx/exit_codes.h"

constexpr size_t LIST_LINE_MAX = 1023;  // one read; a longer line comes in pieces
// Rooms passed to next_token for one key and one value of a pair.
constexpr size_t KEY_ROOM = 80;
constexpr size_t VALUE_ROOM = 1024;

namespace {

// Puts a path into a fixed path field and cleans it.
void set_path_field(std::string& field, const std::string& value) {
  field = value;
  cut_to_room(field, PATH_ROOM);
  fix_separators(field);
  normalize_path(field, PATH_ROOM);
}

void copy_field(std::string& field, const std::string& value, size_t room) {
  // An empty value leaves the field as it was, so an empty pair keeps an earlier or default value.
  if (value.empty()) return;
  field = value;
  cut_to_room(field, room);
}

// Moves to the next entry, doubling the list when it is full.
void start_entry(ServiceState& state, ServiceFileList& list) {
  // entry_index starts at -1, so the first call makes it 0; the list grows only when the new index
  // reaches capacity, e.g. with capacity 4 the fifth entry (index 4) doubles it to 8.
  ++state.entry_index;
  if (static_cast<uint32_t>(state.entry_index) < state.capacity) return;
  uint32_t capacity = state.capacity * 2;
  // The byte count is only for the message.
  long bytes = static_cast<long>(capacity) * SERVICE_ENTRY_SIZE;
  if (!service_list_fits(capacity)) {
    host_printf(
        "Out of memory attempting to reallocate space for service file list.\n"
        "Unable to satisfy memory request for %ld items with total size of %ld bytes.\n",
        static_cast<long>(capacity), bytes);
    fatal_service_error(host_last_errno(), &list);
  }
  // Resizing may move the entries, so a pointer into the list taken before this call must be
  // fetched again.
  list.resize(capacity);
  state.capacity = capacity;
}

void set_install_path_from_search(ServiceState& state) {
  // The search has left its result in install_path; it is only normalized here and marked found.
  normalize_path(state.install_path, PATH_ROOM);
  state.install_path_found = true;
}

}  // namespace

bool service_list_fits(uint32_t capacity) {
  // The stubs are built without exceptions: the list is resized only once
  // the heap has just given a block of its whole size.
  void* block = ::operator new(static_cast<size_t>(capacity) * sizeof(ServiceFileEntry), std::nothrow);
  ::operator delete(block);
  // The block is given back at once: the answer holds for the moment of the call, and the resize
  // allocates again.
  return block != nullptr;
}

void complete_file_entry(ServiceFileEntry& entry) {
  // An entry whose path is already set by installName, or that has no buildName, is left alone.
  if ((entry.flags & ENTRY_PATH_COMPLETE) || !(entry.flags & ENTRY_NAME_SET)) return;
  // Without installName the build name is the file name, under the relative path when one is set,
  // e.g. relativePath BIN and buildName A.DLL give "BIN\A.DLL".
  set_path_field(entry.path,
                 (entry.flags & ENTRY_RELATIVE_SET) ? entry.path + "\\" + entry.name : entry.name);
  entry.flags |= ENTRY_PATH_COMPLETE;
}

void store_entry_field(int32_t line_number, ServiceState& state, EntryField kind,
                       const std::string& value, ServiceFileList& list) {
  // The first per-file key of a line starts a new entry.
  if (line_number != state.last_entry_line) {
    // The entry still open from the previous line is closed first, so its path is built from its
    // name if installName never came.
    if (state.entry_index >= 0) complete_file_entry(list[state.entry_index]);
    start_entry(state, list);
    state.last_entry_line = line_number;
  }
  ServiceFileEntry* entry = &list[state.entry_index];
  // A key already set on the current entry closes it and starts another on the same line, so one
  // line may hold several files.
  auto next_entry = [&]() {
    complete_file_entry(*entry);
    start_entry(state, list);
    // Fetched again because start_entry may resize the list and move the entry.
    entry = &list[state.entry_index];
  };
  switch (kind) {
    case EntryField::name:
      if (entry->flags & ENTRY_NAME_SET) next_entry();
      entry->name = value;
      cut_to_room(entry->name, ENTRY_NAME_ROOM);
      entry->flags |= ENTRY_NAME_SET;
      break;
    case EntryField::install_name:
      if (entry->flags & ENTRY_PATH_COMPLETE) next_entry();
      set_path_field(entry->path,
                     (entry->flags & ENTRY_RELATIVE_SET) ? entry->path + "\\" + value : value);
      entry->flags |= ENTRY_PATH_COMPLETE;
      break;
    case EntryField::relative_path:
      if (entry->flags & ENTRY_RELATIVE_SET) next_entry();
      set_path_field(entry->path,
                     (entry->flags & ENTRY_PATH_COMPLETE) ? value + "\\" + entry->path : value);
      entry->flags |= ENTRY_RELATIVE_SET;
      break;
    case EntryField::change_level:
      // changeLevel never starts an entry; a second one on the same entry replaces the first.
      entry->change_level = value;
      cut_to_room(entry->change_level, CHANGE_LEVEL_ROOM);
      break;
  }
}

// Returns false only for a key it does not know; the value may be changed in place (separators,
// blanks, case).
bool process_service_key(int32_t line_number, const std::string& key, std::string& value,
                         ServiceState& state, ServiceFileList& list) {
  if (key == "serviceName") {
    copy_field(state.service_name, value, SERVICE_NAME_ROOM);
  } else if (key == "installAbsolute") {
    if (value.empty()) return true;
    state.install_key_seen = true;
    // When only checking, an install key is just noted as present and nothing is looked up.
    if (state.checking_only) return true;
    fix_separators(value);
    state.install_path = value;
    cut_to_room(state.install_path, PATH_ROOM);
    normalize_path(state.install_path, PATH_ROOM);
    state.install_path_found = true;
  } else if (key == "installEnvKey") {
    if (value.empty()) return true;
    state.install_key_seen = true;
    if (state.checking_only) return true;
    trim_text(value);
    std::string path;
    if (!host_getenv(value, path)) {
      host_printf(
          "\nThe installation path environment variable, '%s', has no value."
          "Service installation is unable to continue.\n",
          value.c_str());
      // The key counts as known, but install_path_found stays false, which stops the installation
      // once the list has been read.
      return true;
    }
    state.install_path = path;
    cut_to_room(state.install_path, PATH_ROOM);
    normalize_path(state.install_path, PATH_ROOM);
    state.install_path_found = true;
  } else if (key == "installRUNDAL") {
    state.install_key_seen = true;
    if (state.checking_only) return true;
    if (search_level_report(state)) {
      set_install_path_from_search(state);
    } else if (!state.level_multiple) {
      host_printf(
          "\nNo RUNDAL entry exists for the following product and version:\n%s\t%s\n"
          "Service installation is unable to continue.\n",
          state.product_name.c_str(), state.product_version.c_str());
    } else {
      // Several matching levels: the user's choice picks the path from level_paths.
      int choice = select_level_path();
      set_path_field(state.install_path, state.level_paths[choice]);
      state.install_path_found = true;
    }
  } else if (key == "installQUMINST") {
    state.install_key_seen = true;
    if (state.checking_only) return true;
    trim_text(value);
    if (search_installer_profile(state, value)) {
      set_install_path_from_search(state);
    } else {
      // The install path goes back to the work directory but is not marked found.
      state.install_path = state.work_directory;
      host_printf(
          "\nNo entry exists in the QUMIN.INI file for the following product and version:\n"
          "%s\t%s\nService installation is unable to continue.\n",
          state.product_name.c_str(), state.product_version.c_str());
    }
  } else if (key == "preinstallBackup") {
    if (value.empty()) return true;
    // Upper-cased in place so any case matches; any value other than QUERY or YES clears both
    // flags, so no backup is made and none is asked for.
    copy_mapped(value, value, value.size(), ascii_upper);
    state.backup_query = value == "QUERY";
    state.backup_wanted = value == "YES";
  } else if (key == "defaultBackup") {
    if (value.empty()) return true;
    // The backup lies in the work directory without extension, e.g. "SAVE.ZIP" gives
    // "<work>\SAVE".
    set_path_field(state.backup_path, state.work_directory + "\\" + value);
    strip_extension(state.backup_path);
  } else if (key == "installRelPath") {
    // Appended only after an install key has found the path (or when several levels are offered),
    // so this key must come after the install key in the list; C:\PROD with BIN gives C:\PROD\BIN.
    if (value.empty() || (!state.install_path_found && !state.level_multiple)) return true;
    set_path_field(state.install_path, state.install_path + "\\" + value);
  } else if (key == "productName") {
    copy_field(state.product_name, value, PRODUCT_NAME_ROOM);
  } else if (key == "productVersion") {
    copy_field(state.product_version, value, VERSION_ROOM);
  } else if (key == "minimumVersion") {
    copy_field(state.minimum_version, value, VERSION_ROOM);
  } else if (key == "productLevel") {
    copy_field(state.product_level, value, VERSION_ROOM);
  } else if (key == "buildName") {
    if (!value.empty()) store_entry_field(line_number, state, EntryField::name, value, list);
  } else if (key == "installName") {
    if (!value.empty())
      store_entry_field(line_number, state, EntryField::install_name, value, list);
  } else if (key == "relativePath") {
    if (!value.empty())
      store_entry_field(line_number, state, EntryField::relative_path, value, list);
  } else if (key == "changeLevel") {
    // Stored even when empty.
    store_entry_field(line_number, state, EntryField::change_level, value, list);
  } else {
    return false;
  }
  return true;
}

std::string service_list_problem_text(const ServiceListProblem& problem, const std::string& list_name) {
  // Appended piece by piece: a chain of + trips a false warning of GCC 12.
  std::string text = list_name;
  // A line of 0 (as for a missing install key) leaves the line number out.
  if (problem.line > 0) text.append(":").append(std::to_string(problem.line));
  switch (problem.kind) {
    case ListProblem::unknown_key:
      text.append(": unknown key '").append(problem.key);
      text.append("' (keys are spelled as in the guide, with case); the pair is ignored");
      break;
    case ListProblem::value_cut:
      text.append(": the value of ").append(problem.key).append(" ends at a blank ('");
      text.append(problem.value).append("'), and '").append(problem.rest);
      text.append("' after it is no key; write a value with blanks in double quotes: ");
      text.append(problem.key).append(":\"").append(problem.value).append(" ");
      text.append(problem.rest).append("\"");
      break;
    case ListProblem::no_install_key:
      text.append(": no install key (installAbsolute, installEnvKey, installRUNDAL or installQUMINST) "
                  "says where the product is installed");
      break;
    case ListProblem::utf8_text:
      text.append(": the list is written in UTF-8, but it is read as code page 850, so names with "
                  "letters beyond ASCII will not match; convert it with iconv -f UTF-8 -t CP850");
      break;
  }
  return text;
}

namespace {

// Keeps the mistake and, when installing, names it at once.
void note_problem(ServiceState& state, const std::string& list_path, ServiceListProblem problem) {
  if (!state.checking_only) {
    // Only the file name is shown: "C:\WORK\svcinst.lis" is named "svcinst.lis".
    const size_t separator = list_path.find_last_of("\\:");
    const std::string name = separator == std::string::npos ? list_path : list_path.substr(separator + 1);
    host_error_write(service_list_problem_text(problem, name) + "\n");
  }
  // Kept in both modes, so a check only collects what an installation would print at once.
  state.list_problems.push_back(std::move(problem));
}

}  // namespace

void read_service_list(const std::string& list_path, ServiceState& state, ServiceFileList& list) {
  if (list_path.empty()) {
    host_printf("%s: No service package list file was provided.\n", state.command_name.c_str());
    fatal_service_error(EXIT_INSTALL_FAILED, &list);
  }
  HostStream* stream = host_stream_open(list_path, "r");
  if (stream == nullptr) {
    int err = host_last_errno();
    host_printf("%s: Unable to open service list file %s.\n%s\n", state.command_name.c_str(),
                list_path.c_str(), host_error_text(err).c_str());
    fatal_service_error(err, &list);
  }
  std::string line;
  int32_t line_number = 0;
  // Whether the list reads as UTF-8, and the first line of pairs that then
  // holds a letter beyond ASCII.
  bool all_utf8 = true;
  int32_t first_beyond_ascii = 0;
  while (host_stream_read_line(stream, line, LIST_LINE_MAX)) {
    ++line_number;
    // The line is a C text: a NUL byte ends it.
    line.resize(std::strlen(line.c_str()));
    bool beyond_ascii = false;
    // Every line, comments and blanks included, is tested before trimming; one line that is not
    // UTF-8 clears the flag for the whole list.
    all_utf8 = all_utf8 && host_text_is_utf8(line, beyond_ascii);
    trim_text(line);
    if (line.empty() || line[0] == '#') continue;
    // Only lines that hold pairs count for the line named in the UTF-8 warning.
    if (beyond_ascii && first_beyond_ascii == 0) first_beyond_ascii = line_number;
    size_t pos = 0;
    std::string key;
    std::string value;
    // The value before this key, when it ended at a blank rather than at a
    // quote or the line's end.
    std::string cut_key;
    std::string cut_value;
    for (;;) {
      // A key runs to the next ':'; a line with no more keys ends the loop.
      pos = next_token(line, pos, BLANK_SET, ":", key, KEY_ROOM);
      if (key.empty()) break;
      const bool quoted = pos < line.size() && line[pos] == '"';
      if (pos >= line.size())
        value.clear();
      else if (quoted)
        pos = next_token(line, pos, "\"", "\"", value, VALUE_ROOM);
      else
        pos = next_token(line, pos, ":", BLANK_SET, value, VALUE_ROOM);
      const std::string written = value;  // the key may change the value in place
      if (!process_service_key(line_number, key, value, state, list)) {
        // An unknown key right after a value cut at a blank is read as the rest of that value, and
        // the message proposes the quoted pair instead.
        if (!cut_value.empty())
          note_problem(state, list_path,
                       {ListProblem::value_cut, line_number, cut_key, cut_value,
                        key.substr(0, key.find_first_of(BLANK_SET))});
        else
          note_problem(state, list_path, {ListProblem::unknown_key, line_number, key, "", ""});
      }
      cut_key = key;
      // A quoted value cannot have been cut, so it clears the guess for the next key.
      cut_value = quoted ? std::string() : written;
    }
  }
  // The entry index becomes the entry count; an incomplete last entry does
  // not count.
  if (state.entry_index == -1) {
    // No entry was ever started: the count is 0.
    state.entry_index = 0;
  } else {
    ServiceFileEntry& last = list[state.entry_index];
    complete_file_entry(last);
    // Entries 0 to 2 with a complete last one give a count of 3; an incomplete last one is
    // dropped, giving 2.
    if (last.flags & ENTRY_PATH_COMPLETE) ++state.entry_index;
  }
  (void)host_stream_close(stream);  // only read
  // Warns only when the whole list is valid UTF-8 and holds a letter beyond ASCII; pure ASCII
  // reads the same either way.
  if (all_utf8 && first_beyond_ascii > 0)
    note_problem(state, list_path, {ListProblem::utf8_text, first_beyond_ascii, "", "", ""});
  if (!state.install_key_seen) note_problem(state, list_path, {ListProblem::no_install_key, 0, "", "", ""});
}
