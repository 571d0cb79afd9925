// Files, identifiers, extensions, paths, formats, registrations and
// filter-data lists.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "movara_test_support.h"
#include "test_case_name.h"

namespace {

class MOVARA_FILES_TEST : public MOVARA_TEST_TYPE {};

// A 14-byte file read with a request for 20 shows that the result is the count actually delivered,
// not the count asked for, and that the short read sets the error.
TEST_F(MOVARA_FILES_TEST, short_read_sets_the_error_naming_the_file_and_the_byte_counts) {
  file_put("walk.seq", std::vector<unsigned char>(14, 0xAB));
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("walk.seq");
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 1);
  ASSERT_NE(file, FM_FILE_NONE);
  EXPECT_FALSE(em_error_occurred_f());
  char buffer[32];
  // Zeroing the buffer first lets the check on buffer[14] show that the read wrote nothing past
  // the 14 bytes it reported.
  std::memset(buffer, 0, sizeof(buffer));
  EXPECT_EQ(fm_file_read_f(file, buffer, 20), 14);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_error_message_get_f(), "file walk.seq ended after 14 of 20 bytes");
  EXPECT_EQ(static_cast<unsigned char>(buffer[13]), 0xAB);
  EXPECT_EQ(buffer[14], 0);
  fm_file_close(file);
  // Closing the only handle must bring the open-file count back to zero, so a short read does not
  // leave the file counted as open.
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
}

// After one short read, further errors leave the message alone, and em_error_reset clears both the
// flag and the text.
TEST_F(MOVARA_FILES_TEST, the_first_message_stays_until_reset) {
  file_put("short.seq", {1, 2, 3});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("short.seq");
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 1);
  char buffer[8];
  fm_file_read_f(file, buffer, 4);
  // This second read starts at the end of the 3-byte file and would report "0 of 4", yet the
  // message checked next is still the first one: an error already set is not overwritten.
  fm_file_read_f(file, buffer, 4);
  EXPECT_EQ(mvh_error_message_get_f(), "file short.seq ended after 3 of 4 bytes");
  em_error_reset();
  EXPECT_FALSE(em_error_occurred_f());
  EXPECT_EQ(mvh_error_message_get_f(), "");
  // After the reset the position is still at the end, so the fresh message records 0 of 4 bytes
  // read.
  fm_file_read_f(file, buffer, 4);
  EXPECT_EQ(mvh_error_message_get_f(), "file short.seq ended after 0 of 4 bytes");
  fm_file_close(file);
}

// An error message that ends in the operating system's reason: strerror's text
// on POSIX systems. On Windows the reason is the system's message, whose text
// differs between Windows versions and Wine, so there only its presence counts.
void os_error_message_expect(const std::string& context, const std::string& posix_reason) {
#if defined(_WIN32)
  // The POSIX reason is unused on Windows; the cast keeps the parameter from drawing an
  // unused-parameter warning.
  static_cast<void>(posix_reason);
  const std::string message = mvh_error_message_get_f();
  // rfind with a start index of 0 can only match at the beginning, so a result of 0 means the
  // message starts with the context and ": ".
  EXPECT_EQ(message.rfind(context + ": ", 0), 0u) << message;
  // The message must be longer than the context plus ": ", so some reason text has to follow.
  EXPECT_GT(message.size(), context.size() + 2) << message;
#else
  EXPECT_EQ(mvh_error_message_get_f(), context + ": " + posix_reason);
#endif
}

// Nothing in this test puts walk.seq, so the open fails with the system's reason and no handle is
// left counted.
TEST_F(MOVARA_FILES_TEST, opening_a_missing_file_sets_the_error_and_answers_none) {
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("walk.seq");
  EXPECT_EQ(fm_file_open_f(&identifier, 1), FM_FILE_NONE);
  EXPECT_TRUE(em_error_occurred_f());
  os_error_message_expect("cannot open walk.seq", "No such file or directory");
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
}

// Mode 0 opens for writing. It refuses a file that does not exist, and on an existing 6-byte file
// it truncates, so three written bytes leave exactly those three.
TEST_F(MOVARA_FILES_TEST, write_mode_needs_an_existing_file_and_truncates_it) {
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("out.seq");
  EXPECT_EQ(fm_file_open_f(&identifier, 0), FM_FILE_NONE);
  EXPECT_TRUE(em_error_occurred_f());
  em_error_reset();
  file_put("out.seq", {9, 9, 9, 9, 9, 9});
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 0);
  ASSERT_NE(file, FM_FILE_NONE);
  char data[] = {1, 2, 3};
  EXPECT_EQ(fm_file_write_f(file, data, 3), 3);
  fm_file_close(file);
  EXPECT_FALSE(em_error_occurred_f());
  EXPECT_EQ(file_get_f("out.seq"), (std::vector<unsigned char>{1, 2, 3}));
}

