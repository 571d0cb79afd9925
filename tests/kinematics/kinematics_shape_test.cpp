// Folding a still root into the joint that carries the travel, turning and
// scaling a motion: when a fold happens, and that every joint kept stays
// where it was in the world.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinematics.h"
#include "kinematics_shape.h"

namespace {

using kinematics::MOTION_TYPE;
using kinematics::ROTATION_TYPE;
using kinematics::VECTOR_TYPE;

// carrier -> hips -> (leg, spine), with a second child of the carrier on
// request; three frames. Per frame the carrier moves `carrier_step` along x
// and turns `carrier_turn` degrees, the hips travel `hips_step` along z.
MOTION_TYPE shape_motion_get_f(double carrier_step, double carrier_turn, double hips_step, bool second_child) {
  MOTION_TYPE motion;
  motion.frame_rate = 30.0;
  motion.frame_count = 3;
  // The lambda appends a joint and an empty track together, so joint i and tracks[i] stay paired
  // by index for every joint.
  const auto joint = [&](const char* name, int parent, VECTOR_TYPE offset) {
    kinematics::SKELETON_JOINT_TYPE described;
    described.name = name;
    described.parent = parent;
    described.offset = offset;
    motion.skeleton.joints.push_back(described);
    motion.tracks.emplace_back();
  };
  joint("carrier", -1, VECTOR_TYPE(5, 0, 0));
  joint("hips", 0, VECTOR_TYPE(0, 10, 0));
  // With the prop present, leg and spine land at indices 3 and 4 instead of 2 and 3, but hips
  // stays at index 1 either way, which the hard-coded hips index relies on.
  if (second_child) joint("prop", 0, VECTOR_TYPE(1, 0, 0));
  const int hips = 1;
  joint("leg", hips, VECTOR_TYPE(2, -5, 0));
  joint("spine", hips, VECTOR_TYPE(0, 5, 0));
  for (long frame = 0; frame < 3; ++frame) {
    const double f = static_cast<double>(frame);
    // Frame 0 puts the carrier at its rest offset (5,0,0), turned 90 degrees about y; with
    // carrier_step 2, frame 2 puts it at x = 9.
    motion.tracks[0].positions.push_back({frame, VECTOR_TYPE(5 + carrier_step * f, 0, 0)});
    motion.tracks[0].rotations.push_back(
        {frame, kinematics::rotation_axis_get_f(kinematics::AXIS_Y, 90.0 + carrier_turn * f)});
    motion.tracks[1].positions.push_back({frame, VECTOR_TYPE(0, 10, hips_step * f)});
    motion.tracks[1].rotations.push_back({frame, kinematics::rotation_axis_get_f(kinematics::AXIS_X, 10.0 * f)});
    // tracks.back() is the spine, the last joint appended, so only the spine turns about z, by 7
    // degrees a frame.
    motion.tracks.back().rotations.push_back({frame, kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 7.0 * f)});
  }
  return motion;
}

// One row of the fold table: the per-frame steps fed to shape_motion_get_f and whether
// motion_static_root_fold_f is expected to report a fold.
struct SHAPE_FOLD_CASE_TYPE {
  const char* name;
  double carrier_step;
  double carrier_turn;
  double hips_step;
  bool second_child;
  bool folded;
};

// Each case's name field becomes its test name through the naming lambda passed to
// INSTANTIATE_TEST_SUITE_P.
class KINEMATICS_SHAPE_FOLD_TEST : public ::testing::TestWithParam<SHAPE_FOLD_CASE_TYPE> {};

}  // namespace

