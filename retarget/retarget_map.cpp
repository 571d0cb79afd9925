// A first joint mapping: joints of the same name, and the user's map. (The
// naming families and the skeleton's shape come next.)
#include "retarget_map.h"

namespace retarget {

bool retarget_map_build_f(const kinematics::SKELETON_TYPE& source, const kinematics::SKELETON_TYPE& target,
                          const RETARGET_USER_MAP_TYPE& user, RETARGET_MAP_TYPE* map, std::string* error) {
  RETARGET_MAP_TYPE result;
  std::vector<bool> used(source.joints.size(), false);
  for (std::size_t joint = 0; joint < target.joints.size(); ++joint) {
    const std::string& name = target.joints[joint].name;
    const auto given = user.find(name);
    const int found = kinematics::skeleton_joint_find_f(source, given != user.end() ? given->second : name);
    if (found < 0) {
      if (given != user.end() && !given->second.empty()) {
        *error = "--map names '" + given->second + "', which the source has no joint of";
        return false;
      }
      result.target_left_out.push_back(static_cast<int>(joint));
      continue;
    }
    RETARGET_LINK_TYPE link;
    link.target = static_cast<int>(joint);
    link.sources.push_back(found);
    link.how = given != user.end() ? "user map" : "name";
    result.links.push_back(link);
    used[static_cast<std::size_t>(found)] = true;
  }
  for (std::size_t joint = 0; joint < used.size(); ++joint) {
    if (!used[joint]) result.source_left_out.push_back(static_cast<int>(joint));
  }
  if (result.links.empty() || result.links.front().target != 0) {
    *error = "no source joint drives the target's root";
    return false;
  }
  *map = std::move(result);
  return true;
}

}  // namespace retarget
