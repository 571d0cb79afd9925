// The player page's data read back as the page reads it: every point within
// the promised precision of the scene however far the figure travels, names
// that cannot break out of the page, and refusals that write nothing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "preview_html.h"
#include "test_case_name.h"

namespace {

namespace fs = std::filesystem;

// The page's scene data lies between this exact opening tag and the next closing script tag, and
// page_data_get_f finds it by plain text search, so a change to the tag's attributes or their
// order on the page must be made here too.
const std::string PREVIEW_DATA_OPEN = "<script id=\"movara-scene\" type=\"application/json\">";

// Decodes base64 by shifting each 6-bit digit into value and emitting a byte whenever eight or
// more bits are pending: for "QQ==" the two digits of 16 give 12 bits, one byte of 65 comes out,
// and the four leftover bits are dropped at the end.
std::vector<unsigned char> base64_bytes_get_f(const std::string& text) {
  std::vector<unsigned char> bytes;
  unsigned value = 0;
  int bits = 0;
  for (const char character : text) {
    int digit = -1;
    if (character >= 'A' && character <= 'Z') digit = character - 'A';
    if (character >= 'a' && character <= 'z') digit = character - 'a' + 26;
    if (character >= '0' && character <= '9') digit = character - '0' + 52;
    if (character == '+') digit = 62;
    if (character == '/') digit = 63;
    // Padding '=' and any other character outside the alphabet, such as a line break, is skipped
    // rather than treated as an error.
    if (digit < 0) continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // bits counts how many low bits of value still wait to be emitted, so the byte is the eight
      // just above them. value is never cleared: only its low bits are read, and the unsigned
      // shift drops the high ones as they pile up.
      bytes.push_back(static_cast<unsigned char>((value >> bits) & 0xFFU));
    }
  }
  return bytes;
}

// The data element of a page, parsed.
nlohmann::json page_data_get_f(const std::string& page) {
  // A page without the element, or without a closing tag after it, yields a null JSON value, which
  // the tests' is_object check turns into a failure.
  const std::size_t open = page.find(PREVIEW_DATA_OPEN);
  if (open == std::string::npos) return nullptr;
  const std::size_t from = open + PREVIEW_DATA_OPEN.size();
  const std::size_t close = page.find("</script>", from);
  if (close == std::string::npos) return nullptr;
  // Parsing with exceptions turned off gives a discarded value on malformed text instead of
  // throwing, so a broken page also fails the is_object check rather than aborting the test.
  return nlohmann::json::parse(page.substr(from, close - from), nullptr, false);
}

// Every point of a figure as the page decodes it: root (float32) plus
// offset (int16) times the axis's scale.
std::vector<double> page_positions_get_f(const nlohmann::json& figure) {
  // The root holds one position a frame, three little-endian float32 values (12 bytes); the
  // offsets hold three little-endian int16 values (6 bytes) per point per frame, each relative to
  // that frame's root.
  const std::vector<unsigned char> root = base64_bytes_get_f(figure["root"].get<std::string>());
  const std::vector<unsigned char> offsets = base64_bytes_get_f(figure["offsets"].get<std::string>());
  const std::size_t points = figure["names"].size();
  const std::size_t frames = figure["frame_count"].get<std::size_t>();
  std::vector<double> positions;
  // Lengths that disagree with the names and frame count return no positions at all, so the
  // caller's size check fails instead of this loop reading past the decoded bytes.
  if (root.size() != frames * 12 || offsets.size() != frames * points * 6) return positions;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t point = 0; point < points; ++point) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // Root bytes run frame by frame: frame 2, axis 1 starts at (2 * 3 + 1) * 4 = 28.
        const std::size_t at = (frame * 3 + axis) * 4;
        // The float's bits are assembled little-endian byte by byte and then copied into a float,
        // so the result does not depend on the host's byte order.
        const std::uint32_t word = static_cast<std::uint32_t>(root[at]) | (static_cast<std::uint32_t>(root[at + 1]) << 8) |
                                   (static_cast<std::uint32_t>(root[at + 2]) << 16) |
                                   (static_cast<std::uint32_t>(root[at + 3]) << 24);
        float origin = 0.0F;
        std::memcpy(&origin, &word, sizeof origin);
        // Offsets run frame, then point, then axis: with three points, frame 1, point 2, axis 0
        // starts at ((1 * 3 + 2) * 3 + 0) * 2 = 30.
        const std::size_t offset_at = ((frame * points + point) * 3 + axis) * 2;
        // Going through uint16 before int16 makes the two bytes a signed step count, so 0xFFFF
        // reads as -1 step.
        const auto steps = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(offsets[offset_at] | (static_cast<unsigned>(offsets[offset_at + 1]) << 8)));
        // Each axis has its own scale on the page, so one step can be a different distance along
        // x, y and z.
        positions.push_back(static_cast<double>(origin) + steps * figure["scale"][axis].get<double>());
      }
    }
  }
  return positions;
}

