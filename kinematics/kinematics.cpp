/*
 * Computes with skeletal motion: turns between quaternions and Euler angles in any of the six axis
 * orders, checks skeletons and keyed motions, samples keys at fractional frames, runs forward
 * kinematics to world positions, measures a figure's up axis, lateral axis, height and likely
 * units, and resamples a motion to another frame rate. Data flows from a motion's keys through
 * keys_span_get_f and motion_pose_sample into a POSE_TYPE, then through
 * skeleton_pose_world_compute into a WORLD_POSE_TYPE, which pose_measure_f and motion_extent_get
 * read. The key search assumes what motion_valid_f checks: per track, keys in strictly increasing
 * frame order, and parents listed before their children.
 */
#include "kinematics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kinematics {

namespace {

// Degrees are divided by this to get radians, and radians multiplied by it to get degrees.
constexpr double KINEMATICS_DEGREES_PER_RADIAN = 57.295779513082320876798154814105;
// At most this many points are compared for the mirror test of a measure.
constexpr std::size_t KINEMATICS_MEASURE_POINT_LIMIT = 512;
// At most this many frames of a motion are measured.
constexpr long KINEMATICS_MEASURE_FRAME_LIMIT = 16;

bool vector_finite_f(const VECTOR_TYPE& vector) { return vector.allFinite(); }

// Tests all four coefficients, so a NaN or infinity in any component makes the rotation count as
// not finite.
bool rotation_finite_f(const ROTATION_TYPE& rotation) { return rotation.coeffs().allFinite(); }

// The key interval around `frame`: the last key at or before it and the
// first after it, with the fraction between them. Keys must not be empty.
template <typename VALUE_TYPE>
struct KEY_SPAN_TYPE {
  const VALUE_TYPE* from;
  const VALUE_TYPE* to;  // null where `from` is the value itself
  // With `to` set and key frames strictly increasing, u lies strictly between 0 and 1.
  double u;
};

// Relies on keys sorted by frame; upper_bound finds the first key after `frame`. Example: keys at
// frames 0 and 10, frame 4 gives from = key 0, to = key 10, u = 0.4; frame 12 gives the key-10
// value alone.
template <typename VALUE_TYPE>
KEY_SPAN_TYPE<VALUE_TYPE> keys_span_get_f(const std::vector<KEY_TYPE<VALUE_TYPE>>& keys, double frame) {
  const auto after = std::upper_bound(keys.begin(), keys.end(), frame,
                                      [](double at, const KEY_TYPE<VALUE_TYPE>& key) { return at < static_cast<double>(key.frame); });
  // Frames before the first key, negative ones included, hold the first key's value; nothing is
  // extrapolated.
  if (after == keys.begin()) return {&keys.front().value, nullptr, 0.0};
  const auto before = after - 1;
  // Past the last key the last value holds; an exact hit on a key also needs no blend.
  if (after == keys.end() || static_cast<double>(before->frame) == frame) return {&before->value, nullptr, 0.0};
  const double u = (frame - static_cast<double>(before->frame)) / static_cast<double>(after->frame - before->frame);
  return {&before->value, &after->value, u};
}

// The first call puts both corners on the point and clears `first`; later calls widen the box per
// component, so several calls sharing one flag build one box.
void box_extend(const VECTOR_TYPE& point, VECTOR_TYPE* low, VECTOR_TYPE* high, bool* first) {
  if (*first) {
    *low = point;
    *high = point;
    *first = false;
  } else {
    *low = low->cwiseMin(point);
    *high = high->cwiseMax(point);
  }
}

// End positions of joints without an end site equal the joint's own position, so including them
// adds no extent.
void world_box_extend(const WORLD_POSE_TYPE& world, VECTOR_TYPE* low, VECTOR_TYPE* high, bool* first) {
  for (const VECTOR_TYPE& point : world.positions) box_extend(point, low, high, first);
  for (const VECTOR_TYPE& point : world.end_positions) box_extend(point, low, high, first);
}

}  // namespace

// ---------------------------------------------------------------- rotations

bool rotation_order_valid_f(const ROTATION_ORDER_TYPE& order) {
  bool seen[3] = {false, false, false};
  for (const int axis : order.axes) {
    // Rejects axes outside 0..2 and repeats, so a valid order is a permutation of X, Y and Z.
    if (axis < 0 || axis > 2 || seen[axis]) return false;
    seen[axis] = true;
  }
  return true;
}

