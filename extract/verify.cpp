// The test of a whole archive: every record read, every member decoded into
// the host's sink, its size and CRC checked, nothing written anywhere.
#include "extract/extract.h"
#include "sfx/archive.h"

namespace {

// Reads a stored member's data through the CRC; a short read is an archive
// that ends inside the member.
MemberCheck check_stored(HostFile archive, const MemberHeader& member, uint64_t& produced) {
  uint8_t* buffer = run.output_buffer.get();
  uint32_t left = member.stored_size;
  while (left > 0) {
    const uint32_t length = left < DATA_WRITE_SIZE ? left : DATA_WRITE_SIZE;
    uint32_t done = 0;
    if (archive_read(archive, buffer, length, &done) != HOST_OK || done != length)
      return MemberCheck::read_error;
    run.running_crc = crc16_update(run.running_crc, buffer, length);
    produced += length;
    left -= length;
  }
  return MemberCheck::good;
}

MemberCheck check_member(HostFile archive, HostFile sink, uint64_t& produced) {
  const MemberHeader& member = run.member;
  produced = 0;
  if (member_is_unsafe(member.name, member.path)) {
    skip_member_data(archive, member);
    return MemberCheck::unsafe_name;
  }
  // A position query in the archive, a regular file, cannot fail.
  const uint64_t data_start = archive_position(archive);
  run.running_crc = 0;
  MemberCheck outcome = MemberCheck::good;
  if (run.current_method == METHOD_STORED) {
    // As the extraction judges it: more data than the record declares.
    outcome = member.stored_size > member.original_size ? MemberCheck::damaged
                                                        : check_stored(archive, member, produced);
  } else if (run.current_method == METHOD_COMPRESSED) {
    (void)host_sink_take_count();  // the count starts again at this member
    const uint16_t result = lzw_expand(archive, sink);
    produced = host_sink_take_count();
    if (result == LZW_MEMBER_DAMAGED)
      outcome = MemberCheck::damaged;
    else if (result != 0)
      outcome = MemberCheck::read_error;
  } else {
    outcome = MemberCheck::unknown_method;
  }
  // The decoder reads ahead: the next record starts where the data end.
  if (archive_seek(archive, data_start + member.stored_size) != HOST_OK && outcome == MemberCheck::good)
    outcome = MemberCheck::read_error;
  if (outcome != MemberCheck::good) return outcome;
  if (produced != member.original_size) return MemberCheck::wrong_size;
  return run.running_crc == member.crc ? MemberCheck::good : MemberCheck::wrong_crc;
}

}  // namespace

int verify_members(HostFile archive, HostFile sink, MemberVisit visit, void* context) {
  run.end_record_seen = false;
  int result;
  while ((result = read_member_header(run.member, archive)) == 1) {
    uint64_t produced = 0;
    const MemberCheck outcome = check_member(archive, sink, produced);
    visit(run.member, outcome, produced, context);
  }
  return result;
}
