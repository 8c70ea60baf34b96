// Option scanner, usage text and version banner.
#pragma once

// What next_option gives for the words --help and --version.
constexpr int OPTION_HELP_WORD = 0x100;
constexpr int OPTION_VERSION_WORD = 0x101;

// The next option letter, '?' for an unknown letter or a missing argument,
// -1 when the options are over.  Only "--" itself ends the options; another
// word after two switch characters is OPTION_HELP_WORD, OPTION_VERSION_WORD
// or '?'.  State lives in run.option_*.
int next_option(int argc, char** argv, const char* letters);
void print_banner();
void print_usage();
// "Invalid option" and the usage, then exit code 2: on the console in the
// stubs, on the error output in unvek.
[[noreturn]] void stop_for_invalid_option();
