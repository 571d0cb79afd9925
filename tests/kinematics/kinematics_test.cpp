// The kinematics core: Euler angles against rotation matrices built here,
// forward kinematics against positions worked out by hand, slerp along the
// shortest arc, headings through 360, resampling, what a figure's measure
// says about its up axis and units, and the motion the BVH bridge makes.
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_reader.h"
#include "kinematics.h"
#include "kinematics_bvh.h"

namespace {

using kinematics::ROTATION_ORDER_TYPE;
using kinematics::ROTATION_TYPE;
using kinematics::VECTOR_TYPE;

constexpr double KINEMATICS_TEST_PI = 3.14159265358979323846;

// The angle in degrees between two rotations (q and -q are the same).
double rotations_angle_get_f(const ROTATION_TYPE& a, const ROTATION_TYPE& b) {
  // Taking the absolute dot product makes q and -q count as the same rotation, and normalizing
  // lets quaternions of any length compare. The min clamps rounding just above 1, where acos would
  // give NaN. Example: identity against 90 degrees about Y gives dot cos 45° ≈ 0.7071, acos 45°,
  // doubled to 90.
  const double dot = std::fabs(a.normalized().dot(b.normalized()));
  return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / KINEMATICS_TEST_PI;
}

// A rotation matrix about one axis, written out here rather than taken from
// the library under test.
std::array<std::array<double, 3>, 3> matrix_axis_get_f(int axis, double degrees) {
  // Degrees become radians here, so 90 gives c = 0 and s = 1 up to rounding. Both values are
  // shared by whichever axis matrix is returned.
  const double c = std::cos(degrees * KINEMATICS_TEST_PI / 180.0);
  const double s = std::sin(degrees * KINEMATICS_TEST_PI / 180.0);
  // Axis 0 is X, 1 is Y, and any other value falls through to Z. These are right-handed rotations
  // of a column vector. The Y matrix at 90 degrees has first column (0, 0, -1), so it takes x to
  // -z, as the forward cases below rely on.
  if (axis == 0) return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
  if (axis == 1) return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// A plain row-by-column product of 3×3 matrices, used to build the expected R1 R2 R3 without the
// library's own matrix code.
std::array<std::array<double, 3>, 3> matrices_product_get_f(const std::array<std::array<double, 3>, 3>& a,
                                                             const std::array<std::array<double, 3>, 3>& b) {
  // Zero-initialized because the inner loop accumulates with +=; without the braces the sums would
  // start from indeterminate values.
  std::array<std::array<double, 3>, 3> m{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      for (std::size_t at = 0; at < 3; ++at) m[row][column] += a[row][at] * b[at][column];
    }
  }
  return m;
}

// ------------------------------------------------------------ Euler angles

struct EULER_CASE_TYPE {
  const char* name;
  // Angles in degrees, listed in the order of the rotation order's axes: the first applies about
  // order.axes[0], and so on.
  std::array<double, 3> degrees;
  bool gimbal;  // the middle angle at a pole: only the rotation comes back
};

// Non-gimbal cases must read back each angle to within a whole number of turns. middle_near_pole
// sits at 89.999 to show that just short of the pole the full triple still comes back. The gimbal
// cases check only the rotation, the middle angle, and a zero third angle.
const EULER_CASE_TYPE euler_cases[] = {
    {"zero", {0, 0, 0}, false},
    {"small", {10, 20, 30}, false},
    {"negative", {-45, -30, -60}, false},
    {"near_half_turns", {179, -89, -179}, false},
    {"half_turn_first", {180, 10, 20}, false},
    {"middle_near_pole", {30, 89.999, 40}, false},
    {"gimbal_up", {30, 90, 0}, true},
    {"gimbal_down", {30, -90, 0}, true},
    {"gimbal_both_outer", {50, 90, 25}, true},
    {"gimbal_down_both_outer", {-120, -90, 70}, true},
};

// Indexed the same way as rotation_orders_get_f(); the order-text test checks that each name
// parses to the table entry at the same index.
const char* const order_names[] = {"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"};

// Parameter is (index into the six rotation orders, index into euler_cases).
class KINEMATICS_EULER_TEST : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(KINEMATICS_EULER_TEST, round_trip) {
  const ROTATION_ORDER_TYPE& order = kinematics::rotation_orders_get_f()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const EULER_CASE_TYPE& euler = euler_cases[std::get<1>(GetParam())];
  const ROTATION_TYPE rotation = kinematics::rotation_euler_get_f(order, euler.degrees);

  // The rotation is R1 R2 R3 of the listed axes, as matrices built here say.
  auto expected = matrix_axis_get_f(order.axes[0], euler.degrees[0]);
  // Multiplying on the right means that, applied to a vector, the third listed axis turns it first
  // and the first listed axis last.
  expected = matrices_product_get_f(expected, matrix_axis_get_f(order.axes[1], euler.degrees[1]));
  expected = matrices_product_get_f(expected, matrix_axis_get_f(order.axes[2], euler.degrees[2]));
  // Every element of the library's matrix must match the hand-built one to 1e-12, so a wrong axis,
  // sign or product order shows here before any angle is read back.
  const Eigen::Matrix3d matrix = rotation.toRotationMatrix();
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      EXPECT_NEAR(matrix(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(column)), expected[row][column], 1e-12);
    }
  }

  // The recovered angles are first checked only as a rotation, rebuilt and compared within 1e-6
  // degrees, because at a pole many triples give the same rotation.
  const std::array<double, 3> angles = kinematics::rotation_euler_angles_get_f(rotation, order);
  EXPECT_LT(rotations_angle_get_f(kinematics::rotation_euler_get_f(order, angles), rotation), 1e-6);
  // At a pole the third angle comes back as exactly 0 and the middle angle as given. Any outer
  // twist, such as the 50 and 25 of gimbal_both_outer, must then be carried by the first angle
  // alone, or the rotation check above would fail.
  if (euler.gimbal) {
    EXPECT_EQ(angles[2], 0.0);
    EXPECT_NEAR(angles[1], euler.degrees[1], 1e-6);
  } else {
    // Compared as turns: 180 and -180 are one angle.
    for (std::size_t at = 0; at < 3; ++at) {
      // std::remainder maps a difference of 360 or -360 to 0. So 180 read back as -180 passes,
      // while 10 read back as 20 fails with remainder 10.
      EXPECT_NEAR(std::remainder(angles[at] - euler.degrees[at], 360.0), 0.0, 1e-6) << "angle " << at;
    }
  }
}

