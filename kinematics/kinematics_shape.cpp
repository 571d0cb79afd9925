/*
 * Reshapes a motion in place, and reads two measures from it. Joint i of the skeleton goes with
 * track i of the motion, and every joint below the root is keyed in its parent's frame. Turning
 * the figure therefore touches only the root, while scaling has to touch every offset, end site
 * and position key. Folding checks a static chain down from the root and composes that chain's
 * first-frame transform. It then builds a new motion from the remaining joints, renumbered, and
 * this replaces the old motion only when the fold succeeds. The displacement and rest-height
 * functions only read.
 */
#include "kinematics_shape.h"

#include <algorithm>
#include <cmath>

namespace kinematics {

// Only joint 0 changes, because all other joints are relative to their parents. Positions become
// turn * p and rotations become turn * R, so the root's world transform is premultiplied. An empty
// skeleton is left as it is.
void motion_axes_turn(MOTION_TYPE* motion, const ROTATION_TYPE& turn) {
  if (motion->skeleton.joints.empty()) return;
  motion->skeleton.joints[0].offset = turn * motion->skeleton.joints[0].offset;
  // With no tracks, only the root offset turns, because there is no track to hold the rotation.
  if (motion->tracks.empty()) return;
  MOTION_TRACK_TYPE& root = motion->tracks[0];
  for (VECTOR_KEY_TYPE& key : root.positions) key.value = turn * key.value;
  if (root.rotations.empty()) {
    // A root without rotation keys rests at identity: it takes the turn as
    // its only key so that the figure below it turns too.
    root.rotations.push_back({0, turn});
    return;
  }
  for (ROTATION_KEY_TYPE& key : root.rotations) key.value = turn * key.value;
}

// This is a single rotation about the X axis, so the x component of every point stays as it is.
ROTATION_TYPE rotation_z_up_to_y_up_get_f() { return rotation_axis_get_f(AXIS_X, -90.0); }

// Rotation keys are left alone, because a uniform scale changes no angle.
void motion_lengths_scale(MOTION_TYPE* motion, double scale) {
  for (SKELETON_JOINT_TYPE& joint : motion->skeleton.joints) {
    joint.offset *= scale;
    joint.end_offset *= scale;
  }
  for (MOTION_TRACK_TYPE& track : motion->tracks) {
    for (VECTOR_KEY_TYPE& key : track.positions) key.value *= scale;
  }
}

namespace {

// The joint's position in its parent's frame at key `at` (its offset when
// it has no position keys).
VECTOR_TYPE motion_track_position_get_f(const MOTION_TYPE& motion, std::size_t joint, std::size_t at) {
  // Tracks are indexed by joint, so the caller must ensure that tracks.size() > joint.
  const std::vector<VECTOR_KEY_TYPE>& keys = motion.tracks[joint].positions;
  if (keys.empty()) return motion.skeleton.joints[joint].offset;
  // An index past the last key is clamped to that key. For example, with 3 keys, at = 5 reads
  // keys[2].
  return keys[std::min(at, keys.size() - 1)].value;
}

ROTATION_TYPE motion_track_rotation_get_f(const MOTION_TYPE& motion, std::size_t joint, std::size_t at) {
  const std::vector<ROTATION_KEY_TYPE>& keys = motion.tracks[joint].rotations;
  // A joint without rotation keys rests at identity, the same rule motion_axes_turn applies to the
  // root.
  if (keys.empty()) return ROTATION_TYPE::Identity();
  return keys[std::min(at, keys.size() - 1)].value;
}

// Every key is compared with the first key, not with its neighbour, so slow drift still counts as
// movement once it passes the tolerance. The negated <= tests make a NaN distance count as
// movement.
bool motion_track_static_f(const MOTION_TYPE& motion, std::size_t joint, double length_tolerance,
                           double angle_tolerance) {
  const MOTION_TRACK_TYPE& track = motion.tracks[joint];
  for (const VECTOR_KEY_TYPE& key : track.positions) {
    if (!((key.value - track.positions.front().value).norm() <= length_tolerance)) return false;
  }
  // The tolerance comes in degrees and is compared with angularDistance in radians; for example, 1
  // degree is about 0.01745.
  const double radians = angle_tolerance * 3.14159265358979323846 / 180.0;
  for (const ROTATION_KEY_TYPE& key : track.rotations) {
    if (!(track.rotations.front().value.angularDistance(key.value) <= radians)) return false;
  }
  return true;
}

}  // namespace

bool motion_static_root_fold_f(MOTION_TYPE* motion, double length_tolerance, double angle_tolerance,
                               std::vector<std::string>* dropped) {
  // The list is cleared first, so it is empty whenever the function returns false.
  dropped->clear();
  const std::vector<SKELETON_JOINT_TYPE>& joints = motion->skeleton.joints;
  // At least two joints are needed for a joint to carry the travel, and there must be one track
  // per joint, because tracks are read by joint index.
  if (joints.size() < 2 || motion->tracks.size() != joints.size()) return false;
  // Walk down the chain of only children while the joints stay still.
  std::size_t carrier = 0;
  while (true) {
    // A moving root leaves nothing to fold. A moving joint lower down ends the walk and becomes
    // the carrier.
    if (!motion_track_static_f(*motion, carrier, length_tolerance, angle_tolerance)) {
      if (carrier == 0) return false;
      break;
    }
    std::size_t child = joints.size();
    std::size_t children = 0;
    // Only joints after the carrier are searched, so the chain must run 0, 1, 2, … in index order.
    // A static leaf (0 children) or a branch ends the fold with false.
    for (std::size_t index = carrier + 1; index < joints.size(); ++index) {
      if (joints[index].parent == static_cast<int>(carrier)) {
        child = index;
        ++children;
      }
    }
    if (children != 1 || child != carrier + 1) return false;
    carrier = child;
  }
  // `carrier` moves; it must carry travel of its own through position keys.
  const MOTION_TRACK_TYPE& track = motion->tracks[carrier];
  // The carrier may move by rotation alone; the fold needs a joint whose travel is in its position
  // keys.
  if (track.positions.empty()) return false;
  double travel = 0.0;
  for (const VECTOR_KEY_TYPE& key : track.positions) {
    // Travel is the largest distance from the first key. For example, keys (0,0,0) and (0,0,3)
    // give 3, which must exceed length_tolerance.
    travel = std::max(travel, (key.value - track.positions.front().value).norm());
  }
  if (!(travel > length_tolerance)) return false;
  // The static chain's transform at its first frame.
  VECTOR_TYPE above_position = VECTOR_TYPE::Zero();
  ROTATION_TYPE above_rotation = ROTATION_TYPE::Identity();
  // The transforms are composed root first. The position is updated before the rotation, because a
  // joint's position lies in its parent's frame and is not turned by its own rotation. Key 0
  // stands for the whole chain, since every key stays within tolerance of it.
  for (std::size_t index = 0; index < carrier; ++index) {
    above_position = above_position + above_rotation * motion_track_position_get_f(*motion, index, 0);
    above_rotation = above_rotation * motion_track_rotation_get_f(*motion, index, 0);
  }
  // The new motion is built separately, so nothing in `motion` changes until every check has
  // passed.
  MOTION_TYPE folded;
  folded.frame_rate = motion->frame_rate;
  folded.frame_count = motion->frame_count;
  folded.headings = motion->headings;
  for (std::size_t index = carrier; index < joints.size(); ++index) {
    SKELETON_JOINT_TYPE joint = joints[index];
    // Parents shift down by `carrier`. No remaining joint has a parent in the dropped chain,
    // because each chain joint's only child was the next joint. For example, with carrier 2, a
    // parent of 3 becomes 1.
    joint.parent = index == carrier ? -1 : joint.parent - static_cast<int>(carrier);
    MOTION_TRACK_TYPE moved = motion->tracks[index];
    if (index == carrier) {
      // The carrier's offset and position keys pass through the chain's transform, so they land
      // where the chain used to put them in world space.
      joint.offset = above_position + above_rotation * joint.offset;
      for (VECTOR_KEY_TYPE& key : moved.positions) key.value = above_position + above_rotation * key.value;
      if (moved.rotations.empty()) moved.rotations.push_back({0, above_rotation});
      for (ROTATION_KEY_TYPE& key : moved.rotations) key.value = above_rotation * key.value;
    }
    folded.skeleton.joints.push_back(std::move(joint));
    folded.tracks.push_back(std::move(moved));
  }
  // The names are added in index order, root first.
  for (std::size_t index = 0; index < carrier; ++index) dropped->push_back(joints[index].name);
  *motion = std::move(folded);
  return true;
}

// Displacement is measured from the offset, not from the first key. For example, offset (0,1,0)
// with keys (0,1,0) and (0,4,0) gives 3.
std::vector<double> motion_joint_displacements_get_f(const MOTION_TYPE& motion) {
  std::vector<double> displacements(motion.skeleton.joints.size(), 0.0);
  // Joints without a track, or without position keys, keep 0.
  for (std::size_t index = 0; index < displacements.size() && index < motion.tracks.size(); ++index) {
    const VECTOR_TYPE& offset = motion.skeleton.joints[index].offset;
    for (const VECTOR_KEY_TYPE& key : motion.tracks[index].positions) {
      displacements[index] = std::max(displacements[index], (key.value - offset).norm());
    }
  }
  return displacements;
}

double skeleton_joint_rest_height_get_f(const SKELETON_TYPE& skeleton, int joint) {
  // The world pose is computed from the whole skeleton's rest pose, so that every joint and end
  // site can be compared.
  const WORLD_POSE_TYPE world = skeleton_pose_world_get_f(skeleton, skeleton_rest_pose_get_f(skeleton));
  // A joint index outside the pose gives 0.
  if (joint < 0 || static_cast<std::size_t>(joint) >= world.positions.size()) return 0.0;
  double lowest = world.positions[static_cast<std::size_t>(joint)].y();
  // The joint's own height is the starting minimum, so the result is never negative. For example,
  // a hip at y = 0.9 with a toe end site at y = 0.02 gives 0.88.
  for (const VECTOR_TYPE& position : world.positions) lowest = std::min(lowest, position.y());
  for (const VECTOR_TYPE& position : world.end_positions) lowest = std::min(lowest, position.y());
  return world.positions[static_cast<std::size_t>(joint)].y() - lowest;
}

}  // namespace kinematics
