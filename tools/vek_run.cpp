// The archiver's run: options, inputs in the order given, the archive put in
// place, the summary and the exit code.
#include <cstdarg>
#include <cstdio>

#include "tools/vek.h"
#include "tools/version.h"

VekRun vek;

void error_line(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  std::string text;
  if (static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else {
    text.resize(static_cast<size_t>(length) + 1);
    va_start(args, format);
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
  }
  progress_clear(vek.progress);
  host_error_write("vek: " + text);
}

// Names reach the terminal as given, but a control character in one is
// shown as '?' so that it cannot act on the terminal.
void input_not_archived(const std::string& shown, const std::string& reason) {
  progress_clear(vek.progress);
  std::string line = "vek: ";
  for (char c : shown) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  host_error_write_utf8(line + ": " + reason + "\n");
  vek.input_missing = true;
}

void vek_run(int argc, char** argv) {
  // The names as given, before the host turns them into Vemo text.
  vek.given_arguments.assign(argv, argv + argc);
  host_init(argc, argv);
  const int scanned = scan_command_line(argc, argv);
  if (scanned < 0) host_exit(VEK_DONE);
  if (scanned != 0) host_exit(scanned);
  if (!read_date_limit()) host_exit(VEK_USAGE);
  if (!vek.options.no_banner) host_printf("VEK archiver %s for Vemo self-extractors\n", VEMO_VERSION);
  const int rc = host_current_full_dir(vek.current_dir);
  if (rc != HOST_OK) {
    error_line("the current directory lies on no Vemo drive (Vemo rc=%d); no archive written\n", rc);
    host_exit(VEK_CANNOT_WRITE);
  }
  vek.block.resize(BLOCK_SIZE);
  progress_start(vek.progress, "vek: ", 0);
  vek.codes.reserve(BLOCK_SIZE / 2 * 3 + 6);
  open_output();
  for (const VekName& name : vek.options.names) add_input(name);
  if (!vek.options.list_file.empty()) add_list_file(vek.options.list_file);
  // An archive holding nothing never takes the place of one that exists:
  // that is what naming the archive itself, or inputs that all went
  // missing, would otherwise cost.
  if (vek.archived == 0 && vek.archive_existed) {
    abandon_output();
    error_line("no file archived; %s left as it was\n", vek.archive_full.c_str());
    host_exit(VEK_CANNOT_WRITE);
  }
  finish_output();
  progress_clear(vek.progress);
  if (!vek.options.quiet) {
    host_printf("%d file%s archived into %s\n", vek.archived, vek.archived == 1 ? "" : "s",
                vek.archive_full.c_str());
  }
  host_exit(vek.input_missing ? VEK_INPUT_MISSING : VEK_DONE);
}
