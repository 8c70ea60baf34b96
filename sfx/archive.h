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
// 0 when the next 8 bytes are the magic, -1 otherwise.
int check_payload_magic(HostFile archive);

// 1 member read (file at its stored data), 0 end of archive, -1 invalid
// record (message printed).  Uses run.current_method and run.end_record_seen.
int read_member_header(MemberHeader& member, HostFile archive);

// Moves the archive past the stored data of the member just read, from the
// start of those data, to where the next record begins.
void skip_member_data(HostFile archive, const MemberHeader& member);

// CRC-16/LHA (polynomial 0xA001 reflected, initial 0).
uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length);
