// Stand-in for the host's product-level tool: prints the level report that
// the host keeps on its boot drive, unchanged, or nothing when there is none.
// The installer runs it without arguments; any other than the two below is
// ignored.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/ascii.h"
#include "host/host.h"
#include "tools/version.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(
        "Usage: rundal\n"
        "Prints the product-level report \\VEMO\\SYSTEM\\RUNDAL.RPT of the boot drive\n"
        "(VEMO_BOOT_DRIVE, default C), unchanged, or nothing when there is none.\n"
        "  -h, --help   show this text\n"
        "  --version    show the version\n"
        "Exit codes: 0 printed or none, 1 the report cannot be read.\n",
        stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("rundal %s\n", VEMO_VERSION);
    return 0;
  }
  host_init(argc, argv);
  int boot = 0;
  (void)host_boot_drive(&boot);  // always known
  std::string report = std::string(1, drive_letter_of(boot)) + ":\\VEMO\\SYSTEM\\RUNDAL.RPT";
  HostFile file;
  uint32_t action;
  if (host_open(report, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0, &file,
                &action) != HOST_OK) {
    host_exit(0);
  }
  char block[4096];
  uint32_t done = 0;
  int rc;
  do {
    rc = host_read(file, block, sizeof block, &done);
    host_console_write(std::string(block, done));
  } while (rc == HOST_OK && done == sizeof block);
  (void)host_close(file);  // only read
  if (rc != HOST_OK) {
    host_error_write("rundal: cannot read " + report + " (Vemo rc=" + std::to_string(rc) + ")\n");
    host_exit(1);
  }
  host_exit(0);
}
