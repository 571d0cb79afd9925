// The quality of a retargeted take, measured with a forward kinematics of
// its own (keys sampled and joints chained here on 3x3 matrices, not by the
// kinematics core or the retargeter), so that the tests judge the transfer
// from outside:
// - the angle between each mapped bone's world direction on the source and
//   on the target (a bone: a mapped target joint with exactly one nearest
//   mapped descendant, against the source joints of the two links), median,
//   95th percentile and largest over frames and bones;
// - the foot slide on plant frames: frames where a source foot stands within
//   6% of the hip height above its rest height over the floor and moves
//   more slowly than a quarter of the hip height a second; the mean
//   horizontal speed of that foot on the source (scaled to the target's size
//   by the ratio of hip heights) and of the target's foot on the same frames;
// - the lowest the target comes: its lowest joint or end site, less its
//   rest clearance, above its floor, over the take. A rest pose stands on
//   its lowest point, or on 0 where that point is above 0 by less than an
//   ankle's height (15% of the leg above it): the clearance.
// A figure is the hips and what hangs from them: a still root above the
// hips (the figure's place) neither stands on the floor nor counts as its
// lowest point. A figure whose rest pose does not stand (offsets along each
// bone's own axis) has its floor at 0 with no clearance, its hip height from
// the take (the most the hips stand above its lowest point) and its feet's
// rest heights the lowest they come.
#ifndef TESTS_SUPPORT_RETARGET_QUALITY_H
#define TESTS_SUPPORT_RETARGET_QUALITY_H

#include <string>
#include <utility>
#include <vector>

#include "kinematics.h"
#include "retarget_map.h"

struct RETARGET_QUALITY_TYPE {
  std::size_t mapped_joints = 0;
  std::size_t bones = 0;            // bones whose directions were compared
  double angle_median = 0.0;        // degrees
  double angle_p95 = 0.0;
  double angle_largest = 0.0;
  long plant_frames = 0;            // foot frames planted in the source
  double source_slide = 0.0;        // target units a second (the source scaled by the hip ratio)
  double target_slide = 0.0;
  double lowest = 0.0;              // target units above the floor (negative: below)
  double height = 0.0;              // the target's height at rest
};

// Measures `target` (the retargeted motion) against `source` through `map`;
// `turn` stands the source upright, `target_feet` names the target's feet
// (each mapped).
RETARGET_QUALITY_TYPE retarget_quality_measure_f(const kinematics::MOTION_TYPE& source,
                                                 const kinematics::ROTATION_TYPE& turn,
                                                 const kinematics::MOTION_TYPE& target,
                                                 const retarget::RETARGET_MAP_TYPE& map,
                                                 const std::vector<int>& target_feet);

// One line of the quality table for `name`.
std::string retarget_quality_line_get_f(const std::string& name, const RETARGET_QUALITY_TYPE& quality);

// Every joint's world rotation and position at `frame`, from the keys of
// `motion` (slerp between keys, the heading above the root).
void retarget_quality_world_get(const kinematics::MOTION_TYPE& motion, long frame,
                                std::vector<Eigen::Matrix3d>* rotations, std::vector<Eigen::Vector3d>* positions,
                                std::vector<Eigen::Vector3d>* ends);

// The largest angle between the world rotations of the joint pairs
// (a's joint, b's joint) of two motions, over their common frames, a's
// rotations turned by `turn_a` into b's axes. Pairs outside either skeleton
// are passed over.
double retarget_quality_rotations_difference_get_f(const kinematics::MOTION_TYPE& a, const Eigen::Matrix3d& turn_a,
                                                   const kinematics::MOTION_TYPE& b,
                                                   const std::vector<std::pair<int, int>>& pairs);

// The link of the hips (the part "hips"; the first link when no part says so).
const retarget::RETARGET_LINK_TYPE& retarget_quality_hips_link_get_f(const retarget::RETARGET_MAP_TYPE& map);

#endif  // TESTS_SUPPORT_RETARGET_QUALITY_H
