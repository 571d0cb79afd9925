/*
 * Transfers a source take onto a target skeleton through a joint map, frame by frame.
 * retarget_source_frame_get_f measures the take, picks the turn that stands it +y up and collects
 * notes. retarget_motion_transfer_f checks its inputs and fits one bone per mapped target joint
 * from the two rest poses. It then finds the target's legs and makes three passes over the frames:
 * target rotations and the root's path scaled by the ratio of hip heights, foot plants found from
 * the source's feet, and a two-bone leg solve plus a lift onto the floor, before writing the keys.
 * retarget_hip_height_get_f gives a joint's rest height above the floor found the same way.
 */
#include "retarget_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <Eigen/SVD>

#include "kinematics_shape.h"

namespace retarget {

namespace {

using kinematics::ROTATION_TYPE;
using kinematics::VECTOR_TYPE;

// Serves both as a squared-norm and as a norm threshold: anything below it counts as a zero
// direction or a zero length.
constexpr double RETARGET_TINY = 1e-12;

// The shortest arc taking direction `from` onto direction `to` (any turn
// about `from` for opposite directions); identity when either is zero.
ROTATION_TYPE retarget_arc_get_f(const VECTOR_TYPE& from, const VECTOR_TYPE& to) {
  // Zero vectors carry no direction, so the identity is returned; a caller that composes the arc
  // with another rotation keeps that rotation unchanged.
  if (from.squaredNorm() < RETARGET_TINY || to.squaredNorm() < RETARGET_TINY) return ROTATION_TYPE::Identity();
  return ROTATION_TYPE::FromTwoVectors(from, to);
}

// The rotation R that best takes each of `from` onto the matching `to`
// (least squares over unit directions, a proper rotation).
ROTATION_TYPE retarget_fit_get_f(const std::vector<VECTOR_TYPE>& from, const std::vector<VECTOR_TYPE>& to) {
  // A Kabsch-style fit: the rotation comes from the SVD of the sum of the outer products of the
  // matching directions.
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  for (std::size_t at = 0; at < from.size() && at < to.size(); ++at) {
    const double length = to[at].norm();
    // A zero `to` direction is skipped rather than normalized, so it adds nothing to the sum.
    if (length < RETARGET_TINY) continue;
    // Normalizing `to` here gives each pair the same weight. `from` is used as given; callers pass
    // unit target directions.
    covariance += (to[at] / length) * from[at].transpose();
  }
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d sign = Eigen::Matrix3d::Identity();
  // When U·Vᵀ is a reflection (determinant −1), the weakest singular direction is flipped, so the
  // result is a proper rotation and not a mirror.
  if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0) sign(2, 2) = -1.0;
  const Eigen::Matrix3d rotation = svd.matrixU() * sign * svd.matrixV().transpose();
  return kinematics::rotation_normalized_get_f(ROTATION_TYPE(rotation));
}

// True when the unit directions span a plane (not all along one line), so
// that they fix a rotation about every axis.
bool retarget_directions_span_f(const std::vector<VECTOR_TYPE>& directions) {
  // For unit vectors the cross product's norm is the sine of the angle between them. Any pair more
  // than about 11.5° apart (sine above 0.2) counts as spanning. An empty list or a single
  // direction never spans.
  for (std::size_t a = 0; a < directions.size(); ++a) {
    for (std::size_t b = a + 1; b < directions.size(); ++b) {
      if (directions[a].cross(directions[b]).norm() > 0.2) return true;
    }
  }
  return false;
}

// Rest world positions (all rotations identity) and end-site positions.
void retarget_rest_get(const kinematics::SKELETON_TYPE& skeleton, const ROTATION_TYPE& turn,
                       std::vector<VECTOR_TYPE>* positions, std::vector<VECTOR_TYPE>* ends) {
  // The turn is applied about the origin after the world pose is built, so the root's offset turns
  // with the rest of the skeleton.
  const kinematics::WORLD_POSE_TYPE world =
      kinematics::skeleton_pose_world_get_f(skeleton, kinematics::skeleton_rest_pose_get_f(skeleton));
  positions->clear();
  ends->clear();
  for (std::size_t joint = 0; joint < world.positions.size(); ++joint) {
    positions->push_back(turn * world.positions[joint]);
    ends->push_back(turn * world.end_positions[joint]);
  }
}

// The joints of a figure: `top` and every joint below it.
std::vector<bool> retarget_figure_get_f(const kinematics::SKELETON_TYPE& skeleton, int top) {
  // A single pass is enough only because each joint's parent comes before it in joint order. For
  // example, with top 2, joint 3 (parent 2) is in the figure and joint 1 (parent 0) is not.
  std::vector<bool> figure(skeleton.joints.size(), false);
  for (std::size_t joint = 0; joint < figure.size(); ++joint) {
    const int parent = skeleton.joints[joint].parent;
    figure[joint] = static_cast<int>(joint) == top || (parent >= 0 && figure[static_cast<std::size_t>(parent)]);
  }
  return figure;
}

// The floor of a skeleton at rest: the lowest point of its figure (`top`
// and what hangs from it), or 0 where that point is above 0 by no more than
// RETARGET_ANKLE_SHARE of the leg above it (a figure whose root offset is
// its height above the floor and whose feet end at the ankles).
double retarget_rest_floor_get_f(const std::vector<VECTOR_TYPE>& positions, const std::vector<VECTOR_TYPE>& ends,
                                 const std::vector<bool>& figure, int top, double* lowest) {
  // Both joint positions and end positions count, so a foot's end site can be the lowest point.
  double low = std::numeric_limits<double>::infinity();
  for (std::size_t joint = 0; joint < positions.size() && joint < figure.size(); ++joint) {
    if (figure[joint]) low = std::min({low, positions[joint].y(), ends[joint].y()});
  }
  // An empty figure leaves `low` infinite; it then counts as 0.
  if (!std::isfinite(low)) low = 0.0;
  if (lowest != nullptr) *lowest = low;
  // The leg is the top joint's height above the lowest point; a `top` out of range gives a leg of
  // 0, so a positive `low` is then kept as the floor.
  const double leg = top >= 0 && static_cast<std::size_t>(top) < positions.size() ? positions[static_cast<std::size_t>(top)].y() - low : 0.0;
  // Example: hips at 95 and lowest point at 8 give a leg of 87. The floor is 0 when 8 ≤
  // RETARGET_ANKLE_SHARE × 87, and 8 otherwise. A lowest point at or below 0 is always the floor.
  return low > 0.0 && low <= RETARGET_ANKLE_SHARE * leg ? 0.0 : low;
}

// True when the rest pose of `skeleton`, turned by `turn`, stands with +y up
// (rather than lying along each bone's own axis).
bool retarget_rest_stands_f(const kinematics::SKELETON_TYPE& skeleton, const ROTATION_TYPE& turn) {
  // The measure works on a skeleton, so a turned copy is made: offsets and end offsets are turned,
  // the root's offset included.
  kinematics::SKELETON_TYPE turned = skeleton;
  for (kinematics::SKELETON_JOINT_TYPE& joint : turned.joints) {
    joint.offset = turn * joint.offset;
    joint.end_offset = turn * joint.end_offset;
  }
  const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::skeleton_measure_f(turned);
  return measure.up_axis == kinematics::AXIS_Y && measure.up_sign > 0;
}

// One mapped target joint and the source bone that drives it.
struct RETARGET_BONE_TYPE {
  int target = -1;
  // The top joint of the link's source chain; the bone's directions start at its rest and current
  // positions.
  int source_front = -1;
  // The bottom of the source chain; its world rotation drives the bone when the bone is rigid or
  // has no directions.
  int source_last = -1;
  std::vector<int> source_ends;             // source joints the bone's directions end at; -1: the end site of source_last
  std::vector<VECTOR_TYPE> target_directions;  // unit rest directions of the target bone
  bool spans = false;                       // two or more directions that fix every axis
  // True only when the link has one source joint and every direction ends at a direct child of it
  // (or at its end site), so that joint's own rotation already carries the whole bone.
  bool rigid = false;                       // the source bone cannot bend: the correction alone is exact
  // At rest, before any motion, the target bone's world rotation that lines its directions up with
  // the source's turned rest directions.
  ROTATION_TYPE fit = ROTATION_TYPE::Identity();         // target rest onto the turned source rest
  // Equals turn⁻¹ · fit. At rest every source world rotation is the identity, so turn · identity ·
  // correction gives back `fit`.
  ROTATION_TYPE correction = ROTATION_TYPE::Identity();  // target rest onto the source's own rest
};

// The target's feet: a foot and the two joints above it.
struct RETARGET_LEG_TYPE {
  // The thigh, shin and foot are target joints, each mapped, with the foot's parent the shin and
  // the shin's parent the thigh.
  int thigh = -1;
  int shin = -1;
  int foot = -1;
  // The source joint at the top of the chain mapped onto the foot; its turned place is sampled
  // each frame for plants.
  int source_foot = -1;
};

// The smooth step from 0 to 1.
double retarget_ease_get_f(double u) {
  u = std::clamp(u, 0.0, 1.0);
  // Smoothstep 3u² − 2u³: ease(0.25) = 0.15625, ease(0.5) = 0.5, ease(0.75) = 0.84375. Its slope
  // is zero at both ends.
  return u * u * (3.0 - 2.0 * u);
}

// World rotations and positions of the target at one frame from its local
// rotations (`locals`, one per joint) and its root position.
void retarget_target_world_compute(const kinematics::SKELETON_TYPE& target, const ROTATION_TYPE* locals,
                                   const VECTOR_TYPE& root, std::vector<ROTATION_TYPE>* rotations,
                                   std::vector<VECTOR_TYPE>* positions) {
  // `rotations` and `positions` must already hold one entry per joint, and parents must come
  // before children.
  const std::size_t count = target.joints.size();
  for (std::size_t joint = 0; joint < count; ++joint) {
    const int parent = target.joints[joint].parent;
    // A root takes the given root place as its position, not its own offset, so `root` is where
    // the root joint itself stands.
    if (parent < 0) {
      (*rotations)[joint] = locals[joint];
      (*positions)[joint] = root;
    } else {
      const std::size_t up = static_cast<std::size_t>(parent);
      (*rotations)[joint] = (*rotations)[up] * locals[joint];
      (*positions)[joint] = (*positions)[up] + (*rotations)[up] * target.joints[joint].offset;
    }
  }
}

// The lowest joint or end site of the target's figure in a pose.
double retarget_target_lowest_get_f(const kinematics::SKELETON_TYPE& target, const std::vector<bool>& figure,
                                    const std::vector<ROTATION_TYPE>& rotations,
                                    const std::vector<VECTOR_TYPE>& positions) {
  // Only joints of the figure count, and end sites only where the joint has one. An empty figure
  // returns infinity.
  double lowest = std::numeric_limits<double>::infinity();
  for (std::size_t joint = 0; joint < positions.size(); ++joint) {
    if (!figure[joint]) continue;
    lowest = std::min(lowest, positions[joint].y());
    if (target.joints[joint].end_site) {
      lowest = std::min(lowest, (positions[joint] + rotations[joint] * target.joints[joint].end_offset).y());
    }
  }
  return lowest;
}

// Checks only what the transfer would index out of range or count twice: links exist, each target
// joint is in range and appears once, and each link has at least one source joint, all in range.
// It does not check the chain shape of `sources`.
bool retarget_map_check_f(const kinematics::MOTION_TYPE& source, const kinematics::SKELETON_TYPE& target,
                          const RETARGET_MAP_TYPE& map, std::string* error) {
  const int source_count = static_cast<int>(source.skeleton.joints.size());
  const int target_count = static_cast<int>(target.joints.size());
  std::vector<bool> seen(target.joints.size(), false);
  if (map.links.empty()) {
    *error = "the joint map links no joints";
    return false;
  }
  for (const RETARGET_LINK_TYPE& link : map.links) {
    if (link.target < 0 || link.target >= target_count || seen[static_cast<std::size_t>(link.target)]) {
      *error = "the joint map names target joint " + std::to_string(link.target) +
               (link.target >= 0 && link.target < target_count ? " twice" : ", which the target does not have");
      return false;
    }
    seen[static_cast<std::size_t>(link.target)] = true;
    if (link.sources.empty()) {
      *error = "the joint map gives target joint '" + target.joints[static_cast<std::size_t>(link.target)].name +
               "' no source joint";
      return false;
    }
    for (const int joint : link.sources) {
      if (joint < 0 || joint >= source_count) {
        *error = "the joint map names source joint " + std::to_string(joint) + ", which the source does not have";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The rest pose is turned first. A floor is looked for only when that turned rest pose stands;
// otherwise heights are taken from 0.
double retarget_hip_height_get_f(const kinematics::SKELETON_TYPE& skeleton, int joint, const ROTATION_TYPE& turn) {
  std::vector<VECTOR_TYPE> positions;
  std::vector<VECTOR_TYPE> ends;
  retarget_rest_get(skeleton, turn, &positions, &ends);
  // A joint out of range gives 0. The rest pose has already been built by then.
  if (joint < 0 || static_cast<std::size_t>(joint) >= positions.size()) return 0.0;
  const double floor = retarget_rest_stands_f(skeleton, turn)
                           ? retarget_rest_floor_get_f(positions, ends, retarget_figure_get_f(skeleton, joint), joint, nullptr)
                           : 0.0;
  return positions[static_cast<std::size_t>(joint)].y() - floor;
}

RETARGET_SOURCE_FRAME_TYPE retarget_source_frame_get_f(const kinematics::MOTION_TYPE& source) {
  RETARGET_SOURCE_FRAME_TYPE frame;
  // The take is measured, not only its rest pose, so the turn follows how the figure stands while
  // it moves.
  const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::motion_measure_f(source);
  static const char* const axis_names[3] = {"x", "y", "z"};
  const std::string up = std::string(measure.up_sign < 0 ? "-" : "+") + axis_names[std::clamp(measure.up_axis, 0, 2)];
  // +z up uses the library's z-up to y-up rotation. +y up leaves `frame.turn` at its default.
  if (measure.up_axis == kinematics::AXIS_Z && measure.up_sign > 0) {
    frame.turn = kinematics::rotation_z_up_to_y_up_get_f();
  } else if (measure.up_axis != kinematics::AXIS_Y || measure.up_sign < 0) {
    VECTOR_TYPE direction = VECTOR_TYPE::Zero();
    direction[std::clamp(measure.up_axis, 0, 2)] = measure.up_sign < 0 ? -1.0 : 1.0;
    // For −y the shortest arc to +y is between opposite directions, and its axis is arbitrary; a
    // half turn about x fixes that axis. Any other axis uses the shortest arc onto +y.
    frame.turn = measure.up_axis == kinematics::AXIS_Y
                     ? kinematics::rotation_axis_get_f(kinematics::AXIS_X, 180.0)
                     : retarget_arc_get_f(direction, VECTOR_TYPE::UnitY());
  }
  if (measure.up_axis != kinematics::AXIS_Y || measure.up_sign < 0) {
    frame.notes.push_back("the source looks " + up + "-up: turned upright before retargeting");
  }
  const kinematics::FIGURE_MEASURE_TYPE rest = kinematics::skeleton_measure_f(source.skeleton);
  // When the rest pose faces another way than the take, rest heights cannot be trusted; the
  // transfer then takes the source's hip height and foot heights from the frames.
  if (source.frame_count > 0 && (rest.up_axis != measure.up_axis || rest.up_sign != measure.up_sign)) {
    frame.rest_stands = false;
    frame.notes.push_back("the source's rest pose does not stand: its leg length is taken from the take");
  }
  char height[64];
  // %g prints the height in its shortest form, for example 1.75 or 175.
  std::snprintf(height, sizeof(height), "%g", measure.height);
  frame.notes.push_back("the source is " + std::string(height) + " units tall" +
                        (measure.units.empty() ? std::string(" (no unit fits a human)")
                                               : " (likely " + measure.units + ")") +
                        "; its lengths are scaled by the legs' ratio, whatever the unit");
  return frame;
}

bool retarget_motion_transfer_f(const kinematics::MOTION_TYPE& source, const RETARGET_SOURCE_FRAME_TYPE& frame,
                                const kinematics::SKELETON_TYPE& target, const RETARGET_MAP_TYPE& map,
                                kinematics::MOTION_TYPE* result, RETARGET_REPORT_TYPE* report, std::string* error) {
  // The three checks run in order, and the first that fails leaves its message in `error`.
  if (!kinematics::skeleton_valid_f(source.skeleton, error) || !kinematics::skeleton_valid_f(target, error) ||
      !retarget_map_check_f(source, target, map, error)) {
    return false;
  }
  // Written as a negated comparison so that a NaN rate fails too.
  if (!(source.frame_rate > 0.0) || !std::isfinite(source.frame_rate)) {
    *error = "the source's frame rate is not a number above 0";
    return false;
  }
  // A take with no frames is still sampled once, at frame 0, so the result always has at least one
  // frame.
  const long frame_count = std::max(1L, source.frame_count);
  // Counted in double so the product cannot overflow. Example: 1000 frames × (60 + 50 joints) =
  // 110000 joint frames, compared against RETARGET_JOINT_FRAME_LIMIT.
  const double joint_frames = static_cast<double>(frame_count) *
                              static_cast<double>(source.skeleton.joints.size() + target.joints.size());
  if (joint_frames > RETARGET_JOINT_FRAME_LIMIT) {
    *error = "the take has " + std::to_string(frame_count) + " frames, more than a retargeting handles (" +
             std::to_string(static_cast<long long>(RETARGET_JOINT_FRAME_LIMIT)) + " joint frames)";
    return false;
  }
  const ROTATION_TYPE turn = kinematics::rotation_normalized_get_f(frame.turn);
  const std::size_t target_count = target.joints.size();

  std::vector<int> link_of(target_count, -1);
  // The map check has made every link's target in range and unique, so each slot is written at
  // most once.
  for (std::size_t at = 0; at < map.links.size(); ++at) link_of[static_cast<std::size_t>(map.links[at].target)] = static_cast<int>(at);
  // The first mapped target joint (the hips) and the source joint driving it.
  int pelvis = -1;
  // The map check has made `links` non-empty, so `pelvis` is always found and the lookup below is
  // in range.
  for (std::size_t joint = 0; joint < target_count && pelvis < 0; ++joint) {
    if (link_of[joint] >= 0) pelvis = static_cast<int>(joint);
  }
  const int source_pelvis = map.links[static_cast<std::size_t>(link_of[static_cast<std::size_t>(pelvis)])].sources.front();
  // The figures: the hips and what hangs from them. A still root above the
  // hips (a place holder at the origin) is no part of the figure: it neither
  // stands on the floor nor is kept above it.
  const std::vector<bool> source_figure = retarget_figure_get_f(source.skeleton, source_pelvis);
  const std::vector<bool> target_figure = retarget_figure_get_f(target, pelvis);

  // Rest poses, floors and hip heights. A target whose rest pose does not
  // stand (offsets along each bone's own axis) says nothing about its floor
  // or its leg length there: its floor is taken at 0, with no clearance,
  // and its hip height from the source's by the ratio of the leg bones'
  // lengths (below).
  std::vector<VECTOR_TYPE> source_rest;
  std::vector<VECTOR_TYPE> source_rest_ends;
  std::vector<VECTOR_TYPE> target_rest;
  std::vector<VECTOR_TYPE> target_rest_ends;
  retarget_rest_get(source.skeleton, turn, &source_rest, &source_rest_ends);
  retarget_rest_get(target, ROTATION_TYPE::Identity(), &target_rest, &target_rest_ends);
  double source_lowest = 0.0;
  double target_lowest = 0.0;
  // Each floor keeps the lowest point of its figure through `*_lowest`. The clearance is that
  // lowest point minus the floor, and it is nonzero only when the floor was set to 0 under an
  // ankle-height lowest point.
  const double source_rest_floor = retarget_rest_floor_get_f(source_rest, source_rest_ends, source_figure, source_pelvis, &source_lowest);
  const bool target_stands = retarget_rest_stands_f(target, ROTATION_TYPE::Identity());
  double target_floor = retarget_rest_floor_get_f(target_rest, target_rest_ends, target_figure, pelvis, &target_lowest);
  if (!target_stands) target_floor = 0.0;
  // Example: a target whose lowest rest point is 8 above a floor of 0 has a clearance of 8; pass 3
  // then keeps its lowest point 8 above the floor, not on it.
  const double source_clearance = frame.rest_stands ? source_lowest - source_rest_floor : 0.0;
  const double target_clearance = target_stands ? target_lowest - target_floor : 0.0;
  double source_hip = source_rest[static_cast<std::size_t>(source_pelvis)].y() - source_rest_floor;
  double target_hip = target_rest[static_cast<std::size_t>(pelvis)].y() - target_floor;

  // The nearest mapped ancestor of every target joint.
  std::vector<int> mapped_above(target_count, -1);
  // Starts at 1: joint 0 is the root and keeps −1. Because parents come first,
  // `mapped_above[parent]` is already final when it is read.
  for (std::size_t joint = 1; joint < target_count; ++joint) {
    const std::size_t parent = static_cast<std::size_t>(target.joints[joint].parent);
    mapped_above[joint] = link_of[parent] >= 0 ? static_cast<int>(parent) : mapped_above[parent];
  }

  // The bones, in target joint order (ancestors first).
  std::vector<RETARGET_BONE_TYPE> bones;
  std::vector<int> bone_of(target_count, -1);
  // One bone per mapped target joint. Its directions run to each mapped joint whose nearest mapped
  // ancestor is this one, paired with the direction from `source_front` to the top source joint of
  // that joint's link.
  for (std::size_t joint = 0; joint < target_count; ++joint) {
    if (link_of[joint] < 0) continue;
    const RETARGET_LINK_TYPE& link = map.links[static_cast<std::size_t>(link_of[joint])];
    RETARGET_BONE_TYPE bone;
    bone.target = static_cast<int>(joint);
    bone.source_front = link.sources.front();
    bone.source_last = link.sources.back();
    const VECTOR_TYPE& target_start = target_rest[joint];
    const VECTOR_TYPE& source_start = source_rest[static_cast<std::size_t>(bone.source_front)];
    std::vector<VECTOR_TYPE> source_directions;
    bone.rigid = link.sources.size() == 1;
    for (std::size_t below = joint + 1; below < target_count; ++below) {
      // Only the nearest mapped descendants count: a mapped joint below another mapped descendant
      // belongs to that descendant's bone.
      if (mapped_above[below] != static_cast<int>(joint) || link_of[below] < 0) continue;
      const int end = map.links[static_cast<std::size_t>(link_of[below])].sources.front();
      const VECTOR_TYPE target_direction = target_rest[below] - target_start;
      const VECTOR_TYPE source_direction = source_rest[static_cast<std::size_t>(end)] - source_start;
      // A zero-length direction on either side is dropped as a pair, so the two lists stay
      // index-matched.
      if (target_direction.norm() < RETARGET_TINY || source_direction.norm() < RETARGET_TINY) continue;
      bone.target_directions.push_back(target_direction.normalized());
      source_directions.push_back(source_direction.normalized());
      bone.source_ends.push_back(end);
      // A direction that ends at a joint other than a direct child of `source_front` passes
      // through joints that can bend, so the bone is not rigid.
      if (source.skeleton.joints[static_cast<std::size_t>(end)].parent != bone.source_front) bone.rigid = false;
    }
    const kinematics::SKELETON_JOINT_TYPE& target_joint = target.joints[joint];
    const kinematics::SKELETON_JOINT_TYPE& source_last = source.skeleton.joints[static_cast<std::size_t>(bone.source_last)];
    // A bone with no mapped descendants (a head or a hand, say) falls back to the direction to its
    // end site, but only when both sides have one. Otherwise it keeps no directions.
    if (bone.target_directions.empty() && target_joint.end_site && source_last.end_site) {
      const VECTOR_TYPE target_direction = target_rest_ends[joint] - target_start;
      const VECTOR_TYPE source_direction = source_rest_ends[static_cast<std::size_t>(bone.source_last)] - source_start;
      if (target_direction.norm() > RETARGET_TINY && source_direction.norm() > RETARGET_TINY) {
        bone.target_directions.push_back(target_direction.normalized());
        source_directions.push_back(source_direction.normalized());
        bone.source_ends.push_back(-1);
      }
    }
    // Both sides must span: a fit onto a collinear set would leave the turn about that line
    // unfixed.
    bone.spans = retarget_directions_span_f(bone.target_directions) && retarget_directions_span_f(source_directions);
    const int above = mapped_above[joint];
    // The correction of the nearest mapped ancestor; the source's turn
    // alone for the top.
    const ROTATION_TYPE inherited = above >= 0 ? bones[static_cast<std::size_t>(bone_of[static_cast<std::size_t>(above)])].fit
                                               : ROTATION_TYPE::Identity();
    // Spanning directions give a least-squares fit. One direction, or collinear ones, turns the
    // inherited rotation by the shortest arc that carries the mean target direction onto the mean
    // source direction, so the twist stays the ancestor's. With no directions the bone copies its
    // ancestor.
    if (bone.spans) {
      bone.fit = retarget_fit_get_f(bone.target_directions, source_directions);
    } else if (!bone.target_directions.empty()) {
      VECTOR_TYPE target_mean = VECTOR_TYPE::Zero();
      VECTOR_TYPE source_mean = VECTOR_TYPE::Zero();
      for (std::size_t at = 0; at < bone.target_directions.size(); ++at) {
        target_mean += bone.target_directions[at];
        source_mean += source_directions[at];
      }
      bone.fit = retarget_arc_get_f(inherited * target_mean, source_mean) * inherited;
    } else {
      bone.fit = inherited;
    }
    // Source directions were taken after the turn: the correction maps the
    // target's rest into the source's own (unturned) rest frame.
    bone.fit = kinematics::rotation_normalized_get_f(bone.fit);
    // Source world rotations are taken unturned later, so the turn is divided out here and applied
    // again per frame.
    bone.correction = kinematics::rotation_normalized_get_f(turn.conjugate() * bone.fit);
    bone_of[joint] = static_cast<int>(bones.size());
    bones.push_back(bone);
  }

  // The feet: links named as feet, or else the top of each chain of three
  // mapped joints (foot, shin, thigh) whose foot stands low at rest and whose
  // thigh stands high.
  std::vector<RETARGET_LEG_TYPE> legs;
  // Rejects a foot whose parent is the root (index 0) or missing, and rejects a chain whose shin
  // or thigh has no link; the foot itself is always mapped when this is called.
  auto leg_add = [&](std::size_t joint) {
    const int shin = target.joints[joint].parent;
    if (shin <= 0 || link_of[static_cast<std::size_t>(shin)] < 0) return;
    const int thigh = target.joints[static_cast<std::size_t>(shin)].parent;
    if (thigh < 0 || link_of[static_cast<std::size_t>(thigh)] < 0) return;
    RETARGET_LEG_TYPE leg;
    leg.thigh = thigh;
    leg.shin = shin;
    leg.foot = static_cast<int>(joint);
    leg.source_foot = map.links[static_cast<std::size_t>(link_of[joint])].sources.front();
    legs.push_back(leg);
  };
  bool parts_named = false;
  // Any link named as a foot switches the shape search off entirely, even when leg_add rejects
  // that foot's chain.
  for (const RETARGET_LINK_TYPE& link : map.links) {
    if (link.part == "left_foot" || link.part == "right_foot") {
      parts_named = true;
      leg_add(static_cast<std::size_t>(link.target));
    }
  }
  if (!parts_named) {
    std::vector<bool> candidate(target_count, false);
    for (std::size_t joint = 1; joint < target_count; ++joint) {
      const int shin = target.joints[joint].parent;
      const int thigh = shin > 0 ? target.joints[static_cast<std::size_t>(shin)].parent : -1;
      // A candidate is a mapped joint with a grandparent, at most a quarter of the hip height
      // above the floor, whose grandparent is at least half of it. Example: with a hip height of
      // 90, the foot must stand at or below 22.5 and the thigh at or above 45.
      candidate[joint] = link_of[joint] >= 0 && thigh >= 0 &&
                         target_rest[joint].y() - target_floor <= 0.25 * target_hip &&
                         target_rest[static_cast<std::size_t>(thigh)].y() - target_floor >= 0.5 * target_hip;
    }
    for (std::size_t joint = 1; joint < target_count; ++joint) {
      if (!candidate[joint]) continue;
      bool below_another = false;
      // Only the topmost candidate in each chain is kept, so a toe below a candidate foot is not
      // taken as a second foot.
      for (int up = target.joints[joint].parent; up >= 0; up = target.joints[static_cast<std::size_t>(up)].parent) {
        below_another = below_another || candidate[static_cast<std::size_t>(up)];
      }
      if (!below_another) leg_add(joint);
    }
  }

  // Pass 1: every frame's target rotations from the source's, the source
  // pelvis' and feet's places, and the source's lowest point.
  std::vector<ROTATION_TYPE> locals(static_cast<std::size_t>(frame_count) * target_count, ROTATION_TYPE::Identity());
  std::vector<VECTOR_TYPE> pelvis_offsets(static_cast<std::size_t>(frame_count));  // the pelvis from the root
  std::vector<VECTOR_TYPE> source_pelvis_places(static_cast<std::size_t>(frame_count));
  std::vector<VECTOR_TYPE> source_feet(static_cast<std::size_t>(frame_count) * legs.size());
  std::vector<VECTOR_TYPE> target_feet(static_cast<std::size_t>(frame_count) * legs.size());  // from the root
  double source_floor = std::numeric_limits<double>::infinity();
  kinematics::POSE_TYPE pose;
  kinematics::WORLD_POSE_TYPE world;
  std::vector<ROTATION_TYPE> target_world(target_count);
  std::vector<VECTOR_TYPE> target_places(target_count);
  std::vector<VECTOR_TYPE> currents;
  for (long at = 0; at < frame_count; ++at) {
    const std::size_t index = static_cast<std::size_t>(at);
    kinematics::motion_pose_sample(source, static_cast<double>(at), &pose);
    kinematics::skeleton_pose_world_compute(source.skeleton, pose, &world);
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t joint = 0; joint < world.positions.size(); ++joint) {
      if (source_figure[joint]) {
        // Positions are turned into the upright frame before heights are compared; end positions
        // count too.
        lowest = std::min({lowest, (turn * world.positions[joint]).y(), (turn * world.end_positions[joint]).y()});
      }
    }
    // The floor is the lowest point over all frames, less the source's clearance, so an
    // ankle-height figure is not read as standing above its floor.
    source_floor = std::min(source_floor, lowest - source_clearance);
    // Without a standing rest pose, the rest hip height is thrown away at frame 0. The hip height
    // then becomes the most the pelvis stands above the frame's lowest point over the take.
    if (!frame.rest_stands && at == 0) source_hip = 0.0;
    if (!frame.rest_stands) source_hip = std::max(source_hip, (turn * world.positions[static_cast<std::size_t>(source_pelvis)]).y() - lowest);
    source_pelvis_places[index] = turn * world.positions[static_cast<std::size_t>(source_pelvis)];
    for (std::size_t leg = 0; leg < legs.size(); ++leg) {
      source_feet[index * legs.size() + leg] = turn * world.positions[static_cast<std::size_t>(legs[leg].source_foot)];
    }
    ROTATION_TYPE* frame_locals = &locals[index * target_count];
    for (std::size_t joint = 0; joint < target_count; ++joint) {
      const int parent = target.joints[joint].parent;
      // The parent's world rotation is final here because parents come first.
      const ROTATION_TYPE parent_world = parent < 0 ? ROTATION_TYPE::Identity() : target_world[static_cast<std::size_t>(parent)];
      if (bone_of[joint] < 0) {
        // An unmapped joint inherits its parent's world rotation, so its local stays the identity.
        target_world[joint] = parent_world;
        continue;
      }
      const RETARGET_BONE_TYPE& bone = bones[static_cast<std::size_t>(bone_of[joint])];
      // The rigid answer: the bottom source joint's rotation, turned upright, times the bone's
      // correction. At rest this gives back `fit`.
      ROTATION_TYPE whole = turn * world.rotations[static_cast<std::size_t>(bone.source_last)] * bone.correction;
      if (!bone.rigid && !bone.target_directions.empty()) {
        // A bone that can bend is aimed instead at the source's current directions, taken from
        // `source_front` to each end and then turned.
        const VECTOR_TYPE& start = world.positions[static_cast<std::size_t>(bone.source_front)];
        currents.clear();
        for (const int end : bone.source_ends) {
          const VECTOR_TYPE& finish = end >= 0 ? world.positions[static_cast<std::size_t>(end)]
                                               : world.end_positions[static_cast<std::size_t>(bone.source_last)];
          currents.push_back(turn * (finish - start));
        }
        if (bone.spans) {
          // The fit normalizes `currents` itself, so their lengths do not weigh the pairs.
          whole = retarget_fit_get_f(bone.target_directions, currents);
        } else {
          VECTOR_TYPE target_mean = VECTOR_TYPE::Zero();
          VECTOR_TYPE source_mean = VECTOR_TYPE::Zero();
          for (std::size_t end = 0; end < currents.size(); ++end) {
            target_mean += bone.target_directions[end];
            source_mean += currents[end].normalized();
          }
          // Keeps the twist of the rigid answer and only swings its mean target direction onto the
          // mean current direction.
          whole = retarget_arc_get_f(whole * target_mean, source_mean) * whole;
        }
      }
      whole = kinematics::rotation_normalized_get_f(whole);
      target_world[joint] = whole;
      frame_locals[joint] = kinematics::rotation_normalized_get_f(parent_world.conjugate() * whole);
    }
    // Built with the root at the origin, so the pelvis and feet places are offsets from the root
    // place, ready to be added to it.
    retarget_target_world_compute(target, frame_locals, VECTOR_TYPE::Zero(), &target_world, &target_places);
    pelvis_offsets[index] = target_places[static_cast<std::size_t>(pelvis)];
    for (std::size_t leg = 0; leg < legs.size(); ++leg) {
      target_feet[index * legs.size() + leg] = target_places[static_cast<std::size_t>(legs[leg].foot)];
    }
  }
  // No frame gave a finite lowest point, so the rest floor stands in.
  if (!std::isfinite(source_floor)) source_floor = source_rest_floor;
  if (!target_stands) {
    // The legs' ratio from the lengths of the thighs and shins, which hold
    // in any pose.
    double source_legs = 0.0;
    double target_legs = 0.0;
    for (const RETARGET_LEG_TYPE& leg : legs) {
      const auto source_of = [&](int joint) {
        return source_rest[static_cast<std::size_t>(
            map.links[static_cast<std::size_t>(link_of[static_cast<std::size_t>(joint)])].sources.front())];
      };
      // Bone lengths do not change with the pose, so they measure the legs even when the rest pose
      // lies down. Example: source legs 80 and target legs 40 with a source hip height of 90 give
      // a target hip height of 45.
      source_legs += (source_of(leg.shin) - source_of(leg.thigh)).norm() + (source_of(leg.foot) - source_of(leg.shin)).norm();
      target_legs += (target_rest[static_cast<std::size_t>(leg.shin)] - target_rest[static_cast<std::size_t>(leg.thigh)]).norm() +
                     (target_rest[static_cast<std::size_t>(leg.foot)] - target_rest[static_cast<std::size_t>(leg.shin)]).norm();
    }
    // Without leg bones to measure, the lying rest pose's hip height means
    // nothing: the target keeps the source's size.
    target_hip = source_legs > RETARGET_TINY && target_legs > RETARGET_TINY ? source_hip * target_legs / source_legs
                                                                            : source_hip;
  }
  // Example: hip heights 90 and 45 give a ratio of 0.5. A zero height on either side gives 1, so
  // nothing is scaled.
  const double ratio = source_hip > RETARGET_TINY && target_hip > RETARGET_TINY ? target_hip / source_hip : 1.0;

  // The root's path: the source pelvis scaled by the legs' ratio, its height
  // taken above the floor.
  std::vector<VECTOR_TYPE> roots(static_cast<std::size_t>(frame_count));
  for (std::size_t at = 0; at < roots.size(); ++at) {
    const VECTOR_TYPE& place = source_pelvis_places[at];
    // Horizontal places scale about the origin, and the height scales above the floor. Example: a
    // source pelvis at y 100 over a source floor of 5, with a ratio of 0.5 and a target floor of
    // 0, gives a target pelvis at 47.5.
    const VECTOR_TYPE pelvis_place(ratio * place.x(), target_floor + ratio * (place.y() - source_floor), ratio * place.z());
    // The pelvis offset from pass 1 is subtracted, so the pelvis, not the root, lands on the
    // scaled place.
    roots[at] = pelvis_place - pelvis_offsets[at];
  }

  // Pass 2: plants from the source's feet, held by the leg solve.
  long planted = 0;
  // The blend in frames, rounded, and never less than 1, so a plant always eases in and out over
  // at least one frame.
  const long blend = std::max(1L, static_cast<long>(std::lround(RETARGET_PLANT_BLEND_SECONDS * source.frame_rate)));
  std::vector<double> weights(static_cast<std::size_t>(frame_count) * legs.size(), 0.0);
  std::vector<VECTOR_TYPE> goals(static_cast<std::size_t>(frame_count) * legs.size(), VECTOR_TYPE::Zero());
  for (std::size_t leg = 0; leg < legs.size(); ++leg) {
    // The foot's rest height above the floor; without a standing rest pose, it is the lowest
    // height the foot reaches over the take.
    double foot_rest = source_rest[static_cast<std::size_t>(legs[leg].source_foot)].y() - source_rest_floor;
    if (!frame.rest_stands) {
      foot_rest = std::numeric_limits<double>::infinity();
      for (long at = 0; at < frame_count; ++at) {
        foot_rest = std::min(foot_rest, source_feet[static_cast<std::size_t>(at) * legs.size() + leg].y() - source_floor);
      }
    }
    // Both thresholds scale with the source's hip height, so they do not depend on its units.
    const double high = foot_rest + RETARGET_PLANT_HEIGHT_SHARE * source_hip;
    const double fast = RETARGET_PLANT_SPEED_SHARE * source_hip;
    std::vector<bool> plant(static_cast<std::size_t>(frame_count), false);
    // A take of one frame has no speed to measure, so it never plants.
    for (long at = 0; at < frame_count && frame_count > 1; ++at) {
      const long before = std::max(0L, at - 1);
      const long after = std::min(frame_count - 1, at + 1);
      const VECTOR_TYPE& here = source_feet[static_cast<std::size_t>(at) * legs.size() + leg];
      VECTOR_TYPE step = source_feet[static_cast<std::size_t>(after) * legs.size() + leg] -
                         source_feet[static_cast<std::size_t>(before) * legs.size() + leg];
      step.y() = 0.0;
      // The horizontal speed, by central difference over two frames. The first and last frames use
      // a one-frame difference.
      const double speed = step.norm() * source.frame_rate / static_cast<double>(after - before);
      plant[static_cast<std::size_t>(at)] = here.y() - source_floor <= high && speed <= fast;
    }
    for (long start = 0; start < frame_count;) {
      if (!plant[static_cast<std::size_t>(start)]) {
        ++start;
        continue;
      }
      // `end` grows to the last frame of the run of planted frames.
      long end = start;
      while (end + 1 < frame_count && plant[static_cast<std::size_t>(end + 1)]) ++end;
      // The target foot follows the source foot's own small moves about
      // the plant's mean place (scaled), so that it slides as little as the
      // source's does and a figure onto itself is left as it is.
      VECTOR_TYPE anchor = VECTOR_TYPE::Zero();
      VECTOR_TYPE source_anchor = VECTOR_TYPE::Zero();
      for (long at = start; at <= end; ++at) {
        const std::size_t index = static_cast<std::size_t>(at);
        // The anchor is the mean place of the target's unsolved foot over the run: root place plus
        // the foot's offset from the root.
        anchor += roots[index] + target_feet[index * legs.size() + leg];
        source_anchor += source_feet[index * legs.size() + leg];
      }
      anchor /= static_cast<double>(end - start + 1);
      source_anchor /= static_cast<double>(end - start + 1);
      for (long at = std::max(0L, start - blend); at <= std::min(frame_count - 1, end + blend); ++at) {
        // Example with a blend of 3: the frame just before the plant weighs ease(0.75) = 0.84375,
        // and three frames before it weighs ease(0.25) = 0.15625.
        const double weight = at < start  ? retarget_ease_get_f(1.0 - static_cast<double>(start - at) / static_cast<double>(blend + 1))
                              : at > end ? retarget_ease_get_f(1.0 - static_cast<double>(at - end) / static_cast<double>(blend + 1))
                                         : 1.0;
        const std::size_t slot = static_cast<std::size_t>(at) * legs.size() + leg;
        // Where the blends of two plants overlap, the larger weight wins, and the goal goes with
        // it.
        if (weight > weights[slot]) {
          weights[slot] = weight;
          goals[slot] = anchor + ratio * (source_feet[slot] - source_anchor);
        }
      }
      planted += end - start + 1;
      start = end + 1;
    }
  }

  // Pass 3: the leg solve where a foot is held, then the floor.
  long lifted = 0;
  for (long at = 0; at < frame_count; ++at) {
    const std::size_t index = static_cast<std::size_t>(at);
    ROTATION_TYPE* frame_locals = &locals[index * target_count];
    // The pose from pass 1 placed at this frame's root, before any leg is solved.
    retarget_target_world_compute(target, frame_locals, roots[index], &target_world, &target_places);
    bool solved = false;
    for (std::size_t leg = 0; leg < legs.size(); ++leg) {
      const double weight = weights[index * legs.size() + leg];
      if (weight <= 0.0) continue;
      const RETARGET_LEG_TYPE& chain = legs[leg];
      const std::size_t thigh = static_cast<std::size_t>(chain.thigh);
      const std::size_t shin = static_cast<std::size_t>(chain.shin);
      const std::size_t foot = static_cast<std::size_t>(chain.foot);
      const VECTOR_TYPE hip = target_places[thigh];
      const VECTOR_TYPE knee = target_places[shin];
      const VECTOR_TYPE ankle = target_places[foot];
      // The goal moves only `weight` of the way from the ankle's unsolved place to the plant goal,
      // so a weight of 0.5 goes halfway.
      const VECTOR_TYPE goal = ankle + weight * (goals[index * legs.size() + leg] - ankle);
      const double upper = (knee - hip).norm();
      const double lower = (ankle - knee).norm();
      // Skips zero-length bones and goals the ankle already meets.
      if (upper < RETARGET_TINY || lower < RETARGET_TINY || (goal - ankle).norm() <= 1e-9 * (upper + lower)) continue;
      // The reach is clamped to what the two bones can span, so the cosine below stays in [−1, 1]
      // and the foot goes as far as it can.
      const double reach = std::clamp((goal - hip).norm(), std::fabs(upper - lower), upper + lower);
      VECTOR_TYPE axis = (knee - hip).cross(ankle - knee);
      // A straight leg gives no bend plane, so the thigh's own x axis, in world space, serves as
      // the knee axis.
      if (axis.norm() < 1e-6 * upper * lower) axis = target_world[thigh] * VECTOR_TYPE::UnitX();
      axis.normalize();
      const double current = std::acos(std::clamp((hip - knee).normalized().dot((ankle - knee).normalized()), -1.0, 1.0));
      // The law of cosines. Example: bones of 40 and 40 with a reach of 40 give cos = (1600 + 1600
      // − 1600) / 3200 = 0.5, a knee angle of 60°.
      const double wanted =
          std::acos(std::clamp((upper * upper + lower * lower - reach * reach) / (2.0 * upper * lower), -1.0, 1.0));
      // Turning the shin about the knee by the difference between the current and wanted angles
      // sets the hip-to-ankle distance to the reach.
      const ROTATION_TYPE bend(Eigen::AngleAxisd(current - wanted, axis));
      const VECTOR_TYPE bent = knee + bend * (ankle - knee);
      // Then the whole leg turns about the hip so the bent ankle points at the goal.
      const ROTATION_TYPE swing = retarget_arc_get_f(bent - hip, goal - hip);
      const ROTATION_TYPE thigh_world = kinematics::rotation_normalized_get_f(swing * target_world[thigh]);
      const ROTATION_TYPE shin_world = kinematics::rotation_normalized_get_f(swing * bend * target_world[shin]);
      const int above = target.joints[thigh].parent;
      const ROTATION_TYPE above_world = above < 0 ? ROTATION_TYPE::Identity() : target_world[static_cast<std::size_t>(above)];
      frame_locals[thigh] = kinematics::rotation_normalized_get_f(above_world.conjugate() * thigh_world);
      frame_locals[shin] = kinematics::rotation_normalized_get_f(thigh_world.conjugate() * shin_world);
      // The foot keeps its world rotation from before the solve; only its local changes against
      // the new shin.
      frame_locals[foot] = kinematics::rotation_normalized_get_f(shin_world.conjugate() * target_world[foot]);
      solved = true;
    }
    // World places are rebuilt only when a leg changed, for the floor test below.
    if (solved) retarget_target_world_compute(target, frame_locals, roots[index], &target_world, &target_places);
    const double lowest = retarget_target_lowest_get_f(target, target_figure, target_world, target_places) - target_clearance;
    // Lifts the root by exactly the shortfall, with a tolerance of 1e-9 of the hip height. The
    // lift raises the whole figure, so a planted foot rises with it.
    if (lowest < target_floor - 1e-9 * target_hip) {
      roots[index].y() += target_floor - lowest;
      ++lifted;
    }
  }

  kinematics::MOTION_TYPE motion;
  motion.skeleton = target;
  motion.frame_rate = source.frame_rate;
  motion.frame_count = frame_count;
  motion.tracks.resize(target_count);
  for (std::size_t joint = 0; joint < target_count; ++joint) {
    // Joint 0 always gets rotation keys, because it carries the root position track. Other
    // unmapped joints get no rotation keys at all.
    if (joint != 0 && link_of[joint] < 0) continue;
    std::vector<kinematics::ROTATION_KEY_TYPE>& keys = motion.tracks[joint].rotations;
    keys.reserve(static_cast<std::size_t>(frame_count));
    for (long at = 0; at < frame_count; ++at) {
      // Keys sit at whole frame indices, one per frame.
      keys.push_back({at, locals[static_cast<std::size_t>(at) * target_count + joint]});
    }
  }
  std::vector<kinematics::VECTOR_KEY_TYPE>& positions = motion.tracks.front().positions;
  positions.reserve(static_cast<std::size_t>(frame_count));
  for (long at = 0; at < frame_count; ++at) positions.push_back({at, roots[static_cast<std::size_t>(at)]});
  *result = std::move(motion);
  // The report is optional. The feet it lists are the target joints the plants and leg solve
  // worked on.
  if (report != nullptr) {
    report->leg_ratio = ratio;
    report->source_floor = source_floor;
    report->planted_frames = planted;
    report->lifted_frames = lifted;
    report->target_feet.clear();
    for (const RETARGET_LEG_TYPE& leg : legs) report->target_feet.push_back(leg.foot);
  }
  return true;
}

}  // namespace retarget
