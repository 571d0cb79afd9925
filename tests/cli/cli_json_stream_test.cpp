// The JSON document written as a stream and read in one pass: the streamed
// text is the document's text byte for byte, keys come back as the same
// bits, and a fault in a key record is reported with its member path in the
// order the document is checked, not the order the text gives it.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_animation.h"
#include "cli_json.h"

namespace fs = std::filesystem;

namespace {

// Streams the animation into an anonymous temporary file and returns the bytes written, or an
// empty string if no file could be opened. The cause value is not checked.
std::string cli_streamed_text_get_f(const CLI_ANIMATION_TYPE& animation) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  // The EXPECT above already fails the test; returning early keeps the null file from reaching the
  // writer.
  if (file == nullptr) return std::string();
  int cause = 0;
  EXPECT_TRUE(cli_animation_json_stream_write_f(file, animation, &cause));
  std::string text;
  // Writing leaves the file position at the end, so it must be rewound before reading back.
  std::rewind(file);
  char block[4096];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof(block), file)) > 0) text.append(block, count);
  // Closing a tmpfile file also deletes it.
  std::fclose(file);
  return text;
}

// A built (non-stock) figure shared by the tests: three joints, two of them children of lid, a lid
// track with two keys, a hinge track with no keys, and channel 1 with two keys.
CLI_FIGURE_TYPE cli_built_figure_get_f() {
  CLI_FIGURE_TYPE figure;
  figure.skeleton.name = "box";
  figure.skeleton.joints = {CLI_JOINT_TYPE{"lid", "", "", {0.0f, 0.0f, 0.0f}},
                            CLI_JOINT_TYPE{"hinge", "hinge_joint", "lid", {0.1f, -2.5f, 1e-7f}},
                            CLI_JOINT_TYPE{"latch", "", "lid", {0.0f, 0.0f, 0.0f}}};
  figure.orientation_tracks = {CLI_ORIENTATION_TRACK_TYPE{"lid", {{0, {1.0f, 0.0f, 0.0f, 0.0f}},
                                                                  {7, {0.70710677f, 0.0f, -0.70710677f, 0.0f}}}},
                               CLI_ORIENTATION_TRACK_TYPE{"hinge", {}}};
  figure.channel_tracks = {CLI_CHANNEL_TRACK_TYPE{1, {{0, 0.5f}, {3, -1.25f}}}};
  return figure;
}

}  // namespace

