// The installer's clean-up: the handler for the user's interrupt and the
// host's abort and termination signals, and the fatal stop.
//
// abnormal_termination runs inside a signal handler, so it touches only
// values prepared beforehand and calls only async-signal-safe services.
#include <atomic>
#include <cstdlib>

#include "host/host.h"
#include "service/service_state.h"

namespace {

// Installed in this order.
constexpr int CLEANUP_SIGNALS[HOST_SIGNAL_COUNT] = {HOST_SIG_ABORT, HOST_SIG_BREAK,
                                                   HOST_SIG_INTERRUPT, HOST_SIG_TERM};

const char* const TOOL_NAMES[] = {"unvek.exe", "vek.exe", "vek2exe.exe"};

// Puts path on the clean-up list in place of what entry held; an empty path,
// or one that cannot be prepared, leaves nothing registered.  The new entry
// comes before the old one goes, so that a signal in between finds the file
// on the list either way.
void register_for_cleanup(int& entry, const std::string& path) {
  const int replaced = entry;
  entry = path.empty() ? HOST_NO_CLEANUP : host_cleanup_register(path);
  host_cleanup_unregister(replaced);
}

// Steps 1 to 5 of the clean-up; step 1 may end the process.
void run_cleanup(int host_signal) {
  // A second delivery, or a fatal stop while the clean-up runs, ends at once.
  ServiceCleanup& cleanup = service_state.cleanup;
  if (std::atomic_ref<int>(cleanup.termination_count).fetch_add(1) > 0) {
    std::_Exit(host_signal_exit_code(host_signal));
  }

  // The service list, the backup list and a member's temporary file.
  host_cleanup_remove_all();
  for (const char* name : TOOL_NAMES) host_raw_unlink_name(name);

  host_raw_write("Abnormal termination.\n\n");
  if (std::atomic_ref<int>(cleanup.interrupt_hint_ready).load() != 0)
    host_raw_write(cleanup.interrupt_hint.c_str());

  if (host_signal >= 0 && host_signal < HOST_SIGNAL_COUNT && cleanup.remembered_handler[host_signal])
    cleanup.remembered_handler[host_signal](host_signal);

  for (int sig : CLEANUP_SIGNALS) host_signal_default(sig);
}

}  // namespace

void install_cleanup_handler(void (*handler)(int host_signal)) {
  for (int sig : CLEANUP_SIGNALS) {
    HostSignalHandler before = host_signal_install(sig, handler);
    // Only the first installation tells what was there before us.
    ServiceCleanup& cleanup = service_state.cleanup;
    if (!cleanup.handler_remembered[sig]) {
      cleanup.remembered_handler[sig] = before;
      cleanup.handler_remembered[sig] = true;
    }
  }
}

void remember_service_list_path() {
  register_for_cleanup(service_state.cleanup.service_list_entry, service_state.service_list_path);
}

void remember_backup_list_path(const std::string& path) {
  register_for_cleanup(service_state.cleanup.backup_list_entry, path);
}

void arm_interrupt_hint(const std::string& hint) {
  ServiceCleanup& cleanup = service_state.cleanup;
  std::atomic_ref<int>(cleanup.interrupt_hint_ready).store(0);
  cleanup.interrupt_hint = hint;
  std::atomic_ref<int>(cleanup.interrupt_hint_ready).store(1);
}

[[noreturn]] void abnormal_termination(int host_signal) {
  run_cleanup(host_signal);
  // Ended by a signal, as a shell would report it: never as a success.
  std::_Exit(host_signal_exit_code(host_signal));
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
