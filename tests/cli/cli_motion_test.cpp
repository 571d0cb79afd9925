// The bridge between Movara's figures and the kinematics core: a figure read
// as a motion stands where its source stood, and a motion built into Movara
// and read back is the same motion.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_bvh.h"
#include "cli_motion.h"
#include "cli_verbs.h"
#include "kinematics_bvh.h"

namespace {

// The largest distance between two motions' joints over every `step`-th
// frame (the same joints in the same order).
double cli_motions_distance_get_f(const kinematics::MOTION_TYPE& first, const kinematics::MOTION_TYPE& second,
                                  long step = 1) {
  double largest = 0.0;
  const long frames = std::max(first.frame_count, second.frame_count);
  for (long frame = 0; frame < frames; frame += step) {
    const kinematics::WORLD_POSE_TYPE a = kinematics::motion_world_get_f(first, static_cast<double>(frame));
    const kinematics::WORLD_POSE_TYPE b = kinematics::motion_world_get_f(second, static_cast<double>(frame));
    EXPECT_EQ(a.positions.size(), b.positions.size());
    for (std::size_t joint = 0; joint < a.positions.size() && joint < b.positions.size(); ++joint) {
      largest = std::max(largest, (a.positions[joint] - b.positions[joint]).norm());
    }
  }
  return largest;
}

// Loads a BVH file the way convert does and reads its figure back as a motion.
kinematics::MOTION_TYPE cli_file_motion_get_f(const std::string& path) {
  CLI_OPTIONS_TYPE options;
  void* animation = nullptr;
  CLI_BVH_LAYOUT_TYPE layout;
  std::vector<std::string> notes;
  EXPECT_TRUE(cli_input_animation_load_f(options, path, "bvh", CLI_BVH_SHAPE_TYPE(), &animation, &layout, &notes));
  std::vector<kinematics::MOTION_TYPE> motions;
  std::string error;
  EXPECT_TRUE(animation != nullptr && cli_animation_motions_get_f(animation, &motions, &error)) << error;
  if (animation != nullptr) anm_animation_dispose(animation);
  EXPECT_EQ(motions.size(), 1u);
  return motions.empty() ? kinematics::MOTION_TYPE() : motions.front();
}

TEST(CLI_MOTION_TEST, a_built_figure_read_as_a_motion_stands_where_its_file_does) {
  mvh_reset();
  for (const char* name : {"crane_xyz.bvh", "crane_yxz_positions.bvh"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(CLI_FIXTURE_DIRECTORY) + "/" + name;
    BVH_DOCUMENT_TYPE document;
    std::string error;
    ASSERT_TRUE(cli_bvh_file_read_f(path, &document, &error)) << error;
    kinematics::MOTION_TYPE source;
    ASSERT_TRUE(kinematics::bvh_motion_get_f(document, &source, &error)) << error;
    const kinematics::MOTION_TYPE motion = cli_file_motion_get_f(path);
    ASSERT_EQ(motion.skeleton.joints.size(), source.skeleton.joints.size());
    for (std::size_t joint = 0; joint < motion.skeleton.joints.size(); ++joint) {
      EXPECT_EQ(motion.skeleton.joints[joint].name, source.skeleton.joints[joint].name);
      EXPECT_EQ(motion.skeleton.joints[joint].parent, source.skeleton.joints[joint].parent);
    }
    EXPECT_EQ(motion.frame_count, source.frame_count);
    const double height = kinematics::motion_measure_f(source).height;
    // Movara keeps positions of joints below the root at their offsets, so
    // only a file without such channels compares whole.
    if (std::string(name) == "crane_xyz.bvh") {
      EXPECT_LE(cli_motions_distance_get_f(source, motion), 1e-5 * height);
    }
  }
  mvh_reset();
}

TEST(CLI_MOTION_TEST, a_motion_built_into_movara_reads_back_the_same) {
  mvh_reset();
  kinematics::MOTION_TYPE motion;
  motion.frame_rate = 24.0;
  motion.frame_count = 10;
  motion.skeleton.joints.resize(3);
  motion.skeleton.joints[0].name = "pelvis";
  motion.skeleton.joints[0].offset = kinematics::VECTOR_TYPE(0.0, 90.0, 0.0);
  motion.skeleton.joints[1].name = "spine";
  motion.skeleton.joints[1].parent = 0;
  motion.skeleton.joints[1].offset = kinematics::VECTOR_TYPE(0.0, 20.0, 1.0);
  motion.skeleton.joints[2].name = "head";
  motion.skeleton.joints[2].parent = 1;
  motion.skeleton.joints[2].offset = kinematics::VECTOR_TYPE(0.0, 30.0, 0.0);
  motion.tracks.resize(3);
  // The root turns about y (its heading) and leans; sparse keys on the spine.
  for (long frame = 0; frame < 10; frame += 3) {
    const double angle = 40.0 * static_cast<double>(frame);
    motion.tracks[0].rotations.push_back(
        {frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(), {10.0, 5.0, angle})});
    motion.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(2.0 * static_cast<double>(frame), 90.0 - static_cast<double>(frame),
                                                                  -static_cast<double>(frame))});
  }
  motion.tracks[1].rotations.push_back({4, kinematics::rotation_axis_get_f(kinematics::AXIS_X, 30.0)});
  motion.headings.push_back({0, 170.0});
  motion.headings.push_back({9, -170.0});
  std::string error;
  ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << error;

  CLI_ANIMATION_TYPE animation;
  animation.frame_rate = motion.frame_rate;
  animation.figures.push_back(
      cli_motion_figure_get_f(motion, cli_motion_skeleton_get_f(motion.skeleton, "figure", "figure.bvh")));
  void* handle = nullptr;
  ASSERT_TRUE(cli_animation_build_f(animation, &handle, &error)) << error;
  std::vector<kinematics::MOTION_TYPE> motions;
  ASSERT_TRUE(cli_animation_motions_get_f(handle, &motions, &error)) << error;
  anm_animation_dispose(handle);
  ASSERT_EQ(motions.size(), 1u);
  EXPECT_EQ(motions.front().frame_rate, 24.0);
  EXPECT_EQ(motions.front().frame_count, 10);
  // The spine keeps its one key; the root is keyed where it or the heading was.
  EXPECT_EQ(motions.front().tracks[1].rotations.size(), 1u);
  EXPECT_EQ(motions.front().tracks[0].rotations.size(), 4u);
  // On the keyed frames every joint is where it was (keys are floats in
  // Movara); between them the heading and the root's own turn interpolate
  // apart once split differently.
  EXPECT_LE(cli_motions_distance_get_f(motion, motions.front(), 3), 1e-4);
  mvh_reset();
}

