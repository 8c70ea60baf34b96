// Shared by the fuzz targets: a scratch drive, a quiet console, inputs as
// files, and fatal stops that come back to the target.
//
// The programs end the process on a fatal condition (host_exit, and the
// service installer's fatal_service_error).  The fuzz build links every
// target with --wrap for both, so that such a stop throws FuzzExit back to
// the target instead of ending the fuzzer; the programs themselves are built
// from the same sources without any hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

struct FuzzExit {
  int code;
};

// Console output goes to the null device, standard input reads nothing.
void fuzz_quiet_console();

// Called first from every LLVMFuzzerInitialize: inputs, corpus directories
// and artifact paths given relative on the command line become absolute, so
// that they still name the same files after the target changes its working
// directory.  (libFuzzer keeps argument 0 as given; start a target by its
// absolute path where it starts itself again, as -minimize_crash does.)
void fuzz_absolute_arguments(int* argc, char*** argv);

// A fresh, empty scratch directory for this process (in /dev/shm when it can
// be had), removed when the process ends normally.
const std::string& fuzz_scratch_dir();

// An anonymous in-memory file holding the bytes, positioned at its start.
HostFile fuzz_memory_file(const uint8_t* data, size_t size);

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);
std::string fuzz_read_file(const std::string& path);
void fuzz_make_dir(const std::string& path);
void fuzz_remove_tree_contents(const std::string& path);

// Allocates the extract-mode work buffers and decoder tables of `run`.
void fuzz_allocate_work_areas();

// Records every file the host layer opens through its system-call table, so
// that files a fatal stop left open can be closed after each input.
void fuzz_track_open_files();
size_t fuzz_tracked_file_count();
void fuzz_close_tracked_files();

// Prints the reason and aborts, so that libFuzzer records the input.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail);
