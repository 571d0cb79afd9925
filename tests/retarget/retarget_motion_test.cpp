// The motion transfer on figures made here: a take onto its own skeleton,
// onto other rest poses and proportions, several source segments onto one,
// an upright and a Z-up or metre source, and the maps it refuses. Every
// world pose is checked with the tests' own forward kinematics
// (retarget_quality.h).
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinematics_shape.h"
#include "retarget_map.h"
#include "retarget_motion.h"
#include "retarget_quality.h"

namespace {

constexpr double TEST_PI = 3.14159265358979323846;

struct FIGURE_SHAPE_TYPE {
  double arm_degrees = 0.0;  // arms below the horizontal at rest (0: T-pose)
  double leg_scale = 1.0;    // every leg length times this
  int spine_joints = 3;      // joints between the hips and the neck
  double toe_length = 4.0;   // how far below the ankle the toe's end sits at rest
  bool extra_joint = false;  // a joint under the hips that no source has
  bool hips_kept = false;    // the hips' offset that of legs x1 whatever leg_scale (feet above 0 at rest)
};

kinematics::SKELETON_JOINT_TYPE joint_get_f(const std::string& name, int parent, kinematics::VECTOR_TYPE offset) {
  kinematics::SKELETON_JOINT_TYPE joint;
  joint.name = name;
  joint.parent = parent;
  joint.offset = offset;
  return joint;
}

// A human figure facing +z, its toes on the floor at rest.
kinematics::SKELETON_TYPE figure_skeleton_get_f(const FIGURE_SHAPE_TYPE& shape) {
  kinematics::SKELETON_TYPE skeleton;
  const double leg = shape.leg_scale;
  skeleton.joints.push_back(
      joint_get_f("Hips", -1, {0.0, (4.0 + 44.0 + 43.0) * (shape.hips_kept ? 1.0 : leg) + shape.toe_length, 0.0}));
  for (const double side : {1.0, -1.0}) {
    const std::string prefix = side > 0 ? "Left" : "Right";
    const int hips = 0;
    skeleton.joints.push_back(joint_get_f(prefix + "UpLeg", hips, {9.0 * side * leg, -4.0 * leg, 0.0}));
    skeleton.joints.push_back(
        joint_get_f(prefix + "Leg", static_cast<int>(skeleton.joints.size()) - 1, {0.0, -44.0 * leg, 0.0}));
    skeleton.joints.push_back(
        joint_get_f(prefix + "Foot", static_cast<int>(skeleton.joints.size()) - 1, {0.0, -43.0 * leg, 0.0}));
    skeleton.joints.back().end_site = true;
    skeleton.joints.back().end_offset = kinematics::VECTOR_TYPE(0.0, -shape.toe_length, 12.0);
  }
  int top = 0;
  for (int at = 0; at < shape.spine_joints; ++at) {
    skeleton.joints.push_back(joint_get_f(at == 0 ? "Spine" : "Spine" + std::to_string(at), top,
                                          {0.0, at == 0 ? 8.0 : 16.0 / shape.spine_joints, 0.0}));
    top = static_cast<int>(skeleton.joints.size()) - 1;
  }
  skeleton.joints.push_back(joint_get_f("Neck", top, {0.0, 21.0, 0.0}));
  skeleton.joints.push_back(joint_get_f("Head", static_cast<int>(skeleton.joints.size()) - 1, {0.0, 9.0, 0.0}));
  skeleton.joints.back().end_site = true;
  skeleton.joints.back().end_offset = kinematics::VECTOR_TYPE(0.0, 12.0, 0.0);
  const double c = std::cos(shape.arm_degrees * TEST_PI / 180.0);
  const double s = std::sin(shape.arm_degrees * TEST_PI / 180.0);
  for (const double side : {1.0, -1.0}) {
    const std::string prefix = side > 0 ? "Left" : "Right";
    skeleton.joints.push_back(joint_get_f(prefix + "Shoulder", top, {3.0 * side, 18.0, 0.0}));
    skeleton.joints.push_back(
        joint_get_f(prefix + "Arm", static_cast<int>(skeleton.joints.size()) - 1, {14.0 * side, 0.0, 0.0}));
    skeleton.joints.push_back(
        joint_get_f(prefix + "ForeArm", static_cast<int>(skeleton.joints.size()) - 1, {28.0 * c * side, -28.0 * s, 0.0}));
    skeleton.joints.push_back(
        joint_get_f(prefix + "Hand", static_cast<int>(skeleton.joints.size()) - 1, {26.0 * c * side, -26.0 * s, 0.0}));
    skeleton.joints.back().end_site = true;
    skeleton.joints.back().end_offset = kinematics::VECTOR_TYPE(8.0 * c * side, -8.0 * s, 0.0);
  }
  if (shape.extra_joint) skeleton.joints.push_back(joint_get_f("Tail", 0, {0.0, 0.0, -10.0}));
  return skeleton;
}

// A take of smooth, lively rotations on every joint (the root's kept
// near upright), walking forward and bobbing, 120 frames at 30 fps.
kinematics::MOTION_TYPE figure_motion_get_f(const kinematics::SKELETON_TYPE& skeleton, unsigned seed) {
  kinematics::MOTION_TYPE motion;
  motion.skeleton = skeleton;
  motion.frame_rate = 30.0;
  motion.frame_count = 120;
  motion.tracks.resize(skeleton.joints.size());
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t joint = 0; joint < skeleton.joints.size(); ++joint) {
    const bool spine = skeleton.joints[joint].name.rfind("Spine", 0) == 0;
    const double reach = joint == 0 ? 10.0 : spine ? 15.0 : 40.0;
    std::array<double, 3> amplitude{}, phase{}, speed{};
    for (int axis = 0; axis < 3; ++axis) {
      amplitude[static_cast<std::size_t>(axis)] = reach * unit(generator);
      phase[static_cast<std::size_t>(axis)] = 2.0 * TEST_PI * unit(generator);
      speed[static_cast<std::size_t>(axis)] = 0.5 + 2.0 * unit(generator);
    }
    for (long frame = 0; frame < motion.frame_count; ++frame) {
      const double t = static_cast<double>(frame) / motion.frame_rate;
      std::array<double, 3> angles{};
      for (std::size_t axis = 0; axis < 3; ++axis) angles[axis] = amplitude[axis] * std::sin(speed[axis] * t + phase[axis]);
      if (joint == 0) angles[2] += 30.0 * t;  // turning slowly about +y (the ZXY order's last axis)
      motion.tracks[joint].rotations.push_back({frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(), angles)});
    }
  }
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    const double t = static_cast<double>(frame) / motion.frame_rate;
    motion.tracks[0].positions.push_back(
        {frame, kinematics::VECTOR_TYPE(10.0 * std::sin(t), skeleton.joints[0].offset.y() + 3.0 * std::sin(6.0 * t), 100.0 * t)});
  }
  return motion;
}

