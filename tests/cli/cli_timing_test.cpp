// An animation brought to another frame rate: one key per output frame, the
// pose at that frame's exact time (rotations slerped, channels linear, the
// heading unwrapped), and at the animation's own rate the keys as they are.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli_animation.h"
#include "cli_bvh.h"
#include "cli_inspect.h"
#include "cli_timing.h"
#include "cli_verbs.h"
#include "kinematics_bvh.h"

namespace {

using FRAME_VALUES_TYPE = std::vector<std::pair<long, double>>;

// 180 / pi: dividing degrees by it gives radians, and multiplying radians by it gives degrees.
constexpr double CLI_DEGREES_PER_RADIAN = 57.29577951308232;

// A rotation of `degrees` about x.
quaternion cli_x_rotation_get_f(double degrees) {
  // A turn of θ about a unit axis is the quaternion (cos θ/2, sin θ/2 · axis). For 90 degrees,
  // half is π/4 and w = x ≈ 0.7071, narrowed to float.
  const double half = degrees / CLI_DEGREES_PER_RADIAN / 2.0;
  return quaternion{static_cast<float>(std::cos(half)), static_cast<float>(std::sin(half)), 0.0f, 0.0f};
}

// The angle about x of a rotation about x.
double cli_x_angle_get_f(const quaternion& q) {
  // Inverts cli_x_rotation_get_f: atan2(x, w) is the half-angle, so w = x ≈ 0.7071 gives π/4 and
  // then 90 degrees. A negated quaternion is the same rotation but reads 360 degrees apart, so the
  // sign of each key matters to these comparisons.
  return 2.0 * std::atan2(static_cast<double>(q.x), static_cast<double>(q.w)) * CLI_DEGREES_PER_RADIAN;
}

// One parameterised case: source keys as (frame, value) pairs at from_rate, and the keys expected
// at to_rate. Heading values are compared as plain numbers, so an unwrapped 360 must appear
// literally.
struct RESAMPLE_CASE_TYPE {
  const char* label;
  double from_rate;
  double to_rate;
  FRAME_VALUES_TYPE rotations;  // degrees about x of the joint "hip"
  FRAME_VALUES_TYPE channel;    // channel 1
  FRAME_VALUES_TYPE heading;
  FRAME_VALUES_TYPE expected_rotations;
  FRAME_VALUES_TYPE expected_channel;
  FRAME_VALUES_TYPE expected_heading;
};

// Googletest finds this through argument lookup, so failure messages name the case by its label
// instead of dumping the struct's bytes.
void PrintTo(const RESAMPLE_CASE_TYPE& resample_case, std::ostream* out) { *out << resample_case.label; }

// Builds one figure on the stock skeleton: a hip track from the case, a keyless chest track, then
// translation x and heading in that order. The test reads channel_tracks[0] and [1] by index, so
// this order must hold.
CLI_ANIMATION_TYPE cli_animation_get_f(const RESAMPLE_CASE_TYPE& resample_case) {
  CLI_ANIMATION_TYPE animation;
  animation.frame_rate = resample_case.from_rate;
  CLI_FIGURE_TYPE figure;
  figure.skeleton.stock = true;
  CLI_ORIENTATION_TRACK_TYPE hip;
  hip.joint = "hip";
  for (const auto& key : resample_case.rotations) hip.keys.push_back({key.first, cli_x_rotation_get_f(key.second)});
  figure.orientation_tracks.push_back(hip);
  CLI_ORIENTATION_TRACK_TYPE still;  // a track without keys stays without
  still.joint = "chest";
  figure.orientation_tracks.push_back(still);
  CLI_CHANNEL_TRACK_TYPE channel;
  channel.channel = CHANNEL_TRANSLATION_X;
  for (const auto& key : resample_case.channel) channel.keys.push_back({key.first, static_cast<float>(key.second)});
  figure.channel_tracks.push_back(channel);
  CLI_CHANNEL_TRACK_TYPE heading;
  heading.channel = CHANNEL_HEADING;
  for (const auto& key : resample_case.heading) heading.keys.push_back({key.first, static_cast<float>(key.second)});
  figure.channel_tracks.push_back(heading);
  animation.figures.push_back(figure);
  return animation;
}

// Checks the frame and value of each key in order. The size check comes first so the loop never
// indexes past either vector, and its ASSERT only leaves this helper, so the caller's later blocks
// still run.
template <typename KEY_TYPE, typename VALUE_GET_TYPE>
void cli_keys_expect(const std::vector<KEY_TYPE>& keys, const FRAME_VALUES_TYPE& expected, VALUE_GET_TYPE value_get,
                     double tolerance) {
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t index = 0; index < keys.size(); ++index) {
    EXPECT_EQ(keys[index].frame, expected[index].first) << "key " << index;
    EXPECT_NEAR(value_get(keys[index]), expected[index].second, tolerance) << "key " << index;
  }
}