// Creating over an existing 2-byte file succeeds and leaves it empty. Creating in a folder that
// does not exist fails, and the message names only the identifier's name, made.seq, not no_folder.
TEST_F(MOVARA_FILES_TEST, create_makes_or_truncates_the_file_and_fails_in_a_missing_folder) {
  file_put("made.seq", {5, 5});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("made.seq");
  EXPECT_EQ(fm_file_create_e(&identifier), 0);
  EXPECT_FALSE(em_error_occurred_f());
  EXPECT_TRUE(file_get_f("made.seq").empty());
  FM_FILE_IDENTIFIER_TYPE missing = identifier_get_f("no_folder/made.seq");
  EXPECT_NE(fm_file_create_e(&missing), 0);
  EXPECT_TRUE(em_error_occurred_f());
  os_error_message_expect("cannot create made.seq", "No such file or directory");
}

// The type and creator are read back per path. A path that was never given any reads as 0, and
// setting them on a file that does not exist fails with an error.
TEST_F(MOVARA_FILES_TEST, type_and_creator_are_recorded_per_path) {
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("typed.seq");
  ASSERT_EQ(fm_file_create_e(&identifier), 0);
  EXPECT_EQ(fm_file_type_and_creator_set_e(&identifier, FILE_TYPE_CMPS, FORMAT_ID_SEQ), 0);
  EXPECT_EQ(mvh_file_type_get_f(path_get_f("typed.seq")), FILE_TYPE_CMPS);
  EXPECT_EQ(mvh_file_creator_get_f(path_get_f("typed.seq")), FORMAT_ID_SEQ);
  EXPECT_EQ(mvh_file_type_get_f(path_get_f("other.seq")), 0);
  FM_FILE_IDENTIFIER_TYPE absent = identifier_get_f("absent.seq");
  EXPECT_NE(fm_file_type_and_creator_set_e(&absent, FILE_TYPE_CMPS, FORMAT_ID_SEQ), 0);
  EXPECT_TRUE(em_error_occurred_f());
}

// Mode 0 measures from the start and mode 1 from the current position. Each byte here equals its
// own offset, so the byte read back shows where the position was.
TEST_F(MOVARA_FILES_TEST, positions_from_the_start_and_from_the_current_position) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<unsigned char>(i));
  file_put("positions.bin", bytes);
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("positions.bin");
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 1);
  ASSERT_NE(file, FM_FILE_NONE);
  EXPECT_EQ(fm_file_position_get_f(file), 0);
  char byte = 0;
  fm_file_read_f(file, &byte, 1);
  EXPECT_EQ(fm_file_position_get_f(file), 1);
  EXPECT_EQ(fm_file_position_set_e(file, 10, 0), 0);
  EXPECT_EQ(fm_file_position_get_f(file), 10);
  fm_file_read_f(file, &byte, 1);
  EXPECT_EQ(byte, 10);
  // Reading the byte at 10 moved the position to 11, so a move of 20 from there lands on 31.
  EXPECT_EQ(fm_file_position_set_e(file, 20, 1), 0);
  EXPECT_EQ(fm_file_position_get_f(file), 31);
  // From 31, a move of -6 gives 25; reading byte 25 then leaves the position at 26 for the checks
  // below.
  EXPECT_EQ(fm_file_position_set_e(file, -6, 1), 0);
  fm_file_read_f(file, &byte, 1);
  EXPECT_EQ(byte, 25);
  EXPECT_FALSE(em_error_occurred_f());
  // Before the start: refused, position kept.
  EXPECT_NE(fm_file_position_set_e(file, -100, 1), 0);
  EXPECT_TRUE(em_error_occurred_f());
  // From 26, a move of -100 would give -74; it is refused and the position stays at 26.
  EXPECT_EQ(fm_file_position_get_f(file), 26);
  em_error_reset();
  // Mode 2 is refused with an error here, just like a move before the start.
  EXPECT_NE(fm_file_position_set_e(file, 0, 2), 0);
  EXPECT_TRUE(em_error_occurred_f());
  em_error_reset();
  // Past the end is allowed; reading there is a short read.
  EXPECT_EQ(fm_file_position_set_e(file, 100, 0), 0);
  // The position 100 is past the 64-byte end, so the read delivers 0 bytes and the short read sets
  // the error.
  EXPECT_EQ(fm_file_read_f(file, &byte, 1), 0);
  EXPECT_TRUE(em_error_occurred_f());
  fm_file_close(file);
}