// Combine makes 6 orders × 10 cases = 60 instances, named such as XYZ_gimbal_up. The names may use
// only letters, digits and underscores, which both tables keep to.
INSTANTIATE_TEST_SUITE_P(orders, KINEMATICS_EULER_TEST,
                         ::testing::Combine(::testing::Range(0, 6),
                                            ::testing::Range(0, static_cast<int>(std::size(euler_cases)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& test_case) {
                           return std::string(order_names[std::get<0>(test_case.param)]) + "_" +
                                  euler_cases[std::get<1>(test_case.param)].name;
                         });

// Each of the six texts must parse, print back identically, and give the same axes as the table
// entry at its index.
TEST(kinematics_rotation, order_texts_read_back_and_bad_ones_are_refused) {
  for (std::size_t at = 0; at < 6; ++at) {
    ROTATION_ORDER_TYPE order;
    ASSERT_TRUE(kinematics::rotation_order_parse_f(order_names[at], &order));
    EXPECT_EQ(kinematics::rotation_order_text_get_f(order), order_names[at]);
    EXPECT_EQ(order.axes, kinematics::rotation_orders_get_f()[at].axes);
  }
  ROTATION_ORDER_TYPE order;
  // Lower case is accepted, but the text written back is always upper case.
  ASSERT_TRUE(kinematics::rotation_order_parse_f("zxy", &order));
  EXPECT_EQ(kinematics::rotation_order_text_get_f(order), "ZXY");
  // Refused: empty, too short, too long, a repeated axis, letters other than X, Y and Z, and a
  // non-letter.
  for (const char* bad : {"", "ZX", "ZXYX", "ZZY", "ABC", "zx1"}) {
    EXPECT_FALSE(kinematics::rotation_order_parse_f(bad, &order)) << bad;
  }
  // Axes {0, 0, 1} repeat X, so no order text exists for it and the answer is the empty string.
  EXPECT_EQ(kinematics::rotation_order_text_get_f(ROTATION_ORDER_TYPE{{{0, 0, 1}}}), "");
}

// A default-constructed order is used; zero-length, NaN and infinite quaternions all read as three
// zero angles rather than as NaN.
TEST(kinematics_rotation, a_zero_or_broken_quaternion_reads_as_identity) {
  const ROTATION_ORDER_TYPE order;
  for (const ROTATION_TYPE& broken : {ROTATION_TYPE(0, 0, 0, 0), ROTATION_TYPE(NAN, 0, 0, 0),
                                      ROTATION_TYPE(INFINITY, 1, 0, 0)}) {
    const std::array<double, 3> angles = kinematics::rotation_euler_angles_get_f(broken, order);
    for (const double angle : angles) EXPECT_EQ(angle, 0.0);
  }
  // A quaternion of any length gives its rotation's angles.
  const ROTATION_TYPE turned = kinematics::rotation_axis_get_f(kinematics::AXIS_Y, 40.0);
  // The quaternion is scaled by 3 and left unnormalized. In order YXZ ({1, 0, 2}) a pure 40-degree
  // Y turn must still give a first angle of 40.
  const std::array<double, 3> angles =
      kinematics::rotation_euler_angles_get_f(ROTATION_TYPE(turned.coeffs() * 3.0), ROTATION_ORDER_TYPE{{{1, 0, 2}}});
  EXPECT_NEAR(angles[0], 40.0, 1e-9);
}

TEST(kinematics_rotation, heading_is_the_y_angle_and_comes_off_cleanly) {
  struct CASE_TYPE {
    std::array<double, 3> yxz;
  };
  for (const CASE_TYPE& at : {CASE_TYPE{{30, 0, 0}}, CASE_TYPE{{-150, 20, -10}}, CASE_TYPE{{179.5, -60, 45}},
                              CASE_TYPE{{0, 80, 0}}}) {
    // Order {1, 0, 2} is YXZ, so the first angle is the turn about Y. The cases include a
    // near-half-turn of 179.5 and a steep 80-degree X tilt with zero heading.
    const ROTATION_TYPE rotation = kinematics::rotation_euler_get_f(ROTATION_ORDER_TYPE{{{1, 0, 2}}}, at.yxz);
    const double heading = kinematics::rotation_heading_get_f(rotation);
    EXPECT_NEAR(heading, at.yxz[0], 1e-9);
    // Taking the heading off leaves no heading; putting it back gives the rotation.
    const ROTATION_TYPE rest = kinematics::rotation_heading_apply_f(-heading, rotation);
    EXPECT_NEAR(kinematics::rotation_heading_get_f(rest), 0.0, 1e-9);
    EXPECT_LT(rotations_angle_get_f(kinematics::rotation_heading_apply_f(heading, rest), rotation), 1e-9);
  }
}

// ------------------------------------------------------------ slerp and headings

TEST(kinematics_interpolation, slerp_takes_the_shortest_arc_whatever_the_sign) {
  const ROTATION_TYPE identity = ROTATION_TYPE::Identity();
  const ROTATION_TYPE turned = kinematics::rotation_axis_get_f(kinematics::AXIS_Y, 170.0);
  // Same rotation as turned, with every coefficient negated, so its dot product with identity is
  // negative. A plain slerp without a sign flip would go the long way, about 190 degrees.
  const ROTATION_TYPE negated(-turned.coeffs());
  struct CASE_TYPE {
    const char* name;
    ROTATION_TYPE from;
    ROTATION_TYPE to;
    double u;
    double expected_y_degrees;
  };
  // Expected Y angles: half of 170 is 85, a quarter is 42.5. turned against negated is one
  // rotation, so the middle is that rotation. From -100 to 100 the arc through 0 is 200 degrees
  // but the arc through 180 is 160, so the middle is 180.
  const CASE_TYPE cases[] = {
      {"positive_half", identity, turned, 0.5, 85.0},
      {"negated_half", identity, negated, 0.5, 85.0},
      {"negated_quarter", identity, negated, 0.25, 42.5},
      {"same_rotation_other_sign", turned, negated, 0.5, 170.0},
      {"past_half_turn_goes_back", kinematics::rotation_axis_get_f(kinematics::AXIS_Y, -100.0),
       kinematics::rotation_axis_get_f(kinematics::AXIS_Y, 100.0), 0.5, 180.0},
  };
  for (const CASE_TYPE& at : cases) {
    const ROTATION_TYPE middle = kinematics::rotation_interpolate_f(at.from, at.to, at.u);
    // The interpolated quaternion must come out of unit length whatever the signs of the inputs.
    EXPECT_NEAR(middle.norm(), 1.0, 1e-12) << at.name;
    EXPECT_LT(rotations_angle_get_f(middle, kinematics::rotation_axis_get_f(kinematics::AXIS_Y, at.expected_y_degrees)),
              1e-9)
        << at.name;
  }
  // The ends are the keys themselves.
  EXPECT_EQ(kinematics::rotation_interpolate_f(turned, identity, 0.0).coeffs(), turned.coeffs());
  // Exact equality at u = 0 and u = 1: the key itself is returned, not a recomputed value that
  // could differ in the last bit.
  EXPECT_EQ(kinematics::rotation_interpolate_f(identity, turned, 1.0).coeffs(), turned.coeffs());
}

TEST(kinematics_interpolation, headings_turn_the_short_way_through_360) {
  struct CASE_TYPE {
    double from, to, u, expected;
  };
  // Results are not wrapped into a range but stay continuous from the start. 350 to 10 passes 360
  // (not 0), and 170 to -170 at a quarter is 175. An exact half turn, 0 to 180, goes up through
  // 90. 720 is the same heading as 0, so nothing moves.
  for (const CASE_TYPE& at : {CASE_TYPE{350, 10, 0.5, 360}, CASE_TYPE{10, 350, 0.5, 0}, CASE_TYPE{-170, 170, 0.5, -180},
                              CASE_TYPE{170, -170, 0.25, 175}, CASE_TYPE{0, 180, 0.5, 90}, CASE_TYPE{0, 720, 0.5, 0},
                              CASE_TYPE{20, 40, 0.5, 30}}) {
    EXPECT_NEAR(kinematics::heading_interpolate_f(at.from, at.to, at.u), at.expected, 1e-9)
        << at.from << " to " << at.to << " at " << at.u;
  }
  std::vector<double> headings{350, 10, 30, -170, 170, -179, 179};
  // Each heading is moved by whole turns to lie within 180 of the one before. Example: 390 then
  // -170 differs by -560, so 720 is added to give 550; 550 then 170 differs by -380, so 360 is
  // added to give 530.
  kinematics::headings_unwrap(&headings);
  const std::vector<double> expected{350, 370, 390, 550, 530, 541, 539};
  ASSERT_EQ(headings.size(), expected.size());
  for (std::size_t at = 0; at < expected.size(); ++at) EXPECT_NEAR(headings[at], expected[at], 1e-9) << at;
}

// ------------------------------------------------------------ forward kinematics

// root -> a -> b (end site), each one unit up from the one before.
kinematics::SKELETON_TYPE chain_skeleton_get_f() {
  kinematics::SKELETON_TYPE skeleton;
  // Joints are listed parent before child. The root keeps its default parent, and only b has an
  // end site, one unit along x from b.
  skeleton.joints.resize(3);
  skeleton.joints[0].name = "root";
  skeleton.joints[1].name = "a";
  skeleton.joints[1].parent = 0;
  skeleton.joints[1].offset = VECTOR_TYPE(0, 1, 0);
  skeleton.joints[2].name = "b";
  skeleton.joints[2].parent = 1;
  skeleton.joints[2].offset = VECTOR_TYPE(0, 1, 0);
  skeleton.joints[2].end_site = true;
  skeleton.joints[2].end_offset = VECTOR_TYPE(1, 0, 0);
  return skeleton;
}

struct FORWARD_CASE_TYPE {
  const char* name;
  VECTOR_TYPE root_position;
  // root_y turns the root about Y, a_z turns joint a about Z, and heading is the pose's extra
  // turn; all in degrees.
  double root_y, a_z, heading;  // degrees
  // Expected world positions of root, a and b; end is the expected world position of b's end site.
  std::array<VECTOR_TYPE, 3> positions;
  VECTOR_TYPE end;
};

TEST(kinematics_forward, chain_positions_match_hand_computed_ones) {
  // Ry(90) takes x to -z and z to x; Rz(90) takes x to y and y to -x.
  const FORWARD_CASE_TYPE cases[] = {
      {"rest", VECTOR_TYPE(0, 0, 0), 0, 0, 0, {{VECTOR_TYPE(0, 0, 0), VECTOR_TYPE(0, 1, 0), VECTOR_TYPE(0, 2, 0)}},
       VECTOR_TYPE(1, 2, 0)},
      {"moved_root", VECTOR_TYPE(1, 2, 3), 0, 0, 0,
       {{VECTOR_TYPE(1, 2, 3), VECTOR_TYPE(1, 3, 3), VECTOR_TYPE(1, 4, 3)}}, VECTOR_TYPE(2, 4, 3)},
      {"bent_middle", VECTOR_TYPE(0, 0, 0), 0, 90, 0,
       {{VECTOR_TYPE(0, 0, 0), VECTOR_TYPE(0, 1, 0), VECTOR_TYPE(-1, 1, 0)}}, VECTOR_TYPE(-1, 2, 0)},
      {"turned_root_bent_middle", VECTOR_TYPE(1, 2, 3), 90, 90, 0,
       {{VECTOR_TYPE(1, 2, 3), VECTOR_TYPE(1, 3, 3), VECTOR_TYPE(1, 3, 4)}}, VECTOR_TYPE(1, 4, 4)},
      {"heading_turns_like_the_root", VECTOR_TYPE(1, 2, 3), 0, 90, 90,
       {{VECTOR_TYPE(1, 2, 3), VECTOR_TYPE(1, 3, 3), VECTOR_TYPE(1, 3, 4)}}, VECTOR_TYPE(1, 4, 4)},
  };
  const kinematics::SKELETON_TYPE skeleton = chain_skeleton_get_f();
  for (const FORWARD_CASE_TYPE& at : cases) {
    // Starts from the rest pose so every joint not set below keeps its offset and identity
    // rotation.
    kinematics::POSE_TYPE pose = kinematics::skeleton_rest_pose_get_f(skeleton);
    pose.positions[0] = at.root_position;
    pose.rotations[0] = kinematics::rotation_axis_get_f(kinematics::AXIS_Y, at.root_y);
    pose.rotations[1] = kinematics::rotation_axis_get_f(kinematics::AXIS_Z, at.a_z);
    pose.heading = at.heading;
    const kinematics::WORLD_POSE_TYPE world = kinematics::skeleton_pose_world_get_f(skeleton, pose);
    for (std::size_t joint = 0; joint < 3; ++joint) {
      EXPECT_LT((world.positions[joint] - at.positions[joint]).norm(), 1e-12) << at.name << " joint " << joint;
    }
    // Only b has an end site. Joint a has none, so its end position must equal its own position
    // rather than some default point.
    EXPECT_LT((world.end_positions[2] - at.end).norm(), 1e-12) << at.name;
    EXPECT_EQ(world.end_positions[1], world.positions[1]) << at.name << ": no end site";
  }
}

TEST(kinematics_forward, sampling_between_keys_slerps_lerps_and_unwraps) {
  kinematics::MOTION_TYPE motion;
  motion.skeleton = chain_skeleton_get_f();
  motion.frame_rate = 10.0;
  motion.frame_count = 5;
  motion.tracks.resize(3);
  // Root x runs 0 at frame 0 to 8 at frame 4, so at 10 fps time 0.1 s is frame 1 and x is 2.
  motion.tracks[0].positions = {{0, VECTOR_TYPE(0, 0, 0)}, {4, VECTOR_TYPE(8, 0, 0)}};
  // The frame 2 key is Rz(90) with its sign flipped; halfway to frame 1 the sample must still be
  // Rz(45), which needs the shortest-arc slerp.
  motion.tracks[1].rotations = {{0, kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 0.0)},
                                {2, ROTATION_TYPE(-kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 90.0).coeffs())}};
  // Heading keys 350 and 10 two frames apart: frame 1 lies halfway and must read 360, turning the
  // short way through 360.
  motion.headings = {{0, 350.0}, {2, 10.0}};
  std::string error;
  ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << error;

  const kinematics::POSE_TYPE middle = kinematics::motion_pose_time_sample_f(motion, 0.1);
  EXPECT_LT((middle.positions[0] - VECTOR_TYPE(2, 0, 0)).norm(), 1e-12);
  EXPECT_LT(rotations_angle_get_f(middle.rotations[1], kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 45.0)), 1e-9);
  EXPECT_NEAR(middle.heading, 360.0, 1e-9);
  // Past the last key, the last value; a joint without keys is at rest.
  const kinematics::POSE_TYPE late = kinematics::motion_pose_sample_f(motion, 3.0);
  EXPECT_EQ(late.rotations[1].coeffs(), motion.tracks[1].rotations[1].value.coeffs());
  EXPECT_EQ(late.heading, 10.0);
  EXPECT_EQ(late.positions[2], VECTOR_TYPE(0, 1, 0));
  EXPECT_EQ(late.rotations[2].coeffs(), ROTATION_TYPE::Identity().coeffs());
  // At a key, the key itself.
  EXPECT_EQ(kinematics::motion_pose_sample_f(motion, 4.0).positions[0], VECTOR_TYPE(8, 0, 0));
}

