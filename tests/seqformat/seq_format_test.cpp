// The SEQ format module: byte order of every field width and length-prefixed
// strings, read and written through Movara's file calls on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "movara_host.h"
#include "seq_bytes.h"
#include "seq_format.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own scratch file and checks after every test that the host saw
// no open files left and no misuse.
class SEQ_FORMAT_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting first means the open-file and misuse counts checked in TearDown cover only this
    // test.
    mvh_reset();
    // A file per test: ctest runs the cases in parallel processes.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test_name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised test names hold '/', as in "SEQ_STRINGS/SEQ_STRING_READ_TEST" and
    // "keeps_.../male", so each '/' becomes '_' to keep one flat folder per test.
    std::replace(test_name.begin(), test_name.end(), '/', '_');
    const std::string folder = std::string(TEST_SCRATCH_DIRECTORY) + "/" + test_name;
    fs::create_directories(folder);
    path = folder + "/seq_format.seq";
    // ASSERT here stops the test before any file call runs on an identifier that could not be
    // made.
    ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, path));
  }
  void TearDown() override {
    // A test that opens a file and does not close it, or breaks a host rule, fails here even when
    // its own checks passed.
    EXPECT_EQ(mvh_open_file_count_get_f(), 0);
    EXPECT_EQ(mvh_misuse_count_get_f(), 0);
    mvh_reset();
  }

  // Opens `bytes` as a file for reading.
  MOVARA_LONG_TYPE file_reading_open_f(const SEQ_BYTES_TYPE& bytes) {
    // The bytes go to the fixture's path first, then the file is opened with mode 1, the mode
    // these tests use for reading.
    EXPECT_TRUE(bytes.file_write_f(path));
    const MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 1);
    EXPECT_FALSE(em_error_occurred_f()) << mvh_error_message_get_f();
    return file;
  }
  MOVARA_LONG_TYPE file_writing_open_f() {
    // The file is created before it is opened with mode 0, the mode these tests use for writing.
    fm_file_create_e(&identifier);
    const MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 0);
    EXPECT_FALSE(em_error_occurred_f()) << mvh_error_message_get_f();
    return file;
  }

  // The per-test file that SetUp builds from the suite and test name.
  std::string path;
  // Built from `path` in SetUp, and used by every open in the fixture and its tests.
  FM_FILE_IDENTIFIER_TYPE identifier{};
};

TEST(SEQ_BYTE_ORDER, swaps_reverse_bytes_and_are_their_own_inverse) {
  // 0x0005 becomes 0x0500: the low and high bytes trade places.
  EXPECT_EQ(seq_u16_swap_f(0x0005), 0x0500);
  EXPECT_EQ(seq_u32_swap_f(0x7F7F7F7Au), 0x7A7F7F7Fu);
  EXPECT_EQ(seq_u32_swap_f(seq_u32_swap_f(0x01020304u)), 0x01020304u);
  // These four bytes are 1.0f stored big-endian, so the value compares equal to 1.0f only after
  // the swap; the check therefore assumes a little-endian host.
  unsigned char field[4] = {0x3F, 0x80, 0x00, 0x00};
  float value = 0.0f;
  std::memcpy(&value, field, sizeof(value));
  seq_f32_swap(&value);
  EXPECT_EQ(value, 1.0f);
  // In place, at any alignment, touching only the field's own bytes.
  unsigned char fields[7] = {0xAA, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04};
  // Offsets 1 and 3 are unaligned, and 0xAA at offset 0 shows that the bytes next to each field
  // stay as they were.
  seq_field16_swap(fields + 1);
  seq_field32_swap(fields + 3);
  const unsigned char swapped[7] = {0xAA, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(fields, swapped, sizeof(fields)), 0);
}

TEST(SEQ_BYTE_ORDER, float_swap_keeps_every_bit_pattern_including_signalling_nans) {
  // The list holds two signalling NaNs (exponent all ones, quiet bit clear), the smallest
  // denormal, negative zero and an odd low pattern; each must come through the swap bit for bit,
  // not as a float value that could be changed.
  for (std::uint32_t pattern : {0x7FA00001u, 0xFF800001u, 0x00000001u, 0x80000000u, 0x0000807Fu}) {
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof(value));
    seq_f32_swap(&value);
    std::uint32_t swapped = 0;
    std::memcpy(&swapped, &value, sizeof(swapped));
    // The swapped float must carry exactly the bytes of the integer swap.
    EXPECT_EQ(swapped, seq_u32_swap_f(pattern));
    seq_f32_swap(&value);
    std::uint32_t back = 0;
    std::memcpy(&back, &value, sizeof(back));
    // A second swap gives back the original pattern.
    EXPECT_EQ(back, pattern);
  }
}

