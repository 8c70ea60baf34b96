// Fuzz target: the record reader with the listing walk.  The input is a
// payload archive (magic, records, end record); it is listed in the short
// form with totals and then in the long form, as -l and -L do.  Every
// record the reader accepts must keep the limits of the member record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "sfx/archive.h"
#include "sfx/listing.h"
#include "sfx/run_state.h"

namespace {

void check_member(const MemberHeader& member) {
  if (member.name_length < 0 || member.name_length > MAX_MEMBER_NAME ||
      member.path_length < 0 || member.path_length > MAX_MEMBER_PATH)
    fuzz_fail("record reader", "a length out of range was accepted");
  if (member.name.size() > static_cast<size_t>(member.name_length) ||
      member.path.size() > static_cast<size_t>(member.path_length))
    fuzz_fail("record reader", "a text is longer than its length field");
}

void list_archive(HostFile archive, char mode) {
  if (host_set_position(archive, 0, HOST_SEEK_BEGIN, nullptr) != HOST_OK)
    fuzz_fail("set-up", "cannot rewind the input");
  run.mode = mode;
  run.end_record_seen = false;
  run.total_original = 0;
  run.total_stored = 0;
  if (check_payload_magic(archive) != 0) return;
  print_listing_heading();
  while (read_member_header(run.member, archive) == 1) {
    check_member(run.member);
    list_member();
    skip_member_data(archive, run.member);
  }
  print_listing_totals();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_absolute_arguments(argc, argv);
  fuzz_quiet_console();
  run.own_path = "C:\\WORK\\FIX.EXE";
  run.list_all = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const HostFile archive = fuzz_memory_file(data, size);
  list_archive(archive, 'l');
  list_archive(archive, 'L');
  (void)host_close(archive);  // only read
  host_console_flush();
  return 0;
}
