// vek: the archiver.  Writes an archive in the payload format (magic, member
// records, end record) from the files named on the command line and in an '@'
// list file; the fix-pack installer runs it to back up the files it replaces.
//
//   vek [options] ARCHIVE [FILE...]
//
// Which files are taken and what members they become: tools/vek_inputs.cpp.
// Files pass in blocks: memory stays the same whatever their size.
// ARCHIVE is always written anew, to a temporary file beside it that replaces
// it only when complete (tools/vek_output.cpp).
#include "tools/vek.h"

int main(int argc, char** argv) { vek_run(argc, argv); }
