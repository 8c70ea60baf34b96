// Start-up: the command name and the arguments as Vemo text.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "tests/support/drive_fixture.h"

namespace {

class HostStartup : public TwoMappedDrives {};

TEST_F(HostStartup, CommandNameAndArguments) {
  struct Case {
    std::string argv0;
    std::string expected;
  } cases[] = {
      {d_ / "FIX.EXE", "D:\\FIX.EXE"},
      {"./FIX.EXE", ".\\FIX.EXE"},
      {"sub/FIX", "sub\\FIX"},
      {"FIX", "FIX"},
      {"caf\xc3\xa9", "caf\x82"},
  };
  for (const Case& c : cases) {
    init(c.argv0);
    EXPECT_EQ(host_command_name(), c.expected) << c.argv0;
  }
  // Arguments arrive as Vemo text.
  std::string arg0 = "prog", arg1 = "\xc3\xa4.txt", arg2 = "\xe2\x82\xac", arg3 = "raw\xe4";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
  host_init(4, argv);
  EXPECT_STREQ(argv[1], "\x84.txt");
  EXPECT_STREQ(argv[2], "?");         // no such character in code page 850
  EXPECT_STREQ(argv[3], "raw\xe4");   // not UTF-8: left as it is
}

}  // namespace
