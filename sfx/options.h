// Option scanner, usage text and version banner.
#pragma once

// The next option letter, '?' for an unknown letter or a missing argument,
// -1 when the options are over.  State lives in run.option_*.
int next_option(int argc, char** argv, const char* letters);
void print_banner();
void print_usage();
