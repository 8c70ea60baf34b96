// The archiver's inputs: the names given on the command line and in a list
// file, the files a wildcard selects, the walk over directories, and the
// member each file becomes.
//
// Files are Vemo paths or names relative to the current directory; '*' and
// '?' in the last component select the matching files, hidden and system
// files included.  Stored paths:
//   (no -p)  none: each member is its file name alone;
//   -p       the file's directory relative to the current directory, or,
//            for a file outside it, relative to its drive's root;
//   -P       the file's directory relative to its drive's root (implies -p):
//            D:\PROD\bin\b.dll is stored as path "PROD\bin\", name "b.dll".
// Directories hold no records of their own, so empty ones are not archived
// (and reported).  A symbolic link to a file is archived as the file; a link
// to a directory is followed only when named on the command line, never
// inside a walk.  Every input not archived is named on the error output,
// as given, with the reason, and makes the exit code 1.
//
// A name without a wildcard is looked up as the host finds any path, in its
// directory's cached names: a list of many files of one directory reads the
// directory once, not once per name.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/ascii.h"
#include "sfx/run_state.h"
#include "tools/vek.h"

namespace {

constexpr size_t FIRST_TABLE_SLOTS = 1024;  // a power of two

bool has_wildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

std::string join_path(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

// The name of an entry inside a directory shown as the user named it.
std::string join_shown(const std::string& directory, const std::string& disk_name) {
  if (directory.empty()) return disk_name;
  const char last = directory.back();
  if (last == '/' || last == '\\' || last == ':') return directory + disk_name;
  return directory + (directory.find('\\') != std::string::npos ? "\\" : "/") + disk_name;
}

// "data/" for "data/*.txt": what the user wrote before the last component.
std::string shown_directory_part(const std::string& given) {
  const size_t last = given.find_last_of("/\\:");
  return last == std::string::npos ? std::string() : given.substr(0, last + 1);
}

// The member path of a file whose full directory is dir ("D:\PROD\bin\").
std::string member_path_of(const std::string& dir) {
  if (!vek.options.store_paths || dir.size() < 3) return "";
  if (!vek.options.paths_from_root) {
    std::string prefix = vek.current_dir;
    if (prefix.back() != '\\') prefix += '\\';
    if (dir.size() >= prefix.size() && ascii_upper_text(dir.substr(0, prefix.size())) == ascii_upper_text(prefix)) {
      return dir.substr(prefix.size());
    }
  }
  return dir.substr(3);  // after "D:\"
}

// ---- the files reached ----------------------------------------------------------

uint32_t folded_hash(const std::string& text) {
  uint32_t h = 2166136261u;
  for (const char c : text) h = (h ^ static_cast<uint8_t>(ascii_upper(c))) * 16777619u;
  return h;
}

// A file reached, read back from the table.  Its directory and name stay
// apart: a name on the host may hold a '\'.
struct ReachedFile {
  size_t offset = 0;  // of its record
  bool taken = false;  // it is a member of the archive
  uint32_t directory = 0;
  std::string name;
  std::string shown;
};

ReachedFile reached_at(const FileTable& table, uint32_t slot) {
  ReachedFile file;
  file.offset = slot - 1;
  const char* at = table.records.c_str() + file.offset;
  file.taken = at[0] == '1';
  for (int i = 0; i < 4; ++i) file.directory |= static_cast<uint32_t>(static_cast<uint8_t>(at[1 + i])) << (8 * i);
  at += 5;
  file.name = at;
  file.shown = at + file.name.size() + 1;
  return file;
}

uint32_t directory_number(FileTable& table, const std::string& directory) {
  const auto [place, added] =
      table.directory_numbers.emplace(directory, static_cast<uint32_t>(table.directories.size()));
  if (added) table.directories.push_back(directory);
  return place->second;
}

void place_file(FileTable& table, uint32_t hash, uint32_t slot) {
  const size_t mask = table.slots.size() - 1;
  size_t i = hash & mask;
  while (table.slots[i] != 0) i = (i + 1) & mask;
  table.slots[i] = slot;
  table.hashes[i] = hash;
}

void grow_table(FileTable& table) {
  std::vector<uint32_t> slots, hashes;
  slots.swap(table.slots);
  hashes.swap(table.hashes);
  const size_t size = std::max(FIRST_TABLE_SLOTS, slots.size() * 2);
  table.slots.assign(size, 0);
  table.hashes.assign(size, 0);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] != 0) place_file(table, hashes[i], slots[i]);
  }
}

