// Two readers of the JSON document checked against each other: the scan of
// key records (what every verb uses) and the JSON parser alone. Over a table
// of documents, valid and not, and over every prefix and many one-byte
// changes of a small one, both give the same animation (to the bit) or the
// same error message; and the scan does read the plain records of the
// program's own documents, across the reader's buffer boundaries.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_animation.h"
#include "cli_json.h"

namespace fs = std::filesystem;

namespace {

// Result of one read of the document file; fields are left at their defaults where the read does
// not fill them.
struct CLI_JSON_READ_RESULT_TYPE {
  bool accepted = false;
  std::string error;
  // Set only when the read is accepted, so two rejected reads compare as equal empty texts and
  // only their error messages can differ.
  std::string text;  // the program's document of what was read
  // Count of key records the scan read; the parser reading is expected to leave it at 0, and a
  // full scan of a written document is expected to count every orientation and channel key.
  std::uint64_t scanned = 0;
};

// Each test gets its own scratch directory holding one document file, which every read in that
// test overwrites and reads back; TearDown removes the directory.
class CLI_JSON_SCAN_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name go into the directory name so that different tests, and
    // runs with different seeds, do not share a directory.
    scratch_ = fs::temp_directory_path() /
               ("cli_json_scan_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(scratch_);
    // A single path is kept for the test; both_read_f truncates it before each write, so no bytes
    // from an earlier, longer document are left behind.
    path_ = (scratch_ / "document.json").string();
  }
  void TearDown() override {
    // The error_code overload of remove_all reports failure through ignored instead of throwing,
    // so TearDown cannot throw.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // Reads the file at path_ with the given reader. On success the animation is written back out as
  // the program's document text, so comparing two results' text compares the two animations as the
  // program would write them.
  CLI_JSON_READ_RESULT_TYPE read_f(CLI_JSON_READING_TYPE reading) {
    CLI_JSON_READ_RESULT_TYPE result;
    // A fresh animation for each read, so the scan and the parser never see each other's results.
    CLI_ANIMATION_TYPE animation;
    result.accepted = cli_animation_json_file_read_f(path_, reading, &animation, &result.error, &result.scanned);
    if (result.accepted) result.text = cli_json_text_get_f(cli_animation_json_get_f(animation));
    return result;
  }

  // Reads `text` both ways and checks they agree; answers the scan's result.
  CLI_JSON_READ_RESULT_TYPE both_read_f(const std::string& text) {
    {
      // The inner scope closes the stream, flushing the file before either reader opens it. Binary
      // mode keeps bytes such as the "\r\n" in the odd whitespace case from being translated.
      std::ofstream stream(path_, std::ios::binary | std::ios::trunc);
      stream << text;
    }
    // Both readers read the same file. The scan's result is returned so callers can also check its
    // record count.
    const CLI_JSON_READ_RESULT_TYPE scan = read_f(CLI_JSON_READING_TYPE::SCAN);
    const CLI_JSON_READ_RESULT_TYPE parser = read_f(CLI_JSON_READING_TYPE::PARSER);
    EXPECT_EQ(parser.scanned, 0u);
    // Both error messages are streamed on failure, so a mismatch shows what each reader said.
    EXPECT_EQ(scan.accepted, parser.accepted) << scan.error << " / " << parser.error;
    EXPECT_EQ(scan.error, parser.error);
    EXPECT_EQ(scan.text, parser.text);
    return scan;
  }

  fs::path scratch_;
  std::string path_;
};

// A document of one stock figure with the given orientation and channel
// key lists (the text inside each track's brackets).
std::string cli_keys_document_get_f(const std::string& hip, const std::string& channel) {
  // The channel key list goes under channel "1". For example, empty hip and channel give "\"Hip\":
  // []" and "\"1\": []", which the table expects to be accepted.
  return "{\"format_version\": 1, \"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"stock\": true},\n"
         "  \"orientation_keys\": {\"Hip\": [" + hip + "]},\n  \"channel_keys\": {\"1\": [" + channel + "]}}]}\n";
}

}  // namespace

