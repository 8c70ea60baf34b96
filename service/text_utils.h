// Path and text utilities of the service installer.  Texts are byte strings;
// "size" is the room of the field the text stands for, terminator included.
#pragma once

#include <cstddef>
#include <string>

extern const char* const BLANK_SET;  // " \t\v\f\n\r"

constexpr int MAX_VARIABLE_NAME = 99;
constexpr int MAX_EXPANSIONS = 64;  // a variable that expands to itself stops here

void normalize_path(std::string& text, size_t size);
// Takes the next token from text at position pos into field (cut to
// field_size - 1 characters); returns the position after the stop character,
// or text.size() when the token ran to the end.
size_t next_token(const std::string& text, size_t pos, const char* skip_set, const char* stop_set,
                  std::string& field, size_t field_size);
std::string& strip_last_component(std::string& path);
std::string& strip_extension(std::string& path);
std::string& trim_text(std::string& text, const char* set = nullptr);
void copy_mapped(const std::string& source, std::string& destination, size_t count,
                 char (*mapping)(char));
void collapse_doubles(std::string& text, const char* set);
void fix_separators(std::string& path);
void translate_chars(std::string& text, const char* from_set, const char* to_set);
// Cuts text to room - 1 characters.
void cut_to_room(std::string& text, size_t room);