TEST(kinematics_forward, broken_motions_are_refused_with_a_reason) {
  struct CASE_TYPE {
    const char* name;
    std::function<void(kinematics::MOTION_TYPE*)> damage;
    const char* says;
  };
  // Each damage breaks one rule on an otherwise valid motion, and says is a fragment the error
  // must contain. Parents must come before their children. With frame_count 5 the valid key frames
  // are 0 to 4, so a key at 5 is beyond. Keys must strictly follow one another.
  const CASE_TYPE cases[] = {
      {"no_joints", [](kinematics::MOTION_TYPE* m) { m->skeleton.joints.clear(); m->tracks.clear(); }, "no joints"},
      {"parent_after_child", [](kinematics::MOTION_TYPE* m) { m->skeleton.joints[1].parent = 2; }, "listed before"},
      {"root_with_parent", [](kinematics::MOTION_TYPE* m) { m->skeleton.joints[0].parent = 0; }, "root"},
      {"nan_offset", [](kinematics::MOTION_TYPE* m) { m->skeleton.joints[2].offset.x() = NAN; }, "finite"},
      {"zero_rate", [](kinematics::MOTION_TYPE* m) { m->frame_rate = 0.0; }, "frame rate"},
      {"tracks_missing", [](kinematics::MOTION_TYPE* m) { m->tracks.pop_back(); }, "tracks"},
      {"keys_out_of_order", [](kinematics::MOTION_TYPE* m) { m->tracks[0].positions = {{2, VECTOR_TYPE::Zero()}, {1, VECTOR_TYPE::Zero()}}; },
       "not after"},
      {"key_beyond_frames", [](kinematics::MOTION_TYPE* m) { m->headings = {{5, 0.0}}; }, "beyond"},
      {"nan_rotation", [](kinematics::MOTION_TYPE* m) { m->tracks[1].rotations = {{0, ROTATION_TYPE(NAN, 0, 0, 0)}}; },
       "finite"},
  };
  for (const CASE_TYPE& at : cases) {
    kinematics::MOTION_TYPE motion;
    motion.skeleton = chain_skeleton_get_f();
    motion.frame_count = 5;
    motion.tracks.resize(3);
    std::string error;
    // The undamaged motion, with the default frame rate and no keys, must pass first. Otherwise a
    // failure below could come from the base motion rather than from the damage.
    ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << error;
    at.damage(&motion);
    EXPECT_FALSE(kinematics::motion_valid_f(motion, &error)) << at.name;
    // Only a fragment is matched, so an error text can change wording as long as it keeps these
    // words.
    EXPECT_NE(error.find(at.says), std::string::npos) << at.name << ": " << error;
  }
}

