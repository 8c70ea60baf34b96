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
  if (value.empty()) return;
  field = value;
  cut_to_room(field, room);
}

// Moves to the next entry, doubling the list when it is full.
void start_entry(ServiceState& state, ServiceFileList& list) {
  ++state.entry_index;
  if (static_cast<uint32_t>(state.entry_index) < state.capacity) return;
  uint32_t capacity = state.capacity * 2;
  long bytes = static_cast<long>(capacity) * SERVICE_ENTRY_SIZE;
  if (!service_list_fits(capacity)) {
    host_printf(
        "Out of memory attempting to reallocate space for service file list.\n"
        "Unable to satisfy memory request for %ld items with total size of %ld bytes.\n",
        static_cast<long>(capacity), bytes);
    fatal_service_error(host_last_errno(), &list);
  }
  list.resize(capacity);
  state.capacity = capacity;
}

void set_install_path_from_search(ServiceState& state) {
  normalize_path(state.install_path, PATH_ROOM);
  state.install_path_found = true;
}

}  // namespace

bool service_list_fits(uint32_t capacity) {
  // The stubs are built without exceptions: the list is resized only once
  // the heap has just given a block of its whole size.
  void* block = ::operator new(static_cast<size_t>(capacity) * sizeof(ServiceFileEntry), std::nothrow);
  ::operator delete(block);
  return block != nullptr;
}

void complete_file_entry(ServiceFileEntry& entry) {
  if ((entry.flags & ENTRY_PATH_COMPLETE) || !(entry.flags & ENTRY_NAME_SET)) return;
  set_path_field(entry.path,
                 (entry.flags & ENTRY_RELATIVE_SET) ? entry.path + "\\" + entry.name : entry.name);
  entry.flags |= ENTRY_PATH_COMPLETE;
}

void store_entry_field(int32_t line_number, ServiceState& state, EntryField kind,
                       const std::string& value, ServiceFileList& list) {
  // The first per-file key of a line starts a new entry.
  if (line_number != state.last_entry_line) {
    if (state.entry_index >= 0) complete_file_entry(list[state.entry_index]);
    start_entry(state, list);
    state.last_entry_line = line_number;
  }
  ServiceFileEntry* entry = &list[state.entry_index];
  auto next_entry = [&]() {
    complete_file_entry(*entry);
    start_entry(state, list);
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
      entry->change_level = value;
      cut_to_room(entry->change_level, CHANGE_LEVEL_ROOM);
      break;
  }
}

void process_service_key(int32_t line_number, const std::string& key, std::string& value,
                         ServiceState& state, ServiceFileList& list) {
  if (key == "serviceName") {
    copy_field(state.service_name, value, SERVICE_NAME_ROOM);
  } else if (key == "installAbsolute") {
    if (value.empty()) return;
    fix_separators(value);
    state.install_path = value;
    cut_to_room(state.install_path, PATH_ROOM);
    normalize_path(state.install_path, PATH_ROOM);
    state.install_path_found = true;
  } else if (key == "installEnvKey") {
    if (value.empty()) return;
    trim_text(value);
    std::string path;
    if (!host_getenv(value, path)) {
      host_printf(
          "\nThe installation path environment variable, '%s', has no value."
          "Service installation is unable to continue.\n",
          value.c_str());
      return;
    }
    state.install_path = path;
    cut_to_room(state.install_path, PATH_ROOM);
    normalize_path(state.install_path, PATH_ROOM);
    state.install_path_found = true;
  } else if (key == "installRUNDAL") {
    if (search_level_report(state)) {
      set_install_path_from_search(state);
    } else if (!state.level_multiple) {
      host_printf(
          "\nNo RUNDAL entry exists for the following product and version:\n%s\t%s\n"
          "Service installation is unable to continue.\n",
          state.product_name.c_str(), state.product_version.c_str());
    } else {
      int choice = select_level_path();
      set_path_field(state.install_path, state.level_paths[choice]);
      state.install_path_found = true;
    }
  } else if (key == "installQUMINST") {
    trim_text(value);
    if (search_installer_profile(state, value)) {
      set_install_path_from_search(state);
    } else {
      state.install_path = state.work_directory;
      host_printf(
          "\nNo entry exists in the QUMIN.INI file for the following product and version:\n"
          "%s\t%s\nService installation is unable to continue.\n",
          state.product_name.c_str(), state.product_version.c_str());
    }
  } else if (key == "preinstallBackup") {
    if (value.empty()) return;
    copy_mapped(value, value, value.size(), ascii_upper);
    state.backup_query = value == "QUERY";
    state.backup_wanted = value == "YES";
  } else if (key == "defaultBackup") {
    if (value.empty()) return;
    set_path_field(state.backup_path, state.work_directory + "\\" + value);
    strip_extension(state.backup_path);
  } else if (key == "installRelPath") {
    if (value.empty() || (!state.install_path_found && !state.level_multiple)) return;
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
    store_entry_field(line_number, state, EntryField::change_level, value, list);
  }
}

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
  while (host_stream_read_line(stream, line, LIST_LINE_MAX)) {
    ++line_number;
    // The line is a C text: a NUL byte ends it.
    line.resize(std::strlen(line.c_str()));
    trim_text(line);
    if (line.empty() || line[0] == '#') continue;
    size_t pos = 0;
    std::string key;
    std::string value;
    for (;;) {
      pos = next_token(line, pos, BLANK_SET, ":", key, KEY_ROOM);
      if (key.empty()) break;
      if (pos >= line.size())
        value.clear();
      else if (line[pos] == '"')
        pos = next_token(line, pos, "\"", "\"", value, VALUE_ROOM);
      else
        pos = next_token(line, pos, ":", BLANK_SET, value, VALUE_ROOM);
      process_service_key(line_number, key, value, state, list);
    }
  }
  // The entry index becomes the entry count; an incomplete last entry does
  // not count.
  if (state.entry_index == -1) {
    state.entry_index = 0;
  } else {
    ServiceFileEntry& last = list[state.entry_index];
    complete_file_entry(last);
    if (last.flags & ENTRY_PATH_COMPLETE) ++state.entry_index;
  }
  (void)host_stream_close(stream);  // only read
}