// Reads and moves over a file larger than the read buffer (64 KiB), in
// patterns that cross the buffer's ends: each step checks the bytes that
// arrive, the count and the position against the file's own offsets.
struct READ_STEP_TYPE {
  char kind;              // 'r': read `amount` bytes; 's': move to `amount`; 'c': move by `amount`
  // The byte count to read for 'r', the absolute position for 's', or the signed distance for 'c'.
  MOVARA_LONG_TYPE amount;
};

struct READ_PATTERN_CASE_TYPE {
  // The case's name, used as the test-name suffix by the name generator below.
  const char* name;
  std::vector<READ_STEP_TYPE> steps;
};

class MOVARA_READ_PATTERN_TEST : public MOVARA_TEST_TYPE,
                                 public ::testing::WithParamInterface<READ_PATTERN_CASE_TYPE> {};

// The file is 200003 bytes long, which is three 65536-byte buffers plus 3395 bytes. Each step is
// checked against a model position kept in the test itself.
TEST_P(MOVARA_READ_PATTERN_TEST, bytes_counts_and_positions_follow_the_file) {
  const MOVARA_LONG_TYPE size = 200003;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  // The i / 251 term keeps bytes 256 apart from matching. For example, byte 0 is 0, while byte 256
  // is (33536 + 1) & 0xFF = 1, because 131 * 256 alone is 0 modulo 256. A read taken from a wrong
  // offset is therefore caught.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xFF);
  file_put("big.bin", bytes);
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("big.bin");
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 1);
  ASSERT_NE(file, FM_FILE_NONE);
  MOVARA_LONG_TYPE position = 0;
  std::size_t step_index = 0;
  for (const READ_STEP_TYPE& step : GetParam().steps) {
    ++step_index;
    if (step.kind == 'r') {
      // The buffer is one byte longer than the request and filled with 0x5A. The check after the
      // read proves that nothing was written past the count the read returned.
      std::vector<char> buffer(static_cast<std::size_t>(step.amount) + 1, '\x5A');
      // The expected count is the request clamped to what remains, never below zero. At 199995, a
      // request for 10 expects 8; at 300000, the remainder -99997 clamps to 0.
      const MOVARA_LONG_TYPE expected = std::max<MOVARA_LONG_TYPE>(0, std::min(step.amount, size - position));
      ASSERT_EQ(fm_file_read_f(file, buffer.data(), step.amount), expected) << "step " << step_index;
      for (MOVARA_LONG_TYPE i = 0; i < expected; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]),
                  bytes[static_cast<std::size_t>(position + i)])
            << "step " << step_index << ", byte " << i;
      }
      EXPECT_EQ(buffer[static_cast<std::size_t>(expected)], '\x5A') << "step " << step_index;
      // Only a short read sets the error. It is checked by its text and then reset, so that the
      // no-error check at the end of the step applies to the later steps.
      if (expected < step.amount) {
        EXPECT_EQ(mvh_error_message_get_f(), "file big.bin ended after " + std::to_string(expected) + " of " +
                                                 std::to_string(step.amount) + " bytes");
        em_error_reset();
      }
      // The model advances only by the bytes actually delivered, which matches the file's own
      // position after a short read.
      position += expected;
    } else {
      // 's' maps to mode 0 (from the start) and 'c' to mode 1 (from the current position). Every
      // move in these cases is expected to succeed.
      ASSERT_EQ(fm_file_position_set_e(file, step.amount, step.kind == 's' ? 0 : 1), 0) << "step " << step_index;
      position = step.kind == 's' ? step.amount : position + step.amount;
    }
    // After every step, read or move, the handle's position must equal the model's position.
    EXPECT_EQ(fm_file_position_get_f(file), position) << "step " << step_index;
    EXPECT_FALSE(em_error_occurred_f()) << "step " << step_index << ": " << mvh_error_message_get_f();
  }
  fm_file_close(file);
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
}