// ------------------------------------------------------------ resampling

struct RESAMPLE_CASE_TYPE {
  const char* name;
  // Source frame rate in frames per second.
  double rate;
  long frame_count;
  // Each listed frame gets a root key with x equal to the frame and a joint a key turned 10 ×
  // frame degrees about Z, so a sample at source time x should read x and 10x degrees.
  std::vector<long> key_frames;  // root x equals the frame number at each key
  double target_rate;
  // Root x at each output frame, that is, the output frame's time measured in source frames.
  std::vector<double> expected_x;  // one per output frame
  // Set where the rate does not change; the keys must then pass through untouched instead of being
  // made dense.
  bool expect_same_keys;
};

TEST(kinematics_resample, one_key_per_output_frame_at_its_exact_time) {
  // The expected counts follow floor((n - 1) × target / rate) + 1 for n source frames. 120 to 30
  // over frames 0 to 10 gives floor(10 / 4) + 1 = 3, dropping frames 9 and 10 that no whole output
  // frame reaches. 24 to 30 over 4 frames gives 4 outputs at 0, 0.8, 1.6 and 2.4.
  const RESAMPLE_CASE_TYPE cases[] = {
      {"up_double", 30, 3, {0, 1, 2}, 60, {0, 0.5, 1, 1.5, 2}, false},
      {"down_120_to_30", 120, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 30, {0, 4, 8}, false},
      {"down_keeps_what_fits", 120, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 30, {0, 4, 8}, false},
      {"non_whole_ratio", 24, 4, {0, 1, 2, 3}, 30, {0, 0.8, 1.6, 2.4}, false},
      {"sparse_becomes_dense", 60, 9, {0, 8}, 30, {0, 2, 4, 6, 8}, false},
      {"same_rate_keeps_sparse_keys", 30, 9, {0, 8}, 30, {}, true},
      {"one_frame", 120, 1, {0}, 30, {0}, false},
      {"no_frames", 120, 0, {}, 30, {}, false},
  };
  for (const RESAMPLE_CASE_TYPE& at : cases) {
    kinematics::MOTION_TYPE motion;
    motion.skeleton = chain_skeleton_get_f();
    motion.frame_rate = at.rate;
    motion.frame_count = at.frame_count;
    motion.tracks.resize(3);
    for (const long frame : at.key_frames) {
      motion.tracks[0].positions.push_back({frame, VECTOR_TYPE(static_cast<double>(frame), 0, 0)});
      motion.tracks[1].rotations.push_back(
          {frame, kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 10.0 * static_cast<double>(frame))});
    }
    std::string error;
    ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << at.name << ": " << error;
    kinematics::MOTION_TYPE resampled;
    ASSERT_TRUE(kinematics::motion_resample_f(motion, at.target_rate, &resampled, &error)) << at.name << ": " << error;
    // The resampled motion must itself pass validation, so its keys must lie within its new frame
    // count.
    ASSERT_TRUE(kinematics::motion_valid_f(resampled, &error)) << at.name << ": " << error;
    EXPECT_EQ(resampled.frame_rate, at.target_rate) << at.name;
    // Same rate: the sparse keys at 0 and 8, their values and the frame count must all come back
    // as they were.
    if (at.expect_same_keys) {
      ASSERT_EQ(resampled.tracks[0].positions.size(), motion.tracks[0].positions.size()) << at.name;
      for (std::size_t key = 0; key < motion.tracks[0].positions.size(); ++key) {
        EXPECT_EQ(resampled.tracks[0].positions[key].frame, motion.tracks[0].positions[key].frame) << at.name;
        EXPECT_EQ(resampled.tracks[0].positions[key].value, motion.tracks[0].positions[key].value) << at.name;
        EXPECT_EQ(resampled.tracks[1].rotations[key].value.coeffs(), motion.tracks[1].rotations[key].value.coeffs());
      }
      EXPECT_EQ(resampled.frame_count, motion.frame_count) << at.name;
      continue;
    }
    // Otherwise there is exactly one key per output frame, numbered from 0. Joint b, which had no
    // keys, must stay keyless rather than gain rest keys.
    EXPECT_EQ(resampled.frame_count, static_cast<long>(at.expected_x.size())) << at.name;
    ASSERT_EQ(resampled.tracks[0].positions.size(), at.expected_x.size()) << at.name;
    ASSERT_EQ(resampled.tracks[1].rotations.size(), at.expected_x.size()) << at.name;
    EXPECT_TRUE(resampled.tracks[2].rotations.empty() && resampled.tracks[2].positions.empty()) << at.name;
    for (std::size_t frame = 0; frame < at.expected_x.size(); ++frame) {
      EXPECT_EQ(resampled.tracks[0].positions[frame].frame, static_cast<long>(frame)) << at.name;
      EXPECT_NEAR(resampled.tracks[0].positions[frame].value.x(), at.expected_x[frame], 1e-12) << at.name << " " << frame;
      EXPECT_LT(rotations_angle_get_f(resampled.tracks[1].rotations[frame].value,
                                      kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 10.0 * at.expected_x[frame])),
                1e-9)
          << at.name << " " << frame;
    }
  }
}

