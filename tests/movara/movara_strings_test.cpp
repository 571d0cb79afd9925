// st_ strings and memory blocks.
#include <climits>
#include <cstring>

#include "movara_test_support.h"
#include "test_case_name.h"

namespace {

// Each test in this fixture compares block counts with blocks_at_start_ rather than with zero, so
// blocks that are live before the test do not change the result.
class MOVARA_STRINGS_TEST : public MOVARA_TEST_TYPE {};

// One Movara long through one format: cases differ only in data.
struct LONG_FORMAT_CASE_TYPE {
  // A printf-style format that holds at most one conversion for a Movara long, or none at all.
  const char* format;
  // The value is passed as the single variadic argument after the format. It is still passed for
  // formats with no conversion, where it is ignored.
  MOVARA_LONG_TYPE value;
  // The whole text the buffer must hold afterwards, including any padding and literal characters.
  const char* expected;
};

class MOVARA_LONG_FORMAT_TEST : public MOVARA_TEST_TYPE,
                             public ::testing::WithParamInterface<LONG_FORMAT_CASE_TYPE> {};

// The cases show that a Movara long is 32 bits wide. For example, %lu of -1 prints 4294967295
// (2^32 - 1), not a 64-bit value.
TEST_P(MOVARA_LONG_FORMAT_TEST, percent_l_reads_a_32_bit_movara_long) {
  const LONG_FORMAT_CASE_TYPE& c = GetParam();
  char buffer[256];
  // Filling the buffer with 'Z' first means a result missing its terminator would run on into the
  // Z's, and EXPECT_STREQ would then fail.
  std::memset(buffer, 'Z', sizeof(buffer));
  // st_nprintf_f is expected to return the destination it was given, which lets the call be used
  // inside another expression.
  EXPECT_EQ(st_nprintf_f(buffer, 256, text_f(c.format), c.value), buffer);
  EXPECT_STREQ(buffer, c.expected) << c.format;
}

// In %05ld of -42, the sign counts toward the width of 5, so only three zeros pad it to "-0042".
// The two %% cases show that a doubled percent sign prints one % and does not start a conversion.
INSTANTIATE_TEST_SUITE_P(
    FORMATS, MOVARA_LONG_FORMAT_TEST,
    ::testing::Values(LONG_FORMAT_CASE_TYPE{"%ld", 0, "0"}, LONG_FORMAT_CASE_TYPE{"%ld", 42, "42"},
                      LONG_FORMAT_CASE_TYPE{"%ld", -1, "-1"}, LONG_FORMAT_CASE_TYPE{"%ld", -42, "-42"},
                      LONG_FORMAT_CASE_TYPE{"%ld", INT32_MAX, "2147483647"},
                      LONG_FORMAT_CASE_TYPE{"%ld", INT32_MIN, "-2147483648"},
                      LONG_FORMAT_CASE_TYPE{"%li", -7, "-7"}, LONG_FORMAT_CASE_TYPE{"%lu", -1, "4294967295"},
                      LONG_FORMAT_CASE_TYPE{"%lx", 255, "ff"}, LONG_FORMAT_CASE_TYPE{"%lX", -1, "FFFFFFFF"},
                      LONG_FORMAT_CASE_TYPE{"%lo", 8, "10"}, LONG_FORMAT_CASE_TYPE{"%5ld|", 42, "   42|"},
                      LONG_FORMAT_CASE_TYPE{"%-5ld|", 42, "42   |"}, LONG_FORMAT_CASE_TYPE{"%05ld", -42, "-0042"},
                      LONG_FORMAT_CASE_TYPE{"%+ld", 42, "+42"}, LONG_FORMAT_CASE_TYPE{"%.4ld", 7, "0007"},
                      LONG_FORMAT_CASE_TYPE{"%#lx", 255, "0xff"}, LONG_FORMAT_CASE_TYPE{"%%ld %ld", 3, "%ld 3"},
                      LONG_FORMAT_CASE_TYPE{"100%% %ld%%", 5, "100% 5%"},
                      LONG_FORMAT_CASE_TYPE{"figure %ld", 11, "figure 11"},
                      LONG_FORMAT_CASE_TYPE{"%d", -3, "-3"}, LONG_FORMAT_CASE_TYPE{"no conversion", 0, "no conversion"}),
    [](const ::testing::TestParamInfo<LONG_FORMAT_CASE_TYPE>& test_case) {
      // The raw label, such as "%ld of 42", holds % signs and spaces. gtest does not allow those
      // in a parameter name, so the label goes through test_case_name_get_f first.
      return test_case_name_get_f(std::string(test_case.param.format) + " of " +
                                  std::to_string(test_case.param.value));
    });

TEST_F(MOVARA_STRINGS_TEST, per_figure_name_format) {
  char buffer[256];
  // These indices cross from one digit to two, so the file names change length between
  // "walk_9.seq" and "walk_10.seq".
  for (MOVARA_LONG_TYPE index : {0, 1, 9, 10, 11}) {
    st_nprintf_f(buffer, 256, text_f("%s_%ld.%s"), "walk", index, "seq");
    EXPECT_EQ(std::string(buffer), "walk_" + std::to_string(index) + ".seq");
  }
  st_nprintf_f(buffer, 256, text_f("%s_%ld.%s"), "walk", INT32_MIN, "seq");
  EXPECT_STREQ(buffer, "walk_-2147483648.seq");
  // %lu reads the same 32 bits as an unsigned value, so -2 prints as 4294967294.
  st_nprintf_f(buffer, 256, text_f("%ld %s %ld %lu"), -1, "x", INT32_MAX, static_cast<MOVARA_LONG_TYPE>(-2));
  EXPECT_STREQ(buffer, "-1 x 2147483647 4294967294");
  // Each * takes its width from the next argument. A width of 4 right-aligns 7 as "   7". The -
  // flag with a width of 3 left-aligns 8 as "8  ".
  st_nprintf_f(buffer, 256, text_f("%*ld|%-*ld|"), 4, 7, 3, 8);
  EXPECT_STREQ(buffer, "   7|8  |");
  // %lld still reads a full 64-bit long long. The value -5000000000 does not fit in 32 bits, so
  // the 32-bit treatment of %l applies only to a single l.
  st_nprintf_f(buffer, 256, text_f("%lld"), static_cast<long long>(-5000000000LL));
  EXPECT_STREQ(buffer, "-5000000000");
  // Conversions other than %l, such as %f and %c, are passed through with their usual meaning.
  st_nprintf_f(buffer, 256, text_f("%.2f %c"), 1.5, 'q');
  EXPECT_STREQ(buffer, "1.50 q");
}

TEST_F(MOVARA_STRINGS_TEST, formatting_is_bounded_by_size) {
  char buffer[16];
  std::memset(buffer, 'Z', sizeof(buffer));
  // The full text would be "walking_12.seq". A size of 8 keeps only 7 characters plus the
  // terminator, which leaves "walking".
  st_nprintf_f(buffer, 8, text_f("%s_%ld.%s"), "walking", 12, "seq");
  EXPECT_STREQ(buffer, "walking");
  // buffer[7] holds the terminator, and buffer[8] still holding 'Z' shows that nothing was written
  // beyond the given size.
  EXPECT_EQ(buffer[8], 'Z');
  std::memset(buffer, 'Z', sizeof(buffer));
  // A size of 1 leaves room only for the terminator, so the result is an empty string.
  st_nprintf_f(buffer, 1, text_f("%ld"), 12345);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'Z');
  std::memset(buffer, 'Z', sizeof(buffer));
  // A size of 0 writes nothing at all, not even a terminator.
  st_nprintf_f(buffer, 0, text_f("%ld"), 12345);
  EXPECT_EQ(buffer[0], 'Z');
  // A % at the very end of the format, with no conversion after it, is copied as it stands.
  st_nprintf_f(buffer, 16, text_f("cut %"));
  EXPECT_STREQ(buffer, "cut %");
}

