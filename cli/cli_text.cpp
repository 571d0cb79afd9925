/*
 * Checks, cuts and escapes UTF-8 text for terminal messages, and formats counts and times for
 * them. cli_text_utf8_sequence_size_get_f validates one sequence by RFC 3629 and drives the rest:
 * cli_text_utf8_f walks a string with it, the cut stops at its character boundaries, and the
 * message builder escapes whatever it rejects.
 */
#include "cli_text.h"

#include <cmath>
#include <cstdio>

// Returns the byte length of the well-formed sequence at `at`, or 0 when `at` is past the end, the
// lead byte is invalid, the sequence is truncated or a continuation is out of range. Example: C3
// A9 gives 2, while E0 80 80 gives 0 because its second byte is below A0.
std::size_t cli_text_utf8_sequence_size_get_f(const std::string& text, std::size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char first = static_cast<unsigned char>(text[at]);
  if (first < 0x80) return 1;
  std::size_t size = 0;
  unsigned char low = 0x80;  // the range of the second byte (RFC 3629)
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    size = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    size = 3;
    if (first == 0xE0) low = 0xA0;   // no overlong forms
    if (first == 0xED) high = 0x9F;  // no surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    size = 4;
    if (first == 0xF0) low = 0x90;   // no overlong forms
    if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < size) return 0;
  for (std::size_t index = 1; index < size; ++index) {
    const unsigned char next = static_cast<unsigned char>(text[at + index]);
    // Only the second byte gets the narrowed range; later bytes must lie in 80..BF.
    if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) return 0;
  }
  return size;
}

bool cli_text_utf8_f(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = cli_text_utf8_sequence_size_get_f(text, at);
    if (size == 0) return false;
    at += size;
  }
  return true;
}

// Valid UTF-8 is cut at the last whole character that fits: "aé" (3 bytes) with limit 2 gives "a".
// Invalid text is cut at the byte limit.
std::string cli_text_utf8_cut_get_f(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  if (!cli_text_utf8_f(text)) return text.substr(0, limit);
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = cli_text_utf8_sequence_size_get_f(text, at);
    if (at + size > limit) break;
    at += size;
    end = at;
  }
  return text.substr(0, end);
}

std::string cli_text_message_get_f(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  char cell[8];
  const auto escape = [&shown, &cell](unsigned char code) {
    std::snprintf(cell, sizeof(cell), "\\x%02X", static_cast<unsigned>(code));
    shown += cell;
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = cli_text_utf8_sequence_size_get_f(text, at);
    const unsigned char first = static_cast<unsigned char>(text[at]);
    // An invalid lead byte is escaped alone and the walk restarts at the next byte. Example: a tab
    // becomes "\x09".
    if (size == 0 || (size == 1 && (first < 0x20 || first == 0x7F))) {
      escape(first);
      ++at;
      continue;
    }
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
    if (size == 2 && first == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      escape(first);
      escape(static_cast<unsigned char>(text[at + 1]));
    } else {
      shown.append(text, at, size);
    }
    at += size;
  }
  return shown;
}

std::string cli_count_text_get_f(long long count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The !(seconds < 60.0) test also sends NaN to the minutes branch. Examples: 125.25 gives "2 min
// 5.25 s", and 59.5 gives "59.5 s".
std::string cli_seconds_text_get_f(double seconds) {
  char text[64];
  if (!(seconds < 60.0)) {
    const double minutes = std::floor(seconds / 60.0);
    std::snprintf(text, sizeof(text), "%.0f min %.3g s", minutes, seconds - 60.0 * minutes);
  } else {
    std::snprintf(text, sizeof(text), "%.3g s", seconds);
  }
  return text;
}

std::string cli_frame_times_text_get_f(double first, double last, double frame_rate) {
  // Empty for a zero, negative or NaN rate. Frames 0 and 48 at 24 give "0 s to 2 s".
  if (!(frame_rate > 0.0)) return "";
  return cli_seconds_text_get_f(first / frame_rate) + " to " + cli_seconds_text_get_f(last / frame_rate);
}