retarget::RETARGET_MAP_TYPE map_by_names_get_f(const kinematics::SKELETON_TYPE& source,
                                               const kinematics::SKELETON_TYPE& target) {
  retarget::RETARGET_MAP_TYPE map;
  std::string error;
  EXPECT_TRUE(retarget::retarget_map_build_f(source, target, {}, &map, &error)) << error;
  return map;
}

// The largest angle between the world rotations of same-named joints of two
// motions, over every frame, a's joints turned upright by `turn_a`.
double world_rotations_difference_get_f(const kinematics::MOTION_TYPE& a, const Eigen::Matrix3d& turn_a,
                                        const kinematics::MOTION_TYPE& b) {
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t joint = 0; joint < b.skeleton.joints.size(); ++joint) {
    pairs.emplace_back(kinematics::skeleton_joint_find_f(a.skeleton, b.skeleton.joints[joint].name), static_cast<int>(joint));
  }
  return retarget_quality_rotations_difference_get_f(a, turn_a, b, pairs);
}

std::vector<int> feet_get_f(const kinematics::SKELETON_TYPE& skeleton) {
  return {kinematics::skeleton_joint_find_f(skeleton, "LeftFoot"), kinematics::skeleton_joint_find_f(skeleton, "RightFoot")};
}

bool transfer_f(const kinematics::MOTION_TYPE& source, const kinematics::SKELETON_TYPE& target,
                const retarget::RETARGET_MAP_TYPE& map, kinematics::MOTION_TYPE* result,
                retarget::RETARGET_REPORT_TYPE* report = nullptr) {
  std::string error;
  const bool moved = retarget::retarget_motion_transfer_f(source, retarget::retarget_source_frame_get_f(source), target,
                                                          map, result, report, &error);
  EXPECT_TRUE(moved) << error;
  if (!moved) return false;
  EXPECT_TRUE(kinematics::motion_valid_f(*result, &error)) << error;
  return true;
}