// 120 to 30 fps is a ratio of 4. Thirteen frames give floor(12 / 4) + 1 = 4 outputs, and output
// frame k must be source frame 4k with identical coefficients, not an interpolated near-copy.
TEST(kinematics_resample, whole_ratios_keep_the_source_keys_bit_for_bit) {
  kinematics::MOTION_TYPE motion;
  motion.skeleton = chain_skeleton_get_f();
  motion.frame_rate = 120.0;
  motion.frame_count = 13;
  motion.tracks.resize(3);
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    motion.tracks[1].rotations.push_back(
        {frame, kinematics::rotation_euler_get_f(ROTATION_ORDER_TYPE(), {0.37 * static_cast<double>(frame), 11.1, -3.3})});
  }
  kinematics::MOTION_TYPE resampled;
  std::string error;
  ASSERT_TRUE(kinematics::motion_resample_f(motion, 30.0, &resampled, &error)) << error;
  ASSERT_EQ(resampled.frame_count, 4);
  for (long frame = 0; frame < 4; ++frame) {
    EXPECT_EQ(resampled.tracks[1].rotations[static_cast<std::size_t>(frame)].value.coeffs(),
              motion.tracks[1].rotations[static_cast<std::size_t>(4 * frame)].value.coeffs());
  }
}

