// Product routines run in a forked child of the test, for the paths that end
// the process (fatal stops, signal handlers) and for output caught whole.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tests/support/test_support.h"

struct ChildOptions {
  std::string stdin_data;                  // the child's standard input
  std::string cwd;                         // empty: the test's
  std::map<std::string, std::string> env;  // set in the child
  std::string host_argv0;                  // not empty: host_init with this command name first
  bool merge_stderr = false;               // standard error goes to out, in order
  int exit_code_if_returned = 0;           // a body that returns ends the child with this
};

// Runs body in a child with its standard streams on files; out and err are
// what it wrote, exit_code how it ended (128 + signal when killed).
ProcessResult run_in_child(const std::function<void()>& body, const ChildOptions& options = {});

// Runs body in this process and returns what it wrote to standard output.
std::string captured(const std::function<void()>& body);
