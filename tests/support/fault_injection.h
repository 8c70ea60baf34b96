// Fault injection for tests: puts a counting routine in front of every system
// call of the host layer, so that a test can make the Nth call of any of them
// fail with a chosen errno (once, or from then on), or move fewer bytes than
// asked (read and write).  Header only; the defaults return when the
// FaultInjection goes out of scope.
//
//   FaultInjection faults;
//   faults.short_transfer("write", 1, 10);      // the first write moves 10 bytes
//   faults.fail("write", 2, ENOSPC, true);      // the second write and all after fail
//   faults.halve("read", 3);                    // the third read moves half of what is asked
//   ... run the code under test ...
//   faults.interrupt(40, SIGINT);               // SIGINT to the group before the 40th call of any kind
//   faults.interrupt_again(45);                 // and once more before the 45th
//   faults.calls("write")                       // how many writes were made
//   faults.fired()                              // whether any rule hit a call
//
// Calls are counted from the FaultInjection's making (or clear()); where
// several rules hit one call, the one given last holds.  A failing close or
// closedir still releases what it closes, as close(2) does on Linux.  The
// counts and rules live in a FaultTable: a table in memory shared with a
// forked child lets the parent read what the child's calls met.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "host/syscalls.h"

struct FaultRule {
  long nth = 0;               // first call that is hit (1-based); 0: none
  bool from_then_on = false;  // hit every call from nth on, not just nth
  int error = 0;              // errno of a failing call
  long short_count = -1;      // >= 0: the call moves at most this many bytes
  bool halve = false;         // the call moves half of what it is asked
};

// Plain data, so that a table can live in shared memory.
struct FaultCounter {
  static constexpr int MAX_RULES = 8;
  long calls = 0;
  int rule_count = 0;
  FaultRule rules[MAX_RULES];
};

struct FaultTable {
  FaultCounter counters[HOST_SYSCALL_COUNT];
  bool fired = false;  // a rule hit a call
  // The signal raised before a call: calls of every kind that the process
  // which asked for it made (not its children) are counted.
  long all_calls = 0;
  long signal_at = 0;  // 0: none
  long second_signal_at = 0;  // the same signal once more; 0: not
  int signal_number = 0;
  pid_t signal_process = 0;
};

inline FaultTable local_fault_table;
inline FaultTable* fault_table = &local_fault_table;

template <int Id, typename Routine>
struct FaultWrapper;

template <int Id, typename Result, typename... Args>
struct FaultWrapper<Id, Result (*)(Args...)> {
  static Result call(Args... args) {
    FaultCounter& counter = fault_table->counters[Id];
    ++counter.calls;
    if (fault_table->signal_at != 0 && getpid() == fault_table->signal_process) {
      const long call = ++fault_table->all_calls;
      if (call == fault_table->signal_at || call == fault_table->second_signal_at) {
        fault_table->fired = true;
        kill(0, fault_table->signal_number);
      }
    }
    auto routine = reinterpret_cast<Result (*)(Args...)>(host_syscalls[Id].default_routine);
    const FaultRule* hit = nullptr;
    for (int i = 0; i < counter.rule_count; ++i) {
      const FaultRule& rule = counter.rules[i];
      if (counter.calls == rule.nth || (rule.from_then_on && counter.calls > rule.nth)) hit = &rule;
    }
    if (!hit) return routine(args...);
    fault_table->fired = true;
    const FaultRule& rule = *hit;
    if constexpr (Id == HOST_SYS_CLOSE || Id == HOST_SYS_CLOSEDIR) routine(args...);
    if constexpr (Id == HOST_SYS_READ || Id == HOST_SYS_WRITE) {
      if (rule.short_count >= 0 || rule.halve) {
        return [&](int fd, auto buffer, size_t length) {
          return routine(fd, buffer,
                         rule.halve ? length / 2 : std::min(length, static_cast<size_t>(rule.short_count)));
        }(args...);
      }
    }
    errno = rule.error;
    if constexpr (std::is_pointer_v<Result>) {
      return nullptr;
    } else {
      return static_cast<Result>(-1);
    }
  }
};

template <size_t... Ids>
std::array<HostSyscallPtr, HOST_SYSCALL_COUNT> fault_wrappers(std::index_sequence<Ids...>) {
  return {reinterpret_cast<HostSyscallPtr>(
      &FaultWrapper<static_cast<int>(Ids), typename HostSyscallType<static_cast<int>(Ids)>::type>::call)...};
}

inline int fault_syscall_id(const char* name) {
  for (int id = 0; id < HOST_SYSCALL_COUNT; ++id) {
    if (strcmp(host_syscalls[id].name, name) == 0) return id;
  }
  throw std::invalid_argument(std::string("no system call named ") + name);
}

class FaultInjection {
 public:
  // Counts and rules go to table (cleared first): this process's own table
  // unless the test passes one it shares with a parent.
  explicit FaultInjection(FaultTable* table = &local_fault_table) {
    *table = FaultTable();
    fault_table = table;
    auto wrappers = fault_wrappers(std::make_index_sequence<HOST_SYSCALL_COUNT>());
    // Every name comes from the table itself, so none is refused.
    for (int id = 0; id < HOST_SYSCALL_COUNT; ++id)
      (void)host_syscall_set(host_syscalls[id].name, wrappers[id]);
  }
  ~FaultInjection() {
    for (int id = 0; id < HOST_SYSCALL_COUNT; ++id)
      (void)host_syscall_set(host_syscalls[id].name, nullptr);
    fault_table = &local_fault_table;
  }
  FaultInjection(const FaultInjection&) = delete;
  FaultInjection& operator=(const FaultInjection&) = delete;

  // The nth call of name (1-based) fails with error; with from_then_on every
  // later call fails too.
  void fail(const char* name, long nth, int error, bool from_then_on = false) {
    add(name, FaultRule{nth, from_then_on, error, -1, false});
  }
  // The nth call of read or write moves at most count bytes.
  void short_transfer(const char* name, long nth, long count, bool from_then_on = false) {
    add(name, FaultRule{nth, from_then_on, 0, count, false});
  }
  // The nth call of read or write moves half of what it is asked.
  void halve(const char* name, long nth, bool from_then_on = false) {
    add(name, FaultRule{nth, from_then_on, 0, -1, true});
  }
  // The signal goes to this process's group, as a terminal's interrupt
  // does, just before the process's nth system call of any kind (1-based).
  // The process must lead a group of its own (setpgid(0, 0)).
  void interrupt(long nth, int signal_number) {
    fault_table->signal_at = nth;
    fault_table->signal_number = signal_number;
    fault_table->signal_process = getpid();
  }
  // The signal of interrupt() once more, before the nth call (counted as
  // there; it may come while the first one is served).
  void interrupt_again(long nth) { fault_table->second_signal_at = nth; }
  // Calls of every kind this process made, where interrupt() was asked for.
  long all_calls() const { return fault_table->all_calls; }
  // Calls of name so far.
  long calls(const char* name) const { return fault_table->counters[fault_syscall_id(name)].calls; }
  // Whether a rule hit a call.
  bool fired() const { return fault_table->fired; }
  // Forgets every rule and count; every call runs as by default again.
  void clear() { *fault_table = FaultTable(); }

 private:
  static void add(const char* name, const FaultRule& rule) {
    FaultCounter& counter = fault_table->counters[fault_syscall_id(name)];
    if (counter.rule_count == FaultCounter::MAX_RULES) throw std::length_error("too many fault rules");
    counter.rules[counter.rule_count++] = rule;
  }
};