TEST(CLI_MOTION_TEST, the_stock_male_stands_on_the_floor_with_his_names) {
  mvh_reset();
  std::vector<std::string> internal_names;
  const kinematics::SKELETON_TYPE male = cli_stock_male_skeleton_get_f(&internal_names);
  std::string error;
  ASSERT_TRUE(kinematics::skeleton_valid_f(male, &error)) << error;
  ASSERT_EQ(male.joints.size(), 19u);
  ASSERT_EQ(internal_names.size(), 19u);
  EXPECT_EQ(male.joints.front().name, "Hip");
  EXPECT_EQ(internal_names.front(), "hip");
  const int shin = kinematics::skeleton_joint_find_f(male, "Left Shin");
  ASSERT_GE(shin, 0);
  EXPECT_EQ(internal_names[static_cast<std::size_t>(shin)], "lShin");
  EXPECT_EQ(male.joints[static_cast<std::size_t>(shin)].parent, kinematics::skeleton_joint_find_f(male, "Left Thigh"));
  // The hip's offset is its height above the floor, where the feet are.
  const kinematics::WORLD_POSE_TYPE rest =
      kinematics::skeleton_pose_world_get_f(male, kinematics::skeleton_rest_pose_get_f(male));
  double lowest = rest.positions.front().y();
  for (const kinematics::VECTOR_TYPE& position : rest.positions) lowest = std::min(lowest, position.y());
  EXPECT_NEAR(male.joints.front().offset.y(), MVH_STOCK_MALE_HIP_HEIGHT, 1e-6);
  EXPECT_LT(lowest, 0.1 * MVH_STOCK_MALE_HIP_HEIGHT);
  EXPECT_GE(lowest, 0.0);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
  mvh_reset();
}

}  // namespace