TEST(kinematics_resample, impossible_rates_are_refused) {
  kinematics::MOTION_TYPE motion;
  motion.skeleton = chain_skeleton_get_f();
  motion.frame_rate = 30.0;
  motion.frame_count = 1000;
  motion.tracks.resize(3);
  motion.tracks[0].positions = {{0, VECTOR_TYPE::Zero()}};
  kinematics::MOTION_TYPE resampled;
  // Zero, negative, NaN and infinite rates make no frames. 1e12 over 999 source intervals at 30
  // fps would ask for about 3.3e13 frames. Every refusal must give a reason.
  for (const double rate : {0.0, -30.0, static_cast<double>(NAN), static_cast<double>(INFINITY), 1e12}) {
    std::string error;
    EXPECT_FALSE(kinematics::motion_resample_f(motion, rate, &resampled, &error)) << rate;
    EXPECT_FALSE(error.empty()) << rate;
  }
}

// ------------------------------------------------------------ measure

// A standing figure in centimetres, y up, facing +z, arms out in a T-pose
// whose span (176) is wider than the figure is tall (173).
kinematics::SKELETON_TYPE figure_skeleton_get_f(const std::function<VECTOR_TYPE(const VECTOR_TYPE&)>& turn, double scale) {
  struct JOINT_TYPE {
    const char* name;
    int parent;
    VECTOR_TYPE offset;
    bool end_site;
    VECTOR_TYPE end_offset;
  };
  const VECTOR_TYPE none = VECTOR_TYPE::Zero();
  const std::vector<JOINT_TYPE> joints = {
      {"hips", -1, VECTOR_TYPE(0, 95, 0), false, none},
      {"left_thigh", 0, VECTOR_TYPE(10, -5, 0), false, none},
      {"left_shin", 1, VECTOR_TYPE(0, -42, 0), false, none},
      {"left_foot", 2, VECTOR_TYPE(0, -42, 0), true, VECTOR_TYPE(0, -6, 12)},
      {"right_thigh", 0, VECTOR_TYPE(-10, -5, 0), false, none},
      {"right_shin", 4, VECTOR_TYPE(0, -42, 0), false, none},
      {"right_foot", 5, VECTOR_TYPE(0, -42, 0), true, VECTOR_TYPE(0, -6, 12)},
      {"spine", 0, VECTOR_TYPE(0, 10, 0), false, none},
      {"chest", 7, VECTOR_TYPE(0, 20, 0), false, none},
      {"neck", 8, VECTOR_TYPE(0, 20, 0), false, none},
      {"head", 9, VECTOR_TYPE(0, 10, 0), true, VECTOR_TYPE(0, 18, 0)},
      {"left_collar", 8, VECTOR_TYPE(8, 15, 0), false, none},
      {"left_arm", 11, VECTOR_TYPE(12, 0, 0), false, none},
      {"left_forearm", 12, VECTOR_TYPE(28, 0, 0), false, none},
      {"left_hand", 13, VECTOR_TYPE(25, 0, 0), true, VECTOR_TYPE(15, 0, 0)},
      {"right_collar", 8, VECTOR_TYPE(-8, 15, 0), false, none},
      {"right_arm", 15, VECTOR_TYPE(-12, 0, 0), false, none},
      {"right_forearm", 16, VECTOR_TYPE(-28, 0, 0), false, none},
      {"right_hand", 17, VECTOR_TYPE(-25, 0, 0), true, VECTOR_TYPE(-15, 0, 0)},
  };
  kinematics::SKELETON_TYPE skeleton;
  for (const JOINT_TYPE& joint : joints) {
    kinematics::SKELETON_JOINT_TYPE described;
    described.name = joint.name;
    described.parent = joint.parent;
    // Offsets are turned first and then scaled. The hips' offset is turned too, so the whole
    // figure moves with it.
    described.offset = turn(joint.offset) * scale;
    described.end_site = joint.end_site;
    described.end_offset = turn(joint.end_offset) * scale;
    skeleton.joints.push_back(described);
  }
  return skeleton;
}

struct MEASURE_CASE_TYPE {
  const char* name;
  // Maps a y-up offset into the orientation under test.
  std::function<VECTOR_TYPE(const VECTOR_TYPE&)> turn;
  double scale;
  // Axis index, 0 for X through 2 for Z; up_sign tells whether the figure stands toward plus or
  // minus along it.
  int up_axis;
  int up_sign;
  double height;
  const char* units;
};

