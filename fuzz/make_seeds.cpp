// Writes the seed corpora of the fuzz targets: valid archives made with the
// archive writer, code streams made with the compressor, service lists, '@'
// list files and paths.  Usage: fuzz_make_seeds OUTPUT_DIR; each target's
// seeds go into OUTPUT_DIR/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/ascii.h"
#include "pack/pack.h"
#include "sfx/archive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main before any seed is written.
std::filesystem::path output_root;

void write_seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path dir = output_root / target;
  std::filesystem::create_directories(dir);
  // Truncation replaces a seed of the same name that an earlier run left.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Text of common words: compresses well and, long enough, fills the
// dictionary so that the decoder reuses its oldest leaves.
std::string word_text(size_t length, uint32_t seed) {
  static const char* const words[] = {"fix ",   "pack ",  "service ", "install ", "path ",
                                      "vemo ",  "level ", "backup ",  "the ",     "of\r\n",
                                      "drive ", "C:\\ ",  "member ",  "record ",  "archive "};
  std::string text;
  while (text.size() < length) {
    // A linear congruential step. The index is taken from bits 16 and up, and the same seed always
    // gives the same text, so each run writes identical seeds.
    seed = seed * 1103515245u + 12345u;
    text += words[(seed >> 16) % (sizeof words / sizeof words[0])];
  }
  // The last word is cut as needed, so the text has exactly the requested length.
  text.resize(length);
  return text;
}

Bytes noise(size_t length, uint32_t seed) {
  Bytes data(length);
  for (uint8_t& b : data) {
    seed = seed * 1664525u + 1013904223u;
    // Each byte is the top eight bits of the next generator state, so noise is deterministic for a
    // given seed.
    b = static_cast<uint8_t>(seed >> 24);
  }
  return data;
}

PackMember member(const std::string& name, const Bytes& data, const std::string& path = "",
                  uint32_t attributes = 0x20) {
  PackMember m;
  m.name = name;
  m.path = path;
  // The date and time are fixed values packed into their 16-bit fields by shifts, so every member
  // carries the same stamp and the seeds never change between runs.
  m.date = static_cast<uint16_t>((18 << 9) | (5 << 5) | 13);
  m.time = static_cast<uint16_t>((13 << 11) | (9 << 5) | 24);
  m.attributes = attributes;
  m.data = data;
  return m;
}

// An archive is the magic, then each member written by its chosen method, then the end record.
Bytes archive(const std::vector<std::pair<PackMember, PackMethod>>& members) {
  Bytes out;
  pack_magic(out);
  for (const auto& [m, method] : members) pack_member(out, m, method);
  pack_end(out);
  return out;
}