// The six permutations in a fixed order (XYZ, XZY, YXZ, YZX, ZXY, ZYX), built once as a
// function-local static.
const std::array<ROTATION_ORDER_TYPE, 6>& rotation_orders_get_f() {
  static const std::array<ROTATION_ORDER_TYPE, 6> orders{{
      ROTATION_ORDER_TYPE{{{AXIS_X, AXIS_Y, AXIS_Z}}},
      ROTATION_ORDER_TYPE{{{AXIS_X, AXIS_Z, AXIS_Y}}},
      ROTATION_ORDER_TYPE{{{AXIS_Y, AXIS_X, AXIS_Z}}},
      ROTATION_ORDER_TYPE{{{AXIS_Y, AXIS_Z, AXIS_X}}},
      ROTATION_ORDER_TYPE{{{AXIS_Z, AXIS_X, AXIS_Y}}},
      ROTATION_ORDER_TYPE{{{AXIS_Z, AXIS_Y, AXIS_X}}},
  }};
  return orders;
}

// Empty text for an invalid order; otherwise one capital per axis, e.g. axes {1, 0, 2} give "YXZ".
std::string rotation_order_text_get_f(const ROTATION_ORDER_TYPE& order) {
  if (!rotation_order_valid_f(order)) return std::string();
  std::string text;
  for (const int axis : order.axes) text += static_cast<char>('X' + axis);
  return text;
}

// Each letter may be either case, so "xYz" parses; repeats such as "XXY" fail the validity test.
// `order` is written only on success.
bool rotation_order_parse_f(const std::string& text, ROTATION_ORDER_TYPE* order) {
  if (text.size() != 3) return false;
  ROTATION_ORDER_TYPE parsed;
  for (std::size_t at = 0; at < 3; ++at) {
    const char letter = text[at];
    if (letter >= 'x' && letter <= 'z') {
      parsed.axes[at] = letter - 'x';
    } else if (letter >= 'X' && letter <= 'Z') {
      parsed.axes[at] = letter - 'X';
    } else {
      return false;
    }
  }
  if (!rotation_order_valid_f(parsed)) return false;
  *order = parsed;
  return true;
}

ROTATION_TYPE rotation_axis_get_f(int axis, double degrees) {
  // Eigen's angle-axis form, with the two other components exactly +0 (an
  // axis of 0 times a negative sine would make them -0).
  const Eigen::AngleAxisd turn(degrees / KINEMATICS_DEGREES_PER_RADIAN, VECTOR_TYPE::Unit(axis));
  ROTATION_TYPE rotation(turn);
  for (int other = 0; other < 3; ++other) {
    if (other != axis) rotation.vec()[other] = 0.0;
  }
  return rotation;
}

// Multiplies left to right, R = R(axes[0]) * R(axes[1]) * ..., so the last axis acts on a vector
// first. A count of 0 gives the identity.
ROTATION_TYPE rotation_axes_compose_f(const int* axes, const double* degrees, std::size_t count) {
  ROTATION_TYPE rotation = ROTATION_TYPE::Identity();
  for (std::size_t at = 0; at < count; ++at) rotation = rotation * rotation_axis_get_f(axes[at], degrees[at]);
  return rotation;
}

ROTATION_TYPE rotation_euler_get_f(const ROTATION_ORDER_TYPE& order, const std::array<double, 3>& degrees) {
  return rotation_axes_compose_f(order.axes.data(), degrees.data(), 3);
}

// The negated test also catches a NaN length; zero, NaN and infinite lengths all fall back to the
// identity rather than dividing.
ROTATION_TYPE rotation_normalized_get_f(const ROTATION_TYPE& rotation) {
  const double length = rotation.norm();
  if (!(length > 0.0) || !std::isfinite(length)) return ROTATION_TYPE::Identity();
  return ROTATION_TYPE(rotation.coeffs() / length);
}

std::array<double, 3> rotation_euler_angles_get_f(const ROTATION_TYPE& rotation, const ROTATION_ORDER_TYPE& order) {
  // From the matrix of R = Ri(a) Rj(b) Rk(c): m[i][k] = parity sin b, and
  // the row i and column k give c and a where cos b is not 0.
  const Eigen::Matrix3d m = rotation_normalized_get_f(rotation).toRotationMatrix();
  const int i = order.axes[0];
  const int j = order.axes[1];
  const int k = order.axes[2];
  // Parity is +1 for the cyclic orders XYZ, YZX and ZXY, -1 for the others.
  const double parity = (j - i + 3) % 3 == 1 ? 1.0 : -1.0;
  // The magnitude of cos b, never negative, so the middle angle comes out within -90 to 90
  // degrees.
  const double cos_b = std::sqrt(m(i, i) * m(i, i) + m(i, j) * m(i, j));
  std::array<double, 3> angles{};
  angles[1] = std::atan2(parity * m(i, k), cos_b);
  // Near cos b = 0 (gimbal lock) only a combination of the first and last angle is determined.
  if (cos_b > 1e-9) {
    angles[0] = std::atan2(-parity * m(j, k), m(k, k));
    angles[2] = std::atan2(-parity * m(i, j), m(i, i));
  } else {
    // In the locked case the whole turn is given to the first angle and the last is set to 0.
    angles[0] = std::atan2(parity * m(k, j), m(j, j));
    angles[2] = 0.0;
  }
  // All three angles are returned in degrees, each within -180 to 180.
  for (double& angle : angles) angle *= KINEMATICS_DEGREES_PER_RADIAN;
  return angles;
}

