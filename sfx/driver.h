// The self-extractor's entry point and start-up.
#pragma once

#include <string>

#include "sfx/run_state.h"

// Runs the program and ends the process with its exit code; never returns.
[[noreturn]] void sfx_main(int argc, char** argv, SfxProgram program);

// Finds the stub's own executable from its command name.
void locate_own_executable(std::string& destination);

// The work buffers and decoder tables, once per process; a failure ends it
// with the stubs' message and exit code.
void allocate_work_memory_or_exit();