void archive_seeds() {
  const Bytes readme = bytes_of("Read me first.\r\nThis fix pack replaces two files.\r\n");
  const Bytes text = bytes_of(word_text(3000, 7));
  const Bytes long_text = bytes_of(word_text(24000, 11));
  std::vector<std::pair<std::string, Bytes>> seeds;

  // No members at all: only the magic and the end record.
  seeds.emplace_back("empty", archive({}));
  seeds.emplace_back("stored", archive({{member("README.TXT", readme), PackMethod::stored}}));
  seeds.emplace_back("mixed_paths",
                     archive({{member("README.TXT", readme), PackMethod::stored},
                              {member("TOOL.EXE", text, "BIN\\"), PackMethod::compressed},
                              {member("ROOT.DAT", readme, "\\ROOT\\"), PackMethod::stored},
                              {member("DEEP.TXT", text, "A\\B\\C\\D\\"), PackMethod::automatic},
                              {member("EMPTY.DAT", {}, "BIN\\"), PackMethod::stored}}));
  // Far longer text than the other members, so that compressing it fills the dictionary, as
  // word_text's comment describes.
  seeds.emplace_back("dictionary_full",
                     archive({{member("LONG.TXT", long_text), PackMethod::compressed}}));
  // Noise is written both stored and compressed; the compressed member gives the decoder codes
  // from data that does not repeat.
  seeds.emplace_back("noise", archive({{member("NOISE.BIN", noise(2000, 3)), PackMethod::stored},
                                       {member("NOISE.CMP", noise(500, 5)), PackMethod::compressed}}));
  seeds.emplace_back("attributes",
                     archive({{member("RO.TXT", readme, "", 0x01), PackMethod::stored},
                              {member("HIDDEN.SYS", readme, "", 0x02 | 0x04 | 0x20),
                               PackMethod::stored}}));
  // Members named like the stub's helper files. The svcinst.lis member holds one line in the
  // service-list syntax that the service_list seeds use.
  seeds.emplace_back("tools",
                     archive({{member("svcinst.lis", bytes_of("installAbsolute:C:\\PROD\n")),
                               PackMethod::stored},
                              {member("vek.exe", text), PackMethod::compressed},
                              {member("UNVEK.EXE", readme), PackMethod::stored},
                              {member("postext.cmd", bytes_of("echo done\r\n")), PackMethod::stored}}));
  // Two members with one name; run with -r, the extraction meets a file it wrote moments before.
  seeds.emplace_back("same_name_twice",
                     archive({{member("TWICE.TXT", readme), PackMethod::stored},
                              {member("TWICE.TXT", text), PackMethod::compressed}}));
  // A name exactly MAX_MEMBER_NAME long, the largest length check_member accepts.
  seeds.emplace_back("longest_name",
                     archive({{member(std::string(MAX_MEMBER_NAME, 'N'), readme), PackMethod::stored}}));
  // Four-character components are added while another still fits, so the path ends in a backslash
  // and is never longer than MAX_MEMBER_PATH.
  std::string long_path;
  while (long_path.size() + 4 <= MAX_MEMBER_PATH) long_path += "DIR\\";
  // The extraction seeds leave this one out: its thousand nested directories
  // take seconds to create, which would slow the whole run down.
  write_seed("archive", "long_path",
             archive({{member("F.TXT", readme, long_path), PackMethod::stored}}));

  // Records no archiver writes, but the reader and the dispatch must meet.
  Bytes odd;
  pack_magic(odd);
  // pack_raw_member writes the record fields as given, so these records carry values that
  // pack_member would not choose. GOOD.TXT follows them to show whether the walk goes on past
  // them.
  pack_raw_member(odd, METHOD_UNSUPPORTED, member("PACKED.DAT", readme), 52, 0, readme);
  pack_raw_member(odd, METHOD_STORED, member("BADCRC.TXT", readme), 52, 0x1234, readme);
  pack_member(odd, member("GOOD.TXT", readme), PackMethod::stored);
  pack_end(odd);
  seeds.emplace_back("unsupported_and_bad_crc", odd);

  Bytes endless;  // a compressed member whose stream has no end code
  pack_magic(endless);
  // The stream is built by pack_codes from codes listed by hand rather than by the compressor.
  pack_raw_member(endless, METHOD_COMPRESSED, member("ENDLESS.TXT", {}), 6,
                  0, pack_codes({65, 66, 257, 258, 259, 65}));
  pack_end(endless);
  seeds.emplace_back("no_end_code", endless);

  Bytes upper = archive({{member("UPPER.TXT", readme), PackMethod::stored}});
  // Turns the archive's first seven bytes to ASCII upper case and leaves every later byte as
  // written.
  for (int i = 0; i < 7; ++i)
    upper[i] = static_cast<uint8_t>(ascii_upper(static_cast<char>(upper[i])));
  seeds.emplace_back("upper_case_magic", upper);

  // Every seed in this list goes to both the archive and the extract corpora. The long_path seed
  // above went to the archive corpus alone.
  for (const auto& [name, bytes] : seeds) {
    write_seed("archive", name, bytes);
    write_seed("extract", name, bytes);
  }
}

