// The service-mode driver: every extraction is a fix-pack installation.  The
// service list and the helper tools come out of the payload first, the
// installer finds the product and makes the backup, and the driver's own
// extraction then writes the payload into the install directory.
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/ascii.h"
#include "host/host.h"
#include "service/service.h"
#include "service/service_state.h"
#include "service/text_utils.h"
#include "sfx/archive.h"
#include "sfx/exit_codes.h"
#include "sfx/run_state.h"

namespace {

// Rooms of the fields the current directory and the paths built from it are
// kept in, terminator included.
constexpr size_t TOOL_PATH_ROOM = 512;
constexpr size_t DESTINATION_DIR_ROOM = 256;
// Rooms of the lines the backup dialogue reads; longer input is cut.
constexpr size_t ANSWER_ROOM = 103;

const char* const SERVICE_LIST_NAME = "svcinst.lis";
const char* const BACKUP_NAME = "svcbak";

// The members taken out before the installer runs, in the two spellings
// the fix-pack tools write them with.
struct ToolMember {
  const char* lower;
  const char* upper;
  bool first_only;  // later copies are skipped once one has been written
};
constexpr ToolMember TOOL_MEMBERS[] = {
    {"svcinst.lis", "SVCINST.LIS", true},
    {"vek.exe", "VEK.EXE", true},
    {"unvek.exe", "UNVEK.EXE", false},
    {"vek2exe.exe", "VEK2EXE.EXE", false},
};
constexpr int TOOL_MEMBER_COUNT = sizeof TOOL_MEMBERS / sizeof TOOL_MEMBERS[0];
static_assert(TOOL_MEMBER_COUNT == SERVICE_TOOL_MEMBER_COUNT);

}  // namespace

int tool_member_index(const std::string& name) {
  for (int i = 0; i < TOOL_MEMBER_COUNT; ++i)
    if (name == TOOL_MEMBERS[i].lower || name == TOOL_MEMBERS[i].upper) return i;
  return -1;
}

const char* tool_member_name(int index) { return TOOL_MEMBERS[index].lower; }