TEST_F(CLI_JSON_SCAN_TEST, both_readers_agree_on_a_table_of_documents) {
  const std::string good_hip = "[0, 1, 0, 0, 0], [1, 0.5, 0.5, 0.5, 0.5]";
  const std::string good_channel = "[0, 1.5], [2, -2.25]";
  // 5000 spaces, used only by the last case, where they sit between two records and inside a
  // record.
  const std::string spaces(5000, ' ');
  // Each case gives the text inside the Hip brackets, the text inside channel 1's brackets, and
  // whether the document is expected to be accepted.
  const struct {
    const char* title;
    std::string hip;
    std::string channel;
    bool valid;
  } cases[] = {
      {"plain", good_hip, good_channel, true},
      {"no spaces", "[0,1,0,0,0],[1,0.5,0.5,0.5,0.5]", "[0,1.5],[2,-2.25]", true},
      {"odd whitespace", "\r\n\t[ 0 ,\t1 , 0,0 ,0 ]\r\n,\n[1\n,0.5,0.5,0.5,0.5\t]\n", " [0 , 1.5 ] ", true},
      {"empty tracks", "", "", true},
      {"exponents", "[0, 1e0, 1E-3, 2.5e+2, -0.5E+0]", "[0, 1e-45], [1, 7e-46], [2, 1e-46], [3, 1.5e38]", true},
      {"negative zero values", "[0, 1, -0, -0.0, -0e0]", "[0, -0], [1, -0.0], [2, 0e-5]", true},
      {"whole numbers as values", "[0, 1, 2, -3, 4]", "[0, 9007199254740993], [1, -9223372036854775808]", true},
      {"integers beyond 64 bits", "[0, 1, 0, 0, 0]", "[0, 18446744073709551616], [1, -9223372036854775809]", true},
      {"long digits", "[0, 0.10000000000000000555111512312578270211815834045410156250001, 0, 0, 0]",
       "[0, 3.4028234663852885981170418348451692544e38]", true},
      {"largest float", "[2147483647, 1, 0, 0, 0]", "[0, 3.4028234663852886e38], [1, -3.4028234663852886e+38]",
       true},
      // The program writes the largest float as 3.4028235e+38, a little
      // above it; numbers up to half a unit above it round down to it.
      {"largest float written shortest", good_hip, "[0, 3.4028235e+38], [1, -3.40282356e38]", true},
      {"half a unit above the largest float", good_hip, "[0, 1], [1, 3.4028235677973366e38]", false},
      {"above the largest float", good_hip, "[0, 1], [1, -3.4028236e38]", false},
      {"frames written otherwise", "[-0, 1, 0, 0, 0], [1.0, 1, 0, 0, 0], [2e0, 1, 0, 0, 0]", "[30e-1, 1]", true},
      {"frames as floats", "[5.0, 1, 0, 0, 0]", "[1e1, 1], [0.0, 2]", true},
      {"frame beyond 31 bits", "[2147483648, 1, 0, 0, 0]", good_channel, false},
      {"frame of eleven digits", "[21474836470, 1, 0, 0, 0]", good_channel, false},
      {"negative frame", good_hip, "[-1, 0]", false},
      {"frame with leading zero", "[01, 1, 0, 0, 0]", good_channel, false},
      {"value overflowing a double", good_hip, "[0, 1], [1, 1e400]", false},
      {"value that is a string", "[0, 1, 0, 0, 0], [1, \"1\", 0, 0, 0]", good_channel, false},
      {"value that is a literal", good_hip, "[0, 1], [1, true], [2, null]", false},
      {"not numbers", good_hip, "[0, 1], [1, NaN]", false},
      {"infinity", good_hip, "[0, 1], [1, -Infinity]", false},
      {"plus sign", good_hip, "[0, 1], [1, +1]", false},
      {"bare point", good_hip, "[0, 1], [1, .5]", false},
      {"point without digits", good_hip, "[0, 1], [1, 1.]", false},
      {"exponent without digits", good_hip, "[0, 1], [1, 1e]", false},
      {"hexadecimal", good_hip, "[0, 1], [1, 0x10]", false},
      {"leading zeros", good_hip, "[0, 1], [1, 00.5]", false},
      {"two points", good_hip, "[0, 1], [1, 1.5.5]", false},
      {"zero rotation after good ones", good_hip + ", [2, 0, 0, 0, 0], [3, 1, 0, 0, 0]", good_channel, false},
      {"zero rotation as negative zeros", "[0, -0.0, 0, -0, 0e3]", good_channel, false},
      {"short record", good_hip + ", [2, 1, 0, 0]", good_channel, false},
      {"long record", good_hip, good_channel + ", [3, 1, 2]", false},
      {"nested frame", good_hip + ", [[2], 1, 0, 0, 0]", good_channel, false},
      {"nested value", good_hip + ", [2, [1], 0, 0, 0]", good_channel, false},
      {"record in a record", good_hip, "[[0, 1]]", false},
      {"record that is a number", good_hip, "[0, 1], 5, [2, 1]", false},
      {"record that is an object", good_hip, "[0, 1], {\"frame\": 1}, [2, 1]", false},
      {"member twice in a record", good_hip, "[0, 1], [1, 1], {\"a\": 1, \"a\": 2}", false},
      {"records after an odd one", "[0, 1, 0, 0, 0], [1.0, 1, 0, 0, 0], [2, 1, 0, 0, 0], [3, 1, 0, 0, 0]",
       "[0, 1], [1, 1e0], [2, 2], [3, 3]", true},
      {"trailing comma", good_hip + ",", good_channel, false},
      {"trailing comma and space", good_hip, good_channel + " , ", false},
      {"missing comma", "[0, 1, 0, 0, 0] [1, 1, 0, 0, 0]", good_channel, false},
      {"comma first", ", " + good_hip, good_channel, false},
      {"two commas", "[0, 1, 0, 0, 0],, [1, 1, 0, 0, 0]", good_channel, false},
      {"extra bracket", good_hip + "]", good_channel, false},
      {"missing bracket", "[0, 1, 0, 0, 0], [1, 1, 0, 0, 0", good_channel, false},
      {"comma inside a record", "[0, 1, 0, 0, 0,]", good_channel, false},
      {"record without a frame", "[, 1, 0, 0, 0]", good_channel, false},
      {"control character", "[0, 1, 0, 0,\x01 0]", good_channel, false},
      {"whitespace longer than the scan takes", "[0, 1, 0, 0, 0]," + spaces + "[1, 1, 0, 0, 0]",
       "[0," + spaces + "1]", true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    // both_read_f checks that the readers agree; the line after it also checks that the scan's
    // verdict matches the expected one.
    const CLI_JSON_READ_RESULT_TYPE result = both_read_f(cli_keys_document_get_f(test_case.hip, test_case.channel));
    EXPECT_EQ(result.accepted, test_case.valid) << result.error;
  }

  // Around the tracks: members given twice, text after the document, cut
  // short, keys where keys do not belong.
  const std::string hip_track = "\"Hip\": [" + good_hip + "]";
  // These documents get no expected verdict; the test only checks that the two readers agree on
  // each one.
  const struct {
    const char* title;
    std::string text;
  } documents[] = {
      {"track given twice", "{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"stock\": true}, "
                            "\"orientation_keys\": {" + hip_track + ", " + hip_track + "}}]}"},
      {"keys given twice", "{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"stock\": true}, "
                           "\"orientation_keys\": {" + hip_track + "}, \"orientation_keys\": {}}]}"},
      {"text after the document", cli_keys_document_get_f(good_hip, good_channel) + "[0, 1]"},
      {"second document", cli_keys_document_get_f(good_hip, good_channel) + cli_keys_document_get_f("", "")},
      {"keys outside a figure", "{\"frame_rate\": 30, \"figures\": [], \"channel_keys\": {\"1\": [[0, 1]]}}"},
      {"keys in a joint", "{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"name\": \"a\", \"joints\": "
                          "[{\"name\": \"a\", \"offset\": [[0, 1, 0, 0, 0]]}]}}]}"},
      {"figures as an object", "{\"frame_rate\": 30, \"figures\": {\"x\": [{\"orientation_keys\": {" + hip_track +
                                   "}}]}}"},
      {"byte order mark", "\xEF\xBB\xBF" + cli_keys_document_get_f(good_hip, good_channel)},
      {"unknown channel", "{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"stock\": true}, "
                          "\"channel_keys\": {\"x\": [[0, 1]]}}]}"},
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document.title);
    both_read_f(document.text);
  }
}

