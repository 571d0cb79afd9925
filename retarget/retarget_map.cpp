// The joint mapping: both skeletons told as parts of a human figure (names
// first, the skeleton's shape where names do not decide), then each target
// part driven by the source joints of the same part.
#include "retarget_map.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "retarget_names.h"

namespace retarget {

namespace {

using kinematics::SKELETON_TYPE;
using kinematics::VECTOR_TYPE;
using KIND = RETARGET_KIND_TYPE;

// Limbs have at least three joints: upper limb, lower limb, hand or foot.
constexpr int RETARGET_LIMB_DEPTH_LEAST = 3;

// The skeleton as a tree, with what the search needs of each joint.
struct RETARGET_TREE_TYPE {
  const SKELETON_TYPE* skeleton = nullptr;
  std::vector<std::vector<int>> children;
  std::vector<int> count;   // joints in the subtree
  std::vector<int> depth;   // joints on the longest chain down from it
  std::vector<int> level;   // joints above it
  std::vector<int> left;    // joints of the subtree named left
  std::vector<int> right;   // ... and right
  std::vector<bool> holds_branch;  // a branch joint in the subtree
  std::vector<VECTOR_TYPE> rest;   // world position at rest
  std::vector<RETARGET_NAME_TYPE> names;
};

RETARGET_TREE_TYPE retarget_tree_get_f(const SKELETON_TYPE& skeleton) {
  RETARGET_TREE_TYPE tree;
  const std::size_t size = skeleton.joints.size();
  tree.skeleton = &skeleton;
  tree.children.assign(size, {});
  tree.count.assign(size, 1);
  tree.depth.assign(size, 1);
  tree.level.assign(size, 0);
  tree.left.assign(size, 0);
  tree.right.assign(size, 0);
  tree.holds_branch.assign(size, false);
  tree.rest.assign(size, VECTOR_TYPE::Zero());
  for (std::size_t joint = 0; joint < size; ++joint) {
    const int parent = skeleton.joints[joint].parent;
    tree.names.push_back(retarget_name_read_f(skeleton.joints[joint].name));
    if (tree.names.back().side == RETARGET_SIDE_TYPE::LEFT) tree.left[joint] = 1;
    if (tree.names.back().side == RETARGET_SIDE_TYPE::RIGHT) tree.right[joint] = 1;
    if (parent < 0) {
      tree.rest[joint] = skeleton.joints[joint].offset;
      continue;
    }
    const std::size_t up = static_cast<std::size_t>(parent);
    tree.children[up].push_back(static_cast<int>(joint));
    tree.rest[joint] = tree.rest[up] + skeleton.joints[joint].offset;
    tree.level[joint] = tree.level[up] + 1;
  }
  for (std::size_t joint = size; joint-- > 1;) {
    const std::size_t up = static_cast<std::size_t>(skeleton.joints[joint].parent);
    tree.count[up] += tree.count[joint];
    tree.depth[up] = std::max(tree.depth[up], tree.depth[joint] + 1);
    tree.left[up] += tree.left[joint];
    tree.right[up] += tree.right[joint];
  }
  return tree;
}

// The joints from `joint` down, each time into the child with the largest
// subtree (the first of equals).
std::vector<int> retarget_chain_get_f(const RETARGET_TREE_TYPE& tree, int joint) {
  std::vector<int> chain;
  while (joint >= 0) {
    chain.push_back(joint);
    int next = -1;
    for (int child : tree.children[static_cast<std::size_t>(joint)]) {
      if (next < 0 || tree.count[static_cast<std::size_t>(child)] > tree.count[static_cast<std::size_t>(next)]) next = child;
    }
    joint = next;
  }
  return chain;
}

// The length of a chain's bones at rest, its last joint's end site included.
double retarget_chain_length_get_f(const RETARGET_TREE_TYPE& tree, const std::vector<int>& chain) {
  double length = 0.0;
  for (std::size_t index = 1; index < chain.size(); ++index) {
    length += (tree.rest[static_cast<std::size_t>(chain[index])] - tree.rest[static_cast<std::size_t>(chain[index - 1])]).norm();
  }
  return length;
}

// Two children of `joint` that look like a pair of limbs: subtrees of the
// same size and depth, at least a limb deep, chains of like lengths. Among
// several pairs, the one named as opposite sides, then the largest.
std::pair<int, int> retarget_limb_pair_get_f(const RETARGET_TREE_TYPE& tree, int joint) {
  // Only children a limb deep can pair; of a joint with very many (no
  // figure has them), the largest few, so that the search stays bounded.
  constexpr std::size_t candidates_most = 32;
  std::vector<int> children;
  for (int child : tree.children[static_cast<std::size_t>(joint)]) {
    if (tree.depth[static_cast<std::size_t>(child)] >= RETARGET_LIMB_DEPTH_LEAST) children.push_back(child);
  }
  if (children.size() > candidates_most) {
    std::stable_sort(children.begin(), children.end(), [&](int a, int b) {
      return tree.count[static_cast<std::size_t>(a)] > tree.count[static_cast<std::size_t>(b)];
    });
    children.resize(candidates_most);
    std::sort(children.begin(), children.end());
  }
  std::pair<int, int> best(-1, -1);
  int best_score = -1;
  for (std::size_t first = 0; first < children.size(); ++first) {
    for (std::size_t second = first + 1; second < children.size(); ++second) {
      const std::size_t a = static_cast<std::size_t>(children[first]);
      const std::size_t b = static_cast<std::size_t>(children[second]);
      if (tree.count[a] != tree.count[b] || tree.depth[a] != tree.depth[b] ||
          tree.depth[a] < RETARGET_LIMB_DEPTH_LEAST) {
        continue;
      }
      const double length_a = retarget_chain_length_get_f(tree, retarget_chain_get_f(tree, children[first]));
      const double length_b = retarget_chain_length_get_f(tree, retarget_chain_get_f(tree, children[second]));
      if (length_a > 0.0 && length_b > 0.0 && std::max(length_a, length_b) > 1.5 * std::min(length_a, length_b)) continue;
      const int side_a = tree.left[a] - tree.right[a];
      const int side_b = tree.right[b] - tree.left[b];
      const bool opposite = (side_a > 0 && side_b > 0) || (side_a < 0 && side_b < 0);
      const int score = (opposite ? 1000000 : 0) + tree.count[a];
      if (score > best_score) {
        best_score = score;
        best = std::make_pair(children[first], children[second]);
      }
    }
  }
  return best;
}

// A joint where a pair of limbs parts from something else (the hips: legs
// and spine; the chest: arms and neck).
bool retarget_branch_f(const RETARGET_TREE_TYPE& tree, int joint) {
  return tree.children[static_cast<std::size_t>(joint)].size() >= 3 && retarget_limb_pair_get_f(tree, joint).first >= 0;
}

// The child of `joint` with the largest subtree that is not in `pair`; -1 if none.
int retarget_other_child_get_f(const RETARGET_TREE_TYPE& tree, int joint, std::pair<int, int> pair) {
  int best = -1;
  for (int child : tree.children[static_cast<std::size_t>(joint)]) {
    if (child == pair.first || child == pair.second) continue;
    if (best < 0 || tree.count[static_cast<std::size_t>(child)] > tree.count[static_cast<std::size_t>(best)]) best = child;
  }
  return best;
}

// Which joints lie in the subtree of `top` (itself included): one pass, as
// parents come before their children.
std::vector<bool> retarget_subtree_get_f(const RETARGET_TREE_TYPE& tree, int top) {
  std::vector<bool> inside(tree.rest.size(), false);
  inside[static_cast<std::size_t>(top)] = true;
  for (std::size_t joint = static_cast<std::size_t>(top) + 1; joint < inside.size(); ++joint) {
    const int parent = tree.skeleton->joints[joint].parent;
    inside[joint] = parent >= 0 && inside[static_cast<std::size_t>(parent)];
  }
  return inside;
}

// The hips: a joint named so (unsided) where legs and spine part; else the
// highest joint where a pair of limbs parts from a subtree that holds
// another such joint (the chest); else the highest branch joint.
int retarget_hips_find_f(RETARGET_TREE_TYPE* tree) {
  const std::size_t size = tree->count.size();
  std::vector<bool> branch(size, false);
  for (std::size_t joint = 0; joint < size; ++joint) branch[joint] = retarget_branch_f(*tree, static_cast<int>(joint));
  for (std::size_t joint = size; joint-- > 0;) {
    tree->holds_branch[joint] = tree->holds_branch[joint] || branch[joint];
    const int parent = tree->skeleton->joints[joint].parent;
    if (parent >= 0 && tree->holds_branch[joint]) tree->holds_branch[static_cast<std::size_t>(parent)] = true;
  }
  int named = -1;
  int shaped = -1;
  int any = -1;
  const auto higher = [&](int joint, int than) { return than < 0 || tree->level[static_cast<std::size_t>(joint)] < tree->level[static_cast<std::size_t>(than)]; };
  for (std::size_t joint = 0; joint < size; ++joint) {
    if (!branch[joint]) continue;
    const int index = static_cast<int>(joint);
    const RETARGET_NAME_TYPE& name = tree->names[joint];
    const std::pair<int, int> pair = retarget_limb_pair_get_f(*tree, index);
    const int other = retarget_other_child_get_f(*tree, index, pair);
    const bool spine_above = other >= 0 && tree->holds_branch[static_cast<std::size_t>(other)];
    if (name.side == RETARGET_SIDE_TYPE::NONE &&
        (name.kind == KIND::HIPS || name.kind == KIND::HIP || name.kind == KIND::PELVIS) && higher(index, named)) {
      named = index;
    }
    if (spine_above && higher(index, shaped)) shaped = index;
    if (higher(index, any)) any = index;
  }
  return named >= 0 ? named : shaped >= 0 ? shaped : any;
}

// What a limb's chain is read as: ranks 0 .. 4 along it (collar, upper arm,
// forearm, hand, fingers; hip piece, thigh, shin, foot, toe), -1 unknown.
int retarget_arm_rank_get_f(const RETARGET_TREE_TYPE& tree, const std::vector<int>& chain, std::size_t index,
                            const std::vector<int>& ranks) {
  const KIND kind = tree.names[static_cast<std::size_t>(chain[index])].kind;
  switch (kind) {
    case KIND::COLLAR: return 0;
    case KIND::SHOULDER:
      // The collar bone where an upper arm follows (CMU, Mixamo), else the upper arm.
      for (std::size_t later = index + 1; later < chain.size(); ++later) {
        if (tree.names[static_cast<std::size_t>(chain[later])].kind == KIND::UPPER_ARM) return 0;
      }
      return 1;
    case KIND::UPPER_ARM: return 1;
    case KIND::FOREARM: return 2;
    case KIND::WRIST: return 3;
    case KIND::HAND:
      // After a wrist (or another hand) the fingers.
      for (std::size_t earlier = 0; earlier < index; ++earlier) {
        if (ranks[earlier] == 3) return 4;
      }
      return 3;
    case KIND::FINGERS: return 4;
    default: return -1;
  }
}

int retarget_leg_rank_get_f(const RETARGET_TREE_TYPE& tree, const std::vector<int>& chain, std::size_t index,
                            const std::vector<int>& ranks) {
  const KIND kind = tree.names[static_cast<std::size_t>(chain[index])].kind;
  switch (kind) {
    case KIND::HIP_PIECE:
    case KIND::PELVIS:
    case KIND::HIPS: return 0;
    case KIND::HIP:
      // The thigh, unless a thigh follows (a pelvis piece then).
      for (std::size_t later = index + 1; later < chain.size(); ++later) {
        if (tree.names[static_cast<std::size_t>(chain[later])].kind == KIND::THIGH) return 0;
      }
      return 1;
    case KIND::THIGH: return 1;
    case KIND::SHIN: return 2;
    case KIND::ANKLE: return 3;
    case KIND::FOOT:
      for (std::size_t earlier = 0; earlier < index; ++earlier) {
        if (ranks[earlier] == 3) return 4;
      }
      return 3;
    case KIND::TOE: return 4;
    default: return -1;
  }
}

// Ranks along a limb's chain and how they were told: from the names when
// they form the chain a limb must (ranks never going back, the upper limb,
// the lower limb and the hand or foot each present; unknown joints take the
// rank before them), else from the bones: the two long bones in a row are
// the upper and lower limb, what is above them the collar or hip piece,
// the next joint the hand or foot, the rest beyond it.
std::vector<int> retarget_limb_ranks_get_f(const RETARGET_TREE_TYPE& tree, const std::vector<int>& chain, bool arm,
                                          std::string* how) {
  std::vector<int> ranks(chain.size(), -1);
  for (std::size_t index = 0; index < chain.size(); ++index) {
    ranks[index] = arm ? retarget_arm_rank_get_f(tree, chain, index, ranks) : retarget_leg_rank_get_f(tree, chain, index, ranks);
  }
  bool named = true;
  int previous = 0;
  std::set<int> seen;
  for (int& rank : ranks) {
    if (rank < 0) rank = previous;
    if (rank < previous) named = false;
    previous = rank;
    seen.insert(rank);
  }
  if (named && seen.count(1) && seen.count(2) && seen.count(3)) {
    *how = "name";
    return ranks;
  }
  *how = "topology";
  std::fill(ranks.begin(), ranks.end(), -1);
  if (chain.size() < 3) return ranks;
  std::vector<double> bones(chain.size(), 0.0);
  for (std::size_t index = 0; index < chain.size(); ++index) {
    const std::size_t joint = static_cast<std::size_t>(chain[index]);
    if (index + 1 < chain.size()) {
      bones[index] = (tree.rest[static_cast<std::size_t>(chain[index + 1])] - tree.rest[joint]).norm();
    } else if (tree.skeleton->joints[joint].end_site) {
      bones[index] = tree.skeleton->joints[joint].end_offset.norm();
    }
  }
  std::size_t upper = 0;
  for (std::size_t index = 1; index + 2 < chain.size(); ++index) {
    if (bones[index] + bones[index + 1] > bones[upper] + bones[upper + 1] + 1e-9) upper = index;
  }
  for (std::size_t index = 0; index < chain.size(); ++index) {
    ranks[index] = index < upper ? 0 : index == upper ? 1 : index == upper + 1 ? 2 : index == upper + 2 ? 3 : 4;
  }
  return ranks;
}

const char* retarget_limb_part_get_f(bool arm, int rank) {
  static const char* const arm_parts[] = {"collar", "upper_arm", "forearm", "hand", "fingers"};
  static const char* const leg_parts[] = {"hip_piece", "thigh", "shin", "foot", "toe"};
  return arm ? arm_parts[rank] : leg_parts[rank];
}

// Tells a pair of limbs (arms or legs) as parts, each side from its names
// or else from where it lies along `left`.
void retarget_limb_pair_label(const RETARGET_TREE_TYPE& tree, std::pair<int, int> pair, int base, bool arm,
                              const VECTOR_TYPE& left, std::vector<RETARGET_JOINT_PART_TYPE>* parts) {
  const std::size_t a = static_cast<std::size_t>(pair.first);
  const std::size_t b = static_cast<std::size_t>(pair.second);
  const int score_a = tree.left[a] - tree.right[a];
  const int score_b = tree.left[b] - tree.right[b];
  bool a_left = false;
  bool named_sides = false;
  if (score_a > 0 && score_b < 0) {
    a_left = true;
    named_sides = true;
  } else if (score_a < 0 && score_b > 0) {
    named_sides = true;
  } else {
    // The side each limb lies on: its joints' centre across the figure.
    const auto across = [&](std::size_t top) {
      VECTOR_TYPE sum = VECTOR_TYPE::Zero();
      int count = 0;
      const std::vector<bool> inside = retarget_subtree_get_f(tree, static_cast<int>(top));
      for (std::size_t joint = top; joint < tree.rest.size(); ++joint) {
        if (!inside[joint]) continue;
        sum += tree.rest[joint];
        ++count;
      }
      return (sum / std::max(1, count) - tree.rest[static_cast<std::size_t>(base)]).dot(left);
    };
    a_left = across(a) >= across(b);
  }
  for (int side = 0; side < 2; ++side) {
    const int top = side == 0 ? pair.first : pair.second;
    const bool is_left = (side == 0) == a_left;
    const std::string prefix = is_left ? "left_" : "right_";
    const std::vector<int> chain = retarget_chain_get_f(tree, top);
    std::string how;
    const std::vector<int> ranks = retarget_limb_ranks_get_f(tree, chain, arm, &how);
    if (!named_sides) how = "topology";
    std::vector<int> joint_rank(tree.rest.size(), -1);
    for (std::size_t index = 0; index < chain.size(); ++index) joint_rank[static_cast<std::size_t>(chain[index])] = ranks[index];
    // Off the chain: beyond the hand the fingers, beyond the foot the toes,
    // elsewhere extras (twist helpers, breasts, props).
    const std::vector<bool> inside = retarget_subtree_get_f(tree, top);
    for (std::size_t joint = static_cast<std::size_t>(top); joint < tree.rest.size(); ++joint) {
      if (!inside[joint]) continue;
      int rank = joint_rank[joint];
      std::string part;
      if (rank >= 0) {
        part = prefix + retarget_limb_part_get_f(arm, rank);
      } else {
        int up = tree.skeleton->joints[joint].parent;
        while (up >= 0 && joint_rank[static_cast<std::size_t>(up)] < 0) up = tree.skeleton->joints[static_cast<std::size_t>(up)].parent;
        rank = up >= 0 ? joint_rank[static_cast<std::size_t>(up)] : -1;
        part = rank >= 3 ? prefix + retarget_limb_part_get_f(arm, 4) : std::string("extra");
      }
      (*parts)[joint] = {part, how};
    }
  }
}

// A part that takes motion in a map: all but roots, extras and fingers.
bool retarget_part_mapped_f(const std::string& part) {
  return !part.empty() && part != "root" && part != "extra" && part.find("fingers") == std::string::npos;
}

// The joints of a part as one chain, top first: the only joint of the part
// whose parent is not of it, then on down while exactly one child is of
// it. Empty when the part has no joint or several tops (toes of a foot).
std::vector<int> retarget_part_chain_get_f(const SKELETON_TYPE& skeleton,
                                           const std::vector<RETARGET_JOINT_PART_TYPE>& parts, const std::string& part) {
  std::vector<int> tops;
  for (std::size_t joint = 0; joint < parts.size(); ++joint) {
    if (parts[joint].part != part) continue;
    const int parent = skeleton.joints[joint].parent;
    if (parent < 0 || parts[static_cast<std::size_t>(parent)].part != part) tops.push_back(static_cast<int>(joint));
  }
  std::vector<int> chain;
  if (tops.size() != 1) return chain;
  int joint = tops.front();
  while (joint >= 0) {
    chain.push_back(joint);
    int next = -1;
    int found = 0;
    for (std::size_t child = static_cast<std::size_t>(joint) + 1; child < parts.size(); ++child) {
      if (skeleton.joints[child].parent == joint && parts[child].part == part) {
        next = static_cast<int>(child);
        ++found;
      }
    }
    joint = found == 1 ? next : -1;
  }
  return chain;
}

// Names for a note: up to a few, then how many more.
std::string retarget_names_text_get_f(const SKELETON_TYPE& skeleton, const std::vector<int>& joints) {
  constexpr std::size_t shown = 6;
  std::string text;
  for (std::size_t index = 0; index < joints.size() && index < shown; ++index) {
    if (index > 0) text += ", ";
    text += skeleton.joints[static_cast<std::size_t>(joints[index])].name;
  }
  if (joints.size() > shown) text += " and " + std::to_string(joints.size() - shown) + " more";
  return text;
}

// The note on what is left out, grouped by part kind on each side.
std::string retarget_note_get_f(const SKELETON_TYPE& skeleton, const std::vector<RETARGET_JOINT_PART_TYPE>& parts,
                                const std::vector<int>& left_out, const std::string& side_name) {
  static const std::vector<std::pair<std::string, std::string>> groups = {
      {"hand", "hands"},          {"fingers", "fingers"}, {"toe", "toes"},   {"spine", "spine segments"},
      {"chest", "spine segments"}, {"neck", "neck segments"}, {"head", "head"}, {"collar", "collars"},
      {"hip_piece", "pelvis pieces"}, {"root", "roots"},   {"extra", "others"}};
  std::vector<std::pair<std::string, std::vector<int>>> found;
  for (int joint : left_out) {
    const std::string& part = parts[static_cast<std::size_t>(joint)].part;
    std::string group = "others";
    for (const auto& candidate : groups) {
      const std::string& key = candidate.first;
      if (part == key || (part.size() > key.size() && part.compare(part.size() - key.size(), key.size(), key) == 0 &&
                          part[part.size() - key.size() - 1] == '_')) {
        group = candidate.second;
        break;
      }
    }
    auto place = std::find_if(found.begin(), found.end(), [&](const auto& entry) { return entry.first == group; });
    if (place == found.end()) {
      found.emplace_back(group, std::vector<int>());
      place = found.end() - 1;
    }
    place->second.push_back(joint);
  }
  std::string text;
  for (const auto& entry : found) {
    if (!text.empty()) text += "; ";
    text += entry.first + " (" + retarget_names_text_get_f(skeleton, entry.second) + ")";
  }
  return text.empty() ? text : side_name + " " + text;
}

}  // namespace

std::string retarget_part_text_get_f(const std::string& part) {
  std::string text = part;
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

std::vector<RETARGET_JOINT_PART_TYPE> retarget_skeleton_parts_get_f(const SKELETON_TYPE& skeleton) {
  std::vector<RETARGET_JOINT_PART_TYPE> parts(skeleton.joints.size(), RETARGET_JOINT_PART_TYPE{"extra", "topology"});
  std::string error;
  if (skeleton.joints.empty() || !kinematics::skeleton_valid_f(skeleton, &error)) return parts;
  RETARGET_TREE_TYPE tree = retarget_tree_get_f(skeleton);
  const int hips = retarget_hips_find_f(&tree);
  if (hips < 0) return parts;
  const std::size_t hips_joint = static_cast<std::size_t>(hips);
  const KIND hips_kind = tree.names[hips_joint].kind;
  parts[hips_joint] = {"hips", hips_kind == KIND::HIPS || hips_kind == KIND::HIP || hips_kind == KIND::PELVIS ? "name" : "topology"};
  for (int up = skeleton.joints[hips_joint].parent; up >= 0; up = skeleton.joints[static_cast<std::size_t>(up)].parent) {
    parts[static_cast<std::size_t>(up)] = {"root", "topology"};
  }
  const std::pair<int, int> legs = retarget_limb_pair_get_f(tree, hips);

  // Up the spine to the chest, the first joint where two arms part; then on
  // up through the neck to the head.
  // Where a joint of the axis has several children the axis goes on into
  // the one that reaches highest (along the first spine bone), the larger
  // of equals: the neck rather than an arm too short to be told as one.
  const int spine_start = retarget_other_child_get_f(tree, hips, legs);
  VECTOR_TYPE rise = VECTOR_TYPE::UnitY();
  if (spine_start >= 0 && (tree.rest[static_cast<std::size_t>(spine_start)] - tree.rest[hips_joint]).norm() > 0.0) {
    rise = (tree.rest[static_cast<std::size_t>(spine_start)] - tree.rest[hips_joint]).normalized();
  }
  std::vector<double> reach(skeleton.joints.size(), 0.0);
  for (std::size_t joint = skeleton.joints.size(); joint-- > 0;) {
    reach[joint] = tree.rest[joint].dot(rise);
    if (skeleton.joints[joint].end_site) {
      reach[joint] = std::max(reach[joint], (tree.rest[joint] + skeleton.joints[joint].end_offset).dot(rise));
    }
    for (int child : tree.children[joint]) reach[joint] = std::max(reach[joint], reach[static_cast<std::size_t>(child)]);
  }
  std::vector<int> axis;
  int chest_index = -1;
  std::pair<int, int> arms(-1, -1);
  for (int joint = spine_start; joint >= 0;) {
    axis.push_back(joint);
    if (chest_index < 0 && retarget_branch_f(tree, joint)) {
      chest_index = static_cast<int>(axis.size()) - 1;
      arms = retarget_limb_pair_get_f(tree, joint);
    }
    int next = -1;
    for (int child : tree.children[static_cast<std::size_t>(joint)]) {
      if (child == arms.first || child == arms.second) continue;
      const std::size_t at = static_cast<std::size_t>(child);
      if (next < 0) {
        next = child;
        continue;
      }
      const std::size_t best = static_cast<std::size_t>(next);
      const double margin = 1e-9 * std::max(1.0, std::fabs(reach[best]));
      if (reach[at] > reach[best] + margin || (reach[at] >= reach[best] - margin && tree.count[at] > tree.count[best])) {
        next = child;
      }
    }
    joint = next;
  }
  const auto kind_at = [&](int index) { return tree.names[static_cast<std::size_t>(axis[static_cast<std::size_t>(index)])].kind; };
  const int axis_size = static_cast<int>(axis.size());
  // The torso runs to the chest, less any joints named neck or head at its
  // top (a rig whose arms part at the neck).
  int torso_top = chest_index;
  if (chest_index < 0) {
    // No arms: the torso ends below the first joint named neck or head, or,
    // without such names, below the top two joints (a neck and a head).
    torso_top = axis_size >= 3 ? axis_size - 3 : axis_size - 1;
    for (int index = 0; index < axis_size; ++index) {
      if (kind_at(index) == KIND::NECK || kind_at(index) == KIND::HEAD) {
        torso_top = index - 1;
        break;
      }
    }
  }
  while (torso_top >= 0 && (kind_at(torso_top) == KIND::NECK || kind_at(torso_top) == KIND::HEAD)) --torso_top;
  int head = -1;
  for (int index = torso_top + 1; index < axis_size && head < 0; ++index) {
    if (kind_at(index) == KIND::HEAD) head = index;
  }
  if (head < 0 && axis_size - 1 > torso_top) {
    // No head by name: the top of the axis is the head, unless a single
    // joint above the torso is named neck (a neck whose tip is the head's).
    head = axis_size - 1;
    if (head == torso_top + 1 && kind_at(head) == KIND::NECK) head = -1;
  }
  for (int index = 0; index < axis_size; ++index) {
    const std::size_t joint = static_cast<std::size_t>(axis[static_cast<std::size_t>(index)]);
    const KIND kind = kind_at(index);
    if (index <= torso_top) {
      const bool chest = torso_top == 0 ? kind == KIND::CHEST : index == torso_top;
      parts[joint] = {chest ? "chest" : "spine", kind == KIND::SPINE || kind == KIND::CHEST ? "name" : "topology"};
    } else if (head < 0 || index < head) {
      parts[joint] = {"neck", kind == KIND::NECK ? "name" : "topology"};
    } else if (index == head) {
      parts[joint] = {"head", kind == KIND::HEAD ? "name" : "topology"};
    }
  }

  // Facing: up from the hips to the top of the axis, forward along the
  // feet (their toes or their tips); left = up x forward. Without feet, or
  // with feet that point nowhere across the up axis, +x is left (the way
  // Y-up files facing +z and Z-up files facing -y both have it).
  VECTOR_TYPE up = VECTOR_TYPE::UnitY();
  if (!axis.empty()) {
    const VECTOR_TYPE height = tree.rest[static_cast<std::size_t>(axis.back())] - tree.rest[hips_joint];
    if (height.norm() > 0.0) up = height.normalized();
  }
  VECTOR_TYPE forward = VECTOR_TYPE::Zero();
  double leg_length = 0.0;
  if (legs.first >= 0) {
    for (int top : {legs.first, legs.second}) {
      const std::vector<int> chain = retarget_chain_get_f(tree, top);
      std::string how;
      const std::vector<int> ranks = retarget_limb_ranks_get_f(tree, chain, false, &how);
      leg_length += retarget_chain_length_get_f(tree, chain);
      for (std::size_t index = 0; index < chain.size(); ++index) {
        if (ranks[index] != 3) continue;
        const std::size_t foot = static_cast<std::size_t>(chain[index]);
        if (index + 1 < chain.size()) {
          forward += tree.rest[static_cast<std::size_t>(chain[index + 1])] - tree.rest[foot];
        } else if (skeleton.joints[foot].end_site) {
          forward += skeleton.joints[foot].end_offset;
        }
        break;
      }
    }
  }
  forward -= forward.dot(up) * up;
  VECTOR_TYPE left = VECTOR_TYPE::UnitX();
  if (forward.norm() > 1e-3 * std::max(leg_length, 1e-9)) left = up.cross(forward).normalized();
  if (legs.first >= 0) retarget_limb_pair_label(tree, legs, hips, false, left, &parts);
  if (arms.first >= 0) {
    retarget_limb_pair_label(tree, arms, axis[static_cast<std::size_t>(chest_index)], true, left, &parts);
  }
  return parts;
}

bool retarget_map_build_f(const kinematics::SKELETON_TYPE& source, const kinematics::SKELETON_TYPE& target,
                          const RETARGET_USER_MAP_TYPE& user, RETARGET_MAP_TYPE* map, std::string* error) {
  std::string problem;
  if (!kinematics::skeleton_valid_f(source, &problem) || source.joints.empty()) {
    *error = "the source skeleton cannot be mapped: " + (problem.empty() ? std::string("it has no joints") : problem);
    return false;
  }
  if (!kinematics::skeleton_valid_f(target, &problem) || target.joints.empty()) {
    *error = "the target skeleton cannot be mapped: " + (problem.empty() ? std::string("it has no joints") : problem);
    return false;
  }
  const std::vector<RETARGET_JOINT_PART_TYPE> source_parts = retarget_skeleton_parts_get_f(source);
  const std::vector<RETARGET_JOINT_PART_TYPE> target_parts = retarget_skeleton_parts_get_f(target);
  const auto part_present = [](const std::vector<RETARGET_JOINT_PART_TYPE>& parts, const std::string& part) {
    return std::any_of(parts.begin(), parts.end(), [&](const RETARGET_JOINT_PART_TYPE& entry) { return entry.part == part; });
  };

  RETARGET_MAP_TYPE result;
  std::set<std::string> done;
  for (std::size_t joint = 0; joint < target.joints.size(); ++joint) {
    const std::string& part = target_parts[joint].part;
    if (!retarget_part_mapped_f(part) || done.count(part)) continue;
    done.insert(part);
    const std::vector<int> target_chain = retarget_part_chain_get_f(target, target_parts, part);
    if (target_chain.empty()) continue;
    std::vector<int> sources = retarget_part_chain_get_f(source, source_parts, part);
    // One torso segment on the target takes the source's spine and chest as one chain.
    if (part == "spine" && !part_present(target_parts, "chest")) {
      const std::vector<int> chest = retarget_part_chain_get_f(source, source_parts, "chest");
      sources.insert(sources.end(), chest.begin(), chest.end());
    } else if (part == "chest" && !part_present(target_parts, "spine")) {
      std::vector<int> spine = retarget_part_chain_get_f(source, source_parts, "spine");
      spine.insert(spine.end(), sources.begin(), sources.end());
      sources = spine;
    }
    if (sources.empty()) continue;
    // A chain onto a chain: as many target joints as there are sources take
    // one each, the sources split in runs as even as they go (the first
    // runs the longer); target joints beyond the sources keep their rest.
    const std::size_t shared = std::min(target_chain.size(), sources.size());
    std::size_t next = 0;
    for (std::size_t index = 0; index < shared; ++index) {
      const std::size_t run = sources.size() / shared + (index < sources.size() % shared ? 1 : 0);
      RETARGET_LINK_TYPE link;
      link.target = target_chain[index];
      link.sources.assign(sources.begin() + static_cast<std::ptrdiff_t>(next),
                          sources.begin() + static_cast<std::ptrdiff_t>(next + run));
      next += run;
      link.part = part;
      bool named = target_parts[static_cast<std::size_t>(link.target)].how == "name";
      for (int source_joint : link.sources) named = named && source_parts[static_cast<std::size_t>(source_joint)].how == "name";
      link.how = named ? "name" : "topology";
      result.links.push_back(link);
    }
  }

  // The user's map: each entry replaces the target joint's link; a source
  // joint it names drives nothing else.
  std::map<int, std::string> user_given;
  for (const auto& entry : user) {
    const int target_joint = kinematics::skeleton_joint_find_f(target, entry.first);
    if (target_joint < 0) {
      *error = "--map names '" + entry.first + "', which the target has no joint of";
      return false;
    }
    int source_joint = -1;
    if (!entry.second.empty()) {
      source_joint = kinematics::skeleton_joint_find_f(source, entry.second);
      if (source_joint < 0) {
        *error = "--map gives '" + entry.first + "' the source joint '" + entry.second + "', which the source has no joint of";
        return false;
      }
      for (const auto& given : user_given) {
        if (given.second == entry.second) {
          *error = "--map gives the source joint '" + entry.second + "' to both '" +
                   target.joints[static_cast<std::size_t>(given.first)].name + "' and '" + entry.first + "'";
          return false;
        }
      }
    }
    user_given[target_joint] = entry.second;
    result.links.erase(std::remove_if(result.links.begin(), result.links.end(),
                                      [&](const RETARGET_LINK_TYPE& link) { return link.target == target_joint; }),
                       result.links.end());
    if (source_joint < 0) continue;
    for (RETARGET_LINK_TYPE& link : result.links) {
      if (link.how == "user map") continue;
      link.sources.erase(std::remove(link.sources.begin(), link.sources.end(), source_joint), link.sources.end());
    }
    result.links.erase(std::remove_if(result.links.begin(), result.links.end(),
                                      [](const RETARGET_LINK_TYPE& link) { return link.sources.empty(); }),
                       result.links.end());
    RETARGET_LINK_TYPE link;
    link.target = target_joint;
    link.sources.push_back(source_joint);
    const std::string& part = target_parts[static_cast<std::size_t>(target_joint)].part;
    link.part = part == "extra" ? std::string() : part;
    link.how = "user map";
    result.links.push_back(link);
  }
  std::sort(result.links.begin(), result.links.end(),
            [](const RETARGET_LINK_TYPE& a, const RETARGET_LINK_TYPE& b) { return a.target < b.target; });

  // The parts a motion needs, each a group of which one joint will do
  // (a torso of one segment, a neck that carries the head's tip).
  static const std::vector<std::vector<std::string>> needed = {
      {"hips"},          {"spine", "chest"}, {"neck", "head"},   {"left_upper_arm"}, {"right_upper_arm"},
      {"left_forearm"},  {"right_forearm"},  {"left_thigh"},     {"right_thigh"},    {"left_shin"},
      {"right_shin"},    {"left_foot"},      {"right_foot"}};
  std::vector<bool> driven(target.joints.size(), false);
  for (const RETARGET_LINK_TYPE& link : result.links) driven[static_cast<std::size_t>(link.target)] = true;
  if (!part_present(target_parts, "hips") && user.empty()) {
    *error = "the target shows no human figure (no joint where two legs and a spine part), so nothing can be mapped onto it";
    return false;
  }
  std::vector<int> missing;
  std::vector<std::string> missing_parts;
  for (const std::vector<std::string>& group : needed) {
    bool present = false;
    bool covered = false;
    std::vector<int> joints;
    for (std::size_t joint = 0; joint < target.joints.size(); ++joint) {
      if (std::find(group.begin(), group.end(), target_parts[joint].part) == group.end()) continue;
      present = true;
      covered = covered || driven[joint];
      if (joints.empty()) joints.push_back(static_cast<int>(joint));
    }
    if (present && !covered) {
      missing.insert(missing.end(), joints.begin(), joints.end());
      missing_parts.push_back(retarget_part_text_get_f(target_parts[static_cast<std::size_t>(joints.front())].part));
    }
  }
  if (!missing.empty()) {
    std::string parts_text;
    std::string example;
    for (std::size_t index = 0; index < missing.size(); ++index) {
      const std::string& name = target.joints[static_cast<std::size_t>(missing[index])].name;
      parts_text += (index > 0 ? ", " : "") + name + " (" + missing_parts[index] + ")";
      // The first few as an example of the file.
      if (index < 3) example += std::string(index > 0 ? ", " : "") + "\"" + name + "\": \"SOURCE JOINT\"";
      if (index == 3) example += ", ...";
    }
    *error = (part_present(source_parts, "hips")
                  ? "no source joint could be told as the target's "
                  : "the source shows no human figure (no joint where two legs and a spine part), so nothing drives "
                    "the target's ") +
             parts_text +
             "; name them with --map FILE.json holding {" + example + "}";
    return false;
  }

  std::vector<bool> used(source.joints.size(), false);
  for (const RETARGET_LINK_TYPE& link : result.links) {
    for (int joint : link.sources) used[static_cast<std::size_t>(joint)] = true;
  }
  // Joints the parts leave out (fingers, toes, extra pieces) follow a source
  // joint of the very same name hanging from the joint that drives their
  // parent: a rig onto itself, or onto one of its family, keeps them all.
  std::vector<int> link_of(target.joints.size(), -1);
  for (std::size_t index = 0; index < result.links.size(); ++index) {
    link_of[static_cast<std::size_t>(result.links[index].target)] = static_cast<int>(index);
  }
  for (std::size_t joint = 0; joint < target.joints.size(); ++joint) {
    if (driven[joint]) continue;
    const int found = kinematics::skeleton_joint_find_f(source, target.joints[joint].name);
    if (found < 0 || used[static_cast<std::size_t>(found)]) continue;
    // A root above the hips is the figure's place, which the transfer keeps
    // on the hips' path: it is never linked here.
    if (joint == 0 || found == 0) continue;
    const int parent_link = link_of[static_cast<std::size_t>(target.joints[joint].parent)];
    if (parent_link < 0) continue;
    const std::vector<int>& parent_sources = result.links[static_cast<std::size_t>(parent_link)].sources;
    if (std::find(parent_sources.begin(), parent_sources.end(), source.joints[static_cast<std::size_t>(found)].parent) ==
        parent_sources.end()) {
      continue;
    }
    RETARGET_LINK_TYPE link;
    link.target = static_cast<int>(joint);
    link.sources.push_back(found);
    link.part = target_parts[joint].part;
    link.how = "name";
    link_of[joint] = static_cast<int>(result.links.size());
    result.links.push_back(link);
    driven[joint] = true;
    used[static_cast<std::size_t>(found)] = true;
  }
  std::sort(result.links.begin(), result.links.end(),
            [](const RETARGET_LINK_TYPE& a, const RETARGET_LINK_TYPE& b) { return a.target < b.target; });
  for (std::size_t joint = 0; joint < target.joints.size(); ++joint) {
    if (!driven[joint]) result.target_left_out.push_back(static_cast<int>(joint));
  }
  for (std::size_t joint = 0; joint < source.joints.size(); ++joint) {
    if (!used[joint]) result.source_left_out.push_back(static_cast<int>(joint));
  }
  const std::string target_note = retarget_note_get_f(target, target_parts, result.target_left_out, "target:");
  const std::string source_note = retarget_note_get_f(source, source_parts, result.source_left_out, "source:");
  if (!target_note.empty() || !source_note.empty()) {
    result.note = "left out: " + target_note + (target_note.empty() || source_note.empty() ? "" : "; ") + source_note;
  }
  *map = std::move(result);
  return true;
}

}  // namespace retarget
