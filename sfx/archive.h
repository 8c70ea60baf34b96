// Archive format: locating the payload, its magic, the record reader, CRC-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sfx/run_state.h"

constexpr uint8_t RECORD_MARKER = 0x0E;
constexpr uint8_t METHOD_END = 0x00;
constexpr uint8_t METHOD_STORED = 'A';
constexpr uint8_t METHOD_COMPRESSED = 'T';
constexpr uint8_t METHOD_UNSUPPORTED = 'P';
constexpr int FIXED_HEADER_SIZE = 22;
// Each stub carries this text followed by its kind ("plain" or "fixpack"),
// so that vek2exe can tell the project's stubs from any other file.
#define VEMO_STUB_MARKER "VEMO-SFX-STUB:"

constexpr char PAYLOAD_MAGIC[8] = {'T', 'e', 'W', '3', '.', '2', '0', '\0'};

// Archive offset from the first six bytes of an executable: bytes in the
// last page + 512 x pages - 512, in 32-bit arithmetic.
uint32_t payload_offset_from_header(const uint8_t header[6]);

// True when the first 8 of size bytes are the magic (letters in any case).
bool is_payload_magic(const uint8_t* bytes, size_t size);
// 0 when the next 8 bytes are the magic, -1 otherwise.  Every walk of an
// archive starts here, just after the file was placed at its magic: the
// record reader takes the file from there.
int check_payload_magic(HostFile archive);

// 1 member read (reader at its stored data), 0 end of archive, -1 invalid
// record (message printed).  Uses run.current_method and run.end_record_seen.
int read_member_header(MemberHeader& member, HostFile archive);

// Moves the reader past the stored data of the member just read, from the
// start of those data, to where the next record begins.
void skip_member_data(HostFile archive, const MemberHeader& member);

// The record reader takes the archive from where the file stands now: what
// it held of another file, or of this one before, is dropped.
void archive_take(HostFile archive);

// The archive's bytes from where the reader stands, through its buffer: what
// reads a member's data after its record reads here.  As host_read: fewer
// than length bytes done with HOST_OK at the end of the file.
[[nodiscard]] int archive_read(HostFile archive, void* buffer, uint32_t length, uint32_t* done);
// Where the reader stands (an offset in the file), and a move there.
[[nodiscard]] uint64_t archive_position(HostFile archive);
[[nodiscard]] int archive_seek(HostFile archive, uint64_t position);

// CRC-16/LHA (polynomial 0xA001 reflected, initial 0).
uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length);
