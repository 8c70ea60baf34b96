// The installer's clean-up: the handler for the user's interrupt and the
// host's abort and termination signals, and the fatal stop.
//
// abnormal_termination runs inside a signal handler, so it touches only
// values prepared beforehand and calls only async-signal-safe services.
#include <atomic>
#include <cstdlib>

#include "host/host.h"
#include "service/service_state.h"
#include "sfx/run_state.h"

namespace {

// Installed in this order.
constexpr int CLEANUP_SIGNALS[HOST_SIGNAL_COUNT] = {HOST_SIG_ABORT, HOST_SIG_BREAK,
                                                   HOST_SIG_INTERRUPT, HOST_SIG_TERM};

// Room of the prepared host path of the service list file; a host path may be
// longer than its Vemo form (drive roots, UTF-8 names).
constexpr size_t RAW_PATH_ROOM = sizeof(RunState::partial_output_host_path);

const char* const TOOL_NAMES[] = {"unvek.exe", "vek.exe", "vek2exe.exe"};

HostSignalHandler remembered_handler[HOST_SIGNAL_COUNT] = {};
bool handler_remembered[HOST_SIGNAL_COUNT] = {};
std::atomic<int> termination_count{0};
char service_list_host_path[RAW_PATH_ROOM] = {};
char backup_list_host_path[RAW_PATH_ROOM] = {};

// Steps 1 to 5 of the clean-up; step 1 may end the process.
void run_cleanup(int host_signal) {
  // A second delivery, or a fatal stop while the clean-up runs, ends at once.
  if (termination_count.fetch_add(1) > 0) std::_Exit(0);

  if (service_list_host_path[0] != '\0') host_raw_unlink(service_list_host_path);
  if (backup_list_host_path[0] != '\0') host_raw_unlink(backup_list_host_path);
  if (run.partial_output_host_path[0] != '\0') host_raw_unlink(run.partial_output_host_path);
  for (const char* name : TOOL_NAMES) host_raw_unlink_name(name);

  host_raw_write("Abnormal termination.\n\n");

  if (host_signal >= 0 && host_signal < HOST_SIGNAL_COUNT && remembered_handler[host_signal])
    remembered_handler[host_signal](host_signal);

  for (int sig : CLEANUP_SIGNALS) host_signal_default(sig);
}

}  // namespace

void install_cleanup_handler(void (*handler)(int host_signal)) {
  for (int sig : CLEANUP_SIGNALS) {
    HostSignalHandler before = host_signal_install(sig, handler);
    // Only the first installation tells what was there before us.
    if (!handler_remembered[sig]) {
      remembered_handler[sig] = before;
      handler_remembered[sig] = true;
    }
  }
}

void remember_service_list_path() {
  if (service_state.service_list_path.empty() ||
      !host_prepare_raw_path(service_state.service_list_path, service_list_host_path,
                             RAW_PATH_ROOM))
    service_list_host_path[0] = '\0';
}

void remember_backup_list_path(const std::string& path) {
  if (path.empty() || !host_prepare_raw_path(path, backup_list_host_path, RAW_PATH_ROOM))
    backup_list_host_path[0] = '\0';
}

[[noreturn]] void abnormal_termination(int host_signal) {
  run_cleanup(host_signal);
  std::_Exit(0);
}

[[noreturn]] void fatal_service_error(int exit_code, ServiceFileList* list) {
  host_printf("\nPlease fix any errors and resubmit.\n");
  // The clean-up writes unbuffered; what was printed so far must come first.
  host_console_flush();
  if (list) ServiceFileList().swap(*list);
  run_cleanup(HOST_SIG_TERM);
  // The last error number may be 0 when the failure set none; a stopped
  // installation must never look like a successful one.
  host_exit(exit_code != 0 ? exit_code : 1);
}
