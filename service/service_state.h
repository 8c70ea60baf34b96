// The service installer's shared record, its file list and its clean-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

// Room of the installer's fixed text fields, terminator included.  A value
// longer than its field is cut to room - 1 characters.
constexpr size_t SERVICE_NAME_ROOM = 572;
constexpr size_t PATH_ROOM = 261;
constexpr size_t PRODUCT_NAME_ROOM = 256;
constexpr size_t VERSION_ROOM = 20;
constexpr size_t ENTRY_NAME_ROOM = 256;
constexpr size_t ENTRY_PATH_ROOM = 261;
constexpr size_t CHANGE_LEVEL_ROOM = 20;
constexpr uint32_t SERVICE_LIST_CAPACITY = 256;
constexpr uint32_t SERVICE_ENTRY_SIZE = 538;  // bytes an entry counts in messages

constexpr int LEVEL_PATH_COUNT = 10;

// What the clean-up keeps for the whole run.  A handler reads it at any
// moment, so it holds only values prepared beforehand.
struct ServiceCleanup {
  HostSignalHandler remembered_handler[HOST_SIGNAL_COUNT] = {};  // before our first installation
  bool handler_remembered[HOST_SIGNAL_COUNT] = {};
  int termination_count = 0;  // entries into the clean-up; changed only atomically
  int service_list_entry = HOST_NO_CLEANUP;  // the service list on the host's clean-up list
  int backup_list_entry = HOST_NO_CLEANUP;   // the backup list file there
  // Told after "Abnormal termination." once the payload is being written
  // over the product with a backup made: how to put the product back.
  // Read by a handler only while interrupt_hint_ready is set (atomically,
  // after the text is complete).
  std::string interrupt_hint;
  int interrupt_hint_ready = 0;
};

// A mistake the list reader found, for its author.
enum class ListProblem {
  unknown_key,     // key: the key as written
  value_cut,       // key and value: the pair whose value ended at a blank; rest: the next word
  no_install_key,  // no install key at all: the product cannot be found
  utf8_text,       // the list reads as UTF-8 text with letters beyond ASCII
};
struct ServiceListProblem {
  ListProblem kind;
  int32_t line = 0;  // 0: the whole list
  std::string key;
  std::string value;
  std::string rest;
};

struct ServiceState {
  std::string service_name;
  std::string install_path;
  std::string backup_path;
  std::string work_directory;
  std::string service_list_path;
  std::string product_name;
  std::string product_version;
  std::string minimum_version;
  std::string product_level;
  int32_t entry_index = -1;
  uint32_t capacity = SERVICE_LIST_CAPACITY;

  // The installer's process-wide values.
  std::string command_name;  // messages begin with it
  std::string install_drive;  // "C:" or empty, for the restore instructions
  bool install_path_found = false;
  bool backup_query = false;
  bool backup_wanted = true;
  int32_t last_entry_line = -1;  // line of the entry the list reader last began
  std::string level_paths[LEVEL_PATH_COUNT];  // product location's candidates
  int32_t level_alternatives = 0;
  bool level_multiple = false;
  // The members of the payload that the extraction writes ("PATH\NAME" as
  // stored, unsafe names left out), from the test of the fix pack.
  std::vector<std::string> payload_members;
  // The commands that restore the backup just made; empty without one.
  std::string restore_commands;
  // Set to only check a list (vek2exe): the install keys are noted but do
  // not search for the product, and mistakes are only collected.  Otherwise
  // each is also named on the error output.
  bool checking_only = false;
  bool install_key_seen = false;
  std::vector<ServiceListProblem> list_problems;
  // Last, so that the installer's start clears all the rest and keeps this.
  ServiceCleanup cleanup;
};

constexpr uint8_t ENTRY_NAME_SET = 1;
constexpr uint8_t ENTRY_PATH_COMPLETE = 2;
constexpr uint8_t ENTRY_RELATIVE_SET = 4;

struct ServiceFileEntry {
  std::string name;
  std::string path;
  std::string change_level;
  uint8_t flags = 0;
};

using ServiceFileList = std::vector<ServiceFileEntry>;

extern ServiceState service_state;

// Clean-up and fatal stop.
void install_cleanup_handler(void (*handler)(int host_signal));
[[noreturn]] void abnormal_termination(int host_signal);
[[noreturn]] void fatal_service_error(int exit_code, ServiceFileList* list);
// Re-computes the host path of the service list file that the clean-up
// removes (call whenever service_state.service_list_path changes).
void remember_service_list_path();
// The backup list file while it exists, for the clean-up to remove as well;
// an empty path forgets it.
void remember_backup_list_path(const std::string& path);
// From now on an interrupt also prints hint (the product may be partly
// updated, and how to restore it).
void arm_interrupt_hint(const std::string& hint);

// Service list reader.
// Whether the heap can give a service file list of capacity entries now; the
// list is allocated and grown only after this test.
bool service_list_fits(uint32_t capacity);
void read_service_list(const std::string& list_path, ServiceState& state, ServiceFileList& list);
// False when the key is none of the list's keys.
bool process_service_key(int32_t line_number, const std::string& key, std::string& value,
                         ServiceState& state, ServiceFileList& list);
// One line naming a mistake, without the line end: the list's name (and the
// line), what is wrong and what to do.
std::string service_list_problem_text(const ServiceListProblem& problem, const std::string& list_name);
enum class EntryField { change_level, name, install_name, relative_path };
void store_entry_field(int32_t line_number, ServiceState& state, EntryField kind,
                       const std::string& value, ServiceFileList& list);
void complete_file_entry(ServiceFileEntry& entry);

// Product location.
int search_level_report(ServiceState& state);
int select_level_path();
int search_installer_profile(ServiceState& state, const std::string& application);

// Backup and apply.
void make_backup(ServiceState& state, ServiceFileList& list);
void enter_install_path(ServiceState& state, ServiceFileList& list);

// The members the installer takes out of the payload before it runs: the
// service list, then the three tools.  A member's index among them, -1 for
// any other member.
constexpr int SERVICE_LIST_MEMBER = 0;
constexpr int SERVICE_TOOL_MEMBER_COUNT = 4;
int tool_member_index(const std::string& name);
const char* tool_member_name(int index);  // in lower case

// Service-mode driver internals.
// Tests every member of the payload before anything is written; a damaged
// fix pack ends the process here (EXIT_FIX_PACK_DAMAGED).  Keeps the
// members' names in state.payload_members and leaves the payload at its
// first record.
void test_fix_pack(HostFile payload_file, uint32_t payload_offset, ServiceState& state);
void extract_service_tools(HostFile payload_file, uint32_t payload_offset);
void run_service_installer();
