// Contents listing: the short table with totals and the long labelled blocks.
#pragma once

#include <cstddef>

void print_listing_heading();
void list_member();
void print_listing_totals();
// Inserts commas into a "%12ld" number text; the result points into buffer.
const char* group_digits(const char* number_text, char* buffer, size_t size);