// Worked trace for large_reads_straddle_the_end: 65536 + 65537 = 131073; the next request for
// 100000 gets only 200003 - 131073 = 68930 and reports a short read, and the final read for 4 at
// the end gets 0. small_fields_to_the_end sums to exactly 200003, so it ends with no short read.
INSTANTIATE_TEST_SUITE_P(
    PATTERNS, MOVARA_READ_PATTERN_TEST,
    ::testing::Values(
        READ_PATTERN_CASE_TYPE{"small_fields_to_the_end", {{'r', 4}, {'r', 2}, {'r', 65530}, {'r', 7}, {'r', 134460}}},
        READ_PATTERN_CASE_TYPE{"small_then_large_then_small",
                               {{'r', 10}, {'r', 100000}, {'r', 3}, {'r', 65536}, {'r', 5}, {'r', 40000}}},
        READ_PATTERN_CASE_TYPE{"large_reads_straddle_the_end", {{'r', 65536}, {'r', 65537}, {'r', 100000}, {'r', 4}}},
        READ_PATTERN_CASE_TYPE{"moves_within_the_buffered_bytes",
                               {{'r', 8}, {'c', 1000}, {'r', 4}, {'c', -1012}, {'r', 16}, {'s', 65535}, {'r', 2},
                                {'c', -2}, {'r', 1}}},
        READ_PATTERN_CASE_TYPE{"moves_out_of_the_buffered_bytes",
                               {{'r', 8}, {'s', 150000}, {'r', 4}, {'s', 3}, {'r', 5}, {'c', 70000}, {'r', 6},
                                {'c', -70011}, {'r', 1}}},
        READ_PATTERN_CASE_TYPE{"past_the_end_and_back",
                               {{'r', 2}, {'s', 200000}, {'r', 10}, {'s', 300000}, {'r', 1}, {'s', 199990}, {'r', 5},
                                {'c', 0}, {'r', 8}}}),
    [](const ::testing::TestParamInfo<READ_PATTERN_CASE_TYPE>& test_case) {
      // Each case's name becomes the instance's test-name suffix.
      return std::string(test_case.param.name);
    });

// Small writes, gathered writes across the buffer's size and a large write,
// with position queries and moves between them: the file holds every byte
// in order, whichever way it went out.
TEST_F(MOVARA_FILES_TEST, gathered_writes_land_in_order_with_positions_and_moves) {
  // The file starts empty and is opened for writing. The expected vector mirrors every byte that
  // should end up in it.
  file_put("gathered.bin", {});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("gathered.bin");
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 0);
  ASSERT_NE(file, FM_FILE_NONE);
  std::vector<unsigned char> expected;
  auto write = [&](std::size_t count) {
    std::vector<char> data(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Each byte is derived from its final file offset, as offset * 7 + 3 truncated to a char, so
      // a byte written out of order or twice shows up in the comparison.
      data[i] = static_cast<char>((expected.size() + i) * 7 + 3);
    }
    EXPECT_EQ(fm_file_write_f(file, data.data(), static_cast<MOVARA_LONG_TYPE>(count)),
              static_cast<MOVARA_LONG_TYPE>(count));
    expected.insert(expected.end(), data.begin(), data.end());
  };
  write(4);
  write(2);
  EXPECT_EQ(fm_file_position_get_f(file), 6);
  write(65535);  // does not fit beside the 6 held bytes
  write(100000);
  write(1);
  // The writes total 4 + 2 + 65535 + 100000 + 1 = 165542 bytes, and the position reports all of
  // them, including any the buffer may still hold.
  EXPECT_EQ(fm_file_position_get_f(file), 165542);
  // Back to the start, over the first four bytes, and on from the end.
  EXPECT_EQ(fm_file_position_set_e(file, 0, 0), 0);
  char mark[4] = {'S', 'E', 'Q', '!'};
  EXPECT_EQ(fm_file_write_f(file, mark, 4), 4);
  // Overwriting the first four bytes is mirrored in expected, so the final comparison covers the
  // overwrite.
  std::copy(mark, mark + 4, expected.begin());
  // After the 4-byte overwrite the position is 4, and 4 + 165538 = 165542 is the end, so the next
  // three bytes are appended.
  EXPECT_EQ(fm_file_position_set_e(file, 165538, 1), 0);
  write(3);
  fm_file_close(file);
  EXPECT_FALSE(em_error_occurred_f()) << mvh_error_message_get_f();
  EXPECT_EQ(file_get_f("gathered.bin"), expected);
}

#if !defined(_WIN32)
// A device that refuses every byte: a write the buffer took is reported by
// the next position query, or by the close at the latest, never lost.
struct REFUSED_WRITE_CASE_TYPE {
  // Suffix for the test name.
  const char* name;
  // Number of bytes written in a single call, either small enough for the buffer (3) or larger
  // than it (70000).
  MOVARA_LONG_TYPE size;
  // Whether the position is queried before the close, which is where a held failure should surface
  // first.
  bool query_position;
  // The exact error text expected after the close.
  const char* message;
};

class MOVARA_REFUSED_WRITE_TEST : public MOVARA_TEST_TYPE,
                                  public ::testing::WithParamInterface<REFUSED_WRITE_CASE_TYPE> {};

