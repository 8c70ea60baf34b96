// Extraction: one member to one file, its directories, its data and check.
#pragma once

#include <cstdint>
#include <string>

#include "sfx/exit_codes.h"
#include "sfx/run_state.h"

// 0 when the member was written and passed its CRC check, 1 when not.  The
// archive is left at the next record in every case that returns.
int extract_member(const std::string& output_path);

// From begin_member_batch to end_member_batch, a member that extract_member
// finished waits with others to be moved into place (see host_pending_add);
// it counts as extracted, and one that cannot be moved in the end is
// reported then and no longer counts.  The waiting members are moved when
// the batch is full, before a member that goes where one of them goes (or
// below it), when the free-space test would refuse a member, at
// end_member_batch, and at host_exit.
void begin_member_batch();
void end_member_batch();
// Moves the waiting members into place now, reporting each that could not
// be moved.  0 when the last of them was moved, 1 when not.
int settle_members();
// Settles first when a waiting member goes to path or to a directory along it.
void settle_members_before(const std::string& path);

// Members whose name or path could reach outside the destination (a name
// holding '\', '/' or ':' or being "." or "..", a path with a ".." component,
// a drive or a colon): 1 after printing one line naming the member and moving
// the archive past its data; 0 when the member is safe to compose a path for.
int reject_unsafe_member(HostFile archive, const MemberHeader& member);
// The rule itself, for the archiver too: a member it would refuse is never
// written.
bool member_is_unsafe(const std::string& name, const std::string& path);

// Creates the missing directories along a path; always 0.
int make_directories(const std::string& path);
// 0 when the prefix counts as present, 1 when not.
int directory_present(const std::string& prefix);

// Copies or decodes the member's data into output and checks the CRC.
// 0 good, 1 CRC mismatch or no extractor; fatal errors end the process.
int expand_member_data(HostFile archive, HostFile output, const MemberHeader& header);
int copy_stored_data(HostFile archive, HostFile output, uint32_t count);
[[noreturn]] void abend(const std::string& message);

// Dictionary decoder: 0, LZW_READ_ERROR (archive), LZW_WRITE_ERROR (output),
// or LZW_MEMBER_DAMAGED when the stream goes beyond the member: more output
// than its original size declares (nothing past it is written), or codes
// wanted beyond its stored data.  The decoder reads only run.member's bounds.
// A read or write error stops the run with the result as its exit code.
constexpr uint16_t LZW_MEMBER_DAMAGED = 1;
constexpr uint16_t LZW_READ_ERROR = EXIT_DECODER_READ_ERROR;
constexpr uint16_t LZW_WRITE_ERROR = EXIT_DECODER_WRITE_ERROR;
uint16_t lzw_expand(HostFile archive, HostFile output);

// The test of an archive (unvek -t, the fix pack before it changes anything,
// the installer's backup): every record from where archive stands to the
// end record, each member decoded into sink (host_open_sink) and its size
// and CRC checked; a member with an unsafe name is not decoded.  visit gets
// each member (run.member) with its outcome and the bytes it decoded to.
// Returns 0 at the end record, -1 at an invalid record (the reader printed
// why).  Needs the work areas; uses run.member and the end-record latch.
enum class MemberCheck { good, unsafe_name, damaged, read_error, unknown_method, wrong_size, wrong_crc };
using MemberVisit = void (*)(const MemberHeader& member, MemberCheck outcome, uint64_t produced,
                             void* context);
int verify_members(HostFile archive, HostFile sink, MemberVisit visit, void* context);
