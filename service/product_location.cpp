// Finding the installed product: through the host's product-level report
// (rundal) or through the host installer's profile (QUMIS.INI).
#include <cstring>
#include <string>

#include "host/ascii.h"
#include "host/host.h"
#include "sfx/exit_codes.h"
#include "service/service_state.h"
#include "service/text_utils.h"

// Line sizes of a level report record, line end included.
constexpr size_t REPORT_PATH_LINE_MAX = 260;
constexpr size_t REPORT_NAME_LINE_MAX = 255;
constexpr size_t REPORT_LINE_MAX = 1023;
constexpr size_t SELECTION_REPLY_MAX = 11;
constexpr size_t PROFILE_LIST_ROOM = 10000;
constexpr size_t PROFILE_NAME_ROOM = 256;
constexpr size_t PROFILE_VERSION_ROOM = 10;  // only the first 9 characters count

namespace {

// Versions compare as plain text, character by character, not as numbers: with minimum "2.0" and
// product "2.3", version "2.10" is accepted because "2.10" <= "2.3" as text. Without a range, only
// a version equal to the product's is accepted.
bool version_accepted(const std::string& version, bool range, const std::string& minimum,
                      const std::string& product) {
  if (!range) return version == product;
  return version >= minimum && version <= product;
}

// The version of a "Version <word>" line (blanks between them optional);
// false when the line has no such word.
bool parse_version_line(const std::string& line, std::string& version) {
  static const char keyword[] = "Version";
  constexpr size_t keyword_length = sizeof keyword - 1;
  // The line must start with "Version", and a shorter line compares unequal. For "Version   4.1
  // beta", the word taken is "4.1", which is then cut to VERSION_ROOM.
  if (line.compare(0, keyword_length, keyword) != 0) return false;
  size_t start = line.find_first_not_of(BLANK_SET, keyword_length);
  if (start == std::string::npos) return false;
  size_t end = line.find_first_of(BLANK_SET, start);
  version = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  cut_to_room(version, VERSION_ROOM);
  return true;
}

// Returns false at the end of the stream or when the host read fails. max_chars bounds the line as
// the report record's line sizes do.
bool read_line(HostStream* stream, std::string& line, size_t max_chars) {
  if (!host_stream_read_line(stream, line, max_chars)) return false;
  // The line is a C text: a NUL byte ends it.
  line.resize(std::strlen(line.c_str()));
  return true;
}

std::string profile_query(HostProfile* profile, const std::string& application, const char* key,
                          size_t room) {
  // The buffer starts all NUL, so a query that writes nothing yields an empty text. The result is
  // cut to the shorter of the text up to its first NUL and the length the query reports.
  std::string buffer(room, '\0');
  size_t length = host_profile_query(profile, application.c_str(), key, buffer.data(), room);
  buffer.resize(std::strlen(buffer.c_str()));
  if (buffer.size() > length) buffer.resize(length);
  return buffer;
}

// True only when the section's ApplicationName equals the product name, its Version passes
// version_accepted and its FilePath is not empty. Any minimum version turns on the range, and a
// minimum equal to the product version still accepts only that version.
bool match_profile_application(HostProfile* profile, const std::string& application,
                               const std::string& product_name, const std::string& product_version,
                               const std::string& minimum_version, std::string& path_out,
                               size_t room) {
  bool range = !minimum_version.empty();
  if (profile_query(profile, application, "ApplicationName", PROFILE_NAME_ROOM) != product_name)
    return false;
  std::string version = profile_query(profile, application, "Version", PROFILE_VERSION_ROOM);
  if (!version_accepted(version, range, minimum_version, product_version)) return false;
  path_out = profile_query(profile, application, "FilePath", room);
  return !path_out.empty();
}

}  // namespace

