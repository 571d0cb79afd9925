// SEQ -> JSON -> SEQ -> JSON through the verbs of the movara program, run
// in-process on the stand-in so that a skeleton Movara already holds can be
// found by the import: whichever skeleton a file gets, the second document
// gives back the first one's skeleton, joints and keys.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_animation.h"
#include "cli_inspect.h"
#include "cli_verbs.h"
#include "seq_bytes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json cli_json_file_get_f(const fs::path& path) {
  std::ifstream stream(path);
  std::ostringstream text;
  text << stream.rdbuf();
  return json::parse(text.str());
}

std::string cli_file_bytes_get_f(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// Rotations compare normalised and up to sign.
double cli_rotation_difference_get_f(const json& a, const json& b) {
  double length_a = 0.0;
  double length_b = 0.0;
  for (std::size_t index = 1; index <= 4; ++index) {
    length_a += a[index].get<double>() * a[index].get<double>();
    length_b += b[index].get<double>() * b[index].get<double>();
  }
  double same = 0.0;
  double opposite = 0.0;
  for (std::size_t index = 1; index <= 4; ++index) {
    const double first = a[index].get<double>() / std::sqrt(length_a);
    const double second = b[index].get<double>() / std::sqrt(length_b);
    same = std::max(same, std::fabs(first - second));
    opposite = std::max(opposite, std::fabs(first + second));
  }
  return std::min(same, opposite);
}

// The second document against the first. Both hold the file's motion at its
// own 30 frames per second: the export in between stores frame f as frame
// number f + 1, which the import places at f again, so the keys keep their
// frames (a document at Vestan's 60 fps halved them on every pass).
void cli_documents_expect(const json& first, const json& second) {
  EXPECT_EQ(first["frame_rate"], 30.0);
  EXPECT_EQ(second["frame_rate"], 30.0);
  ASSERT_EQ(first["figures"].size(), 1u);
  ASSERT_EQ(second["figures"].size(), 1u);
  const json& a = first["figures"][0];
  const json& b = second["figures"][0];
  EXPECT_EQ(b["skeleton"], a["skeleton"]);
  EXPECT_EQ(b.value("pinned_to_floor", false), a.value("pinned_to_floor", false));

  ASSERT_EQ(b["orientation_keys"].size(), a["orientation_keys"].size()) << b["orientation_keys"].dump();
  for (auto track = a["orientation_keys"].begin(); track != a["orientation_keys"].end(); ++track) {
    SCOPED_TRACE("joint " + track.key());
    ASSERT_TRUE(b["orientation_keys"].contains(track.key()));
    const json& keys = b["orientation_keys"][track.key()];
    ASSERT_EQ(keys.size(), track.value().size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
      EXPECT_EQ(keys[index][0].get<long>(), track.value()[index][0].get<long>());
      EXPECT_LE(cli_rotation_difference_get_f(track.value()[index], keys[index]), 1e-6) << "key " << index;
    }
  }
  ASSERT_EQ(b["channel_keys"].size(), a["channel_keys"].size()) << b["channel_keys"].dump();
  for (auto track = a["channel_keys"].begin(); track != a["channel_keys"].end(); ++track) {
    SCOPED_TRACE("channel " + track.key());
    ASSERT_TRUE(b["channel_keys"].contains(track.key()));
    const json& keys = b["channel_keys"][track.key()];
    ASSERT_EQ(keys.size(), track.value().size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
      EXPECT_EQ(keys[index][0].get<long>(), track.value()[index][0].get<long>());
      const double want = track.value()[index][1].get<double>();
      double difference = std::fabs(keys[index][1].get<double>() - want);
      if (track.key() == "1000000") {
        difference = std::fmod(difference, 360.0);
        difference = std::min(difference, 360.0 - difference);
      }
      EXPECT_LE(difference, 1e-5 * std::max(1.0, std::fabs(want))) << "key " << index;
    }
  }
}

// A file of three joints with keys on every track.
SEQ_BYTES_TYPE cli_round_trip_file_get_f(const std::string& skeleton, const std::vector<std::string>& joints) {
  SEQ_BYTES_TYPE file = seq_header_get_f(12, 3, skeleton, joints[0]);
  file.text(joints[0]).track_quaternion({{1, {1, 0, 0, 0}}, {5, {0.9659258f, 0.2588190f, 0, 0}}});
  file.text(joints[1]).track_quaternion({{3, {0.7071068f, 0, 0.7071068f, 0}}});
  file.text(joints[2]).track_quaternion(
      {{1, {1, 0, 0, 0}}, {7, {0.8660254f, 0, 0, 0.5f}}, {11, {0.5f, 0.5f, 0.5f, 0.5f}}});
  return seq_root_tracks_append(file, {{1, 2.5f}, {9, -4.0f}}, {{1, 3.0f}, {3, 3.5f}}, {{5, 12.0f}},
                                {{1, {1, 0, 0, 0}}, {11, {0.7071068f, 0, 0.7071068f, 0}}});
}

struct ROUND_TRIP_CASE_TYPE {
  std::string label;
  std::string skeleton;              // as the file names it
  std::vector<std::string> joints;   // as the file names them
  std::string origin;                // stock, built, or found: Movara holds a matching skeleton
  std::string stored_name;           // the skeleton name the second file stores
};

void PrintTo(const ROUND_TRIP_CASE_TYPE& round_trip_case, std::ostream* out) { *out << round_trip_case.label; }

class CLI_ROUND_TRIP_TEST : public ::testing::TestWithParam<ROUND_TRIP_CASE_TYPE> {
 protected:
  void SetUp() override {
    mvh_reset();
    scratch_ = fs::path(TEST_SCRATCH_DIRECTORY) / ("round_trip_" + GetParam().label);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    options_.plugin_folder = fs::path(VESTAN_MODULE_PATH).parent_path().string();
  }
  void TearDown() override { mvh_reset(); }

  std::string path_get_f(const std::string& name) const { return (scratch_ / name).string(); }

  fs::path scratch_;
  CLI_OPTIONS_TYPE options_;
};

TEST_P(CLI_ROUND_TRIP_TEST, every_joint_and_key_survives_seq_json_seq_json) {
  const ROUND_TRIP_CASE_TYPE& c = GetParam();
  void* held = nullptr;
  if (c.origin == "found") {
    // An animation Movara holds whose figure uses the robot skeleton of a
    // model file, with internal names of its own.
    CLI_ANIMATION_TYPE description;
    CLI_FIGURE_TYPE figure;
    figure.skeleton.name = "robot";
    figure.skeleton.model_file = "models/robot.obj";
    figure.skeleton.model_creator = fourcc_f("RBT1");
    for (const std::string& joint : c.joints) {
      CLI_JOINT_TYPE held_joint;
      held_joint.name = joint;
      held_joint.internal_name = joint + "_joint";
      figure.skeleton.joints.push_back(held_joint);
    }
    description.figures.push_back(figure);
    std::string error;
    ASSERT_TRUE(cli_animation_build_f(description, &held, &error)) << error;
  }
  const long animations_before = mvh_animation_count_get_f();
  const long skeletons_before = mvh_skeleton_count_get_f();
  ASSERT_TRUE(cli_round_trip_file_get_f(c.skeleton, c.joints).file_write_f(path_get_f("first.seq")));

  ASSERT_EQ(cli_import_run_f(options_, path_get_f("first.seq"), path_get_f("first.json")), CLI_EXIT_SUCCESS);
  ASSERT_EQ(cli_export_run_f(options_, path_get_f("first.json"), path_get_f("second.seq"), CLI_RANGE_OPTIONS_TYPE{}),
            CLI_EXIT_SUCCESS);
  ASSERT_EQ(cli_import_run_f(options_, path_get_f("second.seq"), path_get_f("second.json")), CLI_EXIT_SUCCESS);

  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  ASSERT_TRUE(cli_seq_file_walk_f(path_get_f("second.seq"), &walk, &error)) << error;
  EXPECT_EQ(walk.skeleton_name, c.stored_name);

  const json first = cli_json_file_get_f(path_get_f("first.json"));
  const json second = cli_json_file_get_f(path_get_f("second.json"));
  // The first import's skeleton: the stock male figure (pinned), the held
  // one with its model file (pinned), or one built from the file's name,
  // which it keeps as its model file (not pinned).
  const json& skeleton = first["figures"][0]["skeleton"];
  if (c.origin == "stock") {
    EXPECT_EQ(skeleton, json({{"stock", true}}));
  } else if (c.origin == "found") {
    EXPECT_EQ(skeleton["model_file"], "models/robot.obj");
  } else {
    EXPECT_EQ(skeleton["name"], c.skeleton);
    EXPECT_EQ(skeleton["model_file"], c.skeleton.find('.') == std::string::npos ? c.skeleton : c.skeleton + ".");
  }
  EXPECT_EQ(first["figures"][0].value("pinned_to_floor", false), c.origin != "built");
  cli_documents_expect(first, second);
  // A file Orlune wrote comes back through JSON byte for byte.
  ASSERT_EQ(cli_export_run_f(options_, path_get_f("second.json"), path_get_f("third.seq"), CLI_RANGE_OPTIONS_TYPE{}),
            CLI_EXIT_SUCCESS);
  EXPECT_EQ(cli_file_bytes_get_f(path_get_f("third.seq")), cli_file_bytes_get_f(path_get_f("second.seq")));
  // Nothing of the three runs is left in Movara, and no call was misused.
  EXPECT_EQ(mvh_misuse_count_get_f(), 0);
  EXPECT_EQ(mvh_animation_count_get_f(), animations_before);
  EXPECT_EQ(mvh_skeleton_count_get_f(), skeletons_before);
  if (held != nullptr) {
    anm_animation_dispose(held);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SKELETONS, CLI_ROUND_TRIP_TEST,
    ::testing::Values(
        ROUND_TRIP_CASE_TYPE{"stock", "male", {"hip", "lShin", "rThigh"}, "stock", "male"},
        ROUND_TRIP_CASE_TYPE{"built", "crate", {"lid", "latch", "hinge"}, "built", "crate"},
        ROUND_TRIP_CASE_TYPE{"built_with_a_point_in_its_name", "rig.v2", {"lid", "latch", "hinge"}, "built", "rig.v2"},
        ROUND_TRIP_CASE_TYPE{"found", "robot", {"base", "turret", "arm"}, "found", "robot"}),
    [](const ::testing::TestParamInfo<ROUND_TRIP_CASE_TYPE>& test_case) { return test_case.param.label; });

}  // namespace
