// Text as the command-line host handles it. Names (of joints, skeletons,
// model files) are bytes: Movara and the SEQ and BVH files store whatever
// bytes a name holds, most often UTF-8, sometimes another encoding such as
// Latin-1. These helpers tell UTF-8 from other bytes, cut names without
// splitting a character, and make any text safe for a one-line message.
#ifndef CLI_CLI_TEXT_H
#define CLI_CLI_TEXT_H

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence at `at` (1 to 4 bytes): no
// overlong forms, no surrogates, nothing above U+10FFFF. 0 where the bytes
// at `at` are not one.
std::size_t cli_text_utf8_sequence_size_get_f(const std::string& text, std::size_t at);
// True when the whole text is well-formed UTF-8.
bool cli_text_utf8_f(const std::string& text);
// The text cut to at most `limit` bytes. A text that is UTF-8 is cut before
// the character that would cross the limit, so that it stays UTF-8; other
// bytes are cut at the limit.
std::string cli_text_utf8_cut_get_f(const std::string& text, std::size_t limit);
// The text for a message that stays on one line and cannot drive a
// terminal: control characters (C0, DEL, and C1 written as UTF-8) and bytes
// that are not UTF-8 are shown as \xNN; everything else stays as it is.
std::string cli_text_message_get_f(const std::string& text);
// "1 joint", "2 joints", "0 joints": a count with its noun, plural unless one.
std::string cli_count_text_get_f(long long count, const std::string& noun);
// A time in seconds as people read it: "1.6 s", "0.033 s", "2 min 5.2 s".
std::string cli_seconds_text_get_f(double seconds);
// The times of frames `first`..`last` at `frame_rate` (frame 0 at 0 s), so
// that frames of any scale relate at a glance: "0 s to 1.6 s".
std::string cli_frame_times_text_get_f(double first, double last, double frame_rate);

#endif  // CLI_CLI_TEXT_H