class CLI_RESAMPLE_TEST : public ::testing::TestWithParam<RESAMPLE_CASE_TYPE> {};

TEST_P(CLI_RESAMPLE_TEST, every_output_frame_holds_the_pose_at_its_time) {
  const RESAMPLE_CASE_TYPE& c = GetParam();
  CLI_ANIMATION_TYPE resampled;
  std::string error;
  // The source animation is a temporary. The result is written to `resampled`, and on failure
  // `error` carries the reason the assertion shows.
  ASSERT_TRUE(cli_animation_resample_f(cli_animation_get_f(c), c.to_rate, &resampled, &error)) << error;
  EXPECT_EQ(resampled.frame_rate, c.to_rate);
  ASSERT_EQ(resampled.figures.size(), 1u);
  const CLI_FIGURE_TYPE& figure = resampled.figures[0];
  ASSERT_EQ(figure.orientation_tracks.size(), 2u);
  // The chest track had no keys and must come back with none, not filled with held poses.
  EXPECT_TRUE(figure.orientation_tracks[1].keys.empty());
  {
    SCOPED_TRACE("rotations");
    // Rotations are compared in degrees with 1e-4 slack for the float quaternions; the translation
    // channel gets 1e-5 and the heading 1e-4.
    cli_keys_expect(figure.orientation_tracks[0].keys, c.expected_rotations,
                    [](const MVH_ORIENTATION_KEY_TYPE& key) { return cli_x_angle_get_f(key.q); }, 1e-4);
  }
  ASSERT_EQ(figure.channel_tracks.size(), 2u);
  {
    SCOPED_TRACE("channel");
    cli_keys_expect(figure.channel_tracks[0].keys, c.expected_channel,
                    [](const MVH_VALUE_KEY_TYPE& key) { return static_cast<double>(key.value); }, 1e-5);
  }
  {
    SCOPED_TRACE("heading");
    cli_keys_expect(figure.channel_tracks[1].keys, c.expected_heading,
                    [](const MVH_VALUE_KEY_TYPE& key) { return static_cast<double>(key.value); }, 1e-4);
  }
}

// At 120 to 30, source frame 9 lies before 12, so output ends at frame 2, and the heading from 10
// at frame 0 to 19 at frame 9 reads 14 at source frame 4. At 24 to 30, output frame j is source
// frame 0.8 j, so the hip's 10 degrees per source frame gives 8 j, and source frame 8 (1/3 s) is
// output frame 10. Labels use only letters, digits and underscores, as googletest needs for the
// names the final lambda makes.
INSTANTIATE_TEST_SUITE_P(
    RATES, CLI_RESAMPLE_TEST,
    ::testing::Values(
        // 120 to 30: frame j is source frame 4 j exactly, source frames 1 to 3 are between.
        RESAMPLE_CASE_TYPE{"down_120_to_30_takes_every_fourth_source_frame_from_frame_0",
                           120.0, 30.0,
                           {{0, 0}, {1, 5}, {2, 10}, {3, 15}, {4, 20}, {5, 25}, {6, 30}, {7, 35}, {8, 40}, {9, 45}},
                           {{0, 0}, {4, 4}, {8, 8}, {9, 9}},
                           {{0, 10}, {9, 19}},
                           {{0, 0}, {1, 20}, {2, 40}},
                           {{0, 0}, {1, 4}, {2, 8}},
                           {{0, 10}, {1, 14}, {2, 18}}},
        // 30 to 60: the frames between are halfway, the heading through the smaller turn.
        RESAMPLE_CASE_TYPE{"up_30_to_60_puts_the_halfway_pose_between",
                           30.0, 60.0,
                           {{0, 0}, {1, 90}},
                           {{0, 0}, {1, 10}},
                           {{0, 350}, {1, 10}},
                           {{0, 0}, {1, 45}, {2, 90}},
                           {{0, 0}, {1, 5}, {2, 10}},
                           {{0, 350}, {1, 360}, {2, 10}}},
        RESAMPLE_CASE_TYPE{"same_rate_keeps_sparse_keys_as_they_are",
                           30.0, 30.0,
                           {{0, 0}, {40, 90}},
                           {{5, 1}},
                           {{0, 350}, {40, 10}},
                           {{0, 0}, {40, 90}},
                           {{5, 1}},
                           {{0, 350}, {40, 10}}},
        // Sparse keys at another rate: a key at every output frame, held
        // before a track's first key and after its last.
        RESAMPLE_CASE_TYPE{"sparse_at_24_to_30_fills_every_frame_and_holds_the_ends",
                           24.0, 30.0,
                           {{0, 0}, {8, 80}},
                           {{4, 2}},
                           {{8, 5}},
                           {{0, 0}, {1, 8}, {2, 16}, {3, 24}, {4, 32}, {5, 40}, {6, 48}, {7, 56}, {8, 64}, {9, 72}, {10, 80}},
                           {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}, {10, 2}},
                           {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 5}}},
        RESAMPLE_CASE_TYPE{"one_frame_at_120_is_one_frame_at_30",
                           120.0, 30.0,
                           {{0, 30}},
                           {{0, 7}},
                           {{0, 90}},
                           {{0, 30}},
                           {{0, 7}},
                           {{0, 90}}}),
    [](const ::testing::TestParamInfo<RESAMPLE_CASE_TYPE>& test_case) { return std::string(test_case.param.label); });

