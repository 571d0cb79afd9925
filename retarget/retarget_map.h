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

}  // namespace retarget

#endif  // RETARGET_RETARGET_MAP_H