// Every file reached before whose member name hashes as hash.
std::vector<ReachedFile> reached_with_hash(const FileTable& table, uint32_t hash) {
  std::vector<ReachedFile> found;
  if (table.slots.empty()) return found;
  const size_t mask = table.slots.size() - 1;
  for (size_t i = hash & mask; table.slots[i] != 0; i = (i + 1) & mask) {
    if (table.hashes[i] == hash) found.push_back(reached_at(table, table.slots[i]));
  }
  return found;
}

// Notes a file as reached; returns its record's offset.
size_t add_reached(FileTable& table, uint32_t hash, const std::string& directory, const std::string& name,
                   const std::string& shown) {
  if ((table.count + 1) * 2 > table.slots.size()) grow_table(table);
  const uint32_t number = directory_number(table, directory);
  const size_t offset = table.records.size();
  table.records.push_back('0');
  for (int i = 0; i < 4; ++i) table.records.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
  table.records.append(name).push_back('\0');
  table.records.append(shown).push_back('\0');
  place_file(table, hash, static_cast<uint32_t>(offset + 1));
  ++table.count;
  return offset;
}

void set_taken(FileTable& table, size_t offset, bool taken) { table.records[offset] = taken ? '1' : '0'; }

// ---- one file --------------------------------------------------------------------

// The member a file becomes must be one the extractor writes, and one no
// other input of this run has taken, in any A-Z case (the drives the
// extractor writes to do not tell case apart).  A file reached before
// (named twice) is passed over without a word.  Returns the record of a
// file to take, or SIZE_MAX.
size_t check_member(const std::string& directory, const HostEntry& entry, const PackMember& member,
                    const std::string& shown) {
  const std::string member_name = member.path + member.name;
  const uint32_t hash = folded_hash(member_name);
  const std::vector<ReachedFile> before = reached_with_hash(vek.files, hash);
  for (const ReachedFile& file : before) {
    if (file.name == entry.name && vek.files.directories[file.directory] == directory) return SIZE_MAX;
  }
  const size_t offset = add_reached(vek.files, hash, directory, entry.name, shown);
  if (!entry.name_fits) {
    input_not_archived(shown, "name not representable in code page 850; not archived");
    return SIZE_MAX;
  }
  if (member.name.size() > MAX_MEMBER_NAME || member.path.size() > MAX_MEMBER_PATH) {
    input_not_archived(shown, "name or path too long for an archive member; not archived");
    return SIZE_MAX;
  }
  if (member_is_unsafe(member.name, member.path)) {
    input_not_archived(shown,
                       "the extractor refuses a name holding '\\', '/' or ':' or named . or ..; not archived");
    return SIZE_MAX;
  }
  const std::string folded = ascii_upper_text(member_name);
  for (const ReachedFile& file : before) {
    if (!file.taken) continue;
    const std::string taken_member = member_path_of(vek.files.directories[file.directory]) + file.name;
    if (ascii_upper_text(taken_member) != folded) continue;
    const bool case_only = taken_member != member_name;
    input_not_archived(shown, "same archive member as " + file.shown +
                                  (case_only ? " but for letter case (the extractor's drives make them one file)"
                                             : "") +
                                  "; not archived");
    return SIZE_MAX;
  }
  set_taken(vek.files, offset, true);
  return offset;
}