// The report is read as records: a path line, a name line and a version line, then lines up to an
// empty one. Returns 1 when exactly one path is chosen. Returns 0 when nothing matched, or when
// paths share the best version and select_level_path must pick among level_paths.
int search_level_report(ServiceState& state) {
  host_printf("Searching for previously installed product.\n");
  // The range applies only when a minimum is given and differs from the product version; otherwise
  // only the exact version is accepted.
  bool range = !state.minimum_version.empty() && state.minimum_version != state.product_version;

  std::string report;
  if (host_temp_file(report) != HOST_OK) {
    int err = host_last_errno();
    host_printf("Unable to open system information file %s\n", report.c_str());
    fatal_service_error(err, nullptr);
  }
  int status = 0;
  // The host's own tool: never a file of that name in the current directory.
  // What rundal wrote is judged by reading the report, whatever its status.
  (void)host_run_command("rundal > " + host_quote_argument(report), &status, HOST_SEARCH_PATH_ONLY);
  HostStream* stream = host_stream_open(report, "r");
  if (stream == nullptr) {
    int err = host_last_errno();
    host_printf("Unable to open system information file %s\n", report.c_str());
    fatal_service_error(err, nullptr);
  }

  int candidates = 0;
  std::string best_version;
  std::string path_line, name_line, version_line, version;
  for (;;) {
    if (!read_line(stream, path_line, REPORT_PATH_LINE_MAX) ||
        !read_line(stream, name_line, REPORT_NAME_LINE_MAX) ||
        !read_line(stream, version_line, REPORT_LINE_MAX))
      break;
    if (parse_version_line(version_line, version) && trim_text(name_line) == state.product_name &&
        version_accepted(version, range, state.minimum_version, state.product_version)) {
      ++candidates;
      std::string directory = path_line;
      trim_text(directory);
      strip_last_component(directory);
      cut_to_room(directory, PATH_ROOM);
      // The first candidate is always taken. A later one replaces it only under a range and with a
      // higher version as text. Without a range every candidate has the product version, so later
      // ones become alternatives.
      if (candidates == 1 || (range && version > best_version)) {
        if (candidates > 1) {
          host_printf("Version %s at path %s\nsuperceeds version %s at path %s\n", version.c_str(),
                      directory.c_str(), best_version.c_str(), state.install_path.c_str());
        }
        // A newer version starts the choice afresh: the alternatives listed
        // so far belong to the version it replaces.
        best_version = version;
        state.install_path = directory;
        normalize_path(state.install_path, PATH_ROOM);
        state.level_alternatives = 0;
        state.level_paths[0] = directory;
      } else if (version == best_version && state.level_alternatives < LEVEL_PATH_COUNT - 1) {
        directory = path_line;
        strip_last_component(directory);
        cut_to_room(directory, PATH_ROOM);
        if (state.level_alternatives == 0) {
          host_printf(
              "\nThere are multiple matches for product\n'%s' with version '%s'.\n"
              "RUNDAL files have been found at the following paths\n1.\t%s\n",
              state.product_name.c_str(), state.product_version.c_str(),
              state.install_path.c_str());
        }
        ++state.level_alternatives;
        // The chosen path is listed as 1, so the first alternative is 2.
        host_printf("%d.\t%s\n", state.level_alternatives + 1, directory.c_str());
        state.level_paths[state.level_alternatives] = directory;
        state.level_multiple = true;
      }
    }
    // Skip to the empty line that ends the record.
    std::string rest;
    // A record ends at an empty (or blank) line or at the end of the report, so a record of any
    // length is skipped whole.
    while (read_line(stream, rest, REPORT_LINE_MAX) && !trim_text(rest).empty()) {
    }
  }
  (void)host_stream_close(stream);  // only read
  (void)host_delete(report);        // removals ignore failure
  // For example, two records of the accepted version give candidates 2 and level_alternatives 1,
  // so 0.
  return candidates >= 1 && state.level_alternatives == 0 ? 1 : 0;
}

// Asks until the reply is a number from 1 to level_alternatives + 1 and returns it less one, an
// index into level_paths. An empty reply passes the digit test but gives 0 and is refused.
int select_level_path() {
  for (;;) {
    host_printf(
        "Please select the number the path associated\nwith the product you wish to service\n");
    host_console_flush();
    std::string reply;
    if (!host_console_read_line(reply)) {
      host_printf("No answer could be read from standard input.\n");
      fatal_service_error(EXIT_NO_ANSWER, nullptr);
    }
    int highest = service_state.level_alternatives + 1;
    // At most 11 digits keeps choice within long long, so the arithmetic cannot overflow before
    // the range test.
    bool valid = reply.size() <= SELECTION_REPLY_MAX &&
                 reply.find_first_not_of("0123456789") == std::string::npos;
    if (valid) {
      long long choice = 0;
      for (char c : reply) choice = choice * 10 + (c - '0');
      if (choice >= 1 && choice <= highest) return static_cast<int>(choice - 1);
    }
    host_printf("Please enter a valid number between 1 and %d\n", highest);
  }
}

// Once the anchor is obtained it is released on every path out. install_path is cleared first, so
// 0 means no section matched. A given application name is the only section tried; otherwise each
// section named in the profile is tried in turn until one matches.
int search_installer_profile(ServiceState& state, const std::string& application) {
  int boot = 0;
  if (host_boot_drive(&boot) != HOST_OK) return 0;
  std::string profile_path =
      std::string(1, drive_letter_of(boot)) + ":\\VEMO\\SYSTEM\\QUMIS.INI";
  if (host_anchor_obtain() != HOST_OK) return 0;
  HostProfile* profile = nullptr;
  if (host_profile_open(profile_path, &profile) != HOST_OK) {
    (void)host_anchor_release();  // always done
    return 0;
  }
  state.install_path.clear();
  if (!application.empty()) {
    match_profile_application(profile, application, state.product_name, state.product_version,
                              state.minimum_version, state.install_path, PATH_ROOM);
  } else {
    std::string names(PROFILE_LIST_ROOM, '\0');
    size_t length = host_profile_query(profile, nullptr, nullptr, names.data(), names.size());
    // A reported length above the buffer is clamped, so the scan never reads past it.
    if (length > names.size()) length = names.size();
    // Each name ends in a NUL; a name cut off by the room is not a name.
    size_t pos = 0;
    while (pos < length) {
      const char* start = names.data() + pos;
      const char* end = static_cast<const char*>(std::memchr(start, '\0', length - pos));
      // An empty name marks the end of the list. A name without its NUL was cut off by the room,
      // so the scan stops there too.
      if (end == nullptr || end == start) break;
      size_t name_length = static_cast<size_t>(end - start);
      if (match_profile_application(profile, names.substr(pos, name_length), state.product_name,
                                    state.product_version, state.minimum_version,
                                    state.install_path, PATH_ROOM))
        break;
      // Steps past the name and its NUL to the next name.
      pos += name_length + 1;
    }
  }
  // Both always succeed.
  (void)host_profile_close(profile);
  (void)host_anchor_release();
  return state.install_path.empty() ? 0 : 1;
}
