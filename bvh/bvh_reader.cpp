/*
 * Reads BVH text into a BVH_DOCUMENT_TYPE from pieces of any size. piece_read_f cuts the text into
 * lines, holding an unfinished last line in pending until its line feed arrives. Each line goes
 * through a stage machine: header lines are cut into tokens whose handlers build the joints,
 * channel lists, frame count and frame time, and frame lines are parsed straight into values.
 * end_read_f reads the held line, checks the stage the text ended in, keeps only the frames
 * present, and emits the collected repair warnings in line order. The first error carries its line
 * and column and fails every later call.
 */
#include "bvh_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fast_float/fast_float.h>

namespace {

// Values reserved up front at most, whatever "Frames:" declares: a file
// that declares more must hold the numbers to fill them.
constexpr std::size_t BVH_RESERVE_LIMIT = std::size_t(1) << 22;
// Bytes asked of fread at once by bvh_file_read_f (1 MiB); a line that crosses two chunks is
// joined through pending in piece_read_f.
constexpr std::size_t BVH_CHUNK_SIZE = std::size_t(1) << 20;
// The frame time taken when a file has no "Frame Time:" line: 30 frames per
// second, the rate most capture tools record at.
constexpr double BVH_FRAME_TIME_ASSUMED = 1.0 / 30.0;
// Kinds of unknown hierarchy lines named one by one in the warning; lines of
// further kinds are only counted.
constexpr std::size_t BVH_UNKNOWN_KIND_LIMIT = 8;

// The reader's place in the grammar. OPEN, JOINT and END_SITE alternate while blocks nest; FRAMES
// always leads to FRAME_TIME; motion_start leads from FRAME_TIME to DATA, or to AFTER when no
// frames are declared.
enum BVH_STAGE_TYPE {
  BVH_STAGE_HIERARCHY,  // expects HIERARCHY
  BVH_STAGE_ROOT,       // expects ROOT
  BVH_STAGE_OPEN,       // expects the '{' of the joint or End Site just named
  BVH_STAGE_JOINT,      // inside a joint's block
  BVH_STAGE_END_SITE,   // inside an End Site's block
  BVH_STAGE_MOTION,     // the root is closed; expects MOTION
  BVH_STAGE_FRAMES,     // expects "Frames:"
  BVH_STAGE_FRAME_TIME, // expects "Frame Time:"
  BVH_STAGE_DATA,       // frame lines
  BVH_STAGE_AFTER,      // every declared frame is read
  // Set only by fail_f; from then on every call returns false, and error keeps the first message.
  BVH_STAGE_FAILED,
};

// Whitespace: space, tab, CR, vertical tab, form feed (a line feed ends a line).
struct BVH_SPACE_TABLE_TYPE {
  // Indexed by byte value; a line feed stays false because piece_read_f splits lines on it before
  // any token is read.
  bool space[256] = {};
  BVH_SPACE_TABLE_TYPE() {
    for (const char character : {' ', '\t', '\r', '\v', '\f'}) space[static_cast<unsigned char>(character)] = true;
  }
};
// Built once at static initialisation, so bvh_space_f is a single table lookup.
const BVH_SPACE_TABLE_TYPE bvh_space_table;

inline bool bvh_space_f(char character) { return bvh_space_table.space[static_cast<unsigned char>(character)]; }

// A view into the current line's bytes, [begin, end). It owns nothing, so it is valid only while
// that line's buffer (the piece or a string moved out of pending) lives.
struct BVH_TOKEN_TYPE {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool empty_f() const { return begin == end; }
  std::size_t size_get_f() const { return static_cast<std::size_t>(end - begin); }
  std::string text_get_f() const { return std::string(begin, end); }
};

// Case-insensitive comparison of a token (or its first letters) with an
// ASCII word.
bool bvh_word_prefix_f(const BVH_TOKEN_TYPE& token, const char* word) {
  // Only ASCII letters are folded, on both sides. Example: token 'frames:120' matches word
  // 'Frames:' over its first seven bytes, and the caller takes '120' from what is left.
  const std::size_t length = std::strlen(word);
  if (token.size_get_f() < length) return false;
  for (std::size_t at = 0; at < length; ++at) {
    char character = token.begin[at];
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    char expected = word[at];
    if (expected >= 'A' && expected <= 'Z') expected = static_cast<char>(expected - 'A' + 'a');
    if (character != expected) return false;
  }
  return true;
}

// The whole token must match: 'Frame' matches 'FRAME' but not 'Frames:'.
bool bvh_word_f(const BVH_TOKEN_TYPE& token, const char* word) {
  return token.size_get_f() == std::strlen(word) && bvh_word_prefix_f(token, word);
}

// Text of a token for a message: cut when long, bytes outside printable ASCII
// as \xNN.
std::string bvh_token_quoted_get_f(const BVH_TOKEN_TYPE& token) {
  std::string text = "'";
  // At most 40 bytes are shown; a tab comes out as \x09, and a longer token ends in '...'.
  const std::size_t shown = std::min<std::size_t>(token.size_get_f(), 40);
  for (std::size_t at = 0; at < shown; ++at) {
    const unsigned char character = static_cast<unsigned char>(token.begin[at]);
    if (character < 0x20 || character > 0x7E) {
      static const char digits[] = "0123456789ABCDEF";
      text += "\\x";
      text += digits[character >> 4];
      text += digits[character & 0xF];
    } else {
      text += static_cast<char>(character);
    }
  }
  if (shown < token.size_get_f()) text += "...";
  return text + "'";
}

// Whether a line that starts with this byte may be a frame line.
inline bool bvh_number_start_f(char character) {
  // A sign or a '.' counts too, so '-0.5' and '.5' both start frame lines.
  return (character >= '0' && character <= '9') || character == '-' || character == '+' || character == '.';
}

inline bool bvh_letter_f(char character) {
  return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z');
}

// Parses a number that fills [begin, end) exactly; a leading '+' is allowed.
template <typename NUMBER_TYPE>
bool bvh_number_parse_f(const char* begin, const char* end, NUMBER_TYPE* value, const char** stop) {
  // The '+' is stepped over here and must be followed by a digit or a '.', so '+5' reads as 5
  // while '+-5' and a lone '+' are refused.
  const char* start = begin;
  if (start < end && *start == '+') {
    ++start;
    if (start == end || !((*start >= '0' && *start <= '9') || *start == '.')) return false;
  }
  // Parsing stops at the first byte that cannot extend the number. stop receives that place, and
  // callers decide what may follow it: the token's end in the header, a space or the line's end on
  // a frame line.
  const fast_float::from_chars_result result = fast_float::from_chars(start, end, *value);
  if (result.ec != std::errc()) return false;
  *stop = result.ptr;
  // Values that parse but are not finite, such as spellings of infinity or NaN, are refused.
  return std::isfinite(*value);
}

}  // namespace