TEST_F(MOVARA_STRINGS_TEST, copy_is_bounded_and_always_terminated) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof(buffer));
  // The size only caps the copy. "seq" stops at its terminator after 4 bytes, which is inside the
  // 8-byte buffer.
  EXPECT_EQ(st_str_copy_f(buffer, text_f("seq"), 256), buffer);
  EXPECT_STREQ(buffer, "seq");
  std::memset(buffer, 'Z', sizeof(buffer));
  // A size of 5 copies 4 characters and a terminator. buffer[5] staying 'Z' shows that the copy
  // stops there.
  st_str_copy_f(buffer, text_f("abcdefghij"), 5);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], 'Z');
  std::memset(buffer, 'Z', sizeof(buffer));
  // As with st_nprintf_f, a size of 0 writes nothing.
  st_str_copy_f(buffer, text_f("abc"), 0);
  EXPECT_EQ(buffer[0], 'Z');
  st_str_copy_f(buffer, text_f(""), 8);
  EXPECT_STREQ(buffer, "");
}

TEST_F(MOVARA_STRINGS_TEST, equality_and_length) {
  EXPECT_TRUE(st_str_equal_f(text_f("male"), text_f("male")));
  // The comparison is case-sensitive.
  EXPECT_FALSE(st_str_equal_f(text_f("male"), text_f("Male")));
  // A prefix of a longer string does not count as equal to it.
  EXPECT_FALSE(st_str_equal_f(text_f("male"), text_f("males")));
  EXPECT_TRUE(st_str_equal_f(text_f(""), text_f("")));
  EXPECT_EQ(st_str_length_get_f(text_f("")), 0);
  EXPECT_EQ(st_str_length_get_f(text_f("male")), 4);
  std::string long_text(40000, 'a');
  // For a 40000-character text, the length reported is capped at 32767.
  EXPECT_EQ(st_str_length_get_f(text_f(long_text.c_str())), 32767);
}