TEST_P(MOVARA_REFUSED_WRITE_TEST, the_failure_sets_the_error) {
  FM_FILE_IDENTIFIER_TYPE identifier;
  // The identifier is built from an absolute path, so its name part is "full", and that is the
  // name the messages use.
  ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, "/dev/full"));
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 0);
  ASSERT_NE(file, FM_FILE_NONE) << mvh_error_message_get_f();
  std::vector<char> data(static_cast<std::size_t>(GetParam().size), 'x');
  // The write's return value is not checked. The failure is expected to surface at the position
  // query or at the close.
  fm_file_write_f(file, data.data(), GetParam().size);
  if (GetParam().query_position) {
    // The query answers -1 and sets the error. The close that follows keeps that first message,
    // which is why both small cases expect the same text.
    EXPECT_EQ(fm_file_position_get_f(file), -1);
    EXPECT_TRUE(em_error_occurred_f());
  }
  fm_file_close(file);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_error_message_get_f(), GetParam().message);
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    WRITES, MOVARA_REFUSED_WRITE_TEST,
    ::testing::Values(
        REFUSED_WRITE_CASE_TYPE{"small_then_close", 3, false,
                                "cannot write to full (0 of 3 bytes written): No space left on device"},
        REFUSED_WRITE_CASE_TYPE{"small_then_position", 3, true,
                                "cannot write to full (0 of 3 bytes written): No space left on device"},
        REFUSED_WRITE_CASE_TYPE{"large", 70000, false,
                                "cannot write to full (0 of 70000 bytes written): No space left on device"}),
    [](const ::testing::TestParamInfo<REFUSED_WRITE_CASE_TYPE>& test_case) {
      return std::string(test_case.param.name);
    });
#endif

// Handles start at 1 and count up. Closing handle 1 frees it, and the next open gets 1 again
// instead of 3.
TEST_F(MOVARA_FILES_TEST, handles_are_small_positive_numbers_and_unknown_ones_are_refused) {
  file_put("a.bin", {1});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("a.bin");
  MOVARA_LONG_TYPE first = fm_file_open_f(&identifier, 1);
  MOVARA_LONG_TYPE second = fm_file_open_f(&identifier, 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(mvh_open_file_count_get_f(), 2);
  fm_file_close(first);
  EXPECT_EQ(fm_file_open_f(&identifier, 1), 1);
  fm_file_close(1);
  fm_file_close(2);
  // No misuse has been counted so far; mvh_misuse_count_get_f is a different counter from the
  // handle-misuse count checked below.
  EXPECT_EQ(mvh_misuse_count_get_f(), 0);
  // Closing no file, a closed one or one never handed out changes nothing
  // but counts a misuse.
  fm_file_close(FM_FILE_NONE);
  fm_file_close(2);
  fm_file_close(77);
  // The three bad closes count three handle misuses without setting the error.
  EXPECT_EQ(mvh_handle_misuse_count_get_f(), 3);
  EXPECT_FALSE(em_error_occurred_f());
  char byte;
  // Reading through a handle that was never issued returns 0 bytes. It sets the error and counts a
  // fourth handle misuse.
  EXPECT_EQ(fm_file_read_f(77, &byte, 1), 0);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_handle_misuse_count_get_f(), 4);
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
}

// Writing through a handle opened for reading sets the error, and so does reading through a handle
// opened for writing.
TEST_F(MOVARA_FILES_TEST, reading_a_write_handle_and_writing_a_read_handle_are_errors) {
  file_put("rw.bin", {1, 2});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("rw.bin");
  MOVARA_LONG_TYPE reading = fm_file_open_f(&identifier, 1);
  char data[2] = {0, 0};
  fm_file_write_f(reading, data, 2);
  EXPECT_TRUE(em_error_occurred_f());
  fm_file_close(reading);
  em_error_reset();
  MOVARA_LONG_TYPE writing = fm_file_open_f(&identifier, 0);
  fm_file_read_f(writing, data, 1);
  EXPECT_TRUE(em_error_occurred_f());
  fm_file_close(writing);
}