TEST(kinematics_measure, up_axis_and_units_of_standing_figures) {
  const auto y_up = [](const VECTOR_TYPE& v) { return v; };
  // z_up sends y to z and z to -y, a turn about X. y_down negates y and z, a half turn rather than
  // a mirror. x_up_facing_z sends y to x and x to -y, keeping the face along z. None of the
  // mappings mirrors the figure.
  const auto z_up = [](const VECTOR_TYPE& v) { return VECTOR_TYPE(v.x(), -v.z(), v.y()); };
  const auto y_down = [](const VECTOR_TYPE& v) { return VECTOR_TYPE(v.x(), -v.y(), -v.z()); };
  const auto x_up_facing_z = [](const VECTOR_TYPE& v) { return VECTOR_TYPE(v.y(), -v.x(), v.z()); };
  // Units follow the height: 173 reads as cm, 1.73 as m, about 68.1 as in, and 1730 as mm. At 17.3
  // no unit fits, so units is empty.
  const MEASURE_CASE_TYPE cases[] = {
      {"y_up_centimetres", y_up, 1.0, kinematics::AXIS_Y, 1, 173.0, "cm"},
      {"z_up_centimetres", z_up, 1.0, kinematics::AXIS_Z, 1, 173.0, "cm"},
      {"y_up_metres", y_up, 0.01, kinematics::AXIS_Y, 1, 1.73, "m"},
      {"z_up_metres", z_up, 0.01, kinematics::AXIS_Z, 1, 1.73, "m"},
      {"y_up_inches", y_up, 1.0 / 2.54, kinematics::AXIS_Y, 1, 173.0 / 2.54, "in"},
      {"y_up_millimetres", y_up, 10.0, kinematics::AXIS_Y, 1, 1730.0, "mm"},
      {"upside_down", y_down, 1.0, kinematics::AXIS_Y, -1, 173.0, "cm"},
      {"x_up", x_up_facing_z, 1.0, kinematics::AXIS_X, 1, 173.0, "cm"},
      {"doll_size", y_up, 0.1, kinematics::AXIS_Y, 1, 17.3, ""},
  };
  for (const MEASURE_CASE_TYPE& at : cases) {
    const kinematics::FIGURE_MEASURE_TYPE measure =
        kinematics::skeleton_measure_f(figure_skeleton_get_f(at.turn, at.scale));
    EXPECT_EQ(measure.up_axis, at.up_axis) << at.name;
    EXPECT_EQ(measure.up_sign, at.up_sign) << at.name;
    // The tolerance scales with the height, 1e-9 of it, so 1730 mm and 1.73 m are held to the same
    // relative precision.
    EXPECT_NEAR(measure.height, at.height, 1e-9 * at.height) << at.name;
    EXPECT_EQ(measure.units, at.units) << at.name;
  }
}

TEST(kinematics_measure, a_motion_is_measured_as_it_plays_without_its_carrier_root) {
  // The rest pose lies along x (offsets along each bone's own axis) and the
  // hips' rotation stands it up; a carrier root stays at the origin while
  // the hips are 400 away.
  const auto lying = [](const VECTOR_TYPE& v) { return VECTOR_TYPE(v.y(), -v.x(), v.z()); };
  const kinematics::SKELETON_TYPE figure = figure_skeleton_get_f(lying, 1.0);
  kinematics::MOTION_TYPE motion;
  motion.skeleton.joints.resize(1);
  motion.skeleton.joints[0].name = "carrier";
  // Every figure joint's parent moves up by one, so the hips' -1 becomes 0 and the hips hang from
  // the carrier at index 0.
  for (kinematics::SKELETON_JOINT_TYPE joint : figure.joints) {
    joint.parent += 1;
    motion.skeleton.joints.push_back(joint);
  }
  motion.frame_count = 2;
  motion.tracks.resize(motion.skeleton.joints.size());
  // Track 1 is the hips, moving from z -400 to -390 over the two frames.
  motion.tracks[1].positions = {{0, VECTOR_TYPE(0, 95, -400)}, {1, VECTOR_TYPE(0, 95, -390)}};
  motion.tracks[1].rotations = {{0, kinematics::rotation_axis_get_f(kinematics::AXIS_Z, 90.0)}};
  std::string error;
  ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << error;

  // Measured at rest, the figure still lies along x; only measuring the played motion shows it
  // standing up along Y.
  const kinematics::FIGURE_MEASURE_TYPE rest = kinematics::skeleton_measure_f(motion.skeleton);
  EXPECT_EQ(rest.up_axis, kinematics::AXIS_X);
  const kinematics::FIGURE_MEASURE_TYPE playing = kinematics::motion_measure_f(motion);
  EXPECT_EQ(playing.up_axis, kinematics::AXIS_Y);
  EXPECT_EQ(playing.up_sign, 1);
  EXPECT_NEAR(playing.height, 173.0, 1e-9);
  EXPECT_EQ(playing.units, "cm");
  // A box that kept the carrier at the origin would reach z 0. This bound fails unless the carrier
  // is left out of the figure.
  EXPECT_LT(playing.high.z(), -380.0) << "the carrier root at the origin is no part of the figure";
}

TEST(kinematics_measure, a_straight_chain_stands_along_itself) {
  // Flat across two axes: no mirror test can tell, the chain's own axis is up.
  for (int axis = 0; axis < 3; ++axis) {
    kinematics::SKELETON_TYPE skeleton = chain_skeleton_get_f();
    for (kinematics::SKELETON_JOINT_TYPE& joint : skeleton.joints) {
      // Offsets become 0, 15 and 15 along one axis, with the end site 30 further, so the chain
      // spans 0 to 60. Both other axes are flat, so nothing but the chain itself can say which way
      // is up.
      joint.offset = joint.offset.norm() * VECTOR_TYPE::Unit(axis) * 15.0;
      joint.end_offset = joint.end_offset.norm() * VECTOR_TYPE::Unit(axis) * 30.0;
    }
    const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::skeleton_measure_f(skeleton);
    EXPECT_EQ(measure.up_axis, axis);
    EXPECT_NEAR(measure.height, 60.0, 1e-12) << "axis " << axis;
  }
}

TEST(kinematics_measure, motion_extent_covers_every_frame_not_just_the_rest_pose) {
  kinematics::MOTION_TYPE motion;
  motion.skeleton = chain_skeleton_get_f();
  motion.frame_count = 3;
  motion.tracks.resize(3);
  // The root moves from z 0 at frame 0 to z 100 at frame 2. The chain adds up to 2 in y and the
  // end site 1 in x, so the extent runs from (0, 0, 0) to (1, 2, 100), which only sampling every
  // frame can give.
  motion.tracks[0].positions = {{0, VECTOR_TYPE(0, 0, 0)}, {2, VECTOR_TYPE(0, 0, 100)}};
  VECTOR_TYPE low;
  VECTOR_TYPE high;
  kinematics::motion_extent_get(motion, &low, &high);
  EXPECT_EQ(low, VECTOR_TYPE(0, 0, 0));
  EXPECT_EQ(high, VECTOR_TYPE(1, 2, 100));
}

// ------------------------------------------------------------ the BVH bridge