TEST_P(KINEMATICS_SHAPE_FOLD_TEST, folds_a_still_root_only_and_keeps_the_world) {
  const SHAPE_FOLD_CASE_TYPE& test_case = GetParam();
  const MOTION_TYPE source =
      shape_motion_get_f(test_case.carrier_step, test_case.carrier_turn, test_case.hips_step, test_case.second_child);
  // The fold works on a copy, so source keeps the original skeleton for comparing world poses
  // before and after.
  MOTION_TYPE motion = source;
  std::vector<std::string> dropped;
  // Still within 1e-3 units and 1e-3 degrees; the world kept within as much.
  ASSERT_EQ(kinematics::motion_static_root_fold_f(&motion, 1e-3, 1e-3, &dropped), test_case.folded);
  std::string error;
  ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << error;
  if (!test_case.folded) {
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(motion.skeleton.joints.size(), source.skeleton.joints.size());
    return;
  }
  // Only the carrier is folded away, leaving hips as the new first joint.
  EXPECT_EQ(dropped, std::vector<std::string>{"carrier"});
  ASSERT_EQ(motion.skeleton.joints.front().name, "hips");
  for (long frame = 0; frame < source.frame_count; ++frame) {
    const kinematics::WORLD_POSE_TYPE before = kinematics::motion_world_get_f(source, static_cast<double>(frame));
    const kinematics::WORLD_POSE_TYPE after = kinematics::motion_world_get_f(motion, static_cast<double>(frame));
    for (std::size_t joint = 0; joint < motion.skeleton.joints.size(); ++joint) {
      // Joint indices shift after a fold, so each kept joint is matched to its source joint by
      // name, and an unmatched name fails the test.
      const int was = kinematics::skeleton_joint_find_f(source.skeleton, motion.skeleton.joints[joint].name);
      ASSERT_GE(was, 0);
      EXPECT_LE((after.positions[joint] - before.positions[static_cast<std::size_t>(was)]).norm(), 1e-3)
          << motion.skeleton.joints[joint].name << " frame " << frame;
      EXPECT_LE(after.rotations[joint].angularDistance(before.rotations[static_cast<std::size_t>(was)]), 1e-5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CASES, KINEMATICS_SHAPE_FOLD_TEST,
    ::testing::Values(SHAPE_FOLD_CASE_TYPE{"still_root_walking_hips", 0.0, 0.0, 15.0, false, true},
                      SHAPE_FOLD_CASE_TYPE{"root_moves_by_rounding_only", 1e-4, 1e-4, 15.0, false, true},
                      SHAPE_FOLD_CASE_TYPE{"root_travels", 2.0, 0.0, 15.0, false, false},
                      SHAPE_FOLD_CASE_TYPE{"root_turns", 0.0, 5.0, 15.0, false, false},
                      SHAPE_FOLD_CASE_TYPE{"hips_stand_still", 0.0, 0.0, 0.0, false, false},
                      SHAPE_FOLD_CASE_TYPE{"root_with_two_children", 0.0, 0.0, 15.0, true, false}),
    [](const ::testing::TestParamInfo<SHAPE_FOLD_CASE_TYPE>& test_case) { return test_case.param.name; });

// Both transforms are applied in sequence to a motion whose root travels and turns, and every
// joint's world position must follow the same map.
TEST(KINEMATICS_SHAPE_TEST, turning_z_up_and_scaling_move_every_point_alike) {
  const MOTION_TYPE source = shape_motion_get_f(1.0, 3.0, 15.0, false);
  MOTION_TYPE motion = source;
  kinematics::motion_axes_turn(&motion, kinematics::rotation_z_up_to_y_up_get_f());
  kinematics::motion_lengths_scale(&motion, 2.5);
  for (long frame = 0; frame < source.frame_count; ++frame) {
    const kinematics::WORLD_POSE_TYPE before = kinematics::motion_world_get_f(source, static_cast<double>(frame));
    const kinematics::WORLD_POSE_TYPE after = kinematics::motion_world_get_f(motion, static_cast<double>(frame));
    for (std::size_t joint = 0; joint < before.positions.size(); ++joint) {
      const VECTOR_TYPE& p = before.positions[joint];
      // z-up to y-up sends (x,y,z) to (x,z,-y) before the 2.5 scale, so a point at (1,2,3) must
      // end at (2.5,7.5,-5).
      EXPECT_LE((after.positions[joint] - 2.5 * VECTOR_TYPE(p.x(), p.z(), -p.y())).norm(), 1e-9);
    }
  }
  // The hips stand 10 above the carrier, the lowest point at rest.
  EXPECT_DOUBLE_EQ(kinematics::skeleton_joint_rest_height_get_f(source.skeleton, 1), 10.0);
}