TEST_F(SEQ_FORMAT_TEST, fields_are_written_big_endian) {
  const MOVARA_LONG_TYPE file = file_writing_open_f();
  char male[] = "male";
  // Written as a big-endian i16 count of 5, which counts the NUL, then the five bytes: 00 05 'm'
  // 'a' 'l' 'e' 00.
  seq_string_write(file, male);
  // A translation key with frame number 1 and value 1.0.
  seq_i32_write(file, 1);
  float value = 1.0f;
  // The float is swapped in place and written as raw bytes, which gives 3F 80 00 00 in the file.
  seq_f32_swap(&value);
  fm_file_write_f(file, reinterpret_cast<char*>(&value), sizeof(value));
  // 100 is 0x0064, stored as 00 64.
  seq_u16_write(file, 100);
  seq_u32_write(file, SEQ_MAGIC);
  // -5 is stored as two's complement: FF FF FF FB.
  seq_i32_write(file, -5);
  fm_file_close(file);
  EXPECT_FALSE(em_error_occurred_f());
  const std::vector<std::uint8_t> expected = {0x00, 0x05, 'm',  'a',  'l',  'e',  0x00,
                                              0x00, 0x00, 0x00, 0x01, 0x3F, 0x80, 0x00, 0x00,
                                              0x00, 0x64, 0x7F, 0x7F, 0x7F, 0x7A,
                                              0xFF, 0xFF, 0xFF, 0xFB};
  // Comparing hex strings makes a failure print readable byte runs.
  EXPECT_EQ(bytes_hex_get_f(file_bytes_read_f(path)), bytes_hex_get_f(expected));
}

TEST_F(SEQ_FORMAT_TEST, fields_are_read_big_endian) {
  SEQ_BYTES_TYPE bytes;
  // The builder stores each field big-endian, so these reads must undo that order.
  bytes.u32(0x7F7F7F79).u16(0xFFFE).i32(-5).i16(-2);
  const MOVARA_LONG_TYPE file = file_reading_open_f(bytes);
  EXPECT_EQ(seq_u32_read_f(file), SEQ_MAGIC_ALTERNATE);
  EXPECT_EQ(seq_u16_read_f(file), 0xFFFE);
  EXPECT_EQ(seq_i32_read_f(file), -5);
  EXPECT_EQ(seq_i16_read_f(file), -2);
  EXPECT_FALSE(em_error_occurred_f());
  // Past the end: the error state is set and the value is 0, not stale bytes.
  EXPECT_EQ(seq_i32_read_f(file), 0);
  EXPECT_TRUE(em_error_occurred_f());
  fm_file_close(file);
}

// One case of reading a length-prefixed string: what the file holds, the buffer capacity, and the
// result, buffer text and file position expected afterwards.
struct STRING_CASE_TYPE {
  const char* what;
  std::vector<std::uint8_t> stored;  // the count and what follows it
  // Buffer size handed to the reader, terminating NUL included.
  MOVARA_LONG_TYPE capacity;
  SEQ_STRING_RESULT_TYPE result;
  std::string name;  // what the buffer holds afterwards
  MOVARA_LONG_TYPE position;  // where the file stands afterwards
};

// Makes gtest print the case's label instead of a byte dump of the struct.
void PrintTo(const STRING_CASE_TYPE& string_case, std::ostream* out) { *out << string_case.what; }

class SEQ_STRING_READ_TEST : public SEQ_FORMAT_TEST,
                             public ::testing::WithParamInterface<STRING_CASE_TYPE> {};

TEST_P(SEQ_STRING_READ_TEST, keeps_the_buffer_terminated_and_inside_its_capacity) {
  const STRING_CASE_TYPE& string_case = GetParam();
  SEQ_BYTES_TYPE bytes;
  // The two bytes after the string let the position check show that the reader stopped at the
  // string's end and left the next field alone.
  bytes.raw(string_case.stored).raw({0xAB, 0xCD});  // a field that follows
  const MOVARA_LONG_TYPE file = file_reading_open_f(bytes);

  // The buffer sits inside a larger block whose tail must stay untouched.
  std::vector<char> block(static_cast<std::size_t>(string_case.capacity) + 16, '#');
  EXPECT_EQ(seq_string_read_f(file, block.data(), string_case.capacity), string_case.result);
  EXPECT_EQ(std::string(block.data()), string_case.name);
  for (std::size_t i = static_cast<std::size_t>(string_case.capacity); i < block.size(); ++i) {
    ASSERT_EQ(block[i], '#') << "written past the capacity at " << i;
  }
  // For malformed counts the expected position is 2: only the count was read and the text was not
  // consumed.
  EXPECT_EQ(fm_file_position_get_f(file), string_case.position);
  fm_file_close(file);
}