const char* bvh_channel_name_get_f(BVH_CHANNEL_TYPE channel) {
  static const char* const names[] = {"Xposition", "Yposition", "Zposition",
                                      "Xrotation", "Yrotation", "Zrotation"};
  // The modulo keeps any value of the enum's byte inside the six names.
  return names[static_cast<int>(channel) % 6];
}

// Numbers the channels in joint order. Example: joints with 6, 3 and 0 channels get channel_first
// 0, 6 and 9, and channel_count becomes 9. The reader fills the same values as it goes, in
// channels_read_f.
void bvh_document_channels_number(BVH_DOCUMENT_TYPE* document) {
  std::size_t count = 0;
  for (BVH_JOINT_TYPE& joint : document->joints) {
    joint.channel_first = count;
    count += joint.channels.size();
  }
  document->channel_count = count;
}

// All of the reader's state lives here; BVH_READER_TYPE forwards piece_read_f, end_read_f and
// error_get_f to it. document is not owned and is written in place as lines arrive.
struct BVH_READER_TYPE::STATE_TYPE {
  BVH_DOCUMENT_TYPE* document = nullptr;
  std::string error;
  std::string pending;  // the unfinished last line of the text so far
  BVH_STAGE_TYPE stage = BVH_STAGE_HIERARCHY;
  // Starts at 0 and is incremented before each line is handled, so the first line is 1 and
  // messages name the line in hand.
  std::uint64_t line = 0;  // number of the line being read, from 1

  // Where the text ends: just after the last byte taken.
  std::uint64_t end_line = 1;
  // Kept for end_read_f. After a line feed the end is column 1 of the next line; after an
  // unterminated line it is just past that line's last byte.
  std::uint64_t end_column = 1;

  // The hierarchy.
  std::vector<int> open_joints;  // joints whose block is open, innermost last
  // Set by joint_named_f; block_open_f pushes it onto open_joints when its '{' comes.
  int named_joint = -1;          // the joint whose '{' is expected
  bool named_end_site = false;   // ... or the End Site of open_joints.back()
  struct JOINT_READ_TYPE {
    std::uint64_t line = 0;  // where it is named
    bool offset_read = false;
    bool channels_read = false;
    // Said after "has no OFFSET" or "has no CHANNELS": the first unknown
    // line skipped in its block, which may have been meant as one.
    std::string skipped;
  };
  // Parallel to document->joints with the same index, so a joint's read state is found by its
  // joint index.
  std::vector<JOINT_READ_TYPE> joint_reads;
  std::uint64_t end_site_line = 0;
  bool end_site_offset_read = false;

  // The motion.
  std::size_t frames_read = 0;
  // Non-blank lines after the last declared frame; they are counted for a warning, not read.
  std::uint64_t extra_lines = 0;
  std::uint64_t first_extra_line = 0;

  // Repairs of files as some tools write them, each told in one warning
  // when the text has ended (whatever the pieces, the same warnings).
  std::uint64_t case_count = 0;  // keywords written in another case than usual
  std::uint64_t case_line = 0;   // ... the first of them
  std::string case_form;         // ... as written, quoted
  std::string case_word;         // ... and as usual
  struct UNKNOWN_KIND_TYPE {
    std::string word;  // the line's first word, quoted
    std::uint64_t first_line = 0;
    std::uint64_t count = 0;
  };
  std::vector<UNKNOWN_KIND_TYPE> unknown_kinds;  // at most BVH_UNKNOWN_KIND_LIMIT
  std::uint64_t unknown_lines = 0;
  std::uint64_t unknown_other_lines = 0;  // of kinds beyond the limit
  std::uint64_t motion_missing_line = 0;  // "Frames:" without MOTION
  std::uint64_t frame_time_missing_line = 0;

  // Records the error with its place and makes the stage FAILED. Returning false lets each handler
  // write return fail_f(...).
  bool fail_f(std::uint64_t column, const std::string& text) {
    error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + text;
    stage = BVH_STAGE_FAILED;
    return false;
  }

  // --------------------------------------------------------------------------
  // Lines.

