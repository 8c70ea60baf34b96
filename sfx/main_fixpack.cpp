#include "sfx/driver.h"

int main(int argc, char** argv) { sfx_main(argc, argv, SfxProgram::fixpack); }