// A root turned and moved, a child with one position channel, a joint with
// a single rotation channel; two frames at 2 fps.
const char* const bridge_text =
    "HIERARCHY\n"
    "ROOT hip\n{\n OFFSET 0 0 0\n CHANNELS 6 Xposition Yposition Zposition Yrotation Xrotation Zrotation\n"
    " JOINT knee\n {\n  OFFSET 0 -4 0\n  CHANNELS 4 Xposition Zrotation Xrotation Yrotation\n"
    "  End Site\n  {\n   OFFSET 0 -4.5 0\n  }\n }\n"
    " JOINT tail\n {\n  OFFSET 0 0 -2\n  CHANNELS 1 Yrotation\n"
    "  End Site\n  {\n   OFFSET 0 0 -1\n  }\n }\n}\n"
    "MOTION\nFrames: 2\nFrame Time: 0.5\n"
    "1 2 3 90 0 0 5 0 0 0 0\n"
    "0 0 0 0 0 0 0 90 0 0 90\n";

TEST(kinematics_bvh, a_document_becomes_a_motion_with_its_positions_orders_and_end_sites) {
  BVH_DOCUMENT_TYPE document;
  std::string error;
  // The BVH text is parsed first; the bridge works on the parsed document, not on the text.
  ASSERT_TRUE(bvh_buffer_read_f(bridge_text, std::string(bridge_text).size(), &document, &error)) << error;
  kinematics::MOTION_TYPE motion;
  ASSERT_TRUE(kinematics::bvh_motion_get_f(document, &motion, &error)) << error;
  ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << error;
  // Frame time 0.5 seconds gives 2 frames per second.
  EXPECT_EQ(motion.frame_rate, 2.0);
  EXPECT_EQ(motion.frame_count, 2);
  // Orders come from the rotation channels as listed: the hip's Y, X, Z gives YXZ and the knee's
  // Z, X, Y gives ZXY. The tail's single channel cannot set an order, so it keeps the default ZXY.
  EXPECT_EQ(kinematics::rotation_order_text_get_f(motion.skeleton.joints[0].order), "YXZ");
  EXPECT_EQ(kinematics::rotation_order_text_get_f(motion.skeleton.joints[1].order), "ZXY");
  EXPECT_EQ(kinematics::rotation_order_text_get_f(motion.skeleton.joints[2].order), "ZXY") << "one channel: the default";
  EXPECT_EQ(motion.tracks[0].positions.size(), 2u);
  // Position channels become position keys, one per frame. Here the knee has one, its Xposition.
  EXPECT_EQ(motion.tracks[1].positions.size(), 2u);
  EXPECT_TRUE(motion.tracks[2].positions.empty()) << "no position channels: at its offset";

  struct FRAME_TYPE {
    double frame;
    std::array<VECTOR_TYPE, 3> positions;
    std::array<VECTOR_TYPE, 3> ends;  // the joint itself where it has no end site
  };
  // Frame 0: Ry(90) at the root takes x to -z and z to x; the knee's X
  // position channel replaces its offset's x. Frame 1: Rz(90) on the knee,
  // Ry(90) on the tail.
  const FRAME_TYPE frames[] = {
      {0.0,
       {{VECTOR_TYPE(1, 2, 3), VECTOR_TYPE(1, -2, -2), VECTOR_TYPE(-1, 2, 3)}},
       {{VECTOR_TYPE(1, 2, 3), VECTOR_TYPE(1, -6.5, -2), VECTOR_TYPE(-2, 2, 3)}}},
      {1.0,
       {{VECTOR_TYPE(0, 0, 0), VECTOR_TYPE(0, -4, 0), VECTOR_TYPE(0, 0, -2)}},
       {{VECTOR_TYPE(0, 0, 0), VECTOR_TYPE(4.5, -4, 0), VECTOR_TYPE(-1, 0, -2)}}},
  };
  for (const FRAME_TYPE& at : frames) {
    // The frame number is passed directly; each frame of the document has its own key, so no
    // interpolation is involved.
    const kinematics::WORLD_POSE_TYPE world = kinematics::motion_world_get_f(motion, at.frame);
    for (std::size_t joint = 0; joint < 3; ++joint) {
      EXPECT_LT((world.positions[joint] - at.positions[joint]).norm(), 1e-6) << "frame " << at.frame << " joint " << joint;
      EXPECT_LT((world.end_positions[joint] - at.ends[joint]).norm(), 1e-6) << "frame " << at.frame << " joint " << joint;
    }
  }
}

TEST(kinematics_bvh, documents_it_cannot_take_are_refused_with_a_reason) {
  struct CASE_TYPE {
    const char* name;
    std::function<void(BVH_DOCUMENT_TYPE*)> damage;
    const char* says;
  };
  // Each damage breaks one rule in the parsed document. The values list loses one number, so a
  // frame line is short. Channel 20 starts past the 11 numbers each frame line holds. A parent is
  // listed after its child.
  const CASE_TYPE cases[] = {
      {"no_joints", [](BVH_DOCUMENT_TYPE* d) { d->joints.clear(); }, "no joints"},
      {"zero_frame_time", [](BVH_DOCUMENT_TYPE* d) { d->frame_time = 0.0; }, "frame time"},
      {"numbers_missing", [](BVH_DOCUMENT_TYPE* d) { d->values.pop_back(); }, "fewer numbers"},
      {"channels_past_the_line", [](BVH_DOCUMENT_TYPE* d) { d->joints[2].channel_first = 20; }, "beyond the frame line"},
      {"parent_after_child", [](BVH_DOCUMENT_TYPE* d) { d->joints[1].parent = 2; }, "listed before"},
  };
  for (const CASE_TYPE& at : cases) {
    BVH_DOCUMENT_TYPE document;
    std::string error;
    // Each case parses a fresh document so the damage from one case cannot leak into the next.
    ASSERT_TRUE(bvh_buffer_read_f(bridge_text, std::string(bridge_text).size(), &document, &error)) << error;
    at.damage(&document);
    kinematics::MOTION_TYPE motion;
    EXPECT_FALSE(kinematics::bvh_motion_get_f(document, &motion, &error)) << at.name;
    EXPECT_NE(error.find(at.says), std::string::npos) << at.name << ": " << error;
  }
}

}  // namespace