TEST(CLI_JSON_STREAM_TEST, streamed_text_is_the_documents_text_byte_for_byte) {
  CLI_FIGURE_TYPE stock;
  stock.skeleton.stock = true;
  stock.pinned = true;
  // A stock, pinned figure with a single Hip key at frame 2.
  stock.orientation_tracks = {CLI_ORIENTATION_TRACK_TYPE{"Hip", {{2, {1.0f, 0.0f, 0.0f, 0.0f}}}}};

  const CLI_FIGURE_TYPE built = cli_built_figure_get_f();

  CLI_FIGURE_TYPE numbers = built;
  // Floats whose decimal forms test the writer's number formatting: negative zero, the largest and
  // smallest normal magnitudes, the smallest subnormal, and large powers of ten.
  const float awkward[] = {30.0f, 0.1f, 1e-7f, 1e20f, 1e10f, -0.0f, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f,
                           123456.79f, 0.0001f, 1e15f, 1e16f, 3.4e38f};
  numbers.channel_tracks.clear();
  for (std::size_t index = 0; index < sizeof(awkward) / sizeof(awkward[0]); ++index) {
    // Channel numbers run from -3 to 11, so some are negative. Each channel has one key at the
    // frame equal to its index.
    numbers.channel_tracks.push_back(CLI_CHANNEL_TRACK_TYPE{static_cast<long>(index) - 3,
                                                            {{static_cast<long>(index), awkward[index]}}});
  }
  // Infinite and NaN offsets: both writers must produce the same text for them, whatever that text
  // is.
  numbers.skeleton.joints[1].offset = {std::numeric_limits<float>::infinity(), std::nanf(""), 1e-38f};

  CLI_FIGURE_TYPE names = built;
  // The literal is split so that the following 'f', a hex digit, is not read as part of the \xFC
  // escape.
  names.skeleton.name = "H\xFC" "fte\\box";  // not UTF-8, with a backslash
  names.skeleton.model_file = "models/\xE2\x82\xAC.obj";
  names.skeleton.model_creator = 0x524F424F;  // "ROBO"
  // A quote, a newline and a control byte, which the writers must escape identically.
  names.skeleton.joints[0].name = "\"quoted\"\n\x01";
  // The same name is used as a parent, so escaping is also exercised in the parent field.
  names.skeleton.joints[1].parent = names.skeleton.joints[0].name;
  // A track name made of two high bytes.
  names.orientation_tracks[0].joint = "\xFF\xFE";

  CLI_FIGURE_TYPE numeric_creator = built;
  numeric_creator.skeleton.model_creator = 7;  // no four printable characters

  // Tracks given twice: the first joint track stays; a channel keeps its
  // place and takes the last track's keys.
  CLI_FIGURE_TYPE twice = built;
  twice.orientation_tracks.push_back(CLI_ORIENTATION_TRACK_TYPE{"lid", {{9, {0.0f, 1.0f, 0.0f, 0.0f}}}});
  twice.channel_tracks.push_back(CLI_CHANNEL_TRACK_TYPE{5, {{1, 2.0f}}});
  twice.channel_tracks.push_back(CLI_CHANNEL_TRACK_TYPE{1, {{4, 8.0f}}});

  // Lists with nothing in them: no joints, no orientation tracks, and one channel track with no
  // keys.
  CLI_FIGURE_TYPE empty_lists = built;
  empty_lists.orientation_tracks.clear();
  empty_lists.channel_tracks = {CLI_CHANNEL_TRACK_TYPE{2, {}}};
  empty_lists.skeleton.joints.clear();

  // The frame rates include 29.97 and 1e-7, neither of which has an exact binary form.
  const struct {
    const char* title;
    double frame_rate;
    std::vector<CLI_FIGURE_TYPE> figures;
  } cases[] = {
      {"no figures", 30.0, {}},
      {"stock figure", 30.0, {stock}},
      {"built figure", 60.0, {built}},
      {"two figures", 24.0, {stock, built}},
      {"awkward numbers", 29.97, {numbers}},
      {"names as bytes", 30.0, {names}},
      {"numeric creator", 30.0, {numeric_creator}},
      {"tracks given twice", 30.0, {twice}},
      {"empty lists", 1e-7, {empty_lists}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    CLI_ANIMATION_TYPE animation;
    animation.frame_rate = test_case.frame_rate;
    animation.figures = test_case.figures;
    // The streamed text must match the text built from the in-memory JSON value byte for byte.
    EXPECT_EQ(cli_streamed_text_get_f(animation), cli_json_text_get_f(cli_animation_json_get_f(animation)));
  }
}

TEST(CLI_JSON_STREAM_TEST, keys_come_back_as_the_same_bits) {
  const fs::path scratch = fs::temp_directory_path() / ("cli_json_stream_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(scratch);
  CLI_ANIMATION_TYPE animation;
  animation.frame_rate = 30.0;
  CLI_FIGURE_TYPE figure = cli_built_figure_get_f();
  // The built figure's second track is hinge, which starts with no keys; a reference fills it in
  // place before the figure is copied into the animation.
  CLI_ORIENTATION_TRACK_TYPE& track = figure.orientation_tracks[1];
  for (long frame = 0; frame < 300; ++frame) {
    const float angle = static_cast<float>(frame) * 0.0137f;
    // Frames step by 3. The last component, 1e-38f, is below FLT_MIN and so is subnormal, which
    // checks that subnormals survive writing and reading.
    track.keys.push_back({frame * 3, {std::cos(angle), std::sin(angle) * 1e-6f, -std::sin(angle), 1e-38f}});
  }
  animation.figures = {figure};
  const std::string path = (scratch / "keys.json").string();
  std::string error;
  ASSERT_TRUE(cli_animation_json_file_write_f(path, animation, &error)) << error;
  CLI_ANIMATION_TYPE read;
  // The three-argument read, with no reader choice and no record count.
  ASSERT_TRUE(cli_animation_json_file_read_f(path, &read, &error)) << error;
  ASSERT_EQ(read.figures.size(), 1u);
  const CLI_FIGURE_TYPE& back = read.figures[0];
  ASSERT_EQ(back.orientation_tracks.size(), 2u);
  // Tracks come back ordered by name.
  const CLI_ORIENTATION_TRACK_TYPE& hinge = back.orientation_tracks[0];
  // "hinge" sorts before "lid", so it comes first even though the built figure lists lid first.
  ASSERT_EQ(hinge.joint, "hinge");
  ASSERT_EQ(hinge.keys.size(), track.keys.size());
  for (std::size_t index = 0; index < track.keys.size(); ++index) {
    EXPECT_EQ(hinge.keys[index].frame, track.keys[index].frame);
    // memcmp compares the raw bytes, so a 0 that came back as -0, or any change to a subnormal,
    // fails here, where a float == would pass the first.
    EXPECT_EQ(std::memcmp(&hinge.keys[index].q, &track.keys[index].q, sizeof(quaternion)), 0) << index;
  }
  ASSERT_EQ(back.channel_tracks.size(), 1u);
  EXPECT_EQ(back.channel_tracks[0].keys.size(), 2u);
  // -1.25 is exact in binary, so a plain float comparison is exact here.
  EXPECT_EQ(back.channel_tracks[0].keys[1].value, -1.25f);
  fs::remove_all(scratch);
}

TEST(CLI_JSON_STREAM_TEST, a_fault_is_reported_at_its_path_in_the_order_members_are_checked) {
  const fs::path scratch = fs::temp_directory_path() / ("cli_json_fault_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(scratch);
  // Each case is a document with one or more faults. The expected message names the fault that the
  // checking order meets first, which is not always the first in the text.
  const struct {
    const char* title;
    std::string text;
    std::string message;  // the whole error, or its start
  } cases[] = {
      {"bad record after good ones",
       R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "orientation_keys": {"Hip": [[0, 1, 0, 0, 0], [1, 1, 0, 0, 0], [2, 1, 0, "x", 0], [3, 0, 0, 0, 0]]}}]})",
       "figures[0].orientation_keys.Hip[2]: expected a number"},
      {"record of the wrong size", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "channel_keys": {"4": [[0, 1], [1, 2, 3]]}}]})",
       "figures[0].channel_keys.4[1]: expected [frame, value]"},
      {"record that is not an array", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "channel_keys": {"4": [[0, 1], {"frame": 1}]}}]})",
       "figures[0].channel_keys.4[1]: expected [frame, value]"},
      {"nested record", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "orientation_keys": {"Hip": [[[0], 1, 0, 0, 0]]}}]})",
       "figures[0].orientation_keys.Hip[0]: expected a frame number"},
      {"frame not whole", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "channel_keys": {"1": [[0.5, 1]]}}]})",
       "figures[0].channel_keys.1[0]: frame 0.5 is not a whole number"},
      {"value beyond a float", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "channel_keys": {"1": [[0, 1e39]]}}]})",
       "figures[0].channel_keys.1[0]: 1e+39 does not fit in a single-precision float"},
      // The skeleton is checked before the keys, wherever the text puts it.
      {"skeleton after a bad key", R"({"frame_rate": 30, "figures": [{
           "orientation_keys": {"Hip": [[0, 0, 0, 0, 0]]}, "skeleton": {"stock": "yes"}}]})",
       "figures[0].skeleton.stock: expected true or false"},
      // The first figure's fault before the second's.
      {"faults in two figures", R"({"frame_rate": 30, "figures": [
           {"skeleton": {"stock": true}, "channel_keys": {"1": [[-1, 0]]}},
           {"skeleton": {"stock": 1}}]})",
       "figures[0].channel_keys.1[0]: frame -1 is negative"},
      // Joint tracks in name order: "A" before "B", whatever the text's order.
      {"tracks in name order", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "orientation_keys": {"B": [[0, 0, 0, 0, 0]], "A": [[0, 1, 0, 0]]}}]})",
       "figures[0].orientation_keys.A[0]: expected [frame, w, x, y, z]"},
      {"member twice inside a record", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "channel_keys": {"1": [[0, 1], {"a": 1, "a": 2}]}}]})",
       "figures[0].channel_keys.1[1].a: the member is given twice"},
      {"syntax error after a bad record", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "channel_keys": {"1": [[-1, 0]]}}]]})",
       "not valid JSON: parse error at line 2"},
      // Key lists elsewhere than a figure's keys are not keys.
      {"keys member at the top", R"({"frame_rate": 30, "figures": [], "orientation_keys": {"Hip": [[0, 1, 0, 0, 0]]}})",
       "unknown member \"orientation_keys\""},
      {"track that is not an array", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
           "orientation_keys": {"Hip": 5}}]})",
       "figures[0].orientation_keys.Hip: expected an array of [frame, w, x, y, z] keys"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    // The same file is truncated and rewritten for each case.
    const std::string path = (scratch / "document.json").string();
    {
      std::ofstream stream(path, std::ios::binary | std::ios::trunc);
      stream << test_case.text;
    }
    CLI_ANIMATION_TYPE animation;
    std::string error;
    // Every document in the table must be rejected.
    EXPECT_FALSE(cli_animation_json_file_read_f(path, &animation, &error));
    // rfind with a start position of 0 matches only at the very beginning, so this checks that the
    // error starts with the expected text and allows more text after it, as in the parse-error
    // case.
    EXPECT_EQ(error.rfind(test_case.message, 0), 0u) << error;
  }
  fs::remove_all(scratch);
}