// An identifier splits the path at its last '/' into a folder and a name, and the path getter
// joins the two again.
TEST_F(MOVARA_FILES_TEST, identifiers_split_paths_and_begin_with_the_name) {
  FM_FILE_IDENTIFIER_TYPE identifier;
  ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, "/tmp/anims/walk.seq"));
  EXPECT_STREQ(identifier.name, "walk.seq");
  EXPECT_STREQ(identifier.folder, "/tmp/anims");
  EXPECT_EQ(mvh_file_identifier_path_get_f(&identifier), "/tmp/anims/walk.seq");
  // Reading the identifier as a plain C string yields the name, so the name sits at the very start
  // of the structure.
  EXPECT_STREQ(reinterpret_cast<char*>(&identifier), "walk.seq");
  ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, "walk.seq"));
  EXPECT_STREQ(identifier.folder, "");
  EXPECT_EQ(mvh_file_identifier_path_get_f(&identifier), "walk.seq");
  ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, "/walk.seq"));
  EXPECT_EQ(mvh_file_identifier_path_get_f(&identifier), "/walk.seq");
  // A 300-character name is refused.
  EXPECT_FALSE(mvh_file_identifier_make_f(&identifier, std::string(300, 'n')));

  char name[256];
  ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, "/tmp/anims/walk.seq"));
  EXPECT_TRUE(fmi_file_identifier_name_get_f(&identifier, name, 256));
  EXPECT_STREQ(name, "walk.seq");
  // With room for 5 chars the result is false, but the name is still copied truncated to "walk" (4
  // chars plus the terminator).
  EXPECT_FALSE(fmi_file_identifier_name_get_f(&identifier, name, 5));
  EXPECT_STREQ(name, "walk");
  FM_FILE_IDENTIFIER_TYPE copy;
  // Renaming the copy leaves the original's path alone, as the check on identifier below shows.
  fmi_file_identifier_copy_e(&identifier, &copy);
  EXPECT_EQ(fmi_file_identifier_name_set_f(&copy, text_f("walk_1.seq")), 0);
  EXPECT_EQ(mvh_file_identifier_path_get_f(&copy), "/tmp/anims/walk_1.seq");
  EXPECT_EQ(mvh_file_identifier_path_get_f(&identifier), "/tmp/anims/walk.seq");
  // A 256-character name is refused, and the copy keeps its previous name.
  EXPECT_NE(fmi_file_identifier_name_set_f(&copy, text_f(std::string(256, 'x').c_str())), 0);
  EXPECT_STREQ(copy.name, "walk_1.seq");
}

struct EXTENSION_CASE_TYPE {
  const char* name;
  // The expected name after the extension is removed.
  const char* without;
  // The expected text after the last point, without the point itself.
  const char* extension;
  // Whether the get call reports an extension. "walk." reports one even though its text is empty,
  // while "walk" reports none.
  bool has_extension;
};

class MOVARA_EXTENSION_TEST : public MOVARA_TEST_TYPE, public ::testing::WithParamInterface<EXTENSION_CASE_TYPE> {};

// Both calls split at the last point. For "a.b.c.SEQ" the extension is "SEQ" with its case kept,
// and the rest is "a.b.c".
TEST_P(MOVARA_EXTENSION_TEST, the_extension_is_the_text_after_the_last_point) {
  const EXTENSION_CASE_TYPE& c = GetParam();
  char without[256];
  char extension[256];
  fme_file_extension_remove(text_f(c.name), without, 256);
  EXPECT_STREQ(without, c.without);
  EXPECT_EQ(fme_file_extension_get_f(text_f(c.name), extension) != 0, c.has_extension);
  EXPECT_STREQ(extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(NAMES, MOVARA_EXTENSION_TEST,
                         ::testing::Values(EXTENSION_CASE_TYPE{"walk.seq", "walk", "seq", true},
                                           EXTENSION_CASE_TYPE{"Vestan.dll.dll", "Vestan.dll", "dll", true},
                                           EXTENSION_CASE_TYPE{"walk", "walk", "", false},
                                           EXTENSION_CASE_TYPE{"walk.", "walk", "", true},
                                           EXTENSION_CASE_TYPE{".seq", "", "seq", true},
                                           EXTENSION_CASE_TYPE{"", "", "", false},
                                           EXTENSION_CASE_TYPE{"a.b.c.SEQ", "a.b.c", "SEQ", true}),
                         [](const ::testing::TestParamInfo<EXTENSION_CASE_TYPE>& test_case) {
                           // googletest accepts only letters, digits and underscores in parameter
                           // names, so names such as "walk." and "" go through
                           // test_case_name_get_f first.
                           return test_case_name_get_f(test_case.param.name);
                         });

// A size of 5 allows 4 characters plus the terminator, giving "long". result[5] stays 'Z', so
// nothing was written past the given size.
TEST_F(MOVARA_FILES_TEST, extension_removal_is_bounded_by_size) {
  char result[6];
  std::memset(result, 'Z', sizeof(result));
  fme_file_extension_remove(text_f("longname.seq"), result, 5);
  EXPECT_STREQ(result, "long");
  EXPECT_EQ(result[5], 'Z');
}

TEST_F(MOVARA_FILES_TEST, path_file_name_is_the_last_component) {
  void* skeleton = skl_skeleton_skel_create_f(text_f("walker"));
  char name[256];
  // A null path yields an empty name instead of leaving the buffer untouched.
  fp_file_path_file_name_get(nullptr, name, 256);
  EXPECT_STREQ(name, "");
  mvh_skeleton_model_set(skeleton, fourcc_f("CR2 "), "/models/people/walker.cr2");
  // The path handle comes from the skeleton's model data. It is read again after the model is
  // replaced, and then shows the new text.
  FP_FILE_PATH_TYPE** path = sk_skeleton_model_file_path_get_f(static_cast<DT_DATA_DIRECTORY_TYPE**>(skeleton));
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ((*path)->text, "/models/people/walker.cr2");
  fp_file_path_file_name_get(path, name, 256);
  EXPECT_STREQ(name, "walker.cr2");
  // With a Windows-style path, the last component is found after the last backslash.
  mvh_skeleton_model_set(skeleton, 0, "C:\\Models\\runner.cr2");
  fp_file_path_file_name_get(path, name, 256);
  EXPECT_STREQ(name, "runner.cr2");
  skl_skeleton_dispose(skeleton);
}

// Classification by extension: cases differ only in data.
struct FORMAT_CASE_TYPE {
  const char* name;
  MOVARA_LONG_TYPE format;
};

class MOVARA_FORMAT_TEST : public MOVARA_TEST_TYPE, public ::testing::WithParamInterface<FORMAT_CASE_TYPE> {};

// Two formats are registered by extension. Matching ignores case and uses only the text after the
// last point, and it must never set the error, even when no format matches.
TEST_P(MOVARA_FORMAT_TEST, classifies_by_registered_extension_ignoring_case) {
  ASSERT_TRUE(ffr_file_format_add_f(FORMAT_ID_SEQ, text_f("Vestan")));
  ASSERT_TRUE(ffr_file_format_extension_set_f(FORMAT_ID_SEQ, text_f("seq")));
  ASSERT_TRUE(ffr_file_format_add_f(fourcc_f(".bvh"), text_f("Biovision")));
  ASSERT_TRUE(ffr_file_format_extension_set_f(fourcc_f(".bvh"), text_f("bvh")));
  FM_FILE_IDENTIFIER_TYPE identifier;
  ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, std::string("/anims/") + GetParam().name));
  EXPECT_EQ(ffr_file_format_get_f(&identifier), GetParam().format) << GetParam().name;
  EXPECT_FALSE(em_error_occurred_f());
}