// The cases show a range's first frame rounding up and its last rounding down. At 120 to 30, frame
// 9 is 2.25, so first gives 3 and last gives 2, keeping both ends inside the source range's time.
// At 24 to 30, frame 3 is 3.75 and first gives 4; at 60 to 30, frame 1 is 0.5 and last gives 0.
TEST(CLI_RESAMPLE_RANGE_TEST, a_range_keeps_its_times_on_the_output_frames) {
  const struct {
    long frame;
    double from_rate;
    double to_rate;
    bool first;
    long expected;
  } cases[] = {
      {8, 120.0, 30.0, true, 2},  {9, 120.0, 30.0, true, 3},  {9, 120.0, 30.0, false, 2},
      {0, 24.0, 30.0, true, 0},   {4, 24.0, 30.0, false, 5},  {3, 24.0, 30.0, true, 4},
      {10, 30.0, 60.0, false, 20}, {1, 60.0, 30.0, false, 0},
  };
  for (const auto& range_case : cases) {
    SCOPED_TRACE(std::to_string(range_case.frame) + " at " + std::to_string(range_case.from_rate));
    EXPECT_EQ(cli_range_frame_rescaled_get_f(range_case.frame, range_case.from_rate, range_case.to_rate,
                                             range_case.first),
              range_case.expected);
  }
}

// A take of 9 frames at 120 fps: root travel and rotations on every frame.
std::string cli_fast_take_get_f() {
  // Root hip carries six channels (position X, Y, Z, then rotations Z, X, Y) and knee three
  // rotations, so each motion line holds nine values. A Frame Time of 0.00833333 is about 1/120 s.
  std::string text =
      "HIERARCHY\nROOT hip\n{\nOFFSET 0 0 0\nCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
      "Yrotation\nJOINT knee\n{\nOFFSET 0 -40 0\nCHANNELS 3 Zrotation Xrotation Yrotation\nEnd Site\n{\nOFFSET 0 "
      "-40 0\n}\n}\n}\nMOTION\nFrames: 9\nFrame Time: 0.00833333\n";
  // Every value is linear in the frame: f, 90, 2f, 3f, 2f, 7f for the root and f, 10f, -2f for the
  // knee. No two frames share a pose, so a key taken from the wrong frame shows up.
  for (int frame = 0; frame < 9; ++frame) {
    const double f = frame;
    std::ostringstream line;
    line << f << " 90 " << 2 * f << " " << 3 * f << " " << 2 * f << " " << 7 * f << " " << f << " " << 10 * f << " "
         << -2 * f << "\n";
    text += line.str();
  }
  return text;
}

// The rotation of a joint on a frame of a document.
kinematics::ROTATION_TYPE cli_document_rotation_get_f(const BVH_DOCUMENT_TYPE& document, std::size_t joint,
                                                      std::size_t frame) {
  // values is frame-major: a frame's channels start at frame × channel_count, so frame 4 with nine
  // channels starts at index 36.
  return kinematics::bvh_joint_rotation_get_f(document.joints[joint],
                                              &document.values[frame * document.channel_count]);
}

