// Placeholder until the driver lands; replaced by the real entry point.
#include "sfx/driver.h"

[[noreturn]] void sfx_main(int, char**, SfxProgram) { host_exit(1); }