// Only the whole last extension counts. "walk.bvh.seq" is SEQ, while "walk.seq.bak" and
// "walk.sequence" match nothing and give 0, as do "walk" and "walk.".
INSTANTIATE_TEST_SUITE_P(NAMES, MOVARA_FORMAT_TEST,
                         ::testing::Values(FORMAT_CASE_TYPE{"walk.seq", FORMAT_ID_SEQ},
                                           FORMAT_CASE_TYPE{"WALK.SEQ", FORMAT_ID_SEQ},
                                           FORMAT_CASE_TYPE{"walk.Seq", FORMAT_ID_SEQ},
                                           FORMAT_CASE_TYPE{"walk.bvh.seq", FORMAT_ID_SEQ},
                                           FORMAT_CASE_TYPE{".seq", FORMAT_ID_SEQ},
                                           FORMAT_CASE_TYPE{"walk.bvh", fourcc_f(".bvh")},
                                           FORMAT_CASE_TYPE{"walk", 0},
                                           FORMAT_CASE_TYPE{"walk.", 0},
                                           FORMAT_CASE_TYPE{"walk.seq.bak", 0},
                                           FORMAT_CASE_TYPE{"walk.sequence", 0},
                                           FORMAT_CASE_TYPE{"walk.txt", 0}),
                         [](const ::testing::TestParamInfo<FORMAT_CASE_TYPE>& test_case) {
                           return test_case_name_get_f(test_case.param.name);
                         });

TEST_F(MOVARA_FILES_TEST, format_names_and_registrations_are_kept) {
  char name[256];
  // Before the format is added, the name lookup fails and leaves an empty string, and setting an
  // extension fails too.
  EXPECT_FALSE(ffr_file_format_name_get_f(FORMAT_ID_SEQ, name, 256));
  EXPECT_STREQ(name, "");
  EXPECT_FALSE(ffr_file_format_extension_set_f(FORMAT_ID_SEQ, text_f("seq")));
  ffr_file_format_add_f(FORMAT_ID_SEQ, text_f("Orlune"));
  ffr_file_format_extension_set_f(FORMAT_ID_SEQ, text_f("seq"));
  EXPECT_TRUE(ffr_file_format_name_get_f(FORMAT_ID_SEQ, name, 256));
  EXPECT_STREQ(name, "Orlune");
  // The return value is ignored here. A size of 4 gives the first three characters plus the
  // terminator.
  ffr_file_format_name_get_f(FORMAT_ID_SEQ, name, 4);
  EXPECT_STREQ(name, "Orl");
  ASSERT_EQ(mvh_formats_get_f().size(), 1u);
  EXPECT_EQ(mvh_formats_get_f()[0].extension, "seq");

  FM_FILE_IDENTIFIER_TYPE identifier;
  mvh_file_identifier_make_f(&identifier, "/plugins/Orlune.dll.dll");
  // The registration stores the identifier's name without its folder, and the other arguments are
  // kept as given.
  flt_filter_format_register_external_e(1, FORMAT_ID_SEQ, text_f("Orlune"), &identifier, 2703, 0);
  ASSERT_EQ(mvh_filter_registrations_get_f().size(), 1u);
  const MVH_FILTER_REGISTRATION_TYPE& registration = mvh_filter_registrations_get_f()[0];
  EXPECT_EQ(registration.kind, 1);
  EXPECT_EQ(registration.format, FORMAT_ID_SEQ);
  EXPECT_EQ(registration.name, "Orlune");
  EXPECT_EQ(registration.identifier_name, "Orlune.dll.dll");
  EXPECT_EQ(registration.bitmap, 2703);
  EXPECT_EQ(registration.parameter, 0);
}

