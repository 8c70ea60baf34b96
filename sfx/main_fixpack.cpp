#include "service/service.h"
#include "sfx/archive.h"
#include "sfx/driver.h"

// Kept through the linker's clean-up: vek2exe looks for it.
[[gnu::used, gnu::retain]] const char stub_identity[] = VEMO_STUB_MARKER "fixpack";

int main(int argc, char** argv) {
  sfx_main(argc, argv, ServiceHooks{begin_service_mode, end_service_mode});
}
