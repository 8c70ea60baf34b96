// What a round trip must keep of each file: bytes, modification time,
// read-only mode and the hidden, system and archive bits.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/test_support.h"

struct FileFacts {
  std::string bytes;
  time_t mtime = 0;
  bool writable = true;
  // Hidden, system and archive bits from user.DOSATTRIB (0 without it);
  // read-only is the mode's.
  unsigned long dos_attributes = 0;
  bool operator==(const FileFacts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FileFacts& f) {
  return out << f.bytes.size() << " bytes, mtime " << f.mtime << (f.writable ? "" : ", read-only")
             << ", attributes " << f.dos_attributes;
}

inline unsigned long dos_attributes_of(const std::string& path) {
  char value[64] = {};
  if (getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1) <= 0) return 0;
  return std::strtoul(value, nullptr, 16) & 0x26;
}

// Every file below root by its relative path.  Directories that hold no
// files are not archived, so they are not compared.
inline std::map<std::string, FileFacts> facts_of_tree(const std::string& root) {
  std::map<std::string, FileFacts> facts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st;
    if (stat(entry.path().c_str(), &st) != 0) throw std::runtime_error("stat");
    facts[std::filesystem::relative(entry.path(), root).string()] =
        FileFacts{read_file(entry.path()), st.st_mtime, (st.st_mode & 0222) != 0,
                  dos_attributes_of(entry.path())};
  }
  return facts;
}

// Sets a file's modification time to a local time and returns its packed
// date and time.
inline std::pair<uint16_t, uint16_t> set_local_mtime(const std::string& path, int year, int month,
                                                     int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = mktime(&t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}