// The heading is the outer Y angle of a YXZ decomposition.
double rotation_heading_get_f(const ROTATION_TYPE& rotation) {
  static const ROTATION_ORDER_TYPE yxz{{{AXIS_Y, AXIS_X, AXIS_Z}}};
  return rotation_euler_angles_get_f(rotation, yxz)[0];
}

ROTATION_TYPE rotation_heading_apply_f(double heading, const ROTATION_TYPE& rotation) {
  // Pre-multiplying turns the whole local rotation about the world Y axis.
  return rotation_axis_get_f(AXIS_Y, heading) * rotation;
}

ROTATION_TYPE rotation_interpolate_f(const ROTATION_TYPE& from, const ROTATION_TYPE& to, double u) {
  if (u <= 0.0) return from;
  // At u of 1 or more `to` is returned, negated when it lies in the opposite hemisphere from
  // `from`; it is the same rotation either way.
  if (u >= 1.0) return from.dot(to) < 0.0 ? ROTATION_TYPE(-to.coeffs()) : to;
  // Eigen's slerp takes the shorter of the two arcs (it flips `to` when the
  // two are more than half a turn apart as quaternions).
  return from.slerp(u, to);
}

double heading_interpolate_f(double from, double to, double u) {
  double turn = std::remainder(to - from, 360.0);  // in [-180, 180]
  // A half turn is always taken in the positive direction.
  if (turn == -180.0) turn = 180.0;
  // Not wrapped: from 170 to -170 the turn is +20, so u = 1 gives 190, not -170.
  return from + u * turn;
}

// Each heading is replaced by its equivalent (a multiple of 360 away) nearest the already
// unwrapped one before it, so 170, -170, -160 becomes 170, 190, 200. The first value stays; empty
// and single-value lists are unchanged.
void headings_unwrap(std::vector<double>* headings) {
  for (std::size_t at = 1; at < headings->size(); ++at) {
    const double before = (*headings)[at - 1];
    (*headings)[at] = heading_interpolate_f(before, (*headings)[at], 1.0);
  }
}

// ---------------------------------------------------------------- skeletons

bool skeleton_valid_f(const SKELETON_TYPE& skeleton, std::string* error) {
  // `error` is written only on failure and names the first offending joint.
  if (skeleton.joints.empty()) {
    *error = "the skeleton has no joints";
    return false;
  }
  // Joint indices must fit in an int, the type of parents and of skeleton_joint_find_f's answer.
  if (skeleton.joints.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    *error = "the skeleton has too many joints";
    return false;
  }
  for (std::size_t index = 0; index < skeleton.joints.size(); ++index) {
    const SKELETON_JOINT_TYPE& joint = skeleton.joints[index];
    // Parents must come before their children, so one pass in index order always finds a parent
    // already computed.
    const bool parent_ok = index == 0 ? joint.parent == -1
                                      : joint.parent >= 0 && static_cast<std::size_t>(joint.parent) < index;
    if (!parent_ok) {
      *error = "joint " + std::to_string(index) + " ('" + joint.name + "')" +
               (index == 0 ? " is the root and must have no parent" : " must have a parent listed before it");
      return false;
    }
    if (!vector_finite_f(joint.offset) || !vector_finite_f(joint.end_offset)) {
      *error = "joint '" + joint.name + "' has an offset that is not a finite number";
      return false;
    }
    if (!rotation_order_valid_f(joint.order)) {
      *error = "joint '" + joint.name + "' has a rotation order that is not three different axes";
      return false;
    }
  }
  return true;
}

// The first joint with that name wins if names repeat; -1 when there is none.
int skeleton_joint_find_f(const SKELETON_TYPE& skeleton, const std::string& name) {
  for (std::size_t index = 0; index < skeleton.joints.size(); ++index) {
    if (skeleton.joints[index].name == name) return static_cast<int>(index);
  }
  return -1;
}

std::string figure_units_guess_f(double height) {
  // A human of 1.2 to 2.2 m in each unit.
  struct UNIT_TYPE {
    const char* name;
    double per_metre;
  };
  static const UNIT_TYPE units[] = {{"m", 1.0}, {"cm", 100.0}, {"mm", 1000.0}, {"in", 1.0 / 0.0254}};
  // The first unit whose range holds the height wins; the ranges do not overlap. Example: 175
  // gives "cm", 70 gives "in", 5 gives an empty string.
  for (const UNIT_TYPE& unit : units) {
    if (height >= 1.2 * unit.per_metre && height <= 2.2 * unit.per_metre) return unit.name;
  }
  return std::string();
}

