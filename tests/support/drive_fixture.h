// Drives for tests: real directories mapped as Vemo drives.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/support/test_support.h"

// Maps drive X: to a host directory and starts the host layer afresh, as a
// program started with that argument 0 would.
inline void map_drive_x(const std::string& host_dir, std::string program = "test") {
  setenv("VEMO_DRIVE_X", host_dir.c_str(), 1);
  char* argv[] = {program.data(), nullptr};
  host_init(1, argv);
}

inline std::string working_dir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// D: and E: are fresh directories; the process works in D:\WORK\Sub.
class TwoMappedDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = working_dir();
    make_dirs(d_ / "WORK/Sub");
    make_dirs(e_ / "dir");
    setenv("VEMO_DRIVE_D", d_.path().c_str(), 1);
    setenv("VEMO_DRIVE_E", e_.path().c_str(), 1);
    unsetenv("VEMO_DRIVE_C");
    unsetenv("VEMO_BOOT_DRIVE");
    ASSERT_EQ(chdir((d_ / "WORK/Sub").c_str()), 0);
    init("test");
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    for (const char* name : {"VEMO_DRIVE_C", "VEMO_DRIVE_D", "VEMO_DRIVE_E", "VEMO_BOOT_DRIVE"}) unsetenv(name);
    init("test");
  }
  void init(const std::string& argv0) {
    arg0_ = argv0;
    char* argv[] = {arg0_.data(), nullptr};
    host_init(1, argv);
  }
  std::string host(const std::string& vemo) {
    std::string out;
    EXPECT_EQ(host_path_of(vemo, out), HOST_OK) << vemo;
    return out;
  }

  TempDir d_, e_;
  std::string saved_cwd_, arg0_;
};
