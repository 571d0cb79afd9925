// Between BVH documents (bvh/) and the kinematics core's motions.
#ifndef KINEMATICS_KINEMATICS_BVH_H
#define KINEMATICS_KINEMATICS_BVH_H

#include <string>

#include "bvh_document.h"
#include "kinematics.h"

namespace kinematics {

// The motion of a BVH document: its joints with their offsets, end sites
// and rotation orders (the order of their three rotation channels, ZXY for
// a joint without three), a rotation key at every frame for every joint
// (its rotation channels composed in the order listed, however many), a
// position key at every frame for every joint with position channels (the
// offset where a channel is missing), and the frame rate 1 / frame time.
// False, with `error` set, for a document without joints, a frame time not
// above 0, or fewer numbers than its frames and channels need.
bool bvh_motion_get_f(const BVH_DOCUMENT_TYPE& document, MOTION_TYPE* motion, std::string* error);

// The local rotation a BVH joint's channels give on one frame line (`row`
// holds the whole line).
ROTATION_TYPE bvh_joint_rotation_get_f(const BVH_JOINT_TYPE& joint, const float* row);

}  // namespace kinematics

#endif  // KINEMATICS_KINEMATICS_BVH_H