// Measures the rest pose: identity rotations and the joints' offsets as positions.
FIGURE_MEASURE_TYPE skeleton_measure_f(const SKELETON_TYPE& skeleton) {
  return pose_measure_f(skeleton, skeleton_pose_world_get_f(skeleton, skeleton_rest_pose_get_f(skeleton)));
}

FIGURE_MEASURE_TYPE motion_measure_f(const MOTION_TYPE& motion) {
  if (motion.frame_count <= 0) return skeleton_measure_f(motion.skeleton);
  // Frames spread over the take vote on the up direction; the first frame
  // with the winning direction is the one measured.
  const long count = std::min<long>(motion.frame_count, KINEMATICS_MEASURE_FRAME_LIMIT);
  std::vector<FIGURE_MEASURE_TYPE> measures;
  int votes[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  for (long at = 0; at < count; ++at) {
    // Spread evenly from the first frame to the last with integer division: 100 frames sampled 16
    // times give 0, 6, 13, ..., 99.
    const long frame = count == 1 ? 0 : at * (motion.frame_count - 1) / (count - 1);
    measures.push_back(pose_measure_f(motion.skeleton, motion_world_get_f(motion, static_cast<double>(frame))));
    // Votes are kept per up axis and sign, slot 1 for a positive sign.
    ++votes[measures.back().up_axis][measures.back().up_sign > 0 ? 1 : 0];
  }
  const FIGURE_MEASURE_TYPE* best = &measures.front();
  for (const FIGURE_MEASURE_TYPE& measure : measures) {
    // A strict comparison keeps the earliest frame among those whose direction has the most votes.
    if (votes[measure.up_axis][measure.up_sign > 0 ? 1 : 0] > votes[best->up_axis][best->up_sign > 0 ? 1 : 0]) {
      best = &measure;
    }
  }
  return *best;
}

// Any mismatched or invalid input returns the default-constructed measure.
FIGURE_MEASURE_TYPE pose_measure_f(const SKELETON_TYPE& skeleton, const WORLD_POSE_TYPE& world) {
  FIGURE_MEASURE_TYPE measure;
  const std::size_t joint_count = std::min(skeleton.joints.size(), world.positions.size());
  if (joint_count == 0 || world.end_positions.size() < joint_count) return measure;
  for (std::size_t index = 1; index < joint_count; ++index) {
    const int parent = skeleton.joints[index].parent;
    if (parent < 0 || static_cast<std::size_t>(parent) >= index) return measure;  // not a valid tree
  }

  // The body: below a chain of single-child joints at the top (a carrier
  // root that stays at the origin while the hips travel is no part of it).
  std::vector<std::size_t> child_counts(joint_count, 0);
  for (std::size_t index = 1; index < joint_count; ++index) {
    ++child_counts[static_cast<std::size_t>(skeleton.joints[index].parent)];
  }
  std::size_t body = 0;
  // A joint's children always come after it, so searching forward from body + 1 finds the single
  // child.
  while (child_counts[body] == 1 && body + 1 < joint_count) {
    std::size_t child = body + 1;
    while (static_cast<std::size_t>(skeleton.joints[child].parent) != body) ++child;
    body = child;
  }
  if (child_counts[body] == 0) body = 0;  // one straight chain: all of it
  // Each body joint's branch: the child of `body` it hangs from (joint_count
  // for `body` itself and joints outside the body).
  std::vector<std::size_t> branches(joint_count, joint_count);
  std::vector<VECTOR_TYPE> points;
  std::vector<std::size_t> point_branches;
  // Parents are visited before children, so a parent's branch is already known; joints whose
  // parent is outside the body's subtree are skipped.
  for (std::size_t index = body; index < joint_count; ++index) {
    if (index != body) {
      const std::size_t parent = static_cast<std::size_t>(skeleton.joints[index].parent);
      if (parent == body) {
        branches[index] = index;
      } else if (parent > body && branches[parent] != joint_count) {
        branches[index] = branches[parent];
      } else {
        continue;
      }
    }
    points.push_back(world.positions[index]);
    point_branches.push_back(branches[index]);
    // An end site adds a second point to the same branch.
    if (skeleton.joints[index].end_site) {
      points.push_back(world.end_positions[index]);
      point_branches.push_back(branches[index]);
    }
  }
  bool first = true;
  // The box covers only the body's points, not a carrier chain above it.
  for (const VECTOR_TYPE& point : points) box_extend(point, &measure.low, &measure.high, &first);
  const VECTOR_TYPE size = measure.high - measure.low;
  const double scale = size.maxCoeff();
  // A point-sized or non-finite box leaves the axes and sign at their defaults, with only the box
  // filled in.
  if (!(scale > 0.0) || !std::isfinite(scale)) return measure;
  // The body root is the middle for both the mirror test and the sign test below.
  const VECTOR_TYPE middle = world.positions[body];

  // Up from the legs: the branch of the body with the most points is the
  // trunk (spine, arms, head), the others hang below it (legs), in any pose
  // but a handstand.
  std::vector<std::size_t> branch_sizes(joint_count + 1, 0);
  std::size_t branch_count = 0;
  for (const std::size_t branch : point_branches) {
    // The extra last slot stands for the body root, which belongs to no branch; it is never
    // counted or chosen as the trunk.
    if (branch != joint_count && branch_sizes[branch]++ == 0) ++branch_count;
  }
  bool up_found = false;
  if (branch_count >= 2) {
    // On equal sizes max_element picks the lowest branch index.
    const std::size_t trunk = static_cast<std::size_t>(
        std::max_element(branch_sizes.begin(), branch_sizes.end() - 1) - branch_sizes.begin());
    VECTOR_TYPE trunk_sum = VECTOR_TYPE::Zero();
    VECTOR_TYPE legs_sum = VECTOR_TYPE::Zero();
    std::size_t legs_count = 0;
    for (std::size_t at = 0; at < points.size(); ++at) {
      if (point_branches[at] == trunk) {
        trunk_sum += points[at];
      } else if (point_branches[at] != joint_count) {
        legs_sum += points[at];
        ++legs_count;
      }
    }
    // Up points from the mean leg point to the mean trunk point; the max only guards the division,
    // as two or more branches always leave a leg point.
    const VECTOR_TYPE up = trunk_sum / static_cast<double>(branch_sizes[trunk]) -
                           legs_sum / static_cast<double>(std::max<std::size_t>(legs_count, 1));
    // A difference this small against the figure's size gives no up direction from the legs.
    if (up.norm() > 1e-6 * scale) {
      // The largest component names the axis; its sign gives up_sign.
      up.cwiseAbs().maxCoeff(&measure.up_axis);
      measure.up_sign = up[measure.up_axis] < 0.0 ? -1 : 1;
      up_found = true;
    }
  }

  // The lateral axis: the one across which the points are most nearly
  // mirror images about the body's root, on at most
  // KINEMATICS_MEASURE_POINT_LIMIT points spread over the figure.
  const std::size_t step = (points.size() + KINEMATICS_MEASURE_POINT_LIMIT - 1) / KINEMATICS_MEASURE_POINT_LIMIT;
  std::vector<VECTOR_TYPE> sample;
  for (std::size_t at = 0; at < points.size(); at += step) sample.push_back(points[at] - middle);
  double asymmetry[3];
  // For each axis, every sample is mirrored through the plane across that axis at the middle and
  // the distance to its nearest sample is summed; the work grows with the square of the sample
  // count.
  for (int axis = 0; axis < 3; ++axis) {
    double total = 0.0;
    for (const VECTOR_TYPE& point : sample) {
      VECTOR_TYPE mirrored = point;
      mirrored[axis] = -mirrored[axis];
      double nearest = std::numeric_limits<double>::infinity();
      for (const VECTOR_TYPE& other : sample) nearest = std::min(nearest, (other - mirrored).squaredNorm());
      total += std::sqrt(nearest);
    }
    // A flat axis is trivially symmetric: count it out unless all are flat.
    asymmetry[axis] = size[axis] > 1e-6 * scale ? total : std::numeric_limits<double>::infinity();
  }
  // The up axis cannot also be lateral.
  if (up_found) asymmetry[measure.up_axis] = std::numeric_limits<double>::infinity();
  // On ties, all infinite included, the lowest axis is taken.
  measure.lateral_axis = static_cast<int>(std::min_element(asymmetry, asymmetry + 3) - asymmetry);
  // Reached when the up axis itself won because every axis was infinite.
  if (measure.lateral_axis == measure.up_axis) measure.lateral_axis = (measure.up_axis + 1) % 3;

  if (!up_found) {
    // No legs to go by: up is the longer of the two axes beside the lateral
    // one (ties favour y, Movara's own up), or the only long axis of a
    // straight chain.
    const int other_a = (measure.lateral_axis + 1) % 3;
    const int other_b = (measure.lateral_axis + 2) % 3;
    // The small factor keeps rounding noise from breaking a tie.
    if (size[other_a] > size[other_b] * (1.0 + 1e-9)) {
      measure.up_axis = other_a;
    } else if (size[other_b] > size[other_a] * (1.0 + 1e-9)) {
      measure.up_axis = other_b;
    } else {
      measure.up_axis = other_a == AXIS_Y || other_b == AXIS_Y ? AXIS_Y : std::min(other_a, other_b);
    }
    // When the chosen axis is flat, the longest side of the box becomes up and the next axis
    // lateral.
    if (!(size[measure.up_axis] > 1e-6 * scale)) {
      size.maxCoeff(&measure.up_axis);
      measure.lateral_axis = (measure.up_axis + 1) % 3;
    }
    // Its sign: the end whose extreme points sit nearer the middle (a head,
    // not two feet) is the top; the body's root is the middle.
    const double band = 0.05 * size[measure.up_axis];
    double spread_high = 0.0;
    double spread_low = 0.0;
    std::size_t count_high = 0;
    std::size_t count_low = 0;
    for (const VECTOR_TYPE& point : points) {
      const double off_middle = std::fabs(point[measure.lateral_axis] - middle[measure.lateral_axis]);
      if (point[measure.up_axis] >= measure.high[measure.up_axis] - band) {
        spread_high += off_middle;
        ++count_high;
      }
      if (point[measure.up_axis] <= measure.low[measure.up_axis] + band) {
        spread_low += off_middle;
        ++count_low;
      }
    }
    // When the low end's points sit closer to the middle sideways, that end is the top and up_sign
    // becomes -1; otherwise the sign is left as it was.
    if (count_high != 0 && count_low != 0 &&
        spread_low / static_cast<double>(count_low) < spread_high / static_cast<double>(count_high)) {
      measure.up_sign = -1;
    }
  }
  // Height is the body's box size along the up axis, so it is in the skeleton's own units.
  measure.height = size[measure.up_axis];
  measure.units = figure_units_guess_f(measure.height);
  return measure;
}

// ---------------------------------------------------------------- motions

namespace {

// Keys in increasing frame order within 0 .. frame_count - 1, each finite;
// else false with `error` naming the key after `what`.
template <typename KEY_VECTOR_TYPE, typename FINITE_FUNCTION_TYPE>
bool motion_keys_valid_f(const KEY_VECTOR_TYPE& keys, long frame_count, FINITE_FUNCTION_TYPE finite,
                         const std::string& what, std::string* error) {
  // Starting at -1 lets the first key be at frame 0 and rejects negative frames.
  long previous = -1;
  for (const auto& key : keys) {
    // Keys must strictly increase, so two keys on one frame fail; an ordering fault is reported
    // before a range fault.
    if (key.frame <= previous || key.frame >= frame_count) {
      *error = what + ": key at frame " + std::to_string(key.frame) +
               (key.frame <= previous ? " is not after the key before it" : " lies beyond the motion's frames");
      return false;
    }
    if (!finite(key.value)) {
      *error = what + ": key at frame " + std::to_string(key.frame) + " is not a finite number";
      return false;
    }
    previous = key.frame;
  }
  return true;
}

}  // namespace

// Checks everything but the joint tracks' keys: skeleton, rate, count, one track per joint, and
// the heading keys.
bool motion_outline_valid_f(const MOTION_TYPE& motion, std::string* error) {
  if (!skeleton_valid_f(motion.skeleton, error)) return false;
  if (!(motion.frame_rate > 0.0) || !std::isfinite(motion.frame_rate)) {
    *error = "the frame rate must be a finite number above 0";
    return false;
  }
  if (motion.frame_count < 0) {
    *error = "the frame count must not be negative";
    return false;
  }
  if (motion.tracks.size() != motion.skeleton.joints.size()) {
    *error = "the motion has " + std::to_string(motion.tracks.size()) + " tracks for " +
             std::to_string(motion.skeleton.joints.size()) + " joints";
    return false;
  }
  return motion_keys_valid_f(motion.headings, motion.frame_count, [](double value) { return std::isfinite(value); },
                             "heading", error);
}

// `index` must be below both the track and joint counts, which the outline check makes equal;
// rotations are checked before positions.
bool motion_track_valid_f(const MOTION_TYPE& motion, std::size_t index, std::string* error) {
  const MOTION_TRACK_TYPE& track = motion.tracks[index];
  const std::string name = "joint '" + motion.skeleton.joints[index].name + "'";
  return motion_keys_valid_f(track.rotations, motion.frame_count,
                             [](const ROTATION_TYPE& value) { return rotation_finite_f(value); }, name + " rotations",
                             error) &&
         motion_keys_valid_f(track.positions, motion.frame_count,
                             [](const VECTOR_TYPE& value) { return vector_finite_f(value); }, name + " positions",
                             error);
}

// Stops at the first failing track, whose error is kept.
bool motion_valid_f(const MOTION_TYPE& motion, std::string* error) {
  if (!motion_outline_valid_f(motion, error)) return false;
  for (std::size_t index = 0; index < motion.tracks.size(); ++index) {
    if (!motion_track_valid_f(motion, index, error)) return false;
  }
  return true;
}

POSE_TYPE skeleton_rest_pose_get_f(const SKELETON_TYPE& skeleton) {
  POSE_TYPE pose;
  pose.rotations.assign(skeleton.joints.size(), ROTATION_TYPE::Identity());
  pose.positions.reserve(skeleton.joints.size());
  for (const SKELETON_JOINT_TYPE& joint : skeleton.joints) pose.positions.push_back(joint.offset);
  return pose;
}

// Reuses the pose's storage, so sampling in a loop avoids reallocation. Joints without a track or
// keys get the identity and their offset; keyed positions replace the offset rather than add to
// it.
void motion_pose_sample(const MOTION_TYPE& motion, double frame, POSE_TYPE* pose) {
  const std::size_t joint_count = motion.skeleton.joints.size();
  pose->rotations.resize(joint_count);
  pose->positions.resize(joint_count);
  for (std::size_t index = 0; index < joint_count; ++index) {
    const MOTION_TRACK_TYPE* track = index < motion.tracks.size() ? &motion.tracks[index] : nullptr;
    if (track == nullptr || track->rotations.empty()) {
      pose->rotations[index] = ROTATION_TYPE::Identity();
    } else {
      const KEY_SPAN_TYPE<ROTATION_TYPE> span = keys_span_get_f(track->rotations, frame);
      pose->rotations[index] = span.to == nullptr ? *span.from : rotation_interpolate_f(*span.from, *span.to, span.u);
    }
    if (track == nullptr || track->positions.empty()) {
      pose->positions[index] = motion.skeleton.joints[index].offset;
    } else {
      const KEY_SPAN_TYPE<VECTOR_TYPE> span = keys_span_get_f(track->positions, frame);
      // Positions blend linearly between the two keys.
      pose->positions[index] = span.to == nullptr ? *span.from : VECTOR_TYPE(*span.from + span.u * (*span.to - *span.from));
    }
  }
  if (motion.headings.empty()) {
    pose->heading = 0.0;
  } else {
    const KEY_SPAN_TYPE<double> span = keys_span_get_f(motion.headings, frame);
    // Headings blend by the shorter turn and are not wrapped into -180..180.
    pose->heading = span.to == nullptr ? *span.from : heading_interpolate_f(*span.from, *span.to, span.u);
  }
}

POSE_TYPE motion_pose_sample_f(const MOTION_TYPE& motion, double frame) {
  POSE_TYPE pose;
  motion_pose_sample(motion, frame, &pose);
  return pose;
}

// Seconds become a fractional frame: 1.5 s at 60 frames per second is frame 90.
POSE_TYPE motion_pose_time_sample_f(const MOTION_TYPE& motion, double seconds) {
  return motion_pose_sample_f(motion, seconds * motion.frame_rate);
}

void skeleton_pose_world_compute(const SKELETON_TYPE& skeleton, const POSE_TYPE& pose, WORLD_POSE_TYPE* world) {
  // Only as many joints as the skeleton and both pose lists all have are computed, and the world
  // lists are sized to that.
  const std::size_t joint_count = std::min({skeleton.joints.size(), pose.rotations.size(), pose.positions.size()});
  world->positions.resize(joint_count);
  world->rotations.resize(joint_count);
  world->end_positions.resize(joint_count);
  for (std::size_t index = 0; index < joint_count; ++index) {
    const SKELETON_JOINT_TYPE& joint = skeleton.joints[index];
    const ROTATION_TYPE local = rotation_normalized_get_f(pose.rotations[index]);
    // The root and any joint whose parent is not listed before it take their pose position and
    // rotation as they are.
    if (index == 0 || joint.parent < 0 || static_cast<std::size_t>(joint.parent) >= index) {
      world->positions[index] = pose.positions[index];
      // The heading turns only joint 0, and only when it is not 0; children take it through their
      // parent's rotation.
      world->rotations[index] = index == 0 && pose.heading != 0.0 ? rotation_heading_apply_f(pose.heading, local) : local;
    } else {
      const std::size_t parent = static_cast<std::size_t>(joint.parent);
      // A child sits at its parent's position plus its local position rotated by the parent's
      // world rotation.
      world->positions[index] = world->positions[parent] + world->rotations[parent] * pose.positions[index];
      world->rotations[index] = world->rotations[parent] * local;
    }
    // Joints without an end site get their own position as end position.
    world->end_positions[index] =
        joint.end_site ? VECTOR_TYPE(world->positions[index] + world->rotations[index] * joint.end_offset)
                       : world->positions[index];
  }
}

WORLD_POSE_TYPE skeleton_pose_world_get_f(const SKELETON_TYPE& skeleton, const POSE_TYPE& pose) {
  WORLD_POSE_TYPE world;
  skeleton_pose_world_compute(skeleton, pose, &world);
  return world;
}

WORLD_POSE_TYPE motion_world_get_f(const MOTION_TYPE& motion, double frame) {
  return skeleton_pose_world_get_f(motion.skeleton, motion_pose_sample_f(motion, frame));
}

// Both corners stay at zero when no joint is computed. Only whole frames are sampled, so extremes
// between frames are not counted.
void motion_extent_get(const MOTION_TYPE& motion, VECTOR_TYPE* low, VECTOR_TYPE* high) {
  *low = VECTOR_TYPE::Zero();
  *high = VECTOR_TYPE::Zero();
  bool first = true;
  WORLD_POSE_TYPE world;
  if (motion.frame_count <= 0) {
    skeleton_pose_world_compute(motion.skeleton, skeleton_rest_pose_get_f(motion.skeleton), &world);
    world_box_extend(world, low, high, &first);
    return;
  }
  POSE_TYPE pose;
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    motion_pose_sample(motion, static_cast<double>(frame), &pose);
    skeleton_pose_world_compute(motion.skeleton, pose, &world);
    world_box_extend(world, low, high, &first);
  }
}