// A new list is a header with tag 0. A lookup of an absent record answers null without an error,
// and an add creates a payload of the requested size, zero-filled.
TEST_F(MOVARA_FILES_TEST, filter_data_records_are_get_or_add_by_tag_and_index) {
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(*list, nullptr);
  EXPECT_EQ((*list)->tag, 0);
  const MOVARA_LONG_TYPE tag = fourcc_f("SQO1");
  EXPECT_EQ(fdt_filter_data_get_f(list, tag, 0), nullptr);
  EXPECT_FALSE(em_error_occurred_f());
  DT_DATA_HEADER_TYPE** record = fdt_filter_data_add_f(list, tag, 0, 54, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)->tag, tag);
  EXPECT_EQ((*record)->index, 0);
  EXPECT_EQ((*record)->size, 54);
  const unsigned char* payload = reinterpret_cast<const unsigned char*>(*record) + sizeof(DT_DATA_HEADER_TYPE);
  for (int i = 0; i < 54; ++i) EXPECT_EQ(payload[i], 0) << i;
  // The last payload byte is marked, so the repeated add below can be shown not to clear an
  // existing record.
  reinterpret_cast<unsigned char*>(*record)[sizeof(DT_DATA_HEADER_TYPE) + 53] = 0x5A;
  EXPECT_EQ(fdt_filter_data_get_f(list, tag, 0), record);
  // The same tag and index return the existing record: the list holds no duplicates, and the
  // payload mark survives.
  EXPECT_EQ(fdt_filter_data_add_f(list, tag, 0, 54, 0), record);  // already there: the same record
  EXPECT_EQ(payload[53], 0x5A);
  // The same tag with a different index makes a separate record, bringing the count to 2.
  DT_DATA_HEADER_TYPE** second = fdt_filter_data_add_f(list, tag, 1, 8, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, record);
  EXPECT_EQ(fdt_filter_data_get_f(list, tag, 1), second);
  EXPECT_EQ(mvh_filter_data_record_count_get_f(list), 2);
  // A different tag with an existing index still finds nothing.
  EXPECT_EQ(fdt_filter_data_get_f(list, fourcc_f("SQO2"), 0), nullptr);
  mvh_filter_data_list_dispose(list);
  EXPECT_FALSE(em_error_occurred_f());
}

TEST_F(MOVARA_FILES_TEST, filter_data_on_a_non_list_is_an_error) {
  DT_DATA_HEADER_TYPE* bogus = nullptr;
  // A handle pointing at null is not a list, so the add answers null and sets the error.
  EXPECT_EQ(fdt_filter_data_add_f(&bogus, 1, 0, 4, 0), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
  em_error_reset();
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  // A negative payload size is refused with an error even on a valid list.
  EXPECT_EQ(fdt_filter_data_add_f(list, 1, 0, -4, 0), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
}

// Without an options record, both frames read as 0. Setting the options twice replaces the values
// in a single 8-byte record instead of adding a second one.
TEST_F(MOVARA_FILES_TEST, export_range_comes_from_the_export_options_record) {
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  EXPECT_EQ(efo_export_file_options_start_frame_get_f(list), 0);
  EXPECT_EQ(efo_export_file_options_end_frame_get_f(list), 0);
  mvh_export_options_set(list, 10, 99);
  EXPECT_EQ(efo_export_file_options_start_frame_get_f(list), 10);
  EXPECT_EQ(efo_export_file_options_end_frame_get_f(list), 99);
  mvh_export_options_set(list, 0, 29999);
  EXPECT_EQ(efo_export_file_options_start_frame_get_f(list), 0);
  EXPECT_EQ(efo_export_file_options_end_frame_get_f(list), 29999);
  EXPECT_EQ(mvh_filter_data_record_count_get_f(list), 1);
  DT_DATA_HEADER_TYPE** record = fdt_filter_data_get_f(list, MVH_EXPORT_OPTIONS_TAG, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)->size, 8);
  EXPECT_FALSE(em_error_occurred_f());
}

}  // namespace