// A three-point figure (hips, head, foot) of `height` whose root walks
// `travel` along x over `frames` frames, its limbs swinging.
preview::PREVIEW_FIGURE_TYPE figure_walking_get_f(const std::string& label, double height, double travel, long frames) {
  preview::PREVIEW_FIGURE_TYPE figure;
  figure.label = label;
  figure.names = {"Hips", "Head", "Foot"};
  // The hips are the root (-1), and the head and foot both hang from point 0.
  figure.parents = {-1, 0, 0};
  figure.end_sites = {false, false, false};
  figure.frame_rate = 30.0;
  figure.frame_count = frames;
  figure.height = height;
  // Point 2, the foot, is the only foot, so the page's planted data holds one flag a frame.
  figure.feet = {2};
  for (long frame = 0; frame < frames; ++frame) {
    // share runs from 0 at the first frame to 1 at the last; a one-frame figure stays at 0 instead
    // of dividing by zero.
    const double share = frames > 1 ? static_cast<double>(frame) / static_cast<double>(frames - 1) : 0.0;
    const double x = travel * share;
    const double y = 0.5 * height;
    // sin(7 * share) moves the head and foot against the root, so the offsets are not all zero and
    // their precision is exercised too.
    const double swing = 0.2 * height * std::sin(7.0 * share);
    // Nine values a frame, in order: the hips (x, half the height, 0), the head, then the foot.
    const std::vector<double> points = {x, y, 0.0, x + 0.1 * swing, height, 0.05 * height, x + swing, 0.0, -swing};
    for (const double value : points) figure.positions.push_back(static_cast<float>(value));
    // The root path is the hips' three coordinates in each frame.
    for (int axis = 0; axis < 3; ++axis) figure.root_path.push_back(static_cast<float>(points[static_cast<std::size_t>(axis)]));
    // One planted byte per point per frame: the hips and head never plant, and the foot alternates
    // 0, 1, 0, ... frame by frame.
    figure.planted.insert(figure.planted.end(), {0, 0, static_cast<unsigned char>(frame % 2)});
  }
  return figure;
}

// One precision case: the suite suffix, the figure's height, and how far along x its root travels,
// all in the scene's units.
struct PREVIEW_PRECISION_CASE_TYPE {
  const char* name;
  double height;
  double travel;
};

class PREVIEW_HTML_PRECISION_TEST : public ::testing::TestWithParam<PREVIEW_PRECISION_CASE_TYPE> {};