TEST(retarget_motion, a_take_onto_its_own_skeleton_gives_itself_back) {
  const kinematics::SKELETON_TYPE skeleton = figure_skeleton_get_f({});
  const kinematics::MOTION_TYPE source = figure_motion_get_f(skeleton, 3);
  kinematics::MOTION_TYPE result;
  ASSERT_TRUE(transfer_f(source, skeleton, map_by_names_get_f(skeleton, skeleton), &result));
  EXPECT_EQ(result.frame_count, source.frame_count);
  EXPECT_EQ(result.frame_rate, source.frame_rate);
  EXPECT_LE(world_rotations_difference_get_f(source, Eigen::Matrix3d::Identity(), result), 1e-4);
  // The root's path is the source's, raised or lowered as a whole onto the floor.
  const double rise = result.tracks[0].positions[0].value.y() - source.tracks[0].positions[0].value.y();
  for (std::size_t at = 0; at < source.tracks[0].positions.size(); ++at) {
    const kinematics::VECTOR_TYPE difference = result.tracks[0].positions[at].value - source.tracks[0].positions[at].value;
    EXPECT_NEAR(difference.x(), 0.0, 1e-6);
    EXPECT_NEAR(difference.y(), rise, 1e-6);
    EXPECT_NEAR(difference.z(), 0.0, 1e-6);
  }
}

// Bones keep their world directions onto other rest poses and proportions,
// and the target stays above its floor.
struct SHAPE_CASE_TYPE {
  const char* name;
  FIGURE_SHAPE_TYPE source;
  FIGURE_SHAPE_TYPE target;
};

class retarget_shapes : public ::testing::TestWithParam<SHAPE_CASE_TYPE> {};