// A file, in the directory named as spelled on disk ("D:\WORK\"); named
// when the user named it (not a wildcard or a walk).
void add_file(const std::string& directory, const HostEntry& entry, const std::string& shown, bool named) {
  const std::string full = directory + entry.name;
  const bool is_archive = (entry.name.find('\\') == std::string::npos &&
                           ascii_upper_text(full) == ascii_upper_text(vek.archive_full)) ||
                          entry.id == vek.output_id || (vek.archive_existed && entry.id == vek.old_archive_id);
  if (is_archive) {
    // Met in a wildcard or a walk it is passed over: it is no input there.
    if (named) input_not_archived(shown, "is the archive being written; not archived");
    return;
  }
  PackMember member;
  member.name = entry.name;
  member.path = member_path_of(directory);
  const size_t record = check_member(directory, entry, member, shown);
  if (record == SIZE_MAX) return;

  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  int rc = host_open(full, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                     &file, &action);
  HostFileInfo info;
  HostFileId id;
  uint64_t size = 0;
  if (rc == HOST_OK) rc = host_query_file_info(file, info);
  if (rc == HOST_OK) rc = host_file_id(file, id);
  if (rc == HOST_OK) rc = host_set_position(file, 0, HOST_SEEK_END, &size);
  if (rc == HOST_OK) rc = host_set_position(file, 0, HOST_SEEK_BEGIN, nullptr);
  // A file left out after all leaves its member free for another input.
  if (rc != HOST_OK) {
    if (file != HOST_NO_FILE) (void)host_close(file);  // only read
    set_taken(vek.files, record, false);
    input_not_archived(shown, "cannot be read (Vemo rc=" + std::to_string(rc) + "); not archived");
    return;
  }
  if (id == vek.output_id) {  // the archive being written, reached through a link
    (void)host_close(file);     // only read
    set_taken(vek.files, record, false);
    if (named) input_not_archived(shown, "is the archive being written; not archived");
    return;
  }
  if (size > MAX_MEMBER_SIZE) {
    (void)host_close(file);  // only read
    set_taken(vek.files, record, false);
    input_not_archived(shown, std::to_string(size) +
                                  " bytes, 4 GiB or more; an archive member holds at most 4294967295 bytes; "
                                  "not archived");
    return;
  }
  member.date = info.write_date;
  member.time = info.write_time;
  if (vek.options.clamp_dates &&
      (member.date > vek.options.latest_date ||
       (member.date == vek.options.latest_date && member.time > vek.options.latest_time))) {
    member.date = vek.options.latest_date;
    member.time = vek.options.latest_time;
  }
  member.attributes = info.attributes & ~HOST_ATTR_DIRECTORY;
  write_member(file, member, size, shown);
  // Only read: a failed close loses nothing.
  (void)host_close(file);
}

void add_entry(const std::string& directory, const HostEntry& entry, const std::string& shown, bool named);

void add_directory(const std::string& directory, const HostFileId& id, const std::string& shown) {
  if (std::find(vek.open_directories.begin(), vek.open_directories.end(), id) != vek.open_directories.end()) {
    input_not_archived(shown, "directory loop (it contains itself); not followed");
    return;
  }
  if (directory.size() > MAX_MEMBER_PATH) {
    input_not_archived(shown, "path too long for an archive member; not archived");
    return;
  }
  HostEntryList entries;
  const int rc = host_list_names(join_path(directory, "*"), entries);
  if (rc == HOST_NO_MORE_FILES) {
    input_not_archived(shown, "empty directory; an archive holds files only, so it is not stored");
    return;
  }
  if (rc != HOST_OK) {
    input_not_archived(shown, "directory cannot be read (Vemo rc=" + std::to_string(rc) + "); not archived");
    return;
  }
  vek.open_directories.push_back(id);
  const std::string inside = join_path(directory, "");
  HostEntry entry;
  for (size_t i = 0; i < entries.order.size(); ++i) {
    if (host_list_entry(entries, i, entry)) add_entry(inside, entry, join_shown(shown, entry.disk_name), false);
  }
  vek.open_directories.pop_back();
}

