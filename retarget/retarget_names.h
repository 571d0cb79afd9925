// Joint names read as parts of a human figure. A name is cleaned first
// (a namespace such as "mixamorig:" and prefixes such as "Bip01", "DEF-",
// "ORG-" dropped; words split at separators, case changes and digits; case
// folded), its side taken from a word or a glued letter ("Left", "L", "l",
// "_L", ".L", "lShldr", "HipLeft"), and what is left looked up in one
// dictionary that holds the words of the common naming families (CMU and
// its conversions, Mixamo, Bandai-Namco, SMPL/SMPL-X, Kinect, suits,
// MakeHuman, pose estimators, Movara's stock male).
//
// A word is only a hint: several mean different parts in different
// families ("Shoulder" is the collar bone where an "Arm" follows it and the
// upper arm where none does; a sided "hip" is the thigh unless a thigh
// follows it; "hand" is the fingers after a "wrist"; "foot" is the toes
// after an "ankle"). The mapping settles them along the chains they sit on.
#ifndef RETARGET_RETARGET_NAMES_H
#define RETARGET_RETARGET_NAMES_H

#include <string>

namespace retarget {

enum class RETARGET_SIDE_TYPE { NONE, LEFT, RIGHT };

// What a word names. The ambiguous ones (SHOULDER, HIP, HAND, FOOT, PELVIS)
// are settled by the chain they sit on.
enum class RETARGET_KIND_TYPE {
  UNKNOWN,   // no dictionary word
  ROOT,      // a root or reference joint above the figure ("Root", "Bip01")
  HIPS,      // the pelvis: "Hips", "SpineBase"
  PELVIS,    // "pelvis": the hips unsided, a side piece of the pelvis sided (MakeHuman)
  HIP_PIECE, // a side piece of the pelvis between the hips and the thigh ("LHipJoint", "buttock")
  HIP,       // "hip": the hips unsided; sided, the thigh unless a thigh follows
  SPINE,     // a lower spine segment: "Spine", "LowerBack", "Abdomen"
  CHEST,     // an upper spine segment: "Chest", "Thorax", "SpineShoulder"
  NECK,
  HEAD,
  COLLAR,    // "Collar", "Clavicle"
  SHOULDER,  // the collar bone where an upper arm follows, else the upper arm
  UPPER_ARM, // "Arm", "UpperArm", "Shldr", "humerus"
  FOREARM,   // "ForeArm", "LowerArm", "Elbow", "radius"
  WRIST,     // the hand
  HAND,      // the hand, or the fingers after a wrist
  FINGERS,   // fingers, thumbs, metacarpals, hand tips
  THIGH,     // "UpLeg", "Thigh", "femur", "UpperLeg"
  SHIN,      // "Leg", "Shin", "Knee", "tibia", "LowerLeg", "Calf"
  ANKLE,     // the foot
  FOOT,      // the foot, or the toes after an ankle
  TOE,
  EXTRA      // named, but no part the mapping drives: eyes, jaw, face, ends of chains
};

struct RETARGET_NAME_TYPE {
  RETARGET_SIDE_TYPE side = RETARGET_SIDE_TYPE::NONE;
  RETARGET_KIND_TYPE kind = RETARGET_KIND_TYPE::UNKNOWN;
  std::string core;  // the cleaned word without side and digits: "upleg" for "mixamorig:LeftUpLeg"
};

// A joint name read as above.
RETARGET_NAME_TYPE retarget_name_read_f(const std::string& name);

// "left", "right" or "" for a side.
const char* retarget_side_text_get_f(RETARGET_SIDE_TYPE side);

}  // namespace retarget

#endif  // RETARGET_RETARGET_NAMES_H