  bool line_read_f(const char* begin, const char* end, bool terminated) {
    ++line;
    // A UTF-8 byte-order mark, as some editors write, is not part of the
    // text; columns count from after it.
    if (line == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    end_line = terminated ? line + 1 : line;
    end_column = terminated ? 1 : static_cast<std::uint64_t>(end - begin) + 1;
    return line_body_read_f(begin, end);
  }

  bool line_body_read_f(const char* begin, const char* end) {
    // Frame lines and the lines after them skip the tokenizer; everything before the frames goes
    // through header_line_read_f.
    switch (stage) {
      case BVH_STAGE_DATA:
        return frame_line_read_f(begin, end);
      case BVH_STAGE_AFTER:
        // Blank lines after the frames pass without a word; any other line is counted for one
        // warning.
        if (!blank_f(begin, end)) {
          if (extra_lines == 0) first_extra_line = line;
          ++extra_lines;
        }
        return true;
      case BVH_STAGE_FAILED:
        return false;
      default:
        return header_line_read_f(begin, end);
    }
  }

  // Only bytes of bvh_space_table count as blank, so an empty line is blank too.
  static bool blank_f(const char* begin, const char* end) {
    for (const char* at = begin; at < end; ++at) {
      if (!bvh_space_f(*at)) return false;
    }
    return true;
  }

  // --------------------------------------------------------------------------
  // The header: HIERARCHY to "Frame Time:".

  const char* line_begin = nullptr;
  const char* line_end = nullptr;
  const char* cursor = nullptr;

  // Columns are 1-based byte counts from line_begin, which is why the frame-line code sets
  // line_begin before it fails.
  std::uint64_t column_get_f(const char* at) const { return static_cast<std::uint64_t>(at - line_begin) + 1; }

  // Notes a keyword that matched `word` in another case than `word`'s own.
  void case_note(const BVH_TOKEN_TYPE& token, const char* word) {
    const std::size_t length = std::strlen(word);
    // Only the word's length is compared, since a prefix match may leave bytes after the word; an
    // exact spelling is not noted.
    if (std::memcmp(token.begin, word, length) == 0) return;
    // Only the first different spelling is kept for the warning, but every one is counted.
    if (case_count++ == 0) {
      case_line = line;
      case_form = bvh_token_quoted_get_f(BVH_TOKEN_TYPE{token.begin, token.begin + length});
      case_word = word;
    }
  }

  // A keyword in any case (the whole token, or its first letters).
  bool keyword_f(const BVH_TOKEN_TYPE& token, const char* word) {
    if (!bvh_word_f(token, word)) return false;
    case_note(token, word);
    return true;
  }

  bool keyword_prefix_f(const BVH_TOKEN_TYPE& token, const char* word) {
    if (!bvh_word_prefix_f(token, word)) return false;
    case_note(token, word);
    return true;
  }

  // Inside a joint or End Site block, a line of a kind this reader does not
  // know (exporters add their own, such as a rest rotation) is skipped and
  // named in a warning, when it starts with a word that is no keyword of the
  // file's structure and holds no brace: the blocks still balance, and a
  // line of numbers, a brace out of place or a block left open before
  // MOTION is still refused where it is. False, with the cursor moved, when
  // it is not skipped.
  bool unknown_line_skip_f(const BVH_TOKEN_TYPE& token) {
    // The token must be the line's first word and start with a letter, so '0.5 1 2', or a token
    // left over after OFFSET's numbers, is never skipped.
    const char* first = line_begin;
    while (first < line_end && bvh_space_f(*first)) ++first;
    if (token.begin != first || !bvh_letter_f(*token.begin)) return false;
    // These words start lines of the file's structure; they are left to the caller, which refuses
    // them as out of place instead of skipping them.
    for (const char* keyword : {"HIERARCHY", "ROOT", "JOINT", "End", "MOTION", "Frame"}) {
      if (bvh_word_f(token, keyword)) return false;
    }
    if (bvh_word_prefix_f(token, "Frames:")) return false;
    // Reading the rest uses up the line, so after a true return the header loop finds no more
    // tokens. A brace anywhere on the line refuses the skip, which keeps the blocks balanced.
    for (BVH_TOKEN_TYPE rest = token_next_f(); !rest.empty_f(); rest = token_next_f()) {
      if (bvh_word_f(rest, "{") || bvh_word_f(rest, "}")) return false;
    }
    ++unknown_lines;
    const std::string word = bvh_token_quoted_get_f(token);
    // Kinds are told apart by their first word quoted as written, so 'Foo' and 'FOO' are two
    // kinds.
    for (UNKNOWN_KIND_TYPE& kind : unknown_kinds) {
      if (kind.word == word) {
        ++kind.count;
        return true;
      }
    }
    // New kinds past the eighth are only counted in unknown_other_lines; their lines are still
    // counted in unknown_lines.
    if (unknown_kinds.size() < BVH_UNKNOWN_KIND_LIMIT) {
      unknown_kinds.push_back(UNKNOWN_KIND_TYPE{word, line, 1});
    } else {
      ++unknown_other_lines;
    }
    return true;
  }

  // Once the line is used up this returns an empty token at line_end; callers test empty_f.
  BVH_TOKEN_TYPE token_next_f() {
    while (cursor < line_end && bvh_space_f(*cursor)) ++cursor;
    BVH_TOKEN_TYPE token;
    token.begin = cursor;
    while (cursor < line_end && !bvh_space_f(*cursor)) ++cursor;
    token.end = cursor;
    return token;
  }

  bool header_line_read_f(const char* begin, const char* end) {
    line_begin = begin;
    line_end = end;
    cursor = begin;
    if (stage == BVH_STAGE_FRAME_TIME) {
      // Some exporters write no "Frame Time:" line: a line that starts like
      // a number is then the first frame line.
      const BVH_TOKEN_TYPE first = token_next_f();
      // The peek is undone, so the line is read again from its start, either as a frame line or as
      // 'Frame Time:'.
      cursor = begin;
      if (!first.empty_f() && bvh_number_start_f(*first.begin)) {
        frame_time_missing_line = line;
        motion_start(BVH_FRAME_TIME_ASSUMED);
        // motion_start has moved the stage to DATA, or to AFTER when the count is 0, so this sends
        // the same line on as the first frame or as a line after the frames.
        return line_body_read_f(begin, end);
      }
    }
    // A header line may hold several statements. 'OFFSET 0 0 0 CHANNELS 3 Xrotation Yrotation
    // Zrotation' or '} }' is read left to right, each handler taking its own tokens from cursor.
    for (;;) {
      const BVH_TOKEN_TYPE token = token_next_f();
      if (token.empty_f()) return true;
      if (!statement_read_f(token)) return false;
      // After the frame time the rest of this line belongs to no frame, so anything left on it is
      // refused.
      if (stage == BVH_STAGE_DATA || stage == BVH_STAGE_AFTER) {
        const BVH_TOKEN_TYPE rest = token_next_f();
        if (!rest.empty_f()) {
          return fail_f(column_get_f(rest.begin),
                        "unexpected " + bvh_token_quoted_get_f(rest) + " after the frame time; frame lines start on the next line");
        }
        return true;
      }
    }
  }

  std::string joint_text_get_f(int joint) const {
    // Index 0 is always the root, since ROOT is the first joint named.
    return (joint == 0 ? "root '" : "joint '") + document->joints[static_cast<std::size_t>(joint)].name + "'";
  }

  bool statement_read_f(const BVH_TOKEN_TYPE& token) {
    // Taken before any handler moves the cursor, so messages point at the statement's first token.
    const std::uint64_t column = column_get_f(token.begin);
    switch (stage) {
      case BVH_STAGE_HIERARCHY:
        if (keyword_f(token, "HIERARCHY")) {
          stage = BVH_STAGE_ROOT;
          return true;
        }
        return fail_f(column, "expected HIERARCHY at the start of the file, found " + bvh_token_quoted_get_f(token));
      case BVH_STAGE_ROOT:
        // The root gets parent -1.
        if (keyword_f(token, "ROOT")) return joint_named_f(token, -1);
        return fail_f(column, "expected ROOT, found " + bvh_token_quoted_get_f(token));
      case BVH_STAGE_OPEN:
        // Here the '{' must be a token of its own, on this line or a later one; a name ending in '
        // {' was already handled by joint_named_f.
        if (bvh_word_f(token, "{")) return block_open_f();
        return fail_f(column, "expected '{' to open " +
                                  (named_end_site ? "the End Site of " + joint_text_get_f(open_joints.back())
                                                  : joint_text_get_f(named_joint)) +
                                  ", found " + bvh_token_quoted_get_f(token));
      case BVH_STAGE_JOINT:
        return joint_statement_read_f(token);
      case BVH_STAGE_END_SITE:
        if (keyword_f(token, "OFFSET")) {
          if (end_site_offset_read) {
            return fail_f(column, "a second OFFSET in the End Site of " + joint_text_get_f(open_joints.back()));
          }
          end_site_offset_read = true;
          // The End Site belongs to the innermost open joint, which holds its offset.
          return offset_read_f(document->joints[static_cast<std::size_t>(open_joints.back())].end_site_offset);
        }
        if (bvh_word_f(token, "}")) {
          if (!end_site_offset_read) {
            return fail_f(column, "the End Site of " + joint_text_get_f(open_joints.back()) + " has no OFFSET");
          }
          // Back inside the joint that owns the End Site, whose block is still open.
          stage = BVH_STAGE_JOINT;
          return true;
        }
        if (unknown_line_skip_f(token)) return true;
        return fail_f(column, "expected OFFSET or '}' in the End Site of " + joint_text_get_f(open_joints.back()) +
                                  " (opened at line " + std::to_string(end_site_line) + "), found " +
                                  bvh_token_quoted_get_f(token));
      case BVH_STAGE_MOTION:
        if (keyword_f(token, "MOTION")) {
          stage = BVH_STAGE_FRAMES;
          return true;
        }
        if (bvh_word_prefix_f(token, "Frames:")) {
          // Some exporters leave MOTION out and start the motion here.
          if (motion_missing_line == 0) motion_missing_line = line;
          return frames_read_f(token);
        }
        // ROOT and '}' get messages of their own; they are matched without noting their case,
        // since the text is refused either way.
        if (bvh_word_f(token, "ROOT")) {
          return fail_f(column, "a second ROOT: this reader takes one figure, with one root ('" +
                                    document->joints.front().name + "')");
        }
        if (bvh_word_f(token, "}")) return fail_f(column, "a '}' that closes no joint");
        return fail_f(column, "expected MOTION after the hierarchy, found " + bvh_token_quoted_get_f(token));
      case BVH_STAGE_FRAMES:
        return frames_read_f(token);
      case BVH_STAGE_FRAME_TIME:
        return frame_time_read_f(token);
      default:
        return fail_f(column, "unexpected " + bvh_token_quoted_get_f(token));
    }
  }

  bool joint_statement_read_f(const BVH_TOKEN_TYPE& token) {
    const std::uint64_t column = column_get_f(token.begin);
    // Reached only in the JOINT stage, where open_joints is never empty, so back() is the
    // innermost open joint.
    const int joint = open_joints.back();
    JOINT_READ_TYPE& read = joint_reads[static_cast<std::size_t>(joint)];
    BVH_JOINT_TYPE& current = document->joints[static_cast<std::size_t>(joint)];
    if (keyword_f(token, "OFFSET")) {
      if (read.offset_read) return fail_f(column, "a second OFFSET in " + joint_text_get_f(joint));
      read.offset_read = true;
      return offset_read_f(current.offset);
    }
    if (keyword_f(token, "CHANNELS")) {
      if (read.channels_read) return fail_f(column, "a second CHANNELS in " + joint_text_get_f(joint));
      // A frame line holds the joints' channels in the order the joints are
      // named; CHANNELS after a child joint would put them out of it.
      const std::size_t next = static_cast<std::size_t>(joint) + 1;
      // Every joint named after the innermost open joint lies inside its block, so joint + 1 is
      // its first child. Example: with joint 3 open and 5 joints named, joint 4 exists, and the
      // message gives the line where it was named.
      if (document->joints.size() > next) {
        return fail_f(column, "the CHANNELS of " + joint_text_get_f(joint) + " come after its " +
                                  joint_text_get_f(static_cast<int>(next)) + " (line " +
                                  std::to_string(joint_reads[next].line) +
                                  "); a joint's CHANNELS come before its children");
      }
      read.channels_read = true;
      return channels_read_f(joint);
    }
    if (keyword_f(token, "JOINT")) return joint_named_f(token, joint);
    // 'End Site' is two tokens: 'End' is matched in any case, then the next token must be 'Site'.
    if (keyword_f(token, "End")) {
      const BVH_TOKEN_TYPE site = token_next_f();
      if (!keyword_f(site, "Site")) {
        return fail_f(site.empty_f() ? column_get_f(line_end) : column_get_f(site.begin),
                      "expected 'Site' after 'End'");
      }
      if (current.end_site) return fail_f(column, "a second End Site in " + joint_text_get_f(joint));
      current.end_site = true;
      // The End Site is not pushed on open_joints; named_end_site alone tells block_open_f which
      // kind of block opens.
      named_end_site = true;
      end_site_line = line;
      end_site_offset_read = false;
      stage = BVH_STAGE_OPEN;
      return true;
    }
    if (bvh_word_f(token, "}")) {
      // A joint needs both OFFSET and CHANNELS before its '}', so every joint's channels are
      // numbered while its block is open. read.skipped points at a skipped line that may have been
      // meant as the missing statement.
      if (!read.offset_read) return fail_f(column, joint_text_get_f(joint) + " has no OFFSET" + read.skipped);
      if (!read.channels_read) return fail_f(column, joint_text_get_f(joint) + " has no CHANNELS" + read.skipped);
      open_joints.pop_back();
      // Closing the root ends the hierarchy; any other '}' returns to the parent's block.
      if (open_joints.empty()) stage = BVH_STAGE_MOTION;
      return true;
    }
    // These words inside an open block mean a '}' is missing, so the message names the innermost
    // open joint and the line where it was named.
    if (bvh_word_f(token, "MOTION") || bvh_word_f(token, "ROOT") || bvh_word_prefix_f(token, "Frames:")) {
      return fail_f(column, "unexpected " + bvh_token_quoted_get_f(token) + ": " + joint_text_get_f(joint) +
                                " (opened at line " + std::to_string(read.line) + ") is not closed ('}' missing)");
    }
    if (unknown_line_skip_f(token)) {
      // Only the first skipped line of each joint is kept for its message.
      if (read.skipped.empty()) {
        read.skipped = " (line " + std::to_string(line) + ", " + bvh_token_quoted_get_f(token) +
                       ", was skipped as a line of an unknown kind)";
      }
      return true;
    }
    return fail_f(column, "unknown keyword " + bvh_token_quoted_get_f(token) + " in " + joint_text_get_f(joint));
  }

  // ROOT or JOINT: the name is the rest of the line, without a '{' at its end.
  bool joint_named_f(const BVH_TOKEN_TYPE& keyword, int parent) {
    // The name runs from after the keyword to the end of the line, trimmed, and may hold spaces.
    // 'JOINT Left Arm {' names 'Left Arm' and opens its block; 'JOINT Arm{' names 'Arm{' and waits
    // for a '{'.
    const char* name_begin = cursor;
    while (name_begin < line_end && bvh_space_f(*name_begin)) ++name_begin;
    const char* name_end = line_end;
    while (name_end > name_begin && bvh_space_f(name_end[-1])) --name_end;
    bool brace = false;
    // A '{' opens the block only when it stands alone or follows a space.
    if (name_end > name_begin && name_end[-1] == '{' &&
        (name_end - 1 == name_begin || bvh_space_f(name_end[-2]))) {
      brace = true;
      --name_end;
      while (name_end > name_begin && bvh_space_f(name_end[-1])) --name_end;
    }
    if (name_end == name_begin) {
      return fail_f(column_get_f(name_begin), std::string(bvh_word_f(keyword, "ROOT") ? "ROOT" : "JOINT") +
                                                  " needs a name");
    }
    const std::size_t length = static_cast<std::size_t>(name_end - name_begin);
    if (length > BVH_NAME_LENGTH_LIMIT) {
      return fail_f(column_get_f(name_begin), "a name of " + std::to_string(length) + " bytes; at most " +
                                                  std::to_string(BVH_NAME_LENGTH_LIMIT) + " are allowed");
    }
    // The name is taken as the line's raw bytes, so a NUL inside it is looked for here.
    if (std::memchr(name_begin, '\0', length) != nullptr) {
      return fail_f(column_get_f(name_begin), "a name must not hold a NUL byte");
    }
    // open_joints holds the new joint's ancestors, so with 256 open it would sit at depth 257. The
    // root is named with none open, at depth 1.
    if (open_joints.size() >= BVH_DEPTH_LIMIT) {
      return fail_f(column_get_f(keyword.begin), "joints nest deeper than " + std::to_string(BVH_DEPTH_LIMIT) +
                                                     " levels");
    }
    // Checked before the push, so joints.size() never passes 32767 and every index fits the int
    // fields.
    if (document->joints.size() >= BVH_JOINT_COUNT_LIMIT) {
      return fail_f(column_get_f(keyword.begin),
                    "more than " + std::to_string(BVH_JOINT_COUNT_LIMIT) + " joints");
    }
    BVH_JOINT_TYPE joint;
    joint.name.assign(name_begin, length);
    joint.parent = parent;
    document->joints.push_back(std::move(joint));
    JOINT_READ_TYPE read;
    read.line = line;
    // joint_reads grows with joints, so the two vectors keep the same length.
    joint_reads.push_back(read);
    named_joint = static_cast<int>(document->joints.size() - 1);
    named_end_site = false;
    // The name took the rest of the line.
    cursor = line_end;
    stage = BVH_STAGE_OPEN;
    // With a trailing brace the block opens at once; otherwise the OPEN stage waits for a '{'
    // token.
    if (brace) return block_open_f();
    return true;
  }

  bool block_open_f() {
    // An End Site's block goes on no stack; only a joint's block is pushed, so open_joints.back()
    // stays the End Site's owner.
    if (named_end_site) {
      stage = BVH_STAGE_END_SITE;
    } else {
      open_joints.push_back(named_joint);
      stage = BVH_STAGE_JOINT;
    }
    return true;
  }

  bool offset_read_f(float* offset) {
    // Exactly three tokens are taken; further statements may follow on the same line.
    for (int axis = 0; axis < 3; ++axis) {
      const BVH_TOKEN_TYPE number = token_next_f();
      if (number.empty_f()) {
        return fail_f(column_get_f(line_end), "OFFSET needs 3 numbers, the line ends after " +
                                                  std::to_string(axis));
      }
      const char* stop = nullptr;
      // stop must reach the token's end: '1.5cm' parses 1.5 but is refused.
      if (!bvh_number_parse_f(number.begin, number.end, &offset[axis], &stop) || stop != number.end) {
        return fail_f(column_get_f(number.begin), "not a finite number: " + bvh_token_quoted_get_f(number));
      }
    }
    return true;
  }

  bool channels_read_f(int joint) {
    const BVH_TOKEN_TYPE count_token = token_next_f();
    if (count_token.empty_f()) return fail_f(column_get_f(line_end), "CHANNELS needs a count");
    // The count is exactly one digit from 0 to 6, so '06' and '7' are refused.
    if (count_token.size_get_f() != 1 || count_token.begin[0] < '0' || count_token.begin[0] > '6') {
      return fail_f(column_get_f(count_token.begin),
                    "a channel count is 0 to 6, not " + bvh_token_quoted_get_f(count_token));
    }
    const int count = count_token.begin[0] - '0';
    // Channels are numbered as they are read. Because CHANNELS must come before a joint's children
    // and joints are named in file order, this gives the same channel_first as
    // bvh_document_channels_number.
    document->joints[static_cast<std::size_t>(joint)].channel_first = document->channel_count;
    std::vector<BVH_CHANNEL_TYPE>& channels = document->joints[static_cast<std::size_t>(joint)].channels;
    for (int at = 0; at < count; ++at) {
      const BVH_TOKEN_TYPE name = token_next_f();
      if (name.empty_f()) {
        return fail_f(column_get_f(line_end), "CHANNELS " + std::to_string(count) + " names " +
                                                  std::to_string(count) + " channels, the line ends after " +
                                                  std::to_string(at));
      }
      int kind = -1;
      // Names match in any case; the six names differ, so at most one candidate matches.
      for (int candidate = 0; candidate < 6; ++candidate) {
        if (bvh_word_f(name, bvh_channel_name_get_f(static_cast<BVH_CHANNEL_TYPE>(candidate)))) kind = candidate;
      }
      if (kind >= 0) case_note(name, bvh_channel_name_get_f(static_cast<BVH_CHANNEL_TYPE>(kind)));
      if (kind < 0) {
        return fail_f(column_get_f(name.begin), "unknown channel " + bvh_token_quoted_get_f(name) +
                                                    " (Xposition, Yposition, Zposition, Xrotation, Yrotation, "
                                                    "Zrotation)");
      }
      const BVH_CHANNEL_TYPE channel = static_cast<BVH_CHANNEL_TYPE>(kind);
      // A joint may list each of the six channels once, in any order.
      if (std::find(channels.begin(), channels.end(), channel) != channels.end()) {
        return fail_f(column_get_f(name.begin), "channel " + bvh_token_quoted_get_f(name) + " twice");
      }
      channels.push_back(channel);
    }
    // Added after the loop, so the next joint's channel_first starts at this total.
    document->channel_count += static_cast<std::size_t>(count);
    return true;
  }

  // "Frames:" and its count; the count may follow the colon without a space.
  bool frames_read_f(const BVH_TOKEN_TYPE& token) {
    if (!keyword_prefix_f(token, "Frames:")) {
      return fail_f(column_get_f(token.begin), "expected 'Frames:' after MOTION, found " + bvh_token_quoted_get_f(token));
    }
    // 7 is the length of 'Frames:'. With 'Frames:120' the number comes from the same token; with
    // 'Frames: 120' it comes from the next token.
    BVH_TOKEN_TYPE number{token.begin + 7, token.end};
    if (number.empty_f()) number = token_next_f();
    if (number.empty_f()) return fail_f(column_get_f(line_end), "'Frames:' needs the number of frames");
    std::uint64_t count = 0;
    for (const char* at = number.begin; at < number.end; ++at) {
      // Digits only: no sign and no decimal point.
      if (*at < '0' || *at > '9') {
        return fail_f(column_get_f(number.begin), "the number of frames is a whole number, not " +
                                                      bvh_token_quoted_get_f(number));
      }
      count = count * 10 + static_cast<std::uint64_t>(*at - '0');
      // Checked after each digit, so count stays within 2147483647 before the next multiply and
      // the 64-bit value cannot overflow; 'Frames: 99999999999' fails at its tenth digit.
      if (count > BVH_FRAME_COUNT_LIMIT) {
        return fail_f(column_get_f(number.begin), "more than " + std::to_string(BVH_FRAME_COUNT_LIMIT) + " frames");
      }
    }
    document->frame_count = static_cast<std::size_t>(count);
    // The next line is read as 'Frame Time:', or as the first frame if it starts like a number.
    stage = BVH_STAGE_FRAME_TIME;
    return true;
  }

  bool frame_time_read_f(const BVH_TOKEN_TYPE& token) {
    if (!keyword_f(token, "Frame")) {
      return fail_f(column_get_f(token.begin), "expected 'Frame Time:' after the number of frames, found " +
                                                   bvh_token_quoted_get_f(token));
    }
    const BVH_TOKEN_TYPE time = token_next_f();
    if (!keyword_prefix_f(time, "Time:")) {
      return fail_f(time.empty_f() ? column_get_f(line_end) : column_get_f(time.begin), "expected 'Time:' after 'Frame'");
    }
    // 5 is the length of 'Time:'; as with 'Frames:', the number may follow the colon without a
    // space.
    BVH_TOKEN_TYPE number{time.begin + 5, time.end};
    if (number.empty_f()) number = token_next_f();
    if (number.empty_f()) return fail_f(column_get_f(line_end), "'Frame Time:' needs the seconds per frame");
    double seconds = 0.0;
    const char* stop = nullptr;
    if (!bvh_number_parse_f(number.begin, number.end, &seconds, &stop) || stop != number.end) {
      return fail_f(column_get_f(number.begin), "not a finite number: " + bvh_token_quoted_get_f(number));
    }
    // Written as !(seconds > 0.0), so zero and negative times fail.
    if (!(seconds > 0.0)) {
      return fail_f(column_get_f(number.begin), "the frame time must be above 0 seconds, not " +
                                                    bvh_token_quoted_get_f(number));
    }
    motion_start(seconds);
    return true;
  }

  // Sets the frame time and picks the next stage: with no declared frames nothing more is read,
  // otherwise frame lines follow.
  void motion_start(double seconds) {
    document->frame_time = seconds;
    // Computed in 64 bits: at most 2147483647 frames times 32767 × 6 channels fits. The reserve is
    // capped at 2^22 floats, so 1000 frames of 69 channels reserve 69000, while a declared billion
    // frames reserve 4194304 and the vector grows only as numbers arrive.
    const std::uint64_t wanted = static_cast<std::uint64_t>(document->frame_count) * document->channel_count;
    document->values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, BVH_RESERVE_LIMIT)));
    stage = document->frame_count == 0 ? BVH_STAGE_AFTER : BVH_STAGE_DATA;
  }

  // --------------------------------------------------------------------------
  // Frame lines.

  bool frame_line_read_f(const char* begin, const char* end) {
    // Room for one row is made first and the numbers are parsed straight into it; the row is
    // dropped again if the line turns out to be blank.
    const std::size_t expected = document->channel_count;
    std::vector<float>& values = document->values;
    const std::size_t base = values.size();
    values.resize(base + expected);
    float* row = values.data() + base;
    std::size_t count = 0;
    const char* at = begin;
    for (;;) {
      while (at < end && bvh_space_f(*at)) ++at;
      // The test for too many numbers runs only when another token is present, so spaces after the
      // last value are fine.
      if (at == end) break;
      if (count == expected) {
        // Frame lines do not pass through header_line_read_f, so line_begin is set here for
        // column_get_f.
        line_begin = begin;
        return fail_f(column_get_f(at), "frame " + std::to_string(frames_read + 1) + " has more than the " +
                                            std::to_string(expected) + " numbers its channels take");
      }
      const char* stop = nullptr;
      // A number must end at a space or at the line's end. '1,2' parses 1 and then fails at the
      // comma, and the message quotes the whole token up to the next space.
      if (!bvh_number_parse_f(at, end, &row[count], &stop) || (stop < end && !bvh_space_f(*stop))) {
        const char* token_end = at;
        while (token_end < end && !bvh_space_f(*token_end)) ++token_end;
        line_begin = begin;
        return fail_f(column_get_f(at), "not a finite number: " + bvh_token_quoted_get_f(BVH_TOKEN_TYPE{at, token_end}));
      }
      ++count;
      at = stop;
    }
    // With channels, a blank line adds no frame. With no channels there is nothing to parse, and
    // each blank line counts as one empty frame.
    if (count == 0 && expected != 0) {
      values.resize(base);  // a blank line
      return true;
    }
    // A short line is reported at the column after its last non-space byte. Example: with 6
    // channels, '0 0 0 10 20' fails as ending after 5 of the 6 numbers.
    if (count < expected) {
      const char* content_end = end;
      while (content_end > begin && bvh_space_f(content_end[-1])) --content_end;
      line_begin = begin;
      return fail_f(column_get_f(content_end), "frame " + std::to_string(frames_read + 1) + " ends after " +
                                                   std::to_string(count) + " of the " + std::to_string(expected) +
                                                   " numbers its channels take");
    }
    ++frames_read;
    // Past the declared count, further lines are only counted as extra.
    if (frames_read == document->frame_count) stage = BVH_STAGE_AFTER;
    return true;
  }

  // --------------------------------------------------------------------------
  // The end of the text.

  bool end_read_f() {
    // A failed reader stays failed, and pending is not read.
    if (stage == BVH_STAGE_FAILED) return false;
    // A last line with no line feed is read now as unterminated, so end_line and end_column point
    // just past its last byte.
    if (!pending.empty()) {
      const std::string last = std::move(pending);
      pending.clear();
      if (!line_read_f(last.data(), last.data() + last.size(), false)) return false;
    }
    // From here on, messages and the warning for a short file name the place where the text ended,
    // not the last line read.
    line = end_line;
    const std::uint64_t column = end_column;
    if (stage == BVH_STAGE_FRAME_TIME) {
      // "Frames:" was the last line.
      frame_time_missing_line = line;
      motion_start(BVH_FRAME_TIME_ASSUMED);
    }
    switch (stage) {
      case BVH_STAGE_AFTER:
        // All declared frames were read, so the short-file note is not emitted.
        warnings_put(0);
        return true;
      case BVH_STAGE_DATA:
        // A file cut short at a line end, or whose "Frames:" counts more
        // than it holds: the frames present are the motion.
        warnings_put(frames_read);
        // Set after warnings_put, so its message can still give the declared count.
        document->frame_count = frames_read;
        return true;
      case BVH_STAGE_HIERARCHY:
        return fail_f(column, "the file ends before HIERARCHY");
      case BVH_STAGE_ROOT:
        return fail_f(column, "the file ends before ROOT");
      case BVH_STAGE_OPEN:
      case BVH_STAGE_JOINT:
      case BVH_STAGE_END_SITE: {
        // In OPEN waiting for a joint's '{', that joint is named; for an End Site, and inside any
        // block, the innermost open joint is named.
        const int joint = stage == BVH_STAGE_OPEN && !named_end_site ? named_joint : open_joints.back();
        return fail_f(column, "the file ends inside " + joint_text_get_f(joint) + " (opened at line " +
                                  std::to_string(joint_reads[static_cast<std::size_t>(joint)].line) +
                                  "; '}' missing)");
      }
      case BVH_STAGE_MOTION:
        return fail_f(column, "the file ends before MOTION");
      case BVH_STAGE_FRAMES:
        return fail_f(column, "the file ends before 'Frames:'");
      default:
        return false;
    }
  }

  // The warnings of an accepted text, in the order of the lines they name.
  // `frames_present` is the number of frames read when the text ended before
  // the declared ones, else 0.
  void warnings_put(std::size_t frames_present) {
    // Each note carries the line it names so that the notes can be put in line order.
    std::vector<std::pair<std::uint64_t, std::string>> notes;
    if (case_count != 0) {
      notes.emplace_back(case_line, "keywords in another case than usual are read as the usual ones (" + case_form +
                                        " as " + case_word + "; " + std::to_string(case_count) + " in all)");
    }
    if (unknown_lines != 0) {
      std::string text = std::to_string(unknown_lines) + (unknown_lines == 1 ? " line" : " lines") +
                         " of an unknown kind in the hierarchy " + (unknown_lines == 1 ? "was" : "were") +
                         " skipped: ";
      for (std::size_t index = 0; index < unknown_kinds.size(); ++index) {
        const UNKNOWN_KIND_TYPE& kind = unknown_kinds[index];
        text += (index == 0 ? "" : ", ") + kind.word + " (from line " + std::to_string(kind.first_line) + ", " +
                std::to_string(kind.count) + (kind.count == 1 ? " line)" : " lines)");
      }
      if (unknown_other_lines != 0) {
        text += " and " + std::to_string(unknown_other_lines) + " of other kinds";
      }
      // unknown_kinds is not empty here: the first skipped line always starts a kind, since the
      // limit is above zero.
      notes.emplace_back(unknown_kinds.front().first_line, text);
    }
    if (motion_missing_line != 0) {
      notes.emplace_back(motion_missing_line, "'Frames:' without a MOTION line before it; read as if MOTION were there");
    }
    if (frame_time_missing_line != 0) {
      notes.emplace_back(frame_time_missing_line,
                         "no 'Frame Time:' line; 30 frames per second taken (a frame time of 1/30 s)");
    }
    // Only a text that ended inside its frames gets this note; frame_count still holds the
    // declared count at this point.
    if (stage == BVH_STAGE_DATA) {
      notes.emplace_back(line, "the file ends after " + std::to_string(frames_present) + " of the " +
                                   std::to_string(document->frame_count) + " frames that 'Frames:' declares; " +
                                   (frames_present == 0   ? std::string("the motion has no frames")
                                    : frames_present == 1 ? std::string("the 1 present was read")
                                                          : "the " + std::to_string(frames_present) +
                                                                " present were read"));
    }
    if (extra_lines != 0) {
      notes.emplace_back(first_extra_line,
                         std::to_string(extra_lines) + (extra_lines == 1 ? " line follows" : " lines follow") +
                             " the " + std::to_string(document->frame_count) + " frames that 'Frames:' declares; " +
                             (extra_lines == 1 ? "it was" : "they were") + " not read");
    }
    // stable_sort keeps notes on the same line in the order they were added above.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const std::pair<std::uint64_t, std::string>& a, const std::pair<std::uint64_t, std::string>& b) {
                       return a.first < b.first;
                     });
    for (const auto& note : notes) document->warnings.push_back("line " + std::to_string(note.first) + ": " + note.second);
  }

  // Lines are cut at each line feed, and whatever follows the last one waits in pending. Only a
  // non-empty tail is stored, so pending is empty exactly when the previous piece ended right
  // after a line feed.
  bool piece_read_f(const char* data, std::size_t size) {
    if (stage == BVH_STAGE_FAILED) return false;
    const char* at = data;
    const char* const end = data + size;
    if (!pending.empty()) {
      // Example: pieces 'ROO' and 'T Hips\n' give one line 'ROOT Hips'. The second piece's bytes
      // up to its line feed are appended, and the joined line is read.
      const void* found = std::memchr(at, '\n', size);
      if (found == nullptr) {
        pending.append(at, size);
        return true;
      }
      const char* newline = static_cast<const char*>(found);
      pending.append(at, static_cast<std::size_t>(newline - at));
      // The line is moved out of pending before it is read, so a local string owns the bytes the
      // tokens point into while pending is free for the next tail.
      const std::string whole = std::move(pending);
      pending.clear();
      if (!line_read_f(whole.data(), whole.data() + whole.size(), true)) return false;
      at = newline + 1;
    }
    while (at < end) {
      // Lines lying wholly inside the piece are read in place, without copying.
      const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      if (found == nullptr) {
        pending.assign(at, static_cast<std::size_t>(end - at));
        return true;
      }
      const char* newline = static_cast<const char*>(found);
      if (!line_read_f(at, newline, true)) return false;
      at = newline + 1;
    }
    return true;
  }
};