TEST_F(CLI_JSON_SCAN_TEST, both_readers_agree_on_every_prefix_and_one_byte_change) {
  const std::string text = cli_keys_document_get_f("[0, 1, 0, 0, 0], [7, 0.5, -0.5, 0.5, 1e-3]",
                                                   "[0, 1.5], [2, -2.25e1], [3, 0]");
  // Offset of the orientation track's name. The byte changes start there, so they fall only in the
  // key lists and the document's closing text, while the prefixes cover the whole text.
  const std::size_t records = text.find("\"Hip\"");
  // Prefixes run from the empty file up to one byte short of the whole text. A shorter prefix
  // always cuts the document's closing braces, so each one should be rejected, with the same
  // message from both readers.
  for (std::size_t size = 0; size < text.size(); ++size) {
    SCOPED_TRACE("prefix of " + std::to_string(size) + " bytes");
    both_read_f(text.substr(0, size));
  }
  // Bytes that can form or break numbers and arrays, plus a space and a letter that cannot start
  // any JSON value.
  const char replacements[] = {'-', '0', '.', 'e', ',', ']', '[', ' ', 'x'};
  for (std::size_t at = records; at < text.size(); ++at) {
    for (const char replacement : replacements) {
      // Writing a byte over itself would only repeat the unchanged document.
      if (text[at] == replacement) continue;
      std::string changed = text;
      changed[at] = replacement;
      SCOPED_TRACE("byte " + std::to_string(at) + " made '" + std::string(1, replacement) + "'");
      both_read_f(changed);
    }
    // Every offset from the Hip track on is also tried with its byte deleted, which can merge two
    // numbers or drop a bracket or comma.
    std::string removed = text;
    removed.erase(at, 1);
    SCOPED_TRACE("byte " + std::to_string(at) + " removed");
    both_read_f(removed);
  }
}

