// Which joint of a source skeleton drives which joint of a target skeleton.
// Both skeletons are first labelled with the parts of a human figure (hips,
// spine, chest, neck, head, collars, upper arms, forearms, hands, thighs,
// shins, feet, toes), from their names where a known naming family says so
// and from their shape where it does not; a target joint then takes its
// motion from the source joint of the same part.
//
// Contract between the mapping and the motion transfer: `links` holds one
// link per mapped target joint. A target joint's bone runs from it to its
// mapped descendants; the source bone that drives it runs from
// `sources.front()` to the source joints of those descendants' links, so a
// chain of several source joints (`sources`, top first) onto one target
// joint composes in world space.
//
// Further promises of a built map, for the motion transfer:
// - The target's hips always have a link (part "hips"); the target's root may
//   sit above them (a "root" joint), left out.
// - Every link's `sources` is a chain: each joint the parent of the next.
//   A source joint drives at most one target joint.
// - Where the target has several joints of one part (a spine of three
//   segments, a neck of two) and the source several too, they pair up top
//   first: with as many on each side one to one; with more sources, each
//   target joint takes a run of them; with fewer, the target joints beyond
//   them are left out and keep their rest pose.
//   Where the target has one torso segment and the source two parts (spine
//   and chest), that segment takes both as one chain.
// - `note` names in one line what is left out on both sides (hands, fingers,
//   toes, extra spine or neck segments, pelvis pieces, roots, face joints);
//   the transfer prints it as a note, never as an error.
#ifndef RETARGET_RETARGET_MAP_H
#define RETARGET_RETARGET_MAP_H

#include <map>
#include <string>
#include <vector>

#include "kinematics.h"

namespace retarget {

struct RETARGET_LINK_TYPE {
  int target = -1;           // a joint of the target skeleton
  std::vector<int> sources;  // joints of the source skeleton, top of the chain first (at least one)
  std::string part;          // the part of the figure: "hips", "left_upper_arm", ...
  std::string how;           // how the match was made: "name", "topology" or "user map"
};

struct RETARGET_MAP_TYPE {
  std::vector<RETARGET_LINK_TYPE> links;  // in target joint order
  std::vector<int> target_left_out;       // target joints no source joint drives
  std::vector<int> source_left_out;       // source joints that drive nothing
  std::string note;                       // one line naming what is left out; empty when nothing is
};

// A user's map: target joint name -> source joint name (an empty source
// name leaves the target joint out).
using RETARGET_USER_MAP_TYPE = std::map<std::string, std::string>;

// The map from `source` onto `target`, `user` overriding any part of it.
// False, with `error` naming the parts a motion needs that no source joint
// drives (hips, spine, neck, head, upper arms, forearms, thighs, shins,
// feet) and the --map entries that would fix it.
bool retarget_map_build_f(const kinematics::SKELETON_TYPE& source, const kinematics::SKELETON_TYPE& target,
                          const RETARGET_USER_MAP_TYPE& user, RETARGET_MAP_TYPE* map, std::string* error);

// The part of the figure a joint of a skeleton was told as, and how.
struct RETARGET_JOINT_PART_TYPE {
  // "hips", "spine" (a lower spine segment), "chest" (the top of the spine,
  // where the arms part), "neck", "head"; per side ("left_" or "right_")
  // "collar", "upper_arm", "forearm", "hand", "fingers", "hip_piece" (a
  // piece of the pelvis between the hips and the thigh), "thigh", "shin",
  // "foot", "toe"; "root" for joints above the hips, "extra" for anything
  // else (face, props, helpers).
  std::string part;
  std::string how;  // "name" (a naming family says so) or "topology" (the skeleton's shape does)
};

// Every joint of a skeleton told as a part (one entry per joint). The hips
// are the joint where two legs and a spine part (a named hips joint where it
// is such a joint); the chest is the first joint up the spine where two
// arms part; limbs are read along their chains, from their names where the
// names form the chain a limb must (collar, upper arm, forearm, hand; hip
// piece, thigh, shin, foot) and from their bone lengths where they do not
// (the two long bones in a row are the upper and lower limb); left and
// right from the names, else from the side each limb lies on once the
// facing is known (the feet point forward; without feet, +x is left).
std::vector<RETARGET_JOINT_PART_TYPE> retarget_skeleton_parts_get_f(const kinematics::SKELETON_TYPE& skeleton);

// "left forearm" for "left_forearm".
std::string retarget_part_text_get_f(const std::string& part);

}  // namespace retarget

#endif  // RETARGET_RETARGET_MAP_H