void decoder_seeds() {
  // Hand-written code streams from pack_codes, next to streams produced by lzw_compress from real
  // text.
  write_seed("decoder", "end_only", pack_codes({256}));
  write_seed("decoder", "pending_code", pack_codes({65, 257, 257, 256}));
  write_seed("decoder", "pending_after_pair", pack_codes({65, 66, 258, 256}));
  write_seed("decoder", "no_end_code", pack_codes({65, 66, 257, 258}));
  const std::string hello = "hello, hello, hello world";
  write_seed("decoder", "hello",
             lzw_compress(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
  const std::string text = word_text(3000, 7);
  write_seed("decoder", "text", lzw_compress(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  const std::string long_text = word_text(16000, 11);
  write_seed("decoder", "dictionary_full",
             lzw_compress(reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size()));
  // Raw bytes rather than code streams: decode_code_stream reads them as arbitrary codes, and
  // round_trip compresses them first.
  write_seed("decoder", "plain_text", bytes_of(text.substr(0, 1500)));
  write_seed("decoder", "noise", noise(6000, 9));
  write_seed("decoder", "runs", Bytes(9000, 'A'));
}

void service_list_seeds() {
  write_seed("service_list", "sample",
             bytes_of("#service package for a sample product\n"
                      "serviceName:sp1\n"
                      "productName:SampleProduct\n"
                      "productVersion:12  productLevel:42\n"
                      "minimumVersion:11\n"
                      "preinstallBackup:query\n"
                      "defaultBackup:spbkp\n"
                      "installQUMINST:\n"
                      "buildName:readme.txt installName:readme.txt\n"
                      "buildName:tool.exe installName:bin\\tool.exe\n"));
  write_seed("service_list", "absolute_and_relative",
             bytes_of("serviceName:\"fix pack two\"\r\n"
                      "installAbsolute:c:/prod//main\r\n"
                      "installRelPath:sub\r\n"
                      "preinstallBackup:YES\r\n"
                      "defaultBackup:bk.old\r\n"
                      "relativePath:bin buildName:b.exe changeLevel:7\r\n"
                      "installName:x\\c.exe buildName:c.exe\r\n"
                      "buildName:a.exe buildName:d.exe\r\n"
                      "changeLevel:9\r\n"));
  write_seed("service_list", "environment",
             bytes_of("productName:SampleProduct productVersion:12\n"
                      "installEnvKey: PRODUCT_HOME\n"
                      "installAbsolute:%FIXDIR%\\..\\BIN\\.\\X\n"
                      "installAbsolute:%LOOP%\n"
                      "installEnvKey:UNDEFINED_VARIABLE\n"
                      "minimumVersion::11 buildName:a:b 'two words'\n"));
  write_seed("service_list", "level_report",
             bytes_of("productName:SampleProduct\nproductVersion:12\ninstallRUNDAL:\n"
                      "installRelPath:..\\up\n"));
  // Three hundred buildName entries, more than 256, so the file list must grow. The target then
  // checks that capacity still equals the list's size.
  std::string many = "installAbsolute:C:\\PROD\n";
  for (int i = 0; i < 300; ++i) many += "buildName:file" + std::to_string(i) + ".dat\n";
  write_seed("service_list", "grows_past_256", bytes_of(many));
  // Values much longer than the rooms the target checks: each accepted field must still fit, with
  // one byte to spare.
  write_seed("service_list", "long_values",
             bytes_of("serviceName:" + std::string(700, 's') + "\nproductVersion:" + std::string(40, '9') +
                      "\ninstallAbsolute:C:\\" + std::string(400, 'P') + "\nbuildName:" +
                      std::string(300, 'b') + " relativePath:" + std::string(300, 'r') + "\n" +
                      std::string(90, 'k') + ":value\n" + std::string(1500, 'x') + "\n"));
}

void list_file_seeds() {
  write_seed("list_file", "names",
             bytes_of("README.TXT\r\n*.EXE\r\nBIN\\TOOL.EXE\r\nC:\\ROOT\\*.*\r\nD:X.DAT\r\n"));
  write_seed("list_file", "comments_and_blanks",
             bytes_of(".comment\n\n   \nRE AD ME.TXT\n.\\X\nFIX.EXE\nfix.exe\nC:\\A\\X.DAT\nC:\\B\\X.DAT"));
  write_seed("list_file", "syntax_errors", bytes_of("C:\\A:B\nAB:C\nX:\nC:\nSUB\\\n\t tab\n"));
  write_seed("list_file", "long_line", bytes_of(std::string(400, 'L') + ".TXT\n" + std::string(170, '\\') + "\n"));
}

void normalize_path_seeds() {
  const char* const paths[] = {".",          "..\\X",        "..\\..\\X",     "..\\",
                               "D:\\A\\B\\..", "D:\\A\\..",    "A\\..",         "A\\B\\..\\C",
                               "D:\\..\\C",   ".\\.\\A",      "..",            ".A",
                               "A\\.\\B",     "A\\.",         "D:\\.",         "D:\\A\\\\\\B",
                               "C:\\",        "%FIXDIR%\\BIN", "%UNSET%\\BIN",  "50%",
                               "A%%B",        "%LOOP%",       "%NESTED%\\X",   "%LONG%%LONG%",
                               "A..\\.",      "\\\\\\\\",     "C:/A//B",       " padded path \t"};
  int index = 0;
  for (const char* path : paths) {
    // Each path is written twice, once with a room of 261 and once with a cramped room of 12.
    for (uint16_t room : {261, 12}) {
      // Stores room − 1, low byte first, because the target reads room as 1 + (value % 1024). For
      // example, 261 is stored as 260, which the target reads back as 1 + 260 = 261. The value 12
      // is stored as 11 and comes back as 12.
      Bytes seed = {static_cast<uint8_t>((room - 1) & 0xFF), static_cast<uint8_t>((room - 1) >> 8)};
      const std::string text = path;
      seed.insert(seed.end(), text.begin(), text.end());
      // 28 paths with two rooms each give seeds named path0 to path55.
      write_seed("normalize_path", "path" + std::to_string(index++), seed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Anything other than exactly one output directory prints the usage line and returns 2 before
  // anything is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds OUTPUT_DIR\n");
    return 2;
  }
  output_root = argv[1];
  archive_seeds();
  decoder_seeds();
  service_list_seeds();
  list_file_seeds();
  normalize_path_seeds();
  return 0;
}