// One entry found on disk in directory ("D:\WORK\"); named when the user
// named it (not a wildcard or a walk), which lets a link to a directory be
// followed.
void add_entry(const std::string& directory, const HostEntry& entry, const std::string& shown, bool named) {
  switch (entry.kind) {
    case HostEntryKind::broken_link:
      input_not_archived(shown, "symbolic link to nothing; not archived");
      return;
    case HostEntryKind::link_loop:
      input_not_archived(shown, "symbolic link loop; not archived");
      return;
    case HostEntryKind::special:
      input_not_archived(shown, "special file (device, pipe or socket); not archived");
      return;
    case HostEntryKind::link_to_directory:
      if (!named) {
        input_not_archived(shown, "symbolic link to a directory; not followed");
        return;
      }
      [[fallthrough]];
    case HostEntryKind::directory:
      if (!vek.options.recurse) {
        input_not_archived(shown, "is a directory; not archived (use -r)");
      } else if (!entry.name_fits) {
        input_not_archived(shown, "name not representable in code page 850; directory not archived");
      } else {
        add_directory(directory + entry.name, entry.id, shown);
      }
      return;
    case HostEntryKind::file:
    case HostEntryKind::link_to_file:
      add_file(directory, entry, shown, named);
      return;
  }
}

void trim_blanks(std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    line.clear();
    return;
  }
  line.erase(0, first);
  line.erase(line.find_last_not_of(" \t\r\n") + 1);
}

}  // namespace

std::string directory_part(const std::string& full) {
  const size_t last = full.rfind('\\');
  return last == std::string::npos ? std::string() : full.substr(0, last + 1);
}

void add_input(const VekName& name) {
  if (!host_text_fits_code_page(name.given)) {
    input_not_archived(name.given, "name not representable in code page 850; not archived");
    return;
  }
  std::string typed;
  if (host_full_path(name.vemo, typed) != HOST_OK) {
    input_not_archived(name.given, "not found; not archived");
    return;
  }
  const std::string leaf = typed.substr(typed.rfind('\\') + 1);
  if (leaf.empty()) {  // a drive's root
    HostFileInfo info;
    HostEntry root;
    root.kind = HostEntryKind::directory;
    if (host_query_path_info(typed, info) != HOST_OK) {
      input_not_archived(name.given, "not found; not archived");
    } else {
      add_entry(typed, root, name.given, true);
    }
    return;
  }
  if (has_wildcard(leaf)) {
    // The directories as spelled on disk, so that members keep the spelling
    // of the files they came from.
    std::string directory;
    if (host_disk_spelling(directory_part(typed), directory) != HOST_OK) directory = directory_part(typed);
    directory = join_path(directory, "");
    HostEntryList entries;
    if (host_list_names(directory + leaf, entries) != HOST_OK) {
      input_not_archived(name.given, "no file matches; nothing archived for it");
      return;
    }
    const std::string shown_dir = shown_directory_part(name.given);
    HostEntry entry;
    for (size_t i = 0; i < entries.order.size(); ++i) {
      if (host_list_entry(entries, i, entry)) add_entry(directory, entry, shown_dir + entry.disk_name, false);
    }
    return;
  }
  // The entry spelled as typed, else one that differs only in case; the
  // member keeps the spelling on disk.
  HostEntry entry;
  std::string spelled;
  if (host_find_entry(typed, entry, spelled) != HOST_OK) {
    input_not_archived(name.given, "not found; not archived");
    return;
  }
  add_entry(directory_part(spelled), entry, name.given, true);
}

// List files hold Vemo text, as the installer writes them.
void add_list_file(const std::string& list_file) {
  HostStream* stream = host_stream_open(list_file, "rb");
  if (!stream) {
    const int err = host_last_errno();
    error_line("cannot open list file %s: %s\n", list_file.c_str(), host_error_text(err).c_str());
    vek.input_missing = true;
    return;
  }
  std::string line;
  long line_number = 0;
  while (host_stream_read_line(stream, line, MAX_LIST_LINE)) {
    ++line_number;
    if (line.size() == MAX_LIST_LINE && line.back() != '\n') {
      error_line("line %ld of %s is longer than %zu characters; not archived\n", line_number,
                 list_file.c_str(), MAX_LIST_LINE);
      vek.input_missing = true;
      while (host_stream_read_line(stream, line, MAX_LIST_LINE) && line.back() != '\n') {
      }
      continue;
    }
    trim_blanks(line);
    if (!line.empty()) add_input({line, host_text_to_utf8(line)});
  }
  (void)host_stream_close(stream);  // only read
}