// The page's points are within 1e-4 of the height of the scene's, whatever
// the units and however far from the origin the take goes.
TEST_P(PREVIEW_HTML_PRECISION_TEST, every_point_reads_back_within_a_ten_thousandth_of_the_height) {
  const PREVIEW_PRECISION_CASE_TYPE& chosen = GetParam();
  preview::PREVIEW_SCENE_TYPE scene;
  // The 200-frame walker carries the travel; the one-frame still figure checks that a take of a
  // single frame encodes and reads back too.
  scene.figures.push_back(figure_walking_get_f("walk.bvh", chosen.height, chosen.travel, 200));
  scene.figures.push_back(figure_walking_get_f("still.bvh", chosen.height, 0.0, 1));
  std::string page;
  std::string error;
  ASSERT_TRUE(preview::preview_html_text_get_f(scene, &page, &error)) << error;
  const nlohmann::json data = page_data_get_f(page);
  ASSERT_TRUE(data.is_object());
  ASSERT_EQ(data["figures"].size(), 2U);
  for (std::size_t index = 0; index < 2; ++index) {
    const preview::PREVIEW_FIGURE_TYPE& figure = scene.figures[index];
    const nlohmann::json& described = data["figures"][index];
    EXPECT_EQ(described["names"].get<std::vector<std::string>>(), figure.names);
    EXPECT_EQ(described["parents"].get<std::vector<int>>(), figure.parents);
    const std::vector<double> positions = page_positions_get_f(described);
    ASSERT_EQ(positions.size(), figure.positions.size());
    double largest = 0.0;
    for (std::size_t at = 0; at < positions.size(); ++at) {
      // Compared as doubles against the float32 values the scene holds, so the only error measured
      // is the page's own encoding.
      largest = std::max(largest, std::fabs(positions[at] - static_cast<double>(figure.positions[at])));
    }
    // Scaling the bound by the height holds every unit to the same relative precision: 1.8 metres
    // allows 0.00018, 1800 millimetres allows 0.18.
    EXPECT_LE(largest, 1e-4 * chosen.height) << figure.label;
  }
  // The planted flags of the one foot, frame by frame.
  const std::vector<unsigned char> planted = base64_bytes_get_f(data["figures"][0]["planted"].get<std::string>());
  // The page carries only the feet's flags, not every point's, so one foot over 200 frames gives
  // 200 bytes.
  ASSERT_EQ(planted.size(), 200U);
  for (std::size_t frame = 0; frame < planted.size(); ++frame) EXPECT_EQ(planted[frame], frame % 2) << frame;
}

// Measured in heights, the walks cover 0, about 5.6 (1000 / 180), about 556 (1000 / 1.8) and about
// 56 (100000 / 1800), so a root far from the origin is paired with both small and large units.
INSTANTIATE_TEST_SUITE_P(PREVIEW_HTML, PREVIEW_HTML_PRECISION_TEST,
                         ::testing::Values(PREVIEW_PRECISION_CASE_TYPE{"metres_in_place", 1.8, 0.0},
                                           PREVIEW_PRECISION_CASE_TYPE{"centimetres_walking_ten_metres", 180.0, 1000.0},
                                           PREVIEW_PRECISION_CASE_TYPE{"metres_walking_a_kilometre", 1.8, 1000.0},
                                           PREVIEW_PRECISION_CASE_TYPE{"millimetres_walking_a_hundred_metres", 1800.0, 100000.0}),
                         [](const ::testing::TestParamInfo<PREVIEW_PRECISION_CASE_TYPE>& case_info) {
                           return test_case_name_get_f(case_info.param.name);
                         });

// Names are the file's bytes: one that spells a closing tag, or is not
// UTF-8, stays inside the data and reads back (U+FFFD for a bad byte).
TEST(PREVIEW_HTML_TEST, names_cannot_close_the_data_element) {
  preview::PREVIEW_SCENE_TYPE scene;
  // The label holds a whole closing and opening script pair, which, left raw on the page, would
  // end the data element early.
  scene.figures.push_back(figure_walking_get_f("</script><script>alert(1)</script>.bvh", 1.8, 1.0, 3));
  // The upper-case closing tag matters because HTML ends a script element on its closing tag in
  // either case; the 0xff byte is no valid UTF-8.
  scene.figures[0].names[1] = "Head</SCRIPT>\xff";
  std::string page;
  std::string error;
  ASSERT_TRUE(preview::preview_html_text_get_f(scene, &page, &error)) << error;
  // Neither spelling appears verbatim anywhere on the page, so the browser cannot end the data
  // element at either.
  EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(page.find("</SCRIPT>"), std::string::npos);
  const nlohmann::json data = page_data_get_f(page);
  ASSERT_TRUE(data.is_object());
  // After JSON parsing the label reads back byte for byte, so whatever the page does to hide the
  // tag is undone by the JSON reader.
  EXPECT_EQ(data["figures"][0]["label"], "</script><script>alert(1)</script>.bvh");
  EXPECT_EQ(data["figures"][0]["names"][1], "Head</SCRIPT>\xef\xbf\xbd");
}

