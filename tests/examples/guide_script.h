// The command blocks of docs/GUIDE.md as one bash script, run with a given
// directory of programs first on the PATH.
#pragma once

#include <sys/stat.h>

#include <regex>
#include <string>

#include "tests/support/test_support.h"

inline std::string guide_script() {
  const std::string guide = read_file(source_path("docs/GUIDE.md"));
  std::string script = "set -euo pipefail\n";
  const std::regex block("```sh\n([\\s\\S]*?)```");
  for (std::sregex_iterator it(guide.begin(), guide.end(), block), end; it != end; ++it)
    script += (*it)[1].str();
  return script;
}

// Runs the guide from the top of the source tree; only bin_dir and the
// system's own directories are on the PATH.
inline ProcessResult run_guide(const std::string& bin_dir) {
  TempDir dir;
  write_file(dir / "guide.sh", guide_script());
  ProcessOptions options;
  options.cwd = source_path("");
  options.env["PATH"] = bin_dir + ":/usr/local/bin:/usr/bin:/bin";
  options.unset_env = {"VEMO_DRIVE_C", "VEMO_DRIVE_D", "VEMO_BOOT_DRIVE", "TMP", "TEMP"};
  return run_process("/bin/bash", {dir / "guide.sh"}, options);
}
