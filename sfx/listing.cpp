// Contents listing: the short table with totals (-l) and the labelled blocks (-L).
#include "sfx/listing.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "sfx/run_state.h"

namespace {

constexpr size_t GROUP_BUFFER_SIZE = 20;        // room for a grouped 32-bit size
constexpr size_t TOTALS_GROUP_BUFFER_SIZE = 28; // room for a grouped 64-bit total
constexpr size_t SIZE_COLUMN_WIDTH = 12;
constexpr size_t PERCENT_WIDTH = 3;
constexpr size_t DATE_TIME_WIDTH = 8;
constexpr int SEPARATOR_WIDTH = 70;
constexpr unsigned char DOUBLE_LINE = 0xCD;  // code page 850

const char* const COLUMN_HEADING =
    "Original_Sze  Meth %Sve   Stored_Size  --Date-- --Time-- Atr File Name";

const char* const MONTH_NAMES[] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December"};

__extension__ typedef unsigned __int128 WideProduct;

// The size grouped with commas.  A size too long for its column keeps every
// digit: the line grows rather than show a wrong number.
std::string grouped_size(uint64_t size, size_t buffer_size) {
  char number[32];
  std::snprintf(number, sizeof number, "%12" PRIu64, size);
  char buffer[TOTALS_GROUP_BUFFER_SIZE];
  return group_digits(number, buffer, buffer_size);
}

std::string size_column(uint64_t size, size_t buffer_size) {
  std::string text = grouped_size(size, buffer_size);
  if (text.size() < SIZE_COLUMN_WIDTH) text.insert(0, SIZE_COLUMN_WIDTH - text.size(), ' ');
  return text;
}

// 100 - stored x 100 / original, truncating; 0 when either size is 0.  The
// product is formed wide, and a member that grew shows a negative value.
std::string percent_column(uint64_t stored, uint64_t original) {
  int64_t percent = 0;
  if (stored != 0 && original != 0) {
    constexpr WideProduct limit = INT64_MAX - 100;
    const WideProduct ratio = static_cast<WideProduct>(stored) * 100 / original;
    percent = 100 - static_cast<int64_t>(ratio < limit ? ratio : limit);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%3" PRId64, percent);
  return std::string(text, PERCENT_WIDTH);
}

int date_day(uint16_t date) { return date & 0x1F; }
int date_month(uint16_t date) { return (date >> 5) & 0x0F; }
int date_year(uint16_t date) { return 1980 + (date >> 9); }

std::string time_text(uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%2d:%02d:%02d", time >> 11, (time >> 5) & 0x3F,
                2 * (time & 0x1F));
  return std::string(text).substr(0, DATE_TIME_WIDTH);
}

// Two-digit years keep the column at eight characters after 1999.
std::string short_date_text(uint16_t date) {
  char text[32];
  std::snprintf(text, sizeof text, "%2d-%02d-%02d", date_month(date), date_day(date),
                date_year(date) % 100);
  return std::string(text).substr(0, DATE_TIME_WIDTH);
}

const char* method_name(uint8_t method) {
  if (method == 'A') return "Asis";
  if (method == 'T') return "Cmpr";
  return "UNKN";
}

std::string attribute_letters(uint32_t attributes) {
  std::string text;
  text += (attributes & 0x01) ? 'R' : '-';
  text += (attributes & 0x02) ? 'H' : '-';
  text += (attributes & 0x04) ? 'S' : '-';
  return text;
}

// As shown: a name can never break the line it stands in.
std::string member_file_name() {
  const MemberHeader& m = run.member;
  return host_shown_name(m.path_length != 0 ? m.path + m.name : m.name);
}

// Columns: 0-11 original size, 14-17 method, 19-22 percentage, 25-36 stored
// size, 39-46 date, 48-55 time, 57-59 attributes, 61 on path and name.
void list_member_short() {
  const MemberHeader& m = run.member;
  std::string line = size_column(m.original_size, GROUP_BUFFER_SIZE);
  line += "  ";
  line += method_name(run.current_method);
  line += ' ';
  line += percent_column(m.stored_size, m.original_size);
  line += "%  ";
  line += size_column(m.stored_size, GROUP_BUFFER_SIZE);
  line += "  ";
  line += short_date_text(m.date);
  line += ' ';
  line += time_text(m.time);
  line += ' ';
  line += attribute_letters(m.attributes);
  line += ' ';
  line += member_file_name();
  line += '\n';
  host_console_write(line);
  run.total_original += m.original_size;
  run.total_stored += m.stored_size;
  host_console_flush();
}

void list_member_long() {
  const MemberHeader& m = run.member;
  const int month = date_month(m.date);
  const char* month_name = (month >= 1 && month <= 11) ? MONTH_NAMES[month - 1] : MONTH_NAMES[11];
  host_printf("      File Name: %s\n", member_file_name().c_str());
  host_printf("      File Size: %s\n", grouped_size(m.original_size, GROUP_BUFFER_SIZE).c_str());
  host_printf("           Date: %s %d, %d\n", month_name, date_day(m.date), date_year(m.date));
  host_printf("           Time: %s\n", time_text(m.time).c_str());
  host_printf("File Attributes: %s\n\n", attribute_letters(m.attributes).c_str());
}

}  // namespace

const char* group_digits(const char* number_text, char* buffer, size_t size) {
  if (size == 0) return "";
  buffer[size - 1] = '\0';
  size_t write = size - 1;  // one past the next position to write
  size_t read = std::char_traits<char>::length(number_text);
  int group = 1;
  while (read > 0 && number_text[read - 1] != ' ' && write > 0) {
    if (group == 4) {
      buffer[--write] = ',';
      group = 1;
    } else {
      buffer[--write] = number_text[--read];
      ++group;
    }
  }
  return buffer + write;
}

void print_listing_heading() {
  if (run.mode == 'L') return;
  host_printf("Self Extracting File (%s) %sTable of Contents\n", run.own_path.c_str(),
              run.list_all ? "" : "Selected ");
  host_printf("%s\n", COLUMN_HEADING);
}

void list_member() {
  if (run.mode == 'L')
    list_member_long();
  else
    list_member_short();
}

void print_listing_totals() {
  if (run.mode == 'L') return;
  host_console_write(std::string(SEPARATOR_WIDTH, static_cast<char>(DOUBLE_LINE)) + "\n");
  // The totals keep the member lines' columns; "Totals" ends at column 72.
  std::string line = size_column(run.total_original, TOTALS_GROUP_BUFFER_SIZE);
  line += std::string(7, ' ');
  line += percent_column(run.total_stored, run.total_original);
  line += "%  ";
  line += size_column(run.total_stored, TOTALS_GROUP_BUFFER_SIZE);
  line += std::string(24, ' ');
  line += "      Totals\n";
  host_console_write(line);
  host_console_flush();
}
