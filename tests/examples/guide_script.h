// The command blocks of docs/GUIDE.md as one bash script, run with a given
// directory of programs first on the PATH and a given copy of the examples.
#pragma once

#include <sys/stat.h>

#include <regex>
#include <string>

#include "tests/support/test_support.h"

// Blocks marked "sh gpg" sign a fix pack or check a signature; they run only
// where gpg and gpgv are installed.
inline bool guide_has_gpg() {
  return run_process("/bin/sh", {"-c", "command -v gpg && command -v gpgv"}).exit_code == 0;
}

inline std::string guide_script(bool with_gpg) {
  const std::string guide = read_file(source_path("docs/GUIDE.md"));
  std::string script = "set -euo pipefail\n";
  const std::regex block("```sh( gpg)?\n([\\s\\S]*?)```");
  for (std::sregex_iterator it(guide.begin(), guide.end(), block), end; it != end; ++it)
    if (with_gpg || !(*it)[1].matched) script += (*it)[2].str();
  return script;
}

// Runs the guide in a directory of its own, as a user would where the
// programs are installed: only bin_dir and the system's own directories are
// on the PATH, and examples names the demo product and fix pack.
inline ProcessResult run_guide(const std::string& bin_dir, const std::string& examples_dir) {
  TempDir dir;
  write_file(dir / "guide.sh", guide_script(guide_has_gpg()));
  ProcessOptions options;
  options.cwd = dir.path();
  options.env["PATH"] = bin_dir + ":/usr/local/bin:/usr/bin:/bin";
  options.env["examples"] = examples_dir;
  options.unset_env = {"VEMO_DRIVE_C", "VEMO_DRIVE_D", "VEMO_BOOT_DRIVE", "TMP", "TEMP", "GNUPGHOME"};
  return run_process("/bin/bash", {dir / "guide.sh"}, options);
}
