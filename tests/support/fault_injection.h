// Fault injection for tests: puts a counting routine in front of every system
// call of the host layer, so that a test can make the Nth call of any of them
// fail with a chosen errno (once, or from then on), or move fewer bytes than
// asked (read and write).  Header only; the defaults return when the
// FaultInjection goes out of scope.
//
//   FaultInjection faults;
//   faults.short_transfer("write", 1, 10);      // the first write moves 10 bytes
//   faults.fail("write", 2, ENOSPC, true);      // the second write and all after fail
//   ... run the code under test ...
//   faults.calls("write")                       // how many writes were made
//
// Calls are counted from the FaultInjection's making (or clear()); where
// several rules hit one call, the one given last holds.  A failing close or
// closedir still releases what it closes, as close(2) does on Linux.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/syscalls.h"

struct FaultRule {
  long nth = 0;               // first call that is hit (1-based); 0: none
  bool from_then_on = false;  // hit every call from nth on, not just nth
  int error = 0;              // errno of a failing call
  long short_count = -1;      // >= 0: the call moves at most this many bytes
};

struct FaultCounter {
  long calls = 0;
  std::vector<FaultRule> rules;
};

inline FaultCounter fault_counters[HOST_SYSCALL_COUNT];

template <int Id, typename Routine>
struct FaultWrapper;

template <int Id, typename Result, typename... Args>
struct FaultWrapper<Id, Result (*)(Args...)> {
  static Result call(Args... args) {
    FaultCounter& counter = fault_counters[Id];
    ++counter.calls;
    auto routine = reinterpret_cast<Result (*)(Args...)>(host_syscalls[Id].default_routine);
    const FaultRule* hit = nullptr;
    for (const FaultRule& rule : counter.rules) {
      if (counter.calls == rule.nth || (rule.from_then_on && counter.calls > rule.nth)) hit = &rule;
    }
    if (!hit) return routine(args...);
    const FaultRule& rule = *hit;
    if constexpr (Id == HOST_SYS_CLOSE || Id == HOST_SYS_CLOSEDIR) routine(args...);
    if constexpr (Id == HOST_SYS_READ || Id == HOST_SYS_WRITE) {
      if (rule.short_count >= 0) {
        return [&](int fd, auto buffer, size_t length) {
          return routine(fd, buffer, std::min(length, static_cast<size_t>(rule.short_count)));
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

class FaultInjection {
 public:
  FaultInjection() {
    auto wrappers = fault_wrappers(std::make_index_sequence<HOST_SYSCALL_COUNT>());
    for (int id = 0; id < HOST_SYSCALL_COUNT; ++id) {
      fault_counters[id] = FaultCounter();
      host_syscall_set(host_syscalls[id].name, wrappers[id]);
    }
  }
  ~FaultInjection() {
    for (int id = 0; id < HOST_SYSCALL_COUNT; ++id) host_syscall_set(host_syscalls[id].name, nullptr);
  }
  FaultInjection(const FaultInjection&) = delete;
  FaultInjection& operator=(const FaultInjection&) = delete;

  // The nth call of name (1-based) fails with error; with from_then_on every
  // later call fails too.
  void fail(const char* name, long nth, int error, bool from_then_on = false) {
    fault_counters[id_of(name)].rules.push_back(FaultRule{nth, from_then_on, error, -1});
  }
  // The nth call of read or write moves at most count bytes.
  void short_transfer(const char* name, long nth, long count, bool from_then_on = false) {
    fault_counters[id_of(name)].rules.push_back(FaultRule{nth, from_then_on, 0, count});
  }
  // Calls of name so far.
  long calls(const char* name) const { return fault_counters[id_of(name)].calls; }
  // Forgets every rule and count; every call runs as by default again.
  void clear() {
    for (FaultCounter& counter : fault_counters) counter = FaultCounter();
  }

 private:
  static int id_of(const char* name) {
    for (int id = 0; id < HOST_SYSCALL_COUNT; ++id) {
      if (strcmp(host_syscalls[id].name, name) == 0) return id;
    }
    throw std::invalid_argument(std::string("no system call named ") + name);
  }
};
