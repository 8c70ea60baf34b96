// Shared test helpers: temporary directories, files and child processes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);  // mkdir -p
void remove_tree(const std::string& path);

struct ProcessResult {
  int exit_code = -1;  // 0-255, or 128 + signal when killed
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                         // empty: inherit
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unset_env;      // removed from the environment
  std::string stdin_data;                  // fed to standard input, then closed
  std::string argv0;                       // empty: the program path
  int timeout_seconds = 120;               // killed after this
  bool output_on_terminal = false;         // standard output is a pseudo-terminal
};

// Runs program with args (argv[1..]) and collects its output.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// Path of a built program: VEMO_BIN_DIR/name.
std::string bin_path(const std::string& name);
// A self-extractor needs stubs that fit the payload offset of their ELF
// header; the sanitizer build's stubs do not.
bool stubs_fit_self_extractor();
// size bytes that look random, the same for the same seed.
std::string pattern_bytes(size_t size, unsigned seed);
std::string source_path(const std::string& relative);
