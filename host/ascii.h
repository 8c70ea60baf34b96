// The text and drive-letter rules that every layer shares.
//
// Vemo names compare without regard to the case of A-Z only: the letters of
// code page 850 above 0x7F keep their case.  These are plain inline routines
// so that signal handlers may use them as well.
#pragma once

#include <string>

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The whole text with A-Z folded to one case (these allocate: not for
// signal handlers).
inline std::string ascii_upper_text(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

inline std::string ascii_lower_text(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

inline bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Drive numbers count from 1 for A.
constexpr int drive_number_of(char letter) { return ascii_upper(letter) - 'A' + 1; }
constexpr char drive_letter_of(int drive) { return static_cast<char>('A' + drive - 1); }
