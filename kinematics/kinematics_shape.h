// Reshaping a motion without changing what it shows: turning its axes,
// scaling its lengths, folding a static root into the joint that carries
// the travel, and measuring how far joints below the root move away from
// their offsets (motion a model that keys only the root's path cannot hold).
#ifndef KINEMATICS_KINEMATICS_SHAPE_H
#define KINEMATICS_KINEMATICS_SHAPE_H

#include <string>
#include <vector>

#include "kinematics.h"

namespace kinematics {

// Turns the whole figure by `turn` (world' = turn * world): the root's
// offset, position keys and rotation keys; the headings are left alone
// (they are about the up axis, which the caller chooses before keying them).
void motion_axes_turn(MOTION_TYPE* motion, const ROTATION_TYPE& turn);
// The turn that takes a Z-up figure (+z up, +y forward... any Z-up file) to
// Y-up: (x, y, z) becomes (x, z, -y).
ROTATION_TYPE rotation_z_up_to_y_up_get_f();

// Multiplies every length by `scale`: offsets, end sites and position keys.
void motion_lengths_scale(MOTION_TYPE* motion, double scale);

// Folds a static root chain into the joint that carries the travel. When
// joints 0 .. d-1 form a chain (each the only child of the one before),
// none of them moves (rotations within `angle_tolerance` degrees and
// positions within `length_tolerance` of their first frame), and joint d
// has position keys that move by more than `length_tolerance`, joints
// 0 .. d-1 are removed and joint d becomes the root, its keys taken through
// their first frame's transform, so every remaining joint keeps its world
// position and rotation at every frame. True when it folded; `dropped`
// then names the removed joints, root first.
bool motion_static_root_fold_f(MOTION_TYPE* motion, double length_tolerance, double angle_tolerance,
                               std::vector<std::string>* dropped);

// For every joint, the largest distance between its position keys and its
// offset (0 for a joint without position keys).
std::vector<double> motion_joint_displacements_get_f(const MOTION_TYPE& motion);

// The rest-pose height of joint `joint` above the lowest joint or end site
// of the skeleton along +y (a hip's height: the figure's leg length).
double skeleton_joint_rest_height_get_f(const SKELETON_TYPE& skeleton, int joint);

}  // namespace kinematics

#endif  // KINEMATICS_KINEMATICS_SHAPE_H