// Writes the take, converts it to SEQ, and checks the file's frames and keys. It then converts
// back to BVH and compares each joint's rotations with the matching source frames.
TEST(CLI_RESAMPLE_FILE_TEST, a_120_fps_take_becomes_a_seq_file_of_its_30_fps_frames_and_comes_back_at_their_times) {
  mvh_reset();
  const std::filesystem::path scratch = std::filesystem::path(TEST_SCRATCH_DIRECTORY) / "resample_file";
  // Cleared first so files from an earlier run cannot satisfy the checks.
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  {
    // Binary mode writes the newlines unchanged; the block closes the file before the conversion
    // reads it.
    std::ofstream take(scratch / "take.bvh", std::ios::binary);
    take << cli_fast_take_get_f();
  }
  CLI_OPTIONS_TYPE options;
  options.plugin_folder = std::filesystem::path(VESTAN_MODULE_PATH).parent_path().string();
  CLI_CONVERT_OPTIONS_TYPE to_seq;
  to_seq.input_path = (scratch / "take.bvh").string();
  to_seq.output_path = (scratch / "take.seq").string();
  ASSERT_EQ(cli_convert_run_f(options, to_seq), CLI_EXIT_SUCCESS);

  // Source frames 0, 4 and 8 as frame numbers 1, 2 and 3: one key per file
  // frame on every track, none of them thrown away by an import.
  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  ASSERT_TRUE(cli_seq_file_walk_f(to_seq.output_path, &walk, &error)) << error;
  // 9 frames at 120 fps span 8/120 s, which at 30 fps reaches output frame 2, so there are three
  // frames.
  EXPECT_EQ(walk.frame_count, 3);
  ASSERT_FALSE(walk.joints.empty());
  for (const CLI_SEQ_JOINT_SECTION_TYPE& section : walk.joints) {
    // Keyless tracks are skipped; any track with keys must have exactly one key per file frame.
    if (section.track.key_count == 0) continue;
    SCOPED_TRACE(section.name);
    EXPECT_EQ(section.track.key_count, 3);
    EXPECT_EQ(section.track.first_frame_number, 1);
    EXPECT_EQ(section.track.last_frame_number, 3);
  }

  CLI_CONVERT_OPTIONS_TYPE to_bvh;
  to_bvh.input_path = to_seq.output_path;
  to_bvh.output_path = (scratch / "back.bvh").string();
  ASSERT_EQ(cli_convert_run_f(options, to_bvh), CLI_EXIT_SUCCESS);
  BVH_DOCUMENT_TYPE source;
  BVH_DOCUMENT_TYPE back;
  ASSERT_TRUE(cli_bvh_file_read_f(to_seq.input_path, &source, &error)) << error;
  ASSERT_TRUE(cli_bvh_file_read_f(to_bvh.output_path, &back, &error)) << error;
  ASSERT_EQ(back.frame_count, 3u);
  EXPECT_NEAR(back.frame_time, 1.0 / 30.0, 1e-9);
  // Joints are matched by name, not by position. The inner loop keeps the last match, and
  // back_joint stays at size when there is none, which the ASSERT reports.
  for (std::size_t joint = 0; joint < source.joints.size(); ++joint) {
    std::size_t back_joint = back.joints.size();
    for (std::size_t index = 0; index < back.joints.size(); ++index) {
      if (back.joints[index].name == source.joints[joint].name) back_joint = index;
    }
    ASSERT_LT(back_joint, back.joints.size()) << source.joints[joint].name;
    for (std::size_t frame = 0; frame < back.frame_count; ++frame) {
      SCOPED_TRACE(source.joints[joint].name + " frame " + std::to_string(frame));
      // 120 / 30 = 4, so back frame k lies exactly at source frame 4 k and no interpolation blurs
      // the comparison.
      const kinematics::ROTATION_TYPE want = cli_document_rotation_get_f(source, joint, 4 * frame);
      const kinematics::ROTATION_TYPE got = cli_document_rotation_get_f(back, back_joint, frame);
      // Taking |dot| of the unit quaternions treats q and -q as one rotation. The clamp keeps acos
      // from returning NaN when rounding pushes the dot above 1. 2 acos is the angle between the
      // rotations, allowed up to 0.01 degrees.
      const double dot = std::min(1.0, std::fabs(want.normalized().dot(got.normalized())));
      EXPECT_LE(2.0 * std::acos(dot) * CLI_DEGREES_PER_RADIAN, 0.01);
    }
  }
  mvh_reset();
}

}  // namespace
