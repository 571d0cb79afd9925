// The motion transfer: a source motion moved onto a target skeleton through
// a joint map (retarget_map.h), in world space from a common rest pose.
//
// How a pose is moved, frame by frame:
// - Rest directions. Each mapped target joint's bone runs from it to the
//   target joints of its nearest mapped descendants; the source bone that
//   drives it runs from the link's first source joint to the first source
//   joints of those descendants' links. Both are read from each skeleton's
//   offsets at rest (all rotations identity), whatever the rest pose is
//   (T-pose, A-pose, arms at any angle). A joint without mapped descendants
//   uses its end sites when both sides have one.
// - Rest correction. Per bone, the rotation C that takes the target's rest
//   directions onto the source's: the best fit of all of them where there
//   are two or more (the hips: thighs and spine), the shortest arc where
//   there is one, taken after the correction of the nearest mapped ancestor
//   so that the twist follows the figure's facing; a bone without directions
//   inherits its ancestor's correction.
// - Each frame, a target bone's world rotation is the world rotation of the
//   last source joint of its link times C, turned by the shortest arc (or
//   best fit) that puts it along the source bone as it is on that frame: a
//   chain of several source segments onto one target segment composes, and
//   limbs point where the source's point whatever the proportions. Local
//   rotations follow from the parents' world rotations; an unmapped target
//   joint keeps its rest pose relative to its parent.
// - Root. The world position of the joint that drives the target's first
//   mapped joint (the hips) is scaled by the ratio of the two figures' leg
//   lengths (that joint's rest height above its floor, as retarget_hip_height_get_f
//   gives it for a standing rest pose; for one that does not stand, below):
//   horizontally about the origin, vertically as a height above the floor.
//   The figure is that joint and what hangs from it: a still root above the
//   hips (a place holder at the origin) is neither its lowest point nor
//   kept above the floor. The source's floor is the lowest its figure comes
//   over the take, less the clearance its lowest point has at rest (a
//   skeleton whose feet end at the ankles stands its ankles that far above
//   the floor). A target whose rest pose does not stand (its rest measures
//   another up than +y) has its floor at 0, no clearance, and a leg length
//   of the source's times the ratio of the thighs' and shins' lengths. The
//   root's whole rotation is keyed on the root (no heading track):
//   cli_motion_figure_get_f splits the heading from it.
// - Foot plants. A source foot within RETARGET_PLANT_HEIGHT_SHARE of the
//   hip height above its rest height and slower than
//   RETARGET_PLANT_SPEED_SHARE hip heights a second is planted. Over each
//   plant the target foot is held at one place (its mean place over the
//   plant) by a two-bone solve of the thigh and shin, the foot keeping its
//   world rotation, blended in and out over RETARGET_PLANT_BLEND_SECONDS. A
//   leg solve rather than a root correction: it holds each foot on its own
//   (two planted feet whose errors differ cannot both be fixed by moving the
//   root) and keeps the root's path and the upper body as the source moves
//   them.
// - Floor. Last, on any frame where a joint or end site of the target's
//   figure, less the target's rest clearance, would be below the floor, the
//   whole figure is raised to it.
#ifndef RETARGET_RETARGET_MOTION_H
#define RETARGET_RETARGET_MOTION_H

#include <string>
#include <vector>

#include "kinematics.h"
#include "retarget_map.h"

namespace retarget {

// A source foot is planted when it is at most this share of the hip height
// above its own rest height over the floor...
constexpr double RETARGET_PLANT_HEIGHT_SHARE = 0.06;
// ...and moves more slowly than this many hip heights a second.
constexpr double RETARGET_PLANT_SPEED_SHARE = 0.25;
// The leg solve eases in before a plant and out after it over this time.
constexpr double RETARGET_PLANT_BLEND_SECONDS = 0.1;
// A skeleton whose lowest rest point is above 0 by at most this share of
// its leg (its hips' height above that point) stands on 0, its feet ending
// at the ankles; higher, it stands on its lowest rest point.
constexpr double RETARGET_ANKLE_SHARE = 0.15;
// At most this many joint frames (frames times the joints of both
// skeletons) are transferred.
constexpr double RETARGET_JOINT_FRAME_LIMIT = 1e8;

// How the source is placed before the transfer: turned so that its up is +y
// (the source's world positions and rotations taken as turn * world).
// Lengths need no scale: the leg ratio brings the source to the target's
// size whatever its units.
struct RETARGET_SOURCE_FRAME_TYPE {
  kinematics::ROTATION_TYPE turn = kinematics::ROTATION_TYPE::Identity();
  // False for a source whose rest pose does not stand as its frames do
  // (offsets along each bone's own axis, turned upright by the rotations):
  // its hip height is then the most the hips stand above the figure's
  // lowest point over the take, and its feet's rest heights the lowest they
  // come, rather than what the rest pose says.
  bool rest_stands = true;
  std::vector<std::string> notes;  // what was assumed (up axis, units)
};

// The turn that stands `source` upright, from the up axis that
// kinematics::motion_measure_f finds, and notes saying what was assumed.
RETARGET_SOURCE_FRAME_TYPE retarget_source_frame_get_f(const kinematics::MOTION_TYPE& source);

// What a transfer found and did.
struct RETARGET_REPORT_TYPE {
  double leg_ratio = 1.0;         // target hip height over source hip height
  double source_floor = 0.0;      // the source's floor (turned frame)
  long planted_frames = 0;        // foot frames held by the leg solve, both feet
  long lifted_frames = 0;         // frames raised to keep the figure above the floor
  std::vector<int> target_feet;   // the target joints treated as feet
};

// The motion of `source` on `target` through `map`: at the source's frame
// rate and frame count (one frame for a motion without frames), with a
// rotation key at every frame on every mapped target joint and on the root,
// and a position key at every frame on the root. False, with `error`, for a
// map that names joints the skeletons do not have, a map whose links do not
// cover the target's first mapped joint, or a take of more than
// RETARGET_JOINT_FRAME_LIMIT joint frames.
bool retarget_motion_transfer_f(const kinematics::MOTION_TYPE& source, const RETARGET_SOURCE_FRAME_TYPE& frame,
                                const kinematics::SKELETON_TYPE& target, const RETARGET_MAP_TYPE& map,
                                kinematics::MOTION_TYPE* result, RETARGET_REPORT_TYPE* report, std::string* error);

// A skeleton's hip height: the rest height of `joint` above the floor, with
// every offset turned by `turn`. The floor is the lowest rest point of
// `joint` and the joints below it, or 0 where that point lies above 0 by no
// more than RETARGET_ANKLE_SHARE of the leg above it (a skeleton whose root
// offset is its height above the floor, like the stock male, stands on 0
// even where its lowest joint is an ankle). A rest pose that does not stand
// upright once turned (offsets along each bone's own axis) has its floor
// at 0.
double retarget_hip_height_get_f(const kinematics::SKELETON_TYPE& skeleton, int joint,
                                 const kinematics::ROTATION_TYPE& turn);

}  // namespace retarget

#endif  // RETARGET_RETARGET_MOTION_H