namespace {

[[noreturn]] void stop_for_long_path(const std::string& path, size_t room) {
  host_printf("The path %s is longer than %d characters.\n", path.c_str(),
              static_cast<int>(room - 1));
  fatal_service_error(ENAMETOOLONG, nullptr);
}

// The current directory in full form ("D:\WORK"), at most room - 1
// characters.  A directory that does not fit would make every path built
// from it name some other file, so the installation stops.
std::string current_directory(size_t room) {
  std::string dir;
  if (host_current_full_dir(dir) != HOST_OK) {
    host_printf("ERROR - GetWorkPath\n");
    fatal_service_error(EXIT_NO_WORK_DIR, nullptr);
  }
  if (dir.size() > room - 1) stop_for_long_path(dir, room);
  return dir;
}

std::string default_backup_path(const std::string& work_directory) {
  std::string path = work_directory + "\\" + BACKUP_NAME;
  fix_separators(path);
  normalize_path(path, PATH_ROOM);
  return path;
}

// Asks until the answer is yes or no.  At the end of input nobody can answer,
// so the installation stops before anything is extracted.
void run_backup_dialogue(ServiceState& state, ServiceFileList& list) {
  for (;;) {
    host_printf("Should a backup be made of the files being replaced [Yes|No]? ");
    host_console_flush();
    std::string answer;
    if (!host_console_read_line(answer)) {
      host_printf("\nNo answer could be read from standard input.\n");
      fatal_service_error(EXIT_NO_ANSWER, &list);
    }
    cut_to_room(answer, ANSWER_ROOM);
    const char first = answer.empty() ? '\0' : ascii_upper(answer[0]);

    if (first == 'Y') {
      state.backup_wanted = true;
      if (state.backup_path.empty()) state.backup_path = default_backup_path(state.work_directory);
      host_printf(
          "\nPress 'Enter' to keep the default backup,\n"
          "or type a backup path and file with no extension\nto override [%s] :",
          state.backup_path.c_str());
      host_console_flush();
      // An empty line, or the end of input, keeps the path shown.  A path
      // is taken whole: cut short it would name another file, and the
      // backup refuses a path longer than its room.
      std::string typed;
      if (host_console_read_line(typed) && !typed.empty()) {
        trim_text(typed, BLANK_SET);
        fix_separators(typed);
        normalize_path(typed, PATH_ROOM);
        strip_extension(typed);
        state.backup_path = typed;
      }
      return;
    }
    if (first == 'N') {
      state.backup_wanted = false;
      return;
    }
    host_printf("Please respond with a 'yes' or 'no'.\n");
  }
}

// Makes the install path's drive current.  Its drive part, upper-cased, is
// kept as the install drive for the restore instructions.
void enter_install_drive(ServiceState& state) {
  const std::string& path = state.install_path;
  char install_letter = '\0';
  state.install_drive.clear();
  if (path.size() >= 2 && path[1] == ':') {
    install_letter = ascii_upper(path[0]);
    state.install_drive = std::string(1, install_letter) + ":";
  }

  // Without a current drive (0) the install drive is made current below.
  int current = 0;
  (void)host_current_drive(&current);
  if (install_letter == drive_letter_of(current)) return;

  // A path without a drive matches no drive number, so the change fails.
  if (host_set_current_drive(drive_number_of(install_letter)) != HOST_OK) {
    int err = host_last_errno();
    host_printf("%s: Unable to change to the install drive %s ", state.command_name.c_str(),
                state.install_drive.c_str());
    host_console_flush();
    host_error_write(host_error_text(err) + "\n");
    host_printf("\n\n");
    host_exit(EXIT_INSTALL_FAILED);
  }
}

void remove_work_file(const ServiceState& state, const char* name) {
  (void)host_delete(state.work_directory + "\\" + name);  // removals ignore failure
}

// The work directory must not hold a file of the names the installer
// writes there and removes again (a hand-written service list, the
// author's own tools): the installation stops before anything is written,
// naming each.
void refuse_files_in_the_way(const std::string& work_directory) {
  std::vector<std::string> in_the_way;
  for (const ToolMember& tool : TOOL_MEMBERS) {
    std::string path = work_directory + "\\" + tool.lower;
    normalize_path(path, TOOL_PATH_ROOM);
    HostFileInfo info;
    if (host_query_path_info(path, info) == HOST_OK) in_the_way.push_back(path);
  }
  if (in_the_way.empty()) return;
  host_printf("The work directory %s holds files that the fix pack writes there and removes:\n",
              work_directory.c_str());
  for (const std::string& path : in_the_way) host_printf("  %s\n", path.c_str());
  host_printf(
      "Move them elsewhere, or run the fix pack from another directory.\n"
      "The fix pack has not been applied; nothing has been changed.\n");
  host_exit(EXIT_WORK_FILES_IN_THE_WAY);
}

struct PayloadTest {
  ServiceState& state;
  int faults = 0;
};

// Each fault is told as the extraction would tell it.
void note_payload_member(const MemberHeader& member, MemberCheck outcome, uint64_t, void* context) {
  PayloadTest& test = *static_cast<PayloadTest*>(context);
  switch (outcome) {
    case MemberCheck::good:
      test.state.payload_members.push_back(member.path + member.name);
      return;
    case MemberCheck::unsafe_name:  // the extraction refuses it, naming it
      return;
    case MemberCheck::read_error:
      host_printf("Error reading archive file, execution cancelled\n");
      break;
    case MemberCheck::unknown_method:
      host_printf("Unknown compression code in Archive for file: %s\n", member.name.c_str());
      break;
    case MemberCheck::damaged:
    case MemberCheck::wrong_size:
    case MemberCheck::wrong_crc:
      host_printf("ERROR: File %s fails CRC check, extract cancelled\n", member.name.c_str());
      break;
  }
  ++test.faults;
}

}  // namespace

void test_fix_pack(HostFile payload_file, uint32_t payload_offset, ServiceState& state) {
  PayloadTest test{state};
  HostFile sink = HOST_NO_FILE;
  const bool whole = host_open_sink(&sink) == HOST_OK &&
                     verify_members(payload_file, sink, note_payload_member, &test) == 0 &&
                     test.faults == 0;
  uint64_t position = 0;
  if (!whole || host_set_position(payload_file, payload_offset, HOST_SEEK_BEGIN, &position) != HOST_OK ||
      check_payload_magic(payload_file) != 0) {
    host_printf("The fix pack %s is damaged; it has not been applied and nothing has been changed.\n",
                run.own_path.c_str());
    host_exit(EXIT_FIX_PACK_DAMAGED);
  }
  run.end_record_seen = false;
}

void begin_service_mode(HostFile payload_file, uint32_t payload_offset) {
  run.create_dirs = true;
  run.restore_paths = true;
  run.replace_existing = true;

  // Before anything is written: nothing of the user's is in the way, and
  // the whole payload decodes.
  refuse_files_in_the_way(current_directory(TOOL_PATH_ROOM));
  test_fix_pack(payload_file, payload_offset, service_state);

  extract_service_tools(payload_file, payload_offset);
  run.end_record_seen = false;

  // The installer left the install directory current: extract there.
  std::string dir = current_directory(DESTINATION_DIR_ROOM);
  run.dest_drive = dir.substr(0, 2);
  run.dest_dir = dir.substr(2);
  if (run.dest_dir.empty() || run.dest_dir.back() != '\\') run.dest_dir += '\\';
}

