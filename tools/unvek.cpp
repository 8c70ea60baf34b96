// unvek: the plain extractor for bare archives and self-extractors.
#include "sfx/driver.h"

int main(int argc, char** argv) { sfx_main(argc, argv, SfxProgram::unvek); }
