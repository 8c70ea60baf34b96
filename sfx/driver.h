// The self-extractor's entry point and start-up.
#pragma once

#include <string>

#include "host/host.h"
#include "sfx/run_state.h"

// The service installer's entry points.  Only the fix-pack stub hands them to
// the driver, so that sfx-plain and unvek link no installer code.
struct ServiceHooks {
  void (*begin_service_mode)(HostFile payload_file, uint32_t payload_offset);
  void (*end_service_mode)();
};

// Runs the program and ends the process with its exit code; never returns.
// sfx-plain and unvek:
[[noreturn]] void sfx_main(int argc, char** argv, SfxProgram program);
// sfx-fixpack, whose every extraction is an installation:
[[noreturn]] void sfx_main(int argc, char** argv, const ServiceHooks& service);

// Finds the stub's own executable from its command name.
void locate_own_executable(std::string& destination);

// The work buffers and decoder tables, once per process; a failure ends it
// with the stubs' message and exit code.
void allocate_work_memory_or_exit();