void extract_service_tools(HostFile payload_file, uint32_t payload_offset) {
  bool quiet = run.quiet;
  run.quiet = true;

  std::string work_directory = current_directory(TOOL_PATH_ROOM);
  install_cleanup_handler(abnormal_termination);
  host_printf("Press ^C (Ctrl-C) to abort extraction.\n\n");

  bool taken_out[TOOL_MEMBER_COUNT] = {};
  while (read_member_header(run.member, payload_file) == 1) {
    int tool = tool_member_index(run.member.name);
    if (tool < 0 || (TOOL_MEMBERS[tool].first_only && taken_out[tool])) {
      skip_member_data(payload_file, run.member);
      continue;
    }
    std::string output_path = work_directory + "\\" + run.member.name;
    normalize_path(output_path, TOOL_PATH_ROOM);
    if (output_path.size() > TOOL_PATH_ROOM - 1) {
      // Like any tool that cannot be written: the run goes on without it.
      host_printf("The path %s is longer than %d characters.\n", output_path.c_str(),
                  static_cast<int>(TOOL_PATH_ROOM - 1));
      skip_member_data(payload_file, run.member);
      continue;
    }
    // The list may lie in the work directory from the moment it is moved
    // there (an interrupt while it is moved puts it in place): the clean-up
    // knows it first.  The installer takes over this path in any case.
    if (tool == SERVICE_LIST_MEMBER) {
      service_state.service_list_path = output_path;
      remember_service_list_path();
    }
    if (extract_member(output_path) == 0) taken_out[tool] = true;
  }

  run_service_installer();
  run.quiet = quiet;

  uint64_t position = 0;
  if (host_set_position(payload_file, payload_offset, HOST_SEEK_BEGIN, &position) != HOST_OK ||
      check_payload_magic(payload_file) != 0)
    host_printf("oh-oh\n\n");
}

void run_service_installer() {
  install_cleanup_handler(abnormal_termination);

  // A new working record; the clean-up's values stay as the tool walk left them.
  // (copied over with the values it already holds, so a handler never sees
  // it otherwise).
  ServiceState fresh;
  fresh.cleanup = service_state.cleanup;
  // The list the tool walk wrote stays on the clean-up list until the path
  // below takes its place.
  fresh.service_list_path = service_state.service_list_path;
  fresh.payload_members = std::move(service_state.payload_members);
  service_state = std::move(fresh);
  service_state.command_name = host_command_name();
  ServiceState& state = service_state;
  state.work_directory = current_directory(PATH_ROOM);

  state.service_list_path = state.work_directory + "\\" + SERVICE_LIST_NAME;
  fix_separators(state.service_list_path);
  normalize_path(state.service_list_path, PATH_ROOM);
  // Remembered whole, so that the clean-up removes the file the tool walk
  // wrote even when the path is refused below.
  remember_service_list_path();
  if (state.service_list_path.size() > PATH_ROOM - 1)
    stop_for_long_path(state.service_list_path, PATH_ROOM);

  state.install_path = state.work_directory;
  normalize_path(state.install_path, PATH_ROOM);
  state.backup_path = default_backup_path(state.work_directory);

  state.backup_query = false;
  state.backup_wanted = true;
  state.entry_index = -1;
  state.capacity = SERVICE_LIST_CAPACITY;

  ServiceFileList list;
  if (!service_list_fits(state.capacity)) {
    host_printf(
        "Out of memory attempting to allocate space for service file list.\n"
        "Unable to satisfy memory request for %ld items with total size of %ld bytes.\n",
        static_cast<long>(state.capacity),
        static_cast<long>(state.capacity) * static_cast<long>(SERVICE_ENTRY_SIZE));
    fatal_service_error(host_last_errno(), nullptr);
  }
  list.resize(state.capacity);

  read_service_list(state.service_list_path, state, list);
  (void)host_delete(state.service_list_path);  // removals ignore failure

  if (!state.install_path_found) fatal_service_error(host_last_errno(), &list);
  host_printf("\nThe installation path is %s\n", state.install_path.c_str());

  enter_install_drive(state);

  if (state.backup_query) run_backup_dialogue(state, list);
  if (state.backup_wanted)
    make_backup(state, list);
  else
    remove_work_file(state, "unvek.exe");
  remove_work_file(state, "vek.exe");
  remove_work_file(state, "vek2exe.exe");

  enter_install_path(state, list);
  (void)host_delete(state.service_list_path);  // removals ignore failure
  if (!state.restore_commands.empty())
    arm_interrupt_hint(
        "The fix pack was interrupted while it replaced the product's files:\n"
        "the product may be partly updated.  To put back the files it had,\n"
        "issue the following commands:\n" +
        state.restore_commands + "\n");
}

void end_service_mode() {
  // The install directory is current: members the payload brought under
  // the tools' names go before the post-extraction command runs.
  for (const char* name : {"vek.exe", "vek2exe.exe", "svcinst.pkg", "unvek.exe"})
    (void)host_delete(name);  // removals ignore failure
  int status = 0;
  // Only the command file the payload brought into the install directory.
  // The command file is the product's own step: its result is its own.
  (void)host_run_command("postext.cmd 2> nul", &status, HOST_SEARCH_CURRENT_DIR_ONLY);
}
