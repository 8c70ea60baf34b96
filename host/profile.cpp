// Stands in for the Vemo installer's profile services and the windowing
// anchor they need: an INI file read whole, queried by application and key.
#include <algorithm>
#include <cstring>

#include "host/host_internal.h"

// The installer's profile, read whole at open: applications in file order,
// each with its keys.
struct HostProfile {
  // Keys stay in file order, and a key named twice is kept twice; a query finds only the first.
  struct Key {
    std::string name;
    std::string value;
  };
  struct Application {
    std::string name;
    std::vector<Key> keys;
  };
  std::vector<Application> applications;
};

namespace {

// The carriage return is a blank so that lines of a file with CRLF endings lose it when trimmed.
constexpr const char* BLANKS = " \t\r";

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

// The match is exact, so case counts; with an application named twice merged at parse time, there
// is at most one match.
HostProfile::Application* find_application(HostProfile* profile, const std::string& name) {
  for (HostProfile::Application& application : profile->applications) {
    if (application.name == name) return &application;
  }
  return nullptr;
}

// A line is skipped when it starts with ';' after trimming, opens '[' with no ']', has no '=', or
// comes before any application.
void parse_profile(const std::string& text, HostProfile& profile) {
  HostProfile::Application* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) continue;
      // Only the text between '[' and the first ']' is the name; anything after ']' is dropped.
      std::string name = trimmed(line.substr(1, close - 1));
      // An application named twice goes on where it was.
      current = find_application(&profile, name);
      if (!current) {
        profile.applications.push_back({name, {}});
        current = &profile.applications.back();
      }
      continue;
    }
    size_t equals = line.find('=');
    if (!current || equals == std::string::npos) continue;
    current->keys.push_back({trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1))});
  }
}

}  // namespace

// There is no anchor to obtain or release, so both calls only report success.
int host_anchor_obtain() { return HOST_OK; }

int host_anchor_release() { return HOST_OK; }

int host_profile_open(const std::string& path, HostProfile** profile) {
  *profile = nullptr;
  HostFile file;
  uint32_t action;
  int rc = host_open(path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                     &file, &action);
  if (rc != HOST_OK) return rc;
  std::string text;
  char block[4096];
  uint32_t done = 0;
  // Reading stops at the first short block: a 5000-byte file takes one read of 4096 and one of
  // 904.
  do {
    rc = host_read(file, block, sizeof block, &done);
    text.append(block, done);
  } while (rc == HOST_OK && done == sizeof block);
  (void)host_close(file);  // only read
  // A failed read leaves *profile null, so no profile is built from part of the file.
  if (rc != HOST_OK) return rc;
  *profile = new HostProfile;
  parse_profile(text, **profile);
  return HOST_OK;
}

int host_profile_close(HostProfile* profile) {
  delete profile;
  return HOST_OK;
}

size_t host_profile_query(HostProfile* profile, const char* application, const char* key, char* buffer,
                          size_t room) {
  if (!profile || room == 0) return 0;
  buffer[0] = '\0';
  if (!application) {
    // Whole names only, and room kept for the empty name that ends the list.
    size_t used = 0;
    for (const HostProfile::Application& entry : profile->applications) {
      if (entry.name.empty()) continue;
      // The 2 is this name's terminator plus the empty name ending the list: with room 10, "ABC"
      // needs 5 and fits, then "DEFGH" needs 11 and stops the list.
      if (used + entry.name.size() + 2 > room) break;
      memcpy(buffer + used, entry.name.c_str(), entry.name.size() + 1);
      used += entry.name.size() + 1;
    }
    buffer[used] = '\0';
    return used + 1;
  }
  HostProfile::Application* entry = find_application(profile, application);
  if (!entry || !key) return 0;
  for (const HostProfile::Key& candidate : entry->keys) {
    if (candidate.name != key) continue;
    // A value is cut to room - 1 bytes, so room 4 and "hello" give "hel" and return 3; a missing
    // key and an empty value both return 0.
    size_t length = std::min(candidate.value.size(), room - 1);
    memcpy(buffer, candidate.value.data(), length);
    buffer[length] = '\0';
    return length;
  }
  return 0;
}