TEST_P(retarget_shapes, bones_keep_their_directions_and_the_feet_stay_above_the_floor) {
  const SHAPE_CASE_TYPE& shape = GetParam();
  const kinematics::SKELETON_TYPE source_skeleton = figure_skeleton_get_f(shape.source);
  const kinematics::SKELETON_TYPE target = figure_skeleton_get_f(shape.target);
  const kinematics::MOTION_TYPE source = figure_motion_get_f(source_skeleton, 7);
  const retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(source_skeleton, target);
  kinematics::MOTION_TYPE result;
  ASSERT_TRUE(transfer_f(source, target, map, &result));
  const RETARGET_QUALITY_TYPE quality =
      retarget_quality_measure_f(source, kinematics::ROTATION_TYPE::Identity(), result, map, feet_get_f(target));
  SCOPED_TRACE(retarget_quality_line_get_f(shape.name, quality));
  EXPECT_GT(quality.bones, 10u);
  EXPECT_LE(quality.angle_median, 1.0);
  EXPECT_LE(quality.angle_p95, 5.0);
  EXPECT_GE(quality.lowest, -0.005 * quality.height);
  EXPECT_LE(quality.target_slide, quality.source_slide + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, retarget_shapes,
    ::testing::Values(SHAPE_CASE_TYPE{"t_pose_onto_a_pose", {0.0, 1.0, 3, 4.0, false}, {45.0, 1.0, 3, 4.0, false}},
                      SHAPE_CASE_TYPE{"a_pose_onto_t_pose", {45.0, 1.0, 3, 4.0, false}, {0.0, 1.0, 3, 4.0, false}},
                      SHAPE_CASE_TYPE{"arms_up_onto_t_pose", {-60.0, 1.0, 3, 4.0, false}, {0.0, 1.0, 3, 4.0, false}},
                      SHAPE_CASE_TYPE{"legs_0_8", {0.0, 1.0, 3, 4.0, false}, {0.0, 0.8, 3, 4.0, false}},
                      SHAPE_CASE_TYPE{"legs_1_25", {0.0, 1.0, 3, 4.0, false}, {0.0, 1.25, 3, 4.0, false}},
                      SHAPE_CASE_TYPE{"longer_toes", {0.0, 1.0, 3, 4.0, false}, {0.0, 1.0, 3, 14.0, false}}),
    [](const ::testing::TestParamInfo<SHAPE_CASE_TYPE>& shape_case) { return std::string(shape_case.param.name); });

// A target whose legs are shorter under hips left at the full height stands
// on its lowest rest point where that is well above 0 (toes higher than an
// ankle's height), on 0 where it is no more than an ankle's height above
// (feet ending at the ankles, the root's offset the height above the
// floor): the root's path is scaled by the hips' height over that floor,
// and its feet come down to the floor as the source's do.
TEST(retarget_motion, a_target_stands_on_its_lowest_rest_point_or_on_0_when_that_is_an_ankle_above) {
  struct FLOOR_CASE_TYPE {
    const char* name;
    double leg_scale;
    double toe_length;
    double leg_ratio;  // the target's hip height over the source's 91 + 4
  };
  for (const FLOOR_CASE_TYPE& test_case : {
           // Toes at 95 - (0.8 * 91 + 4) = 18.2, above 15% of the leg.
           FLOOR_CASE_TYPE{"toes well above 0", 0.8, 4.0, (0.8 * 91.0 + 4.0) / 95.0},
           // Ankles at 91 - 0.96 * 91 = 3.64, within 15% of the leg.
           FLOOR_CASE_TYPE{"ankles just above 0", 0.96, 0.0, 91.0 / 95.0},
       }) {
    SCOPED_TRACE(test_case.name);
    FIGURE_SHAPE_TYPE shape;
    shape.leg_scale = test_case.leg_scale;
    shape.toe_length = test_case.toe_length;
    shape.hips_kept = true;
    const kinematics::SKELETON_TYPE source_skeleton = figure_skeleton_get_f({});
    const kinematics::SKELETON_TYPE target = figure_skeleton_get_f(shape);
    const kinematics::MOTION_TYPE source = figure_motion_get_f(source_skeleton, 23);
    const retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(source_skeleton, target);
    kinematics::MOTION_TYPE result;
    retarget::RETARGET_REPORT_TYPE report;
    ASSERT_TRUE(transfer_f(source, target, map, &result, &report));
    EXPECT_NEAR(report.leg_ratio, test_case.leg_ratio, 1e-9);
    const RETARGET_QUALITY_TYPE quality =
        retarget_quality_measure_f(source, kinematics::ROTATION_TYPE::Identity(), result, map, feet_get_f(target));
    SCOPED_TRACE(retarget_quality_line_get_f(test_case.name, quality));
    EXPECT_LE(quality.angle_p95, 5.0);
    EXPECT_GE(quality.lowest, -0.005 * quality.height);
    EXPECT_LE(quality.lowest, 0.005 * quality.height);
  }
}

TEST(retarget_motion, several_source_segments_onto_one_compose) {
  FIGURE_SHAPE_TYPE long_spine;
  long_spine.spine_joints = 3;
  FIGURE_SHAPE_TYPE short_spine;
  short_spine.spine_joints = 1;
  const kinematics::SKELETON_TYPE source_skeleton = figure_skeleton_get_f(long_spine);
  const kinematics::SKELETON_TYPE target = figure_skeleton_get_f(short_spine);
  const kinematics::MOTION_TYPE source = figure_motion_get_f(source_skeleton, 11);
  retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(source_skeleton, target);
  const int spine = kinematics::skeleton_joint_find_f(target, "Spine");
  for (retarget::RETARGET_LINK_TYPE& link : map.links) {
    if (link.target != spine) continue;
    link.sources = {kinematics::skeleton_joint_find_f(source_skeleton, "Spine"),
                    kinematics::skeleton_joint_find_f(source_skeleton, "Spine1"),
                    kinematics::skeleton_joint_find_f(source_skeleton, "Spine2")};
  }
  kinematics::MOTION_TYPE result;
  ASSERT_TRUE(transfer_f(source, target, map, &result));
  const RETARGET_QUALITY_TYPE quality =
      retarget_quality_measure_f(source, kinematics::ROTATION_TYPE::Identity(), result, map, feet_get_f(target));
  SCOPED_TRACE(retarget_quality_line_get_f("spine chain", quality));
  EXPECT_LE(quality.angle_p95, 0.01);
  // The one target segment points from the chain's bottom to its top: the
  // neck and the shoulders sit where the source's three segments put them.
  std::vector<Eigen::Matrix3d> rotations_s, rotations_t;
  std::vector<Eigen::Vector3d> positions_s, positions_t, ends_s, ends_t;
  const int source_neck = kinematics::skeleton_joint_find_f(source_skeleton, "Neck");
  const int source_spine = kinematics::skeleton_joint_find_f(source_skeleton, "Spine");
  const int target_neck = kinematics::skeleton_joint_find_f(target, "Neck");
  double largest = 0.0;
  for (long frame = 0; frame < source.frame_count; ++frame) {
    retarget_quality_world_get(source, frame, &rotations_s, &positions_s, &ends_s);
    retarget_quality_world_get(result, frame, &rotations_t, &positions_t, &ends_t);
    const Eigen::Vector3d on_source = positions_s[static_cast<std::size_t>(source_neck)] - positions_s[static_cast<std::size_t>(source_spine)];
    const Eigen::Vector3d on_target = positions_t[static_cast<std::size_t>(target_neck)] - positions_t[static_cast<std::size_t>(spine)];
    largest = std::max(largest, std::atan2(on_source.cross(on_target).norm(), on_source.dot(on_target)) * 180.0 / TEST_PI);
  }
  EXPECT_LE(largest, 1.0);
}

TEST(retarget_motion, an_unmapped_target_joint_keeps_its_rest_pose) {
  FIGURE_SHAPE_TYPE with_extra;
  with_extra.extra_joint = true;
  const kinematics::SKELETON_TYPE source_skeleton = figure_skeleton_get_f({});
  const kinematics::SKELETON_TYPE target = figure_skeleton_get_f(with_extra);
  const retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(source_skeleton, target);
  const int tail = kinematics::skeleton_joint_find_f(target, "Tail");
  ASSERT_EQ(map.target_left_out, std::vector<int>{tail});
  kinematics::MOTION_TYPE result;
  ASSERT_TRUE(transfer_f(figure_motion_get_f(source_skeleton, 5), target, map, &result));
  EXPECT_TRUE(result.tracks[static_cast<std::size_t>(tail)].rotations.empty());
  EXPECT_TRUE(result.tracks[static_cast<std::size_t>(tail)].positions.empty());
}

// A Z-up source, and one in metres, land as the upright centimetre source
// does, with no flag.
TEST(retarget_motion, a_z_up_or_metre_source_lands_upright_at_the_target_size) {
  const kinematics::SKELETON_TYPE skeleton = figure_skeleton_get_f({});
  const kinematics::MOTION_TYPE upright = figure_motion_get_f(skeleton, 13);
  const retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(skeleton, skeleton);
  kinematics::MOTION_TYPE expected;
  ASSERT_TRUE(transfer_f(upright, skeleton, map, &expected));
  // The same figure written Z-up: every offset and rotation in the turned axes.
  const kinematics::ROTATION_TYPE down = kinematics::rotation_z_up_to_y_up_get_f().conjugate();
  kinematics::MOTION_TYPE z_up = upright;
  for (kinematics::SKELETON_JOINT_TYPE& joint : z_up.skeleton.joints) {
    joint.offset = down * joint.offset;
    joint.end_offset = down * joint.end_offset;
  }
  for (kinematics::MOTION_TRACK_TYPE& track : z_up.tracks) {
    for (kinematics::ROTATION_KEY_TYPE& key : track.rotations) key.value = down * key.value * down.conjugate();
    for (kinematics::VECTOR_KEY_TYPE& key : track.positions) key.value = down * key.value;
  }
  kinematics::MOTION_TYPE metres = z_up;
  kinematics::motion_lengths_scale(&metres, 0.01);
  for (const kinematics::MOTION_TYPE* source : {&z_up, &metres}) {
    const retarget::RETARGET_SOURCE_FRAME_TYPE frame = retarget::retarget_source_frame_get_f(*source);
    ASSERT_FALSE(frame.notes.empty());
    EXPECT_NE(frame.notes.front().find("+z-up"), std::string::npos) << frame.notes.front();
    kinematics::MOTION_TYPE result;
    ASSERT_TRUE(transfer_f(*source, skeleton, map, &result));
    EXPECT_LE(world_rotations_difference_get_f(expected, Eigen::Matrix3d::Identity(), result), 1e-6);
    for (std::size_t at = 0; at < expected.tracks[0].positions.size(); ++at) {
      EXPECT_LE((expected.tracks[0].positions[at].value - result.tracks[0].positions[at].value).norm(), 1e-6) << at;
    }
  }
}

// A source whose rest pose lies down and whose frames stand it up (its
// root's keys turned, its offsets as they were): sized from the take, it
// lands as the standing source does.
TEST(retarget_motion, a_source_whose_rest_pose_does_not_stand_is_sized_from_its_take) {
  const kinematics::SKELETON_TYPE skeleton = figure_skeleton_get_f({});
  const kinematics::MOTION_TYPE upright = figure_motion_get_f(skeleton, 17);
  const retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(skeleton, skeleton);
  kinematics::MOTION_TYPE expected;
  ASSERT_TRUE(transfer_f(upright, skeleton, map, &expected));
  kinematics::MOTION_TYPE lying = upright;
  kinematics::motion_axes_turn(&lying, kinematics::rotation_z_up_to_y_up_get_f().conjugate());
  const retarget::RETARGET_SOURCE_FRAME_TYPE frame = retarget::retarget_source_frame_get_f(lying);
  EXPECT_FALSE(frame.rest_stands);
  kinematics::MOTION_TYPE result;
  ASSERT_TRUE(transfer_f(lying, skeleton, map, &result));
  EXPECT_LE(world_rotations_difference_get_f(expected, Eigen::Matrix3d::Identity(), result), 1e-6);
  // The take's tallest stance (legs never quite straight in this take) is a
  // little below the rest pose's height: within a tenth.
  for (std::size_t at = 0; at < expected.tracks[0].positions.size(); ++at) {
    const kinematics::VECTOR_TYPE& want = expected.tracks[0].positions[at].value;
    EXPECT_LE((want - result.tracks[0].positions[at].value).norm(), 0.1 * want.norm()) << at;
  }
}

// The figure of `upright` under a still root at `root_place`, its offsets
// laid down by `down` and every frame stood back up by the root's constant
// turn (a rig whose rest pose does not stand, as some capture exports
// write): every joint at the same world place as in `upright` at every
// frame, its world rotation turned by the same constant.
kinematics::MOTION_TYPE figure_laid_under_root_get_f(const kinematics::MOTION_TYPE& upright,
                                                     const kinematics::ROTATION_TYPE& down,
                                                     const kinematics::VECTOR_TYPE& root_place) {
  kinematics::MOTION_TYPE laid;
  laid.frame_rate = upright.frame_rate;
  laid.frame_count = upright.frame_count;
  laid.skeleton.joints.push_back(joint_get_f("Root", -1, root_place));
  for (const kinematics::SKELETON_JOINT_TYPE& joint : upright.skeleton.joints) {
    // The top joint's place is now from the root.
    const kinematics::VECTOR_TYPE shift = joint.parent < 0 ? root_place : kinematics::VECTOR_TYPE::Zero();
    laid.skeleton.joints.push_back(joint);
    laid.skeleton.joints.back().parent = joint.parent + 1;
    laid.skeleton.joints.back().offset = down * (joint.offset - shift);
    laid.skeleton.joints.back().end_offset = down * joint.end_offset;
  }
  laid.tracks.resize(laid.skeleton.joints.size());
  for (long frame = 0; frame < laid.frame_count; ++frame) laid.tracks[0].rotations.push_back({frame, down.conjugate()});
  for (std::size_t joint = 0; joint < upright.tracks.size(); ++joint) {
    for (const kinematics::ROTATION_KEY_TYPE& key : upright.tracks[joint].rotations) {
      laid.tracks[joint + 1].rotations.push_back({key.frame, down * key.value * down.conjugate()});
    }
    const kinematics::VECTOR_TYPE shift = joint == 0 ? root_place : kinematics::VECTOR_TYPE::Zero();
    for (const kinematics::VECTOR_KEY_TYPE& key : upright.tracks[joint].positions) {
      laid.tracks[joint + 1].positions.push_back({key.frame, down * (key.value - shift)});
    }
  }
  return laid;
}

// A take whose rest pose lies down under a still, turned root, onto its own
// skeleton, onto a copy with shorter legs and onto the upright figure under
// a still root: the floor and leg length come from the take and the leg
// bones, never from a lying rest pose or a root (kept below the floor, where
// taking it for the lowest point would leave the figure in the air or size
// it by the root's height).
TEST(retarget_motion, a_take_laid_under_a_turned_root_keeps_its_pose_and_scales_by_its_legs) {
  const kinematics::MOTION_TYPE upright = figure_motion_get_f(figure_skeleton_get_f({}), 19);
  const kinematics::VECTOR_TYPE root_place(0.0, -30.0, 0.0);
  const kinematics::MOTION_TYPE laid =
      figure_laid_under_root_get_f(upright, kinematics::rotation_z_up_to_y_up_get_f().conjugate(), root_place);
  kinematics::SKELETON_TYPE short_legs = laid.skeleton;
  for (kinematics::SKELETON_JOINT_TYPE& joint : short_legs.joints) {
    if (joint.name.find("Leg") == std::string::npos && joint.name.find("Foot") == std::string::npos) continue;
    joint.offset *= 0.8;
    joint.end_offset *= 0.8;
  }
  struct TARGET_CASE_TYPE {
    const char* name;
    kinematics::SKELETON_TYPE target;
    double leg_ratio;
    double tolerance;  // a standing target's hips against the take's tallest stance: within a tenth
    bool itself;
  };
  for (const TARGET_CASE_TYPE& test_case : {
           TARGET_CASE_TYPE{"onto itself", laid.skeleton, 1.0, 1e-9, true},
           TARGET_CASE_TYPE{"legs x0.8", short_legs, 0.8, 1e-9, false},
           TARGET_CASE_TYPE{"standing under a root",
                            figure_laid_under_root_get_f(upright, kinematics::ROTATION_TYPE::Identity(), root_place).skeleton,
                            1.0, 0.1, false},
       }) {
    SCOPED_TRACE(test_case.name);
    const kinematics::SKELETON_TYPE& target = test_case.target;
    const retarget::RETARGET_MAP_TYPE map = map_by_names_get_f(laid.skeleton, target);
    kinematics::MOTION_TYPE result;
    retarget::RETARGET_REPORT_TYPE report;
    ASSERT_TRUE(transfer_f(laid, target, map, &result, &report));
    EXPECT_NEAR(report.leg_ratio, test_case.leg_ratio, test_case.tolerance);
    const RETARGET_QUALITY_TYPE quality =
        retarget_quality_measure_f(laid, kinematics::ROTATION_TYPE::Identity(), result, map, feet_get_f(target));
    SCOPED_TRACE(retarget_quality_line_get_f("laid under a root", quality));
    EXPECT_LE(quality.angle_median, 1.0);
    EXPECT_LE(quality.angle_p95, 5.0);
    EXPECT_GE(quality.lowest, -0.005 * quality.height);
    EXPECT_LE(quality.lowest, 0.005 * quality.height);
    if (!test_case.itself) continue;
    // Onto itself: every joint the map drives turns as it did, and the hips
    // follow the source's path, raised or lowered as a whole.
    std::vector<std::pair<int, int>> driven;
    for (const retarget::RETARGET_LINK_TYPE& link : map.links) driven.emplace_back(link.sources.front(), link.target);
    EXPECT_LE(retarget_quality_rotations_difference_get_f(laid, Eigen::Matrix3d::Identity(), result, driven), 1e-4);
    std::vector<Eigen::Matrix3d> rotations_s, rotations_t;
    std::vector<Eigen::Vector3d> positions_s, positions_t, ends_s, ends_t;
    Eigen::Vector3d rise = Eigen::Vector3d::Zero();
    for (long frame = 0; frame < laid.frame_count; ++frame) {
      retarget_quality_world_get(laid, frame, &rotations_s, &positions_s, &ends_s);
      retarget_quality_world_get(result, frame, &rotations_t, &positions_t, &ends_t);
      const Eigen::Vector3d difference = positions_t[1] - positions_s[1];
      if (frame == 0) rise = difference;
      EXPECT_LE((difference - rise).norm(), 1e-6) << frame;
    }
    EXPECT_NEAR(rise.x(), 0.0, 1e-6);
    EXPECT_NEAR(rise.z(), 0.0, 1e-6);
  }
}

TEST(retarget_motion, maps_and_takes_it_cannot_hold_are_refused) {
  const kinematics::SKELETON_TYPE skeleton = figure_skeleton_get_f({});
  const kinematics::MOTION_TYPE source = figure_motion_get_f(skeleton, 1);
  const retarget::RETARGET_MAP_TYPE sound = map_by_names_get_f(skeleton, skeleton);
  struct REFUSAL_CASE_TYPE {
    const char* name;
    void (*spoil)(retarget::RETARGET_MAP_TYPE*, kinematics::MOTION_TYPE*);
    const char* said;
  };
  const REFUSAL_CASE_TYPE cases[] = {
      {"no links", [](retarget::RETARGET_MAP_TYPE* map, kinematics::MOTION_TYPE*) { map->links.clear(); }, "links no joints"},
      {"target out of range", [](retarget::RETARGET_MAP_TYPE* map, kinematics::MOTION_TYPE*) { map->links[1].target = 99; },
       "target does not have"},
      {"target twice", [](retarget::RETARGET_MAP_TYPE* map, kinematics::MOTION_TYPE*) { map->links[2].target = map->links[1].target; },
       "twice"},
      {"no source", [](retarget::RETARGET_MAP_TYPE* map, kinematics::MOTION_TYPE*) { map->links[1].sources.clear(); },
       "no source joint"},
      {"source out of range", [](retarget::RETARGET_MAP_TYPE* map, kinematics::MOTION_TYPE*) { map->links[1].sources = {-1}; },
       "source does not have"},
      {"too many frames",
       [](retarget::RETARGET_MAP_TYPE*, kinematics::MOTION_TYPE* motion) { motion->frame_count = 100000000; },
       "more than a retargeting handles"},
  };
  for (const REFUSAL_CASE_TYPE& refusal : cases) {
    retarget::RETARGET_MAP_TYPE map = sound;
    kinematics::MOTION_TYPE spoiled = source;
    refusal.spoil(&map, &spoiled);
    kinematics::MOTION_TYPE result;
    std::string error;
    EXPECT_FALSE(retarget::retarget_motion_transfer_f(spoiled, retarget::RETARGET_SOURCE_FRAME_TYPE(), skeleton, map,
                                                      &result, nullptr, &error))
        << refusal.name;
    EXPECT_NE(error.find(refusal.said), std::string::npos) << refusal.name << ": " << error;
  }
}

}  // namespace