// What cannot be played is refused with a reason, and nothing is written.
TEST(PREVIEW_HTML_TEST, a_scene_that_cannot_be_played_is_refused_and_writes_nothing) {
  // name labels the trace and the file; reason is a piece of text the error must contain after its
  // path prefix.
  struct REFUSAL_CASE_TYPE {
    const char* name;
    preview::PREVIEW_SCENE_TYPE scene;
    const char* reason;
  };
  std::vector<REFUSAL_CASE_TYPE> cases;
  cases.push_back({"no_figure", preview::PREVIEW_SCENE_TYPE(), "no figure"});
  preview::PREVIEW_SCENE_TYPE not_finite;
  not_finite.figures.push_back(figure_walking_get_f("nan.bvh", 1.8, 1.0, 5));
  // Index 7 is frame 0, point 2 (the foot), axis 1: 2 * 3 + 1 = 7.
  not_finite.figures[0].positions[7] = std::nanf("");
  cases.push_back({"not_finite", not_finite, "nan.bvh: a position is not a finite number"});
  preview::PREVIEW_SCENE_TYPE too_long;
  too_long.figures.push_back(figure_walking_get_f("long.bvh", 1.8, 1.0, 1));
  // The positions still hold a single frame, yet the reason expected is the length, not "not
  // whole", so this case passes only while the limit is checked before the data's completeness.
  too_long.figures[0].frame_count = static_cast<long>(preview::PREVIEW_HTML_POINT_FRAME_LIMIT);  // three points a frame
  cases.push_back({"beyond_the_limit", too_long, "--start and --end"});
  preview::PREVIEW_SCENE_TYPE torn;
  torn.figures.push_back(figure_walking_get_f("torn.bvh", 1.8, 1.0, 5));
  // One value short of frames × points × 3 leaves the figure's positions not whole.
  torn.figures[0].positions.pop_back();
  cases.push_back({"positions_missing", torn, "not whole"});

  const fs::path folder = fs::path(TEST_SCRATCH_DIRECTORY) / "preview_refusals";
  // Clearing the folder first means the final is_empty check sees only what this test could have
  // left.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const REFUSAL_CASE_TYPE& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    const std::string path = (folder / (std::string(refusal.name) + ".html")).string();
    std::string error;
    EXPECT_FALSE(preview::preview_html_write_f(refusal.scene, path, &error));
    // rfind from position 0 can only match at the start, so this checks that the error begins with
    // the path and ": ".
    EXPECT_EQ(error.rfind(path + ": ", 0), 0U) << error;
    EXPECT_NE(error.find(refusal.reason), std::string::npos) << error;
  }
  // No refused scene left a file, not even a partial one.
  EXPECT_TRUE(fs::is_empty(folder));
}

// A page replaces an earlier file whole and leaves no scratch file; a page
// that cannot be written says so, naming the file.
TEST(PREVIEW_HTML_TEST, a_written_page_replaces_the_earlier_file_whole) {
  const fs::path folder = fs::path(TEST_SCRATCH_DIRECTORY) / "preview_write";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string path = (folder / "walk.html").string();
  // Earlier content already sits at the destination, so a write that appended or left old bytes
  // behind would show in the comparison below.
  std::ofstream(path) << "an earlier file, much longer than nothing";
  preview::PREVIEW_SCENE_TYPE scene;
  scene.figures.push_back(figure_walking_get_f("walk.bvh", 1.8, 1.0, 10));
  std::string error;
  ASSERT_TRUE(preview::preview_html_write_f(scene, path, &error)) << error;
  std::string expected;
  // The file on disk must be byte for byte the text preview_html_text_get_f builds for the same
  // scene.
  ASSERT_TRUE(preview::preview_html_text_get_f(scene, &expected, &error)) << error;
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream written;
  written << stream.rdbuf();
  EXPECT_EQ(written.str(), expected);
  // Exactly one entry in the folder: the page itself, with no scratch file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  const std::string missing = (folder / "no such folder" / "walk.html").string();
  EXPECT_FALSE(preview::preview_html_write_f(scene, missing, &error));
  // The whole message is fixed: the path, then ": cannot be written".
  EXPECT_EQ(error, missing + ": cannot be written");
}

}  // namespace