TEST_F(MOVARA_STRINGS_TEST, blocks_are_zero_filled_and_ledgered) {
  // mm_pointer_create returns a block whose bytes are all zero.
  char* first = mm_pointer_create(100);
  ASSERT_NE(first, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(first[i], 0);
  char* second = mm_pointer_create(50);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_ + 2);
  // The live byte total is the sum of the sizes requested: 100 + 50 = 150.
  EXPECT_EQ(mvh_live_block_bytes_get_f(), 150);
  mm_pointer_dispose(first);
  EXPECT_EQ(mvh_live_block_bytes_get_f(), 50);
  // The peak keeps the highest total reached, 150, after the live total has dropped to 50.
  EXPECT_EQ(mvh_live_block_bytes_peak_get_f(), 150);
  mm_pointer_dispose(second);
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
  EXPECT_EQ(mvh_block_misuse_count_get_f(), 0);
  mm_pointer_dispose(nullptr);  // nothing promises that null is taken
  // Disposing null adds one to the misuse count.
  EXPECT_EQ(mvh_block_misuse_count_get_f(), 1);
  mm_pointer_dispose(second);  // twice
  char own[4];
  mm_pointer_dispose(own);  // never handed out
  // The three misuses are the null, the second dispose of the same block, and the array that
  // mm_pointer_create never returned.
  EXPECT_EQ(mvh_block_misuse_count_get_f(), 3);
  // Misuses are counted, but none of them raises an error.
  EXPECT_FALSE(em_error_occurred_f());
}

struct BAD_SIZE_CASE_TYPE {
  // The requested size, which is zero or negative.
  MOVARA_LONG_TYPE size;
  // The exact error text expected, which repeats the size as a signed number.
  const char* message;
};

class MOVARA_BAD_BLOCK_TEST : public MOVARA_TEST_TYPE, public ::testing::WithParamInterface<BAD_SIZE_CASE_TYPE> {};

TEST_P(MOVARA_BAD_BLOCK_TEST, no_block_for_a_size_of_zero_or_less) {
  // A size of zero or less gives no block and raises an error.
  EXPECT_EQ(mm_pointer_create(GetParam().size), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_error_message_get_f(), GetParam().message);
  // A refused request leaves the live block count where it was.
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
}

INSTANTIATE_TEST_SUITE_P(SIZES, MOVARA_BAD_BLOCK_TEST,
                         ::testing::Values(BAD_SIZE_CASE_TYPE{0, "cannot allocate a block of 0 bytes"},
                                           BAD_SIZE_CASE_TYPE{-1, "cannot allocate a block of -1 bytes"},
                                           BAD_SIZE_CASE_TYPE{INT32_MIN,
                                                              "cannot allocate a block of -2147483648 bytes"}),
                         [](const ::testing::TestParamInfo<BAD_SIZE_CASE_TYPE>& test_case) {
                           // The name is built from the size, for example "size -1".
                           return test_case_name_get_f("size " + std::to_string(test_case.param.size));
                         });

TEST_F(MOVARA_STRINGS_TEST, allocation_beyond_the_memory_limit_fails_like_a_shortage) {
  // With a limit of 1000 bytes, the first request for 600 fits. The second would raise the live
  // total to 1200, so it is refused as though memory had run out.
  mvh_memory_limit_set(1000);
  char* block = mm_pointer_create(600);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mm_pointer_create(600), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_error_message_get_f(), "out of memory: cannot allocate 600 bytes");
  mm_pointer_dispose(block);
  // Clearing the error here means the check at the end reflects only the requests made after this
  // point.
  em_error_reset();
  // A request for exactly the limit succeeds once the first block is gone, so the limit is
  // inclusive.
  block = mm_pointer_create(1000);
  EXPECT_NE(block, nullptr);
  mm_pointer_dispose(block);
  EXPECT_FALSE(em_error_occurred_f());
}

TEST_F(MOVARA_STRINGS_TEST, reset_keeps_counting_blocks_that_are_still_live) {
  char* block = mm_pointer_create(10);
  // The block is still live across mvh_reset.
  mvh_reset();
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_ + 1);
  // After the reset, the peak starts again from the current live total instead of an earlier,
  // higher one.
  EXPECT_EQ(mvh_live_block_bytes_peak_get_f(), mvh_live_block_bytes_get_f());
  mm_pointer_dispose(block);
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
  // Disposing a block that was created before the reset is not counted as a misuse.
  EXPECT_EQ(mvh_block_misuse_count_get_f(), 0);
}

}  // namespace