// Builds a big-endian i16 count followed by the text bytes with no NUL added, so a case can give a
// count that does not match its text.
std::vector<std::uint8_t> count_and_text_f(std::int16_t count, const std::string& text) {
  SEQ_BYTES_TYPE bytes;
  bytes.i16(count);
  bytes.raw(std::vector<std::uint8_t>(text.begin(), text.end()));
  return bytes.bytes_get_f();
}

// "exactly the capacity" has count 8 = 7 chars + NUL into capacity 8 and ends at 2+8=10; "one
// above" has count 9 > 8 and stops at 2; "no NUL at the end" reads all four bytes to position 6
// but keeps "mal" because the last byte becomes the terminator.
INSTANTIATE_TEST_SUITE_P(
    SEQ_STRINGS, SEQ_STRING_READ_TEST,
    ::testing::Values(
        STRING_CASE_TYPE{"male", {0x00, 0x05, 'm', 'a', 'l', 'e', 0x00}, 1024, SEQ_STRING_READ,
                         "male", 7},
        STRING_CASE_TYPE{"only the NUL", {0x00, 0x01, 0x00}, 1024, SEQ_STRING_READ, "", 3},
        STRING_CASE_TYPE{"exactly the capacity",
                         count_and_text_f(8, std::string("seven..") + '\0'), 8, SEQ_STRING_READ,
                         "seven..", 10},
        STRING_CASE_TYPE{"count 0", {0x00, 0x00}, 1024, SEQ_STRING_MALFORMED, "", 2},
        STRING_CASE_TYPE{"negative count", {0xFF, 0xFF, 'a', 0x00}, 1024, SEQ_STRING_MALFORMED,
                         "", 2},
        STRING_CASE_TYPE{"one above the capacity",
                         count_and_text_f(9, std::string("eight...") + '\0'), 8,
                         SEQ_STRING_MALFORMED, "", 2},
        STRING_CASE_TYPE{"largest count", count_and_text_f(32767, "x"), 1024,
                         SEQ_STRING_MALFORMED, "", 2},
        STRING_CASE_TYPE{"no NUL at the end", {0x00, 0x04, 'm', 'a', 'l', 'e'}, 1024,
                         SEQ_STRING_MALFORMED, "mal", 6},
        STRING_CASE_TYPE{"NUL inside, not at the end", {0x00, 0x04, 'a', 0x00, 'b', 'c'}, 1024,
                         SEQ_STRING_MALFORMED, "a", 6}),
    [](const ::testing::TestParamInfo<STRING_CASE_TYPE>& case_info) {
      // gtest names may hold only letters, digits and '_', so "only the NUL" becomes
      // "only_the_NUL".
      std::string name = case_info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The count says 10 but only 3 bytes follow, so the read runs out partway.
TEST_F(SEQ_FORMAT_TEST, string_cut_short_sets_the_error_and_stays_terminated) {
  SEQ_BYTES_TYPE bytes;
  bytes.i16(10).raw({'a', 'b', 'c'});
  const MOVARA_LONG_TYPE file = file_reading_open_f(bytes);
  std::vector<char> block(16, '#');
  // The result is not checked here; only the error state and the buffer are.
  seq_string_read_f(file, block.data(), 10);
  EXPECT_TRUE(em_error_occurred_f());
  // Whatever was read must still be terminated inside the 10-byte capacity, and block[10] must
  // stay '#'.
  EXPECT_LT(std::strlen(block.data()), 10u);
  EXPECT_EQ(block[10], '#');
  fm_file_close(file);
}

TEST_F(SEQ_FORMAT_TEST, string_write_then_read_gives_the_name_back) {
  const MOVARA_LONG_TYPE out = file_writing_open_f();
  // 255 characters plus the NUL give a count of 256, so SEQ_READER_NAME_CAPACITY must be at least
  // 256 for the read to succeed.
  std::string longest(255, 'n');
  seq_string_write(out, longest.data());
  char empty[] = "";
  // The empty string is written as a count of 1 followed by a lone NUL.
  seq_string_write(out, empty);
  fm_file_close(out);

  // The file is reopened for reading after the write handle is closed.
  const MOVARA_LONG_TYPE in = fm_file_open_f(&identifier, 1);
  char name[SEQ_READER_NAME_CAPACITY];
  EXPECT_EQ(seq_string_read_f(in, name, SEQ_READER_NAME_CAPACITY), SEQ_STRING_READ);
  EXPECT_EQ(std::string(name), longest);
  EXPECT_EQ(seq_string_read_f(in, name, SEQ_READER_NAME_CAPACITY), SEQ_STRING_READ);
  EXPECT_EQ(std::string(name), "");
  // 2+256 for the long name plus 2+1 for the empty one gives 261.
  EXPECT_EQ(fm_file_position_get_f(in), 2 + 256 + 2 + 1);
  fm_file_close(in);
}

}  // namespace