// The document is reset first, so a reused document starts empty and keeps no warnings from an
// earlier read.
BVH_READER_TYPE::BVH_READER_TYPE(BVH_DOCUMENT_TYPE* document) : state_(new STATE_TYPE) {
  *document = BVH_DOCUMENT_TYPE();
  state_->document = document;
}

BVH_READER_TYPE::~BVH_READER_TYPE() = default;

bool BVH_READER_TYPE::piece_read_f(const char* data, std::size_t size) { return state_->piece_read_f(data, size); }

bool BVH_READER_TYPE::end_read_f() { return state_->end_read_f(); }

const std::string& BVH_READER_TYPE::error_get_f() const { return state_->error; }

// The whole buffer is one piece, then the end is read; error is written only on failure.
bool bvh_buffer_read_f(const char* data, std::size_t size, BVH_DOCUMENT_TYPE* document, std::string* error) {
  BVH_READER_TYPE reader(document);
  if (reader.piece_read_f(data, size) && reader.end_read_f()) return true;
  *error = reader.error_get_f();
  return false;
}

// Reads the file in 1 MiB chunks; progress, when given, receives the total bytes read so far after
// each chunk is taken.
bool bvh_file_read_f(std::FILE* file, BVH_DOCUMENT_TYPE* document, std::string* error, BVH_PROGRESS_TYPE progress,
                     void* progress_data) {
  BVH_READER_TYPE reader(document);
  std::vector<char> chunk(BVH_CHUNK_SIZE);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file);
    if (got > 0) {
      total += got;
      if (!reader.piece_read_f(chunk.data(), got)) {
        *error = reader.error_get_f();
        return false;
      }
      if (progress != nullptr) progress(total, progress_data);
    }
    // A short read ends the loop. A read error fails with the byte count; otherwise it is the end
    // of the file, and the reader's end check runs.
    if (got < chunk.size()) {
      if (std::ferror(file) != 0) {
        *error = "cannot be read after " + std::to_string(total) + " bytes";
        return false;
      }
      break;
    }
  }
  if (!reader.end_read_f()) {
    *error = reader.error_get_f();
    return false;
  }
  return true;
}
