/*
 * Turns free text into a GoogleTest case name, keeping letters and digits, spelling six signs as
 * words and letting any other character only mark a break; numbers print as short text, with NaN
 * spelled out.
 */
#include "test_case_name.h"

#include <cctype>
#include <cmath>
#include <sstream>

std::string test_case_name_get_f(const std::string& text) {
  std::string name;
  bool separate = false;  // a '_' goes before the next word
  // Appends a piece of the name, after a '_' when a separator came before it.
  const auto piece_add = [&name, &separate](const std::string& piece) {
    if (separate && !name.empty()) {
      name += '_';
    }
    name += piece;
    separate = false;
  };
  for (const char character : text) {
    if (std::isalnum(static_cast<unsigned char>(character)) != 0) {
      piece_add(std::string(1, character));
      continue;
    }
    const char* word = nullptr;
    switch (character) {
      case '.': word = "dot"; break;
      case '-': word = "minus"; break;
      case '+': word = "plus"; break;
      case '%': word = "pct"; break;
      case '#': word = "hash"; break;
      case '|': word = "bar"; break;
      default: break;
    }
    // A separator applies only before a later piece, so runs of separators leave one '_' and
    // leading or trailing ones none: "a--b" gives "a_minus_minus_b".
    separate = true;
    if (word != nullptr) {
      piece_add(word);
      separate = true;
    }
  }
  // Text with no letter, digit or named sign, such as " ", also yields "empty".
  return name.empty() ? std::string("empty") : name;
}

std::string test_number_text_get_f(double value) {
  if (std::isnan(value)) {
    return "nan";
  }
  std::ostringstream text;
  // Default stream precision keeps six significant digits: 0.1234567 gives "0.123457".
  text << value;
  return text.str();
}
