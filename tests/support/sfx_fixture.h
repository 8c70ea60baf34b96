// Self-extractor fixtures for the sfx tests: archives built with the archive
// writer, put behind a stand-in "MZ" stub, and run the way a user runs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "tests/support/test_support.h"

namespace sfx_fixture {

// Header fields 167 and 235 place the archive at 119,975; the bytes between
// the six header bytes and that offset are junk the stub must never read.
constexpr uint32_t MZ_PAYLOAD_OFFSET = 119975;

inline std::vector<uint8_t> mz_stub() {
  std::vector<uint8_t> stub = {'M', 'Z', 167, 0, 235, 0};
  for (uint32_t i = stub.size(); i < MZ_PAYLOAD_OFFSET; ++i)
    stub.push_back(static_cast<uint8_t>(i * 7 + 0x0E));
  return stub;
}

// Packed date and time words.
constexpr uint16_t pack_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t pack_time(int hours, int minutes, int seconds) {
  return static_cast<uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

inline PackMember member(const std::string& name, const std::string& data,
                         const std::string& path = "", uint32_t attributes = 0x20,
                         uint16_t date = pack_date(1998, 5, 13),
                         uint16_t time = pack_time(13, 9, 48)) {
  PackMember m;
  m.name = name;
  m.path = path;
  m.date = date;
  m.time = time;
  m.attributes = attributes;
  m.data.assign(data.begin(), data.end());
  return m;
}

// An archive of stored members, with the end record.
inline std::vector<uint8_t> stored_archive(const std::vector<PackMember>& members) {
  std::vector<uint8_t> out;
  pack_magic(out);
  for (const auto& m : members) pack_member(out, m, PackMethod::stored);
  pack_end(out);
  return out;
}

inline std::vector<uint8_t> self_extractor(const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> file = mz_stub();
  file.insert(file.end(), archive.begin(), archive.end());
  return file;
}

// Runs a stub as FIX.EXE: drive C: is the temporary directory, and the
// current directory is `subdir` below it (the root when empty).
inline ProcessResult run_stub(const std::string& stub, const TempDir& drive,
                              const std::vector<std::string>& args,
                              const std::string& subdir = "",
                              const std::string& argv0 = "FIX.EXE") {
  ProcessOptions options;
  options.argv0 = argv0;
  options.cwd = subdir.empty() ? drive.path() : drive / subdir;
  options.env["VEMO_DRIVE_C"] = drive.path();
  options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP"};
  return run_process(bin_path(stub), args, options);
}

}  // namespace sfx_fixture
