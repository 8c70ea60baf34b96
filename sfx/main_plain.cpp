#include "sfx/archive.h"
#include "sfx/driver.h"

// Kept through the linker's clean-up: vek2exe looks for it.
[[gnu::used, gnu::retain]] const char stub_identity[] = VEMO_STUB_MARKER "plain";

int main(int argc, char** argv) { sfx_main(argc, argv, SfxProgram::plain); }