TEST_F(CLI_JSON_SCAN_TEST, the_scan_reads_the_programs_own_documents_across_its_buffer) {
  // About 2.5 MB of text: records cross the reader's 1 MB buffer.
  CLI_ANIMATION_TYPE animation;
  // The animation is built in memory, then written to a file with the program's own writer.
  animation.frame_rate = 30.0;
  CLI_FIGURE_TYPE figure;
  figure.skeleton.name = "rig";
  // The third field is the parent: arm hangs from root.
  figure.skeleton.joints = {CLI_JOINT_TYPE{"root", "", "", {0.0f, 1.0f, 0.0f}},
                            CLI_JOINT_TYPE{"arm", "", "root", {1.0f, 0.0f, 0.0f}}};
  std::uint64_t records = 0;
  for (const char* joint : {"arm", "root"}) {  // in name order, as tracks are read
    CLI_ORIENTATION_TRACK_TYPE track{joint, {}};
    // 15000 keys on each of the two tracks, so 30000 orientation records.
    for (long frame = 0; frame < 15000; ++frame) {
      const float angle = static_cast<float>(frame) * 0.001f;
      // The w component is cos(angle), which stays near 1 over these frames, so no key is the
      // all-zero rotation the table rejects. The tiny y and the negative-zero z check exponent and
      // sign formatting.
      track.keys.push_back({frame, {std::cos(angle), std::sin(angle) * 1e-7f, -std::sin(angle), -0.0f}});
    }
    records += track.keys.size();
    figure.orientation_tracks.push_back(track);
  }
  CLI_CHANNEL_TRACK_TYPE channel{1, {}};
  // Edge floats: both signed zeros, the largest finite float, the smallest normal float negated,
  // and the smallest subnormal.
  const float values[] = {0.0f, -0.0f, FLT_MAX, -FLT_MIN, 1e-45f, 1e20f, 123456.79f, 0.1f};
  for (long frame = 0; frame < 8000; ++frame) {
    // Frames are even, from 0 to 15998. A value is halved unless its index is a multiple of 3. For
    // example, index 4 takes 1e-45f times 0.5, which rounds to zero, and index 3 keeps -FLT_MIN
    // whole.
    channel.keys.push_back({frame * 2, values[frame % 8] * (frame % 3 == 0 ? 1.0f : 0.5f)});
  }
  records += channel.keys.size();
  figure.channel_tracks.push_back(channel);
  animation.figures = {figure};
  std::string error;
  // ASSERT stops the test here if the write fails, since every check below reads this file.
  ASSERT_TRUE(cli_animation_json_file_write_f(path_, animation, &error)) << error;
  std::string text;
  {
    std::ifstream stream(path_, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  // 2 << 20 is 2,097,152 bytes, so the text is at least two of the reader's 1 MB buffers long.
  ASSERT_GT(text.size(), std::size_t{2} << 20);

  const CLI_JSON_READ_RESULT_TYPE whole = both_read_f(text);
  EXPECT_TRUE(whole.accepted) << whole.error;
  // 30000 orientation records plus 8000 channel records: 38000 in all.
  EXPECT_EQ(whole.scanned, records);
  // Reading the file and writing the result back must give the same bytes as the file.
  EXPECT_EQ(whole.text, text);

  // Cut short and broken around the first buffer's end.
  const std::size_t boundary = std::size_t{1} << 20;
  // Offsets one byte before the end of the first buffer, at it, one after it, and 37 after it, so
  // a cut or break can fall on either side of the refill.
  for (const std::size_t cut : {boundary - 1, boundary, boundary + 1, boundary + 37}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // A prefix ending near 1 MB cuts the document's closing braces, so both readers must reject
    // it.
    EXPECT_FALSE(both_read_f(text.substr(0, cut)).accepted);
    std::string broken = text;
    // '?' is allowed in JSON only inside a string. The test expects a '?' at each of these offsets
    // to make the document invalid for both readers.
    broken[cut] = '?';
    EXPECT_FALSE(both_read_f(broken).accepted);
  }
}