bool motion_resample_f(const MOTION_TYPE& motion, double frame_rate, MOTION_TYPE* resampled, std::string* error) {
  if (!(frame_rate > 0.0) || !std::isfinite(frame_rate)) {
    *error = "the frame rate must be a finite number above 0";
    return false;
  }
  // An equal rate copies the motion unchanged, without checking its own rate.
  if (frame_rate == motion.frame_rate) {
    *resampled = motion;
    return true;
  }
  if (!(motion.frame_rate > 0.0) || !std::isfinite(motion.frame_rate)) {
    *error = "the motion's own frame rate must be a finite number above 0";
    return false;
  }
  // The frames that fit in the duration; a hair of tolerance so that a
  // duration that is a whole number of output frames in exact arithmetic
  // keeps its last frame.
  long frame_count = 0;
  if (motion.frame_count > 0) {
    // The last source frame in output frames: 100 frames from 120 to 30 frames per second give 99
    // x 30 / 120 = 24.75, so frames 0..24, 25 in all.
    const double last = static_cast<double>(motion.frame_count - 1) * frame_rate / motion.frame_rate;
    // The tolerance scales with the value, so 24.9999999999 still counts as 25.
    const double whole = std::floor(last + 1e-9 * std::max(1.0, last));
    // The work is a pose of every joint at every output frame, keyed or not.
    std::size_t tracked = motion.headings.empty() ? 0u : 1u;
    for (const MOTION_TRACK_TYPE& track : motion.tracks) {
      tracked += (track.rotations.empty() ? 0u : 1u) + (track.positions.empty() ? 0u : 1u);
    }
    // Output frames times the larger of keyed lists and tracks must not exceed the limit; the
    // negated form also fails a NaN.
    if (!(whole + 1.0 <= static_cast<double>(MOTION_RESAMPLE_KEY_LIMIT) /
                           static_cast<double>(std::max<std::size_t>({tracked, motion.tracks.size(), std::size_t{1}})))) {
      *error = "at " + std::to_string(frame_rate) + " frames per second the motion would need more than " +
               std::to_string(MOTION_RESAMPLE_KEY_LIMIT) + " keys";
      return false;
    }
    frame_count = static_cast<long>(whole) + 1;
  }
  MOTION_TYPE result;
  result.skeleton = motion.skeleton;
  result.frame_rate = frame_rate;
  result.frame_count = frame_count;
  // Every track is kept, but only lists that had keys in the source get a key at each output
  // frame.
  result.tracks.resize(motion.tracks.size());
  for (std::size_t index = 0; index < motion.tracks.size(); ++index) {
    if (!motion.tracks[index].rotations.empty()) result.tracks[index].rotations.reserve(static_cast<std::size_t>(frame_count));
    if (!motion.tracks[index].positions.empty()) result.tracks[index].positions.reserve(static_cast<std::size_t>(frame_count));
  }
  if (!motion.headings.empty()) result.headings.reserve(static_cast<std::size_t>(frame_count));
  POSE_TYPE pose;
  for (long frame = 0; frame < frame_count; ++frame) {
    // Exact for whole ratios (120 to 30: 4 j) and for halvings.
    const double source_frame = static_cast<double>(frame) * motion.frame_rate / frame_rate;
    motion_pose_sample(motion, source_frame, &pose);
    // Also bounded by the pose's size, which always equals the track count here as the outline
    // check makes tracks match joints.
    for (std::size_t index = 0; index < motion.tracks.size() && index < pose.rotations.size(); ++index) {
      if (!motion.tracks[index].rotations.empty()) result.tracks[index].rotations.push_back({frame, pose.rotations[index]});
      if (!motion.tracks[index].positions.empty()) result.tracks[index].positions.push_back({frame, pose.positions[index]});
    }
    if (!motion.headings.empty()) result.headings.push_back({frame, pose.heading});
  }
  *resampled = std::move(result);
  return true;
}

}  // namespace kinematics
