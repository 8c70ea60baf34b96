// Stand-in for the host's product-level tool: prints the level report that
// the host keeps on its boot drive, unchanged, or nothing when there is none.
#include <string>

#include "host/ascii.h"
#include "host/host.h"

int main(int argc, char** argv) {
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
