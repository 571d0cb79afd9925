// The JSON form of an animation, read by `export` and written by
// `import --json`, so that one document goes both ways. The format is
// described in README.md beside this file and in animation.schema.json.
#ifndef CLI_CLI_JSON_H
#define CLI_CLI_JSON_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_animation.h"

constexpr int CLI_JSON_FORMAT_VERSION = 1;

// Reads a document. False, with `error` naming the member that is wrong
// ("figures[0].orientation_keys.Hip[2]: ..."), when it is not a valid animation.
bool cli_animation_json_parse_f(const nlohmann::json& document, CLI_ANIMATION_TYPE* animation,
                                std::string* error);
// The document of an animation, its members in a fixed, readable order.
nlohmann::ordered_json cli_animation_json_get_f(const CLI_ANIMATION_TYPE& animation);
// The document as text: two-space indentation, one key record per line.
std::string cli_json_text_get_f(const nlohmann::ordered_json& document);
// True when every figure of the animation can be written as a document that
// reads back as the same figure; false, with `error` naming the figure and
// the joints, when it cannot (two joints that one name would find).
bool cli_animation_json_writable_f(const CLI_ANIMATION_TYPE& animation, std::string* error);

// Names in a document. Names are bytes; JSON strings are UTF-8. A name that
// is UTF-8 is its own string. Any other name is written as a string that
// starts with a NUL character, which no name holds, followed by the name
// with every byte that is not part of a UTF-8 character as \xNN (two hex
// digits) and every backslash doubled: the bytes 48 FC 66 74 65 ("H\xFCfte"
// in Latin-1) are the JSON string "\u0000H\\xFCfte". Reading reverses it.
std::string cli_json_name_text_get_f(const std::string& name);
// The name of a string of a document. False when the string starts with a
// NUL and what follows is not the form above.
bool cli_json_name_bytes_get_f(const std::string& text, std::string* name);

// Files. Reading fails with a message that says what is wrong and where.
// Writing goes through a scratch file beside the target, renamed over it
// once complete, so that a failure leaves any earlier file as it was.
bool cli_animation_json_file_read_f(const std::string& path, CLI_ANIMATION_TYPE* animation,
                                    std::string* error);
bool cli_animation_json_file_write_f(const std::string& path, const CLI_ANIMATION_TYPE& animation,
                                     std::string* error);

// How a document's key records are read. SCAN (what
// cli_animation_json_file_read_f does) reads the plain ones straight from
// the text and leaves the rest of the text to the JSON parser; PARSER has
// the parser read all of it. Both give every document the same animation or
// the same error (a refused document is read again by the parser alone);
// PARSER serves to check that. `scanned`, when given, hears how many
// records the scan read.
enum class CLI_JSON_READING_TYPE { SCAN, PARSER };
bool cli_animation_json_file_read_f(const std::string& path, CLI_JSON_READING_TYPE reading,
                                    CLI_ANIMATION_TYPE* animation, std::string* error,
                                    std::uint64_t* scanned = nullptr);

// Writes the text of the animation's document (as cli_json_text_get_f of
// cli_animation_json_get_f, byte for byte) to an open file as it goes,
// without building the document. False, with the errno `cause`, when a write
// fails. `progress`, when given, hears the count of key records written now
// and then.
bool cli_animation_json_stream_write_f(std::FILE* file, const CLI_ANIMATION_TYPE& animation, int* cause,
                                      const std::function<void(std::uint64_t)>& progress = nullptr);
// The same text as a file, written as cli_output_text_file_write_f writes
// one (scratch file, moved into place when whole), with a progress bar on a
// terminal. Refuses, before writing anything, what
// cli_animation_json_writable_f refuses. Errors start with the path;
// cli_animation_json_file_write_f is the same without it.
bool cli_animation_json_text_file_write_f(const std::string& path, const CLI_ANIMATION_TYPE& animation,
                                          std::string* error);

#endif  // CLI_CLI_JSON_H
