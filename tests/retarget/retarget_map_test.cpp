// The joint mapping on small skeletons: each naming family's traps, rigs
// whose names no dictionary knows told by their shape (T-pose and A-pose,
// turned, mirrored), the user's map, and refusals that list what is missing.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "retarget_map.h"
#include "retarget_map_test_support.h"
#include "retarget_names.h"

namespace {

using kinematics::SKELETON_TYPE;
using kinematics::VECTOR_TYPE;
using retarget::RETARGET_MAP_TYPE;

// A naming family: the names of the slots of a standard figure. '#' stands
// for the side word (`left` / `right`); an empty name leaves the slot out.
struct FAMILY_TYPE {
  // Printed by SCOPED_TRACE so a failure names the family it happened in.
  const char* label;
  // Side words that family_name_get_f puts in place of '#'; the left word goes with +x and the
  // "left_" part prefix.
  std::string left;
  std::string right;
  std::string root;  // a joint above the hips
  std::string hips;
  std::vector<std::string> spine;  // bottom first; the last is where the arms part
  std::vector<std::string> neck;
  std::string head;
  // An empty hip_piece also moves the thigh further out, so the thigh lands at x = ±9 with or
  // without a pelvis piece; an empty toe gives the foot the toe's tip.
  std::string hip_piece, thigh, shin, foot, toe;
  // An empty collar hangs the upper arm straight off the last spine joint and makes each neck
  // segment 14 long instead of 16.
  std::string collar, upper_arm, forearm, hand, fingers;
};

// Tests pick families by position (0 CMU, 2 the stock male, 12 the pose estimator, back() the
// unknown names), so reordering or inserting entries changes what those tests build.
const std::vector<FAMILY_TYPE>& families_get_f() {
  // Built once on first call and shared by every test; tests that need a variant copy an entry, as
  // the armless one does.
  static const std::vector<FAMILY_TYPE> families = {
      // CMU: "Shoulder" is the collar, LHipJoint a pelvis piece, three spine joints.
      {"cmu", "Left", "Right", "", "Hips", {"LowerBack", "Spine", "Spine1"}, {"Neck", "Neck1"}, "Head",
       "#HipJoint", "#UpLeg", "#Leg", "#Foot", "#ToeBase", "#Shoulder", "#Arm", "#ForeArm", "#Hand", "#HandIndex1"},
      // CMU's lower-case conversions: a sided "hip" is the thigh.
      {"cmu_lower", "l", "r", "", "hip", {"abdomen", "chest"}, {"neck"}, "head", "#hipjoint", "#hip", "#knee",
       "#foot", "#toebase", "#collar", "#shoulder", "#elbow", "#hand", "#thumb"},
      // The stock male's ordinary names: "Left Shoulder" is the upper arm.
      {"stock", "Left", "Right", "", "Hip", {"Abdomen", "Chest"}, {"Neck"}, "Head", "", "# Thigh", "# Shin",
       "# Foot", "", "# Collar", "# Shoulder", "# Forearm", "# Hand", ""},
      // ... and its internal ones.
      {"stock_internal", "l", "r", "", "hip", {"abdomen", "chest"}, {"neck"}, "head", "", "#Thigh", "#Shin",
       "#Foot", "", "#Collar", "#Shldr", "#ForeArm", "#Hand", ""},
      {"mixamo", "Left", "Right", "", "mixamorig:Hips", {"mixamorig:Spine", "mixamorig:Spine1", "mixamorig:Spine2"},
       {"mixamorig:Neck"}, "mixamorig:Head", "", "mixamorig:#UpLeg", "mixamorig:#Leg", "mixamorig:#Foot",
       "mixamorig:#ToeBase", "mixamorig:#Shoulder", "mixamorig:#Arm", "mixamorig:#ForeArm", "mixamorig:#Hand",
       "mixamorig:#HandMiddle1"},
      // SMPL: the pelvis is the hips, a sided hip the thigh, the foot the toes after the ankle.
      {"smpl", "left", "right", "", "pelvis", {"spine1", "spine2", "spine3"}, {"neck"}, "head", "", "#_hip",
       "#_knee", "#_ankle", "#_foot", "#_collar", "#_shoulder", "#_elbow", "#_wrist", "#_index1"},
      // Kinect: the hand is the fingers after the wrist; no collars.
      {"kinect", "Left", "Right", "", "SpineBase", {"SpineMid", "SpineShoulder"}, {"Neck"}, "Head", "", "Hip#",
       "Knee#", "Ankle#", "Foot#", "", "Shoulder#", "Elbow#", "Wrist#", "Hand#"},
      // Suits: collar then a "Shoulder" that is the upper arm.
      {"suit", "Left", "Right", "", "Hips", {"Chest", "Chest2", "Chest3", "Chest4"}, {"Neck"}, "Head", "", "#Hip",
       "#Knee", "#Ankle", "#Toe", "#Collar", "#Shoulder", "#Elbow", "#Wrist", ""},
      {"bandai", "L", "R", "joint_Root", "Hips", {"Spine", "Chest"}, {"Neck"}, "Head", "", "UpperLeg_#",
       "LowerLeg_#", "Foot_#", "Toes_#", "Shoulder_#", "UpperArm_#", "LowerArm_#", "Hand_#", ""},
      // MakeHuman: a sided pelvis, a "shoulder01" between clavicle and upper arm, numbered twists.
      {"makehuman", "L", "R", "", "root", {"spine03", "spine02", "spine01"}, {"neck01", "neck02"}, "head",
       "pelvis.#", "upperleg01.#", "lowerleg01.#", "foot.#", "toe1-1.#", "clavicle.#", "upperarm01.#",
       "lowerarm01.#", "wrist.#", "finger2-1.#"},
      {"biped", "L", "R", "Bip01", "Bip01 Pelvis", {"Bip01 Spine", "Bip01 Spine1"}, {"Bip01 Neck"}, "Bip01 Head", "",
       "Bip01 # Thigh", "Bip01 # Calf", "Bip01 # Foot", "Bip01 # Toe0", "Bip01 # Clavicle", "Bip01 # UpperArm",
       "Bip01 # Forearm", "Bip01 # Hand", "Bip01 # Finger0"},
      // Rigify's deform bones: the hips are a "spine", told by the shape; its "shoulder" is the collar.
      {"rigify", "L", "R", "", "DEF-spine", {"DEF-spine.001", "DEF-spine.002", "DEF-spine.003"}, {"DEF-spine.004"},
       "DEF-spine.006", "", "DEF-thigh.#", "DEF-shin.#", "DEF-foot.#", "DEF-toe.#", "DEF-shoulder.#",
       "DEF-upper_arm.#", "DEF-forearm.#", "DEF-hand.#", ""},
      // A pose estimator: arms part at the only spine joint.
      {"mediapipe", "Left", "Right", "", "Hips", {"Spine"}, {"Neck"}, "Head", "", "#Hip", "#Knee", "#Ankle", "", "",
       "#Shoulder", "#Elbow", "#Wrist", ""},
      // Names no dictionary knows.
      {"unknown", "a", "b", "", "n0", {"n1", "n2"}, {"n3"}, "n4", "", "t#", "s#", "f#", "o#", "c#", "u#", "w#", "h#",
       "x#"},
  };
  return families;
}

// Only the first '#' is replaced; a pattern with none is returned as it is, and an empty pattern
// stays empty, which add() later treats as a missing slot. Example: "Bip01 # Thigh" with "L" gives
// "Bip01 L Thigh".
std::string family_name_get_f(const std::string& pattern, const std::string& side) {
  std::string name = pattern;
  const std::size_t at = name.find('#');
  if (at != std::string::npos) name.replace(at, 1, side);
  return name;
}

// How the figure stands.
struct POSE_TYPE {
  double arm_drop = 0.0;        // degrees the arms hang below the horizontal (0: T-pose, 45: A-pose)
  double turn = 0.0;            // degrees the figure is turned about +y (0: facing +z)
  bool right_first = false;     // the right limbs listed before the left
  bool z_up = false;            // stored Z-up: (x, y, z) as (x, -z, y), facing -y
};

// Builds a family's figure, answering the part each joint must be told as.
SKELETON_TYPE family_skeleton_get_f(const FAMILY_TYPE& family, const POSE_TYPE& pose,
                                    std::map<std::string, std::string>* expected) {
  // Every offset below is written Y-up and facing +z, then rotated and restored to the storage
  // axes by turned(), so the figure's proportions stay the same in every pose.
  SKELETON_TYPE skeleton;
  // Degrees to radians, for the rotation about +y.
  const double turn = pose.turn * 3.14159265358979323846 / 180.0;
  const auto turned = [&](const VECTOR_TYPE& v) {
    // Rotation about +y: x' = cos·x + sin·z, z' = −sin·x + cos·z. Example at 90°: the side
    // direction (1, 0, 0) goes to (0, 0, −1).
    const VECTOR_TYPE y_up(std::cos(turn) * v.x() + std::sin(turn) * v.z(), v.y(), -std::sin(turn) * v.x() + std::cos(turn) * v.z());
    // For Z-up, (x, y, z) is stored as (x, −z, y): the hips' (0, 95, 0) becomes (0, 0, 95), and
    // the forward +z becomes −y.
    return pose.z_up ? VECTOR_TYPE(y_up.x(), -y_up.z(), y_up.y()) : y_up;
  };
  // An empty name adds no joint and returns the parent unchanged, so the next joint in the chain
  // hangs from the last one that exists. Otherwise the helper gets the part label and the expected
  // map, and its returned index becomes the next parent.
  const auto add = [&](const std::string& name, int parent, VECTOR_TYPE offset, const std::string& part) {
    if (name.empty()) return parent;
    return retarget_test_joint_add_f(&skeleton, name, parent, turned(offset), part, expected);
  };
  // −1 means no parent: without a root joint the hips are the top of the tree.
  int top = -1;
  if (!family.root.empty()) top = add(family.root, -1, VECTOR_TYPE(0, 0, 0), "root");
  // The hips stand 95 up, the height from which the legs go down.
  const int hips = add(family.hips, top, VECTOR_TYPE(0, 95, 0), "hips");
  int spine = hips;
  // The spine joints split 30 units evenly: with three, each is 30 / 4 = 7.5 long. `spine` ends at
  // the last one, where the arms and neck attach.
  for (std::size_t index = 0; index < family.spine.size(); ++index) {
    // Only the last of two or more segments is the chest; a single spine joint (the pose
    // estimator's) is labeled plain "spine".
    const bool chest = index + 1 == family.spine.size() && family.spine.size() > 1;
    spine = add(family.spine[index], spine, VECTOR_TYPE(0, 30.0 / static_cast<double>(family.spine.size() + 1), 0),
                chest ? "chest" : "spine");
  }
  // `sign` is +1 for the left, −1 for the right, which puts the left limbs on +x before any turn.
  const auto legs = [&](double sign, const std::string& side, const std::string& prefix) {
    // The pelvis piece goes 4 out and 2 down; with no such slot add() returns `hips` and the thigh
    // starts from there.
    int joint = add(family_name_get_f(family.hip_piece, side), hips, VECTOR_TYPE(sign * 4, -2, 0), prefix + "hip_piece");
    // 9 out without a pelvis piece, or 4 + 5 = 9 with one, so the knee and foot lie at the same x
    // in both kinds of family.
    joint = add(family_name_get_f(family.thigh, side), joint, VECTOR_TYPE(sign * (family.hip_piece.empty() ? 9 : 5), -3, 0),
                prefix + "thigh");
    // Shin and foot go straight down, 42 and 43 units, so the foot ends close to the ground under
    // the hips.
    joint = add(family_name_get_f(family.shin, side), joint, VECTOR_TYPE(0, -42, 0), prefix + "shin");
    joint = add(family_name_get_f(family.foot, side), joint, VECTOR_TYPE(0, -43, 0), prefix + "foot");
    if (!family.toe.empty()) {
      // The toe points forward (+z) and a little down; this forward leg tip is the cue that tells
      // which way the figure faces.
      joint = add(family_name_get_f(family.toe, side), joint, VECTOR_TYPE(0, -6, 13), prefix + "toe");
      // The toe gets a further tip 5 forward so that it has a direction of its own.
      retarget_test_end_site_set(&skeleton, joint, turned(VECTOR_TYPE(0, 0, 5)));
    } else {
      // Without a toe, the foot's tip takes the toe's forward offset, so the foot still points the
      // way the figure faces.
      retarget_test_end_site_set(&skeleton, joint, turned(VECTOR_TYPE(0, -6, 13)));
    }
  };
  // Degrees to radians for how far the arms hang below the horizontal.
  const double drop = pose.arm_drop * 3.14159265358979323846 / 180.0;
  const auto arms = [&](double sign, const std::string& side, const std::string& prefix) {
    // A unit direction out and down: 0° is straight out along ±x, 45° is (±0.707, −0.707, 0). Only
    // the forearm, hand and finger offsets follow it.
    const VECTOR_TYPE out(sign * std::cos(drop), -std::sin(drop), 0);
    // The collar sits 3 out and 12 up from the last spine joint.
    int joint = add(family_name_get_f(family.collar, side), spine, VECTOR_TYPE(sign * 3, 12, 0), prefix + "collar");
    if (family.collar.empty()) joint = spine;
    // With a collar the upper arm starts 14 further out at the collar's height; without one it
    // carries the 12 up itself and starts 16 out from the spine.
    const VECTOR_TYPE start = family.collar.empty() ? VECTOR_TYPE(sign * 16, 12, 0) : VECTOR_TYPE(sign * 14, 0, 0);
    joint = add(family_name_get_f(family.upper_arm, side), joint, start, prefix + "upper_arm");
    // The forearm and hand offsets run along `out`, giving an upper arm of 28 and a forearm of 25
    // in the arm's hanging direction.
    joint = add(family_name_get_f(family.forearm, side), joint, out * 28, prefix + "forearm");
    joint = add(family_name_get_f(family.hand, side), joint, out * 25, prefix + "hand");
    // Fingers 9 plus a tip of 4, or a hand tip of 13 without fingers: either way the reach past
    // the wrist is 13.
    if (!family.fingers.empty()) {
      joint = add(family_name_get_f(family.fingers, side), joint, out * 9, prefix + "fingers");
      retarget_test_end_site_set(&skeleton, joint, turned(out * 4));
    } else {
      retarget_test_end_site_set(&skeleton, joint, turned(out * 13));
    }
  };
  // Legs are added before arms. `left` is pass 0 unless right_first flips it: with right_first,
  // pass 0 gives false and the right leg is added first, which changes the joint order but not the
  // shape.
  for (int pass = 0; pass < 2; ++pass) {
    const bool left = (pass == 0) != pose.right_first;
    legs(left ? 1.0 : -1.0, left ? family.left : family.right, left ? "left_" : "right_");
  }
  // Arms follow the same side order as the legs.
  for (int pass = 0; pass < 2; ++pass) {
    const bool left = (pass == 0) != pose.right_first;
    arms(left ? 1.0 : -1.0, left ? family.left : family.right, left ? "left_" : "right_");
  }
  // The neck chain starts at the top spine joint, after both arms, so it is the last child list of
  // that joint.
  int joint = spine;
  for (std::size_t index = 0; index < family.neck.size(); ++index) {
    joint = add(family.neck[index], joint, VECTOR_TYPE(0, family.collar.empty() ? 14.0 : 16.0, 0), "neck");
  }
  // The head sits 10 above the last neck joint and gets an upward tip of 16.
  joint = add(family.head, joint, VECTOR_TYPE(0, 10, 0), "head");
  retarget_test_end_site_set(&skeleton, joint, turned(VECTOR_TYPE(0, 16, 0)));
  return skeleton;
}

// Checks the part of every joint against what the builder recorded. expected.at throws for a joint
// whose name was never recorded, and the ASSERT leaves this function on a count mismatch. An empty
// `how` skips the method check; root joints are never held to it.
void parts_expect(const SKELETON_TYPE& skeleton, const std::map<std::string, std::string>& expected,
                  const std::string& how) {
  const std::vector<retarget::RETARGET_JOINT_PART_TYPE> parts = retarget::retarget_skeleton_parts_get_f(skeleton);
  ASSERT_EQ(parts.size(), skeleton.joints.size());
  for (std::size_t joint = 0; joint < parts.size(); ++joint) {
    const std::string& name = skeleton.joints[joint].name;
    EXPECT_EQ(parts[joint].part, expected.at(name)) << name;
    if (!how.empty() && parts[joint].part != "root") {
      EXPECT_EQ(parts[joint].how, how) << name;
    }
  }
}

// The stock male's shape under its ordinary names: the usual target.
SKELETON_TYPE stock_skeleton_get_f() {
  std::map<std::string, std::string> expected;
  return family_skeleton_get_f(families_get_f()[2], POSE_TYPE(), &expected);
}

// Linear search of the links by the target joint's name; it returns the first match, or nullptr
// when no link drives that joint. Several callers dereference the result directly, so they depend
// on the link existing.
const retarget::RETARGET_LINK_TYPE* link_find_f(const RETARGET_MAP_TYPE& map, const SKELETON_TYPE& target,
                                               const std::string& name) {
  for (const retarget::RETARGET_LINK_TYPE& link : map.links) {
    if (target.joints[static_cast<std::size_t>(link.target)].name == name) return &link;
  }
  return nullptr;
}

// The source names come in the link's own order, which the tests compare as it stands (bottom of
// the chain first). A missing link gives an empty list, so the comparison fails instead of
// crashing.
std::vector<std::string> link_sources_get_f(const RETARGET_MAP_TYPE& map, const SKELETON_TYPE& source,
                                            const SKELETON_TYPE& target, const std::string& name) {
  std::vector<std::string> names;
  const retarget::RETARGET_LINK_TYPE* link = link_find_f(map, target, name);
  if (link == nullptr) return names;
  for (int joint : link->sources) names.push_back(source.joints[static_cast<std::size_t>(joint)].name);
  return names;
}

}  // namespace

// Reads names one at a time, without any skeleton, and checks the side and the kind only.
TEST(RetargetNames, names_are_cleaned_of_prefixes_separators_case_and_sides) {
  // A name and the side and kind it must read as.
  struct CASE_TYPE {
    const char* name;
    retarget::RETARGET_SIDE_TYPE side;
    retarget::RETARGET_KIND_TYPE kind;
  };
  using SIDE = retarget::RETARGET_SIDE_TYPE;
  using KIND = retarget::RETARGET_KIND_TYPE;
  // The cases set look-alikes against each other: "LHipJoint" is a pelvis piece while "lhip" is a
  // hip; "Left Shoulder" and "Shoulder_L" read only as SHOULDER, leaving collar versus upper arm
  // to the parts step; "j12" must stay UNKNOWN.
  const std::vector<CASE_TYPE> cases = {
      {"mixamorig:LeftUpLeg", SIDE::LEFT, KIND::THIGH},     {"Character1:RightForeArm", SIDE::RIGHT, KIND::FOREARM},
      {"Bip01 L Thigh", SIDE::LEFT, KIND::THIGH},           {"Bip001_R_Calf", SIDE::RIGHT, KIND::SHIN},
      {"DEF-upper_arm.L", SIDE::LEFT, KIND::UPPER_ARM},     {"ORG-forearm.R", SIDE::RIGHT, KIND::FOREARM},
      {"lShldr", SIDE::LEFT, KIND::UPPER_ARM},              {"rForeArm", SIDE::RIGHT, KIND::FOREARM},
      {"LHipJoint", SIDE::LEFT, KIND::HIP_PIECE},           {"lhip", SIDE::LEFT, KIND::HIP},
      {"lefttoebase", SIDE::LEFT, KIND::TOE},               {"HipLeft", SIDE::LEFT, KIND::HIP},
      {"Shoulder_L", SIDE::LEFT, KIND::SHOULDER},           {"hand_r", SIDE::RIGHT, KIND::HAND},
      {"clavicle.L", SIDE::LEFT, KIND::COLLAR},             {"finger2-1.l", SIDE::LEFT, KIND::FINGERS},
      {"Left_Wrist", SIDE::LEFT, KIND::WRIST},              {"RIGHT_KNEE", SIDE::RIGHT, KIND::SHIN},
      {"Left Shoulder", SIDE::LEFT, KIND::SHOULDER},        {"LeftHandIndex1", SIDE::LEFT, KIND::FINGERS},
      {"lowerback", SIDE::NONE, KIND::SPINE},               {"radius", SIDE::NONE, KIND::FOREARM},
      {"rradius", SIDE::RIGHT, KIND::FOREARM},              {"leg", SIDE::NONE, KIND::SHIN},
      {"joint_Root", SIDE::NONE, KIND::ROOT},               {"SpineBase", SIDE::NONE, KIND::HIPS},
      {"HeadTop_End", SIDE::NONE, KIND::EXTRA},             {"LeftHand_End", SIDE::LEFT, KIND::FINGERS},
      {"Spine1", SIDE::NONE, KIND::SPINE},                  {"upperarm02.R", SIDE::RIGHT, KIND::UPPER_ARM},
      {"lShldrTwist", SIDE::LEFT, KIND::UPPER_ARM},         {"left_eye_smplhf", SIDE::LEFT, KIND::EXTRA},
      {"ElbowRight", SIDE::RIGHT, KIND::FOREARM},           {"knee", SIDE::NONE, KIND::SHIN},
      {"ring", SIDE::NONE, KIND::FINGERS},                  {"j12", SIDE::NONE, KIND::UNKNOWN}};
  for (const CASE_TYPE& test_case : cases) {
    const retarget::RETARGET_NAME_TYPE name = retarget::retarget_name_read_f(test_case.name);
    EXPECT_EQ(name.side, test_case.side) << test_case.name;
    // Shows the core the reader left after stripping, so a wrong kind shows which word it matched
    // on.
    EXPECT_EQ(name.kind, test_case.kind) << test_case.name << " read as '" << name.core << "'";
  }
}

// Default pose for every family; `how` is not checked, since a family may be told by its names or,
// for some joints, by its shape.
TEST(RetargetParts, every_naming_family_is_told_part_by_part) {
  for (const FAMILY_TYPE& family : families_get_f()) {
    SCOPED_TRACE(family.label);
    std::map<std::string, std::string> expected;
    const SKELETON_TYPE skeleton = family_skeleton_get_f(family, POSE_TYPE(), &expected);
    parts_expect(skeleton, expected, "");
  }
}

// Only the unknown family is used here, so each of its non-root parts must come from the tree's
// shape, whatever the pose.
TEST(RetargetParts, names_no_dictionary_knows_are_told_by_the_shape) {
  struct CASE_TYPE {
    const char* label;
    POSE_TYPE pose;
  };
  // Poses are written in field order: arm drop, turn, right first, Z-up. The later cases combine a
  // turn, a side order and the Z-up storage.
  const std::vector<CASE_TYPE> cases = {{"t_pose", {0.0, 0.0, false}},      {"a_pose", {45.0, 0.0, false}},
                                        {"arms_down", {80.0, 0.0, false}},  {"turned_90", {0.0, 90.0, false}},
                                        {"turned_180_a_pose", {40.0, 180.0, false}},
                                        {"turned_minus_135", {0.0, -135.0, false}},
                                        {"right_limbs_first", {0.0, 0.0, true}},
                                        {"right_first_turned", {30.0, 90.0, true}},
                                        {"z_up", {0.0, 0.0, false, true}},
                                        {"z_up_a_pose_turned", {45.0, 60.0, true, true}}};
  // back() is the family with names no dictionary knows.
  const FAMILY_TYPE& unknown = families_get_f().back();
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    std::map<std::string, std::string> expected;
    const SKELETON_TYPE skeleton = family_skeleton_get_f(unknown, test_case.pose, &expected);
    parts_expect(skeleton, expected, "topology");
    RETARGET_MAP_TYPE map;
    std::string error;
    const SKELETON_TYPE target = stock_skeleton_get_f();
    ASSERT_TRUE(retarget::retarget_map_build_f(skeleton, target, {}, &map, &error)) << error;
    retarget_test_map_sound_check(map, skeleton, target);
    // The unknown family's left word is "a" and its forearm pattern "w#", giving "wa"; the right
    // shin "s#" with "b" gives "sb". Each must drive the matching stock joint in every pose.
    EXPECT_EQ(link_sources_get_f(map, skeleton, target, "Left Forearm"), std::vector<std::string>{"wa"});
    EXPECT_EQ(link_sources_get_f(map, skeleton, target, "Right Shin"), std::vector<std::string>{"sb"});
    // The forearm link must say it came from the shape, since its name matches nothing.
    EXPECT_EQ(link_find_f(map, target, "Left Forearm")->how, "topology");
  }
}

TEST(RetargetParts, a_mirrored_rig_is_told_by_its_names_and_by_its_shape_alike) {
  // The same figure with its x axis negated: with names, the names decide;
  // without, the limb on the figure's left (feet forward) is the left.
  for (const std::size_t family_index : {std::size_t(0), families_get_f().size() - 1}) {
    const FAMILY_TYPE& family = families_get_f()[family_index];
    SCOPED_TRACE(family.label);
    std::map<std::string, std::string> expected;
    SKELETON_TYPE skeleton = family_skeleton_get_f(family, POSE_TYPE(), &expected);
    // Negating x in both the joint offsets and the tips mirrors the whole figure, tips included.
    for (kinematics::SKELETON_JOINT_TYPE& joint : skeleton.joints) {
      joint.offset.x() = -joint.offset.x();
      joint.end_offset.x() = -joint.end_offset.x();
    }
    const std::vector<retarget::RETARGET_JOINT_PART_TYPE> parts = retarget::retarget_skeleton_parts_get_f(skeleton);
    for (std::size_t joint = 0; joint < parts.size(); ++joint) {
      std::string want = expected.at(skeleton.joints[joint].name);
      // Only the unknown family is swapped; CMU keeps the sides its names give.
      if (family_index != 0) {
        // Mirrored, the left limbs lie where the right ones did.
        if (want.rfind("left_", 0) == 0) {
          want = "right_" + want.substr(5);
        } else if (want.rfind("right_", 0) == 0) {
          want = "left_" + want.substr(6);
        }
      }
      EXPECT_EQ(parts[joint].part, want) << skeleton.joints[joint].name;
    }
  }
}

// CMU onto the stock male: three spine joints onto two, two neck joints onto one, plus slots the
// stock male lacks.
TEST(RetargetMap, several_source_joints_drive_one_target_joint_top_first) {
  std::map<std::string, std::string> expected;
  const SKELETON_TYPE source = family_skeleton_get_f(families_get_f()[0], POSE_TYPE(), &expected);
  const SKELETON_TYPE target = stock_skeleton_get_f();
  RETARGET_MAP_TYPE map;
  std::string error;
  ASSERT_TRUE(retarget::retarget_map_build_f(source, target, {}, &map, &error)) << error;
  retarget_test_map_sound_check(map, source, target);
  // The lower two CMU spine joints share the abdomen, in order from the hips up.
  EXPECT_EQ(link_sources_get_f(map, source, target, "Abdomen"), (std::vector<std::string>{"LowerBack", "Spine"}));
  EXPECT_EQ(link_sources_get_f(map, source, target, "Chest"), std::vector<std::string>{"Spine1"});
  EXPECT_EQ(link_sources_get_f(map, source, target, "Neck"), (std::vector<std::string>{"Neck", "Neck1"}));
  // The traps: CMU's Shoulder is the stock male's Collar, its Arm his Shoulder.
  EXPECT_EQ(link_sources_get_f(map, source, target, "Left Collar"), std::vector<std::string>{"LeftShoulder"});
  EXPECT_EQ(link_sources_get_f(map, source, target, "Left Shoulder"), std::vector<std::string>{"LeftArm"});
  EXPECT_EQ(link_sources_get_f(map, source, target, "Right Thigh"), std::vector<std::string>{"RightUpLeg"});
  // "Hip" is the stock male's hips joint, told by its name alone.
  EXPECT_EQ(link_find_f(map, target, "Hip")->part, "hips");
  EXPECT_EQ(link_find_f(map, target, "Hip")->how, "name");
  // Every stock joint is driven, since the stock family has no root above the hips.
  EXPECT_TRUE(map.target_left_out.empty());
  std::set<std::string> left_out;
  // Collected as a set, so the test does not depend on the order of source_left_out.
  for (int joint : map.source_left_out) left_out.insert(source.joints[static_cast<std::size_t>(joint)].name);
  // These are exactly the CMU slots the stock family leaves empty: pelvis pieces, toes and
  // fingers.
  EXPECT_EQ(left_out, (std::set<std::string>{"LeftHipJoint", "RightHipJoint", "LeftToeBase", "RightToeBase",
                                             "LeftHandIndex1", "RightHandIndex1"}));
  // The note names the dropped joints by group and must stay on one line.
  EXPECT_NE(map.note.find("pelvis pieces (LeftHipJoint, RightHipJoint)"), std::string::npos) << map.note;
  EXPECT_NE(map.note.find("fingers"), std::string::npos) << map.note;
  EXPECT_EQ(map.note.find('\n'), std::string::npos) << map.note;
}

// `map` and `error` are reused across three builds, each starting from a different pair of
// skeletons.
TEST(RetargetMap, torsos_of_other_segment_counts_meet) {
  std::map<std::string, std::string> expected;
  const SKELETON_TYPE cmu = family_skeleton_get_f(families_get_f()[0], POSE_TYPE(), &expected);
  const SKELETON_TYPE stock = stock_skeleton_get_f();
  const SKELETON_TYPE mediapipe = family_skeleton_get_f(families_get_f()[12], POSE_TYPE(), &expected);
  RETARGET_MAP_TYPE map;
  std::string error;
  // Onto three spine segments: the lowest takes the stock male's abdomen, the
  // middle one keeps its rest pose, the chest takes the chest.
  ASSERT_TRUE(retarget::retarget_map_build_f(stock, cmu, {}, &map, &error)) << error;
  retarget_test_map_sound_check(map, stock, cmu);
  EXPECT_EQ(link_sources_get_f(map, stock, cmu, "LowerBack"), std::vector<std::string>{"Abdomen"});
  // The middle CMU spine joint gets no link at all, so it keeps its rest pose.
  EXPECT_EQ(link_find_f(map, cmu, "Spine"), nullptr);
  EXPECT_EQ(link_sources_get_f(map, stock, cmu, "Spine1"), std::vector<std::string>{"Chest"});
  EXPECT_EQ(link_sources_get_f(map, stock, cmu, "Neck"), std::vector<std::string>{"Neck"});
  // With one stock neck joint, CMU's second neck joint is left undriven.
  EXPECT_EQ(link_find_f(map, cmu, "Neck1"), nullptr);
  // Onto one spine segment: it takes the whole chain.
  ASSERT_TRUE(retarget::retarget_map_build_f(cmu, mediapipe, {}, &map, &error)) << error;
  retarget_test_map_sound_check(map, cmu, mediapipe);
  // The pose estimator's single spine joint takes all three CMU spine joints, from the bottom up.
  EXPECT_EQ(link_sources_get_f(map, cmu, mediapipe, "Spine"), (std::vector<std::string>{"LowerBack", "Spine", "Spine1"}));
  // From one spine segment onto two: the stock male's chest keeps its rest pose.
  ASSERT_TRUE(retarget::retarget_map_build_f(mediapipe, stock, {}, &map, &error)) << error;
  // One spine joint onto two: it drives the abdomen only.
  EXPECT_EQ(link_sources_get_f(map, mediapipe, stock, "Abdomen"), std::vector<std::string>{"Spine"});
  EXPECT_EQ(link_find_f(map, stock, "Chest"), nullptr);
  // The note says which target spine segment was left without motion.
  EXPECT_NE(map.note.find("target: spine segments (Chest)"), std::string::npos) << map.note;
}

// The user map holds target joint names paired with source joint names; an empty source drops the
// target joint.
TEST(RetargetMap, the_users_map_overrides_joint_by_joint) {
  std::map<std::string, std::string> expected;
  const SKELETON_TYPE source = family_skeleton_get_f(families_get_f()[0], POSE_TYPE(), &expected);
  const SKELETON_TYPE target = stock_skeleton_get_f();
  RETARGET_MAP_TYPE map;
  std::string error;
  // The collar left out, the forearm driven by the hand: the hand, its
  // source given away, takes no motion either, and the forearm's own
  // source drives nothing.
  ASSERT_TRUE(retarget::retarget_map_build_f(source, target, {{"Left Collar", ""}, {"Left Forearm", "LeftHand"}}, &map,
                                             &error))
      << error;
  // The build must still pass the shared checks after the overrides.
  retarget_test_map_sound_check(map, source, target);
  EXPECT_EQ(link_find_f(map, target, "Left Collar"), nullptr);
  EXPECT_EQ(link_sources_get_f(map, source, target, "Left Forearm"), std::vector<std::string>{"LeftHand"});
  EXPECT_EQ(link_find_f(map, target, "Left Forearm")->how, "user map");
  // LeftHand now drives the forearm, so the stock Left Hand has no source and no link.
  EXPECT_EQ(link_find_f(map, target, "Left Hand"), nullptr);
  // The right side is untouched by the overrides.
  EXPECT_EQ(link_sources_get_f(map, source, target, "Right Hand"), std::vector<std::string>{"RightHand"});
  // LeftForeArm lost its target to the user map, so it must be listed as left out.
  const int forearm = kinematics::skeleton_joint_find_f(source, "LeftForeArm");
  EXPECT_NE(std::find(map.source_left_out.begin(), map.source_left_out.end(), forearm), map.source_left_out.end());
  // Giving away the only source of a part the motion needs is refused.
  EXPECT_FALSE(retarget::retarget_map_build_f(source, target, {{"Left Collar", "LeftArm"}}, &map, &error));
  // Refusals name the target joint followed by its part in parentheses.
  EXPECT_NE(error.find("Left Shoulder (left upper arm)"), std::string::npos) << error;
}

TEST(RetargetMap, refusals_list_the_missing_parts_and_the_map_that_fixes_them) {
  const SKELETON_TYPE target = stock_skeleton_get_f();
  std::map<std::string, std::string> expected;
  // No arms: each arm is a chain too short to be told as one.
  FAMILY_TYPE armless = families_get_f().back();
  armless.collar = "";
  armless.hand = "";
  armless.fingers = "";
  // Each arm is now only upper arm (u#) and forearm (w#) hanging off the top spine joint.
  const SKELETON_TYPE source = family_skeleton_get_f(armless, POSE_TYPE(), &expected);
  RETARGET_MAP_TYPE map;
  std::string error;
  // The build fails on the arms alone: the legs and spine are still told by shape.
  EXPECT_FALSE(retarget::retarget_map_build_f(source, target, {}, &map, &error));
  EXPECT_EQ(error.find('\n'), std::string::npos);
  for (const char* part : {"Left Shoulder (left upper arm)", "Right Shoulder (right upper arm)",
                           "Left Forearm (left forearm)", "Right Forearm (right forearm)"}) {
    EXPECT_NE(error.find(part), std::string::npos) << error;
  }
  // The legs were found, and hands are not among the parts listed as missing.
  EXPECT_EQ(error.find("Left Thigh"), std::string::npos) << error;
  EXPECT_EQ(error.find("Left Hand"), std::string::npos) << error;
  EXPECT_NE(error.find("--map"), std::string::npos) << error;
  // The refusal includes a ready-to-fill --map line with a placeholder source for each missing
  // joint.
  EXPECT_NE(error.find("\"Left Forearm\": \"SOURCE JOINT\""), std::string::npos) << error;
  // The map the refusal asks for makes it.
  const retarget::RETARGET_USER_MAP_TYPE user = {
      {"Left Shoulder", "ua"}, {"Left Forearm", "wa"}, {"Right Shoulder", "ub"}, {"Right Forearm", "wb"}};
  ASSERT_TRUE(retarget::retarget_map_build_f(source, target, user, &map, &error)) << error;
  retarget_test_map_sound_check(map, source, target);
  EXPECT_EQ(link_find_f(map, target, "Right Forearm")->how, "user map");
  // User links and shape links mix in one map: only the named joints say "user map".
  EXPECT_EQ(link_find_f(map, target, "Left Thigh")->how, "topology");

  // Something that is no figure: every needed part is listed.
  SKELETON_TYPE trackers;
  // Three joints, with the head and one hand both hanging from the root: no chain anywhere looks
  // like a limb or a spine.
  trackers.joints.resize(3);
  trackers.joints[0].name = "root";
  trackers.joints[1].name = "head";
  trackers.joints[1].parent = 0;
  trackers.joints[2].name = "hand_l";
  trackers.joints[2].parent = 0;
  EXPECT_FALSE(retarget::retarget_map_build_f(trackers, target, {}, &map, &error));
  // A sample from every region must be listed: hips, spine, neck, both legs and the arms.
  for (const char* part : {"Hip (hips)", "Abdomen (spine)", "Neck (neck)", "Left Thigh (left thigh)",
                           "Right Foot (right foot)", "Left Forearm (left forearm)"}) {
    EXPECT_NE(error.find(part), std::string::npos) << error;
  }
}

// Each case breaks the user map in one way and must be refused with a message naming it.
TEST(RetargetMap, a_users_map_naming_no_joint_is_refused) {
  std::map<std::string, std::string> expected;
  const SKELETON_TYPE source = family_skeleton_get_f(families_get_f()[0], POSE_TYPE(), &expected);
  const SKELETON_TYPE target = stock_skeleton_get_f();
  struct CASE_TYPE {
    retarget::RETARGET_USER_MAP_TYPE user;
    const char* message;
  };
  // "Left Elbow" is not a stock joint, "LeftElbow" is not a CMU joint, and LeftForeArm given to
  // two target joints is refused as going "to both".
  const std::vector<CASE_TYPE> cases = {
      {{{"Left Elbow", "LeftForeArm"}}, "--map names 'Left Elbow', which the target has no joint of"},
      {{{"Left Forearm", "LeftElbow"}}, "'LeftElbow', which the source has no joint of"},
      {{{"Left Forearm", "LeftForeArm"}, {"Right Forearm", "LeftForeArm"}}, "to both"}};
  for (const CASE_TYPE& test_case : cases) {
    // A fresh map and error for each case, so earlier messages cannot satisfy the check.
    RETARGET_MAP_TYPE map;
    std::string error;
    EXPECT_FALSE(retarget::retarget_map_build_f(source, target, test_case.user, &map, &error));
    EXPECT_NE(error.find(test_case.message), std::string::npos) << error;
  }
}

// With source and target the same skeleton, every link must name its own joint as its only source.
TEST(RetargetMap, a_skeleton_onto_itself_maps_every_joint_to_itself) {
  for (const FAMILY_TYPE& family : families_get_f()) {
    SCOPED_TRACE(family.label);
    std::map<std::string, std::string> expected;
    const SKELETON_TYPE skeleton = family_skeleton_get_f(family, POSE_TYPE(), &expected);
    RETARGET_MAP_TYPE map;
    std::string error;
    ASSERT_TRUE(retarget::retarget_map_build_f(skeleton, skeleton, {}, &map, &error)) << error;
    retarget_test_map_sound_check(map, skeleton, skeleton);
    for (const retarget::RETARGET_LINK_TYPE& link : map.links) {
      // Each link compares the one-element vector {target} with its sources.
      EXPECT_EQ(link.sources, std::vector<int>{link.target}) << skeleton.joints[static_cast<std::size_t>(link.target)].name;
    }
    // Toes, fingers and pelvis pieces too: only a root above the hips (the
    // figure's place) is left out.
    const std::vector<retarget::RETARGET_JOINT_PART_TYPE> parts = retarget::retarget_skeleton_parts_get_f(skeleton);
    // Only the root joints above the hips (bandai's joint_Root and biped's Bip01) may be left out;
    // families without one must leave out nothing.
    for (const int joint : map.target_left_out) {
      EXPECT_EQ(parts[static_cast<std::size_t>(joint)].part, "root") << skeleton.joints[static_cast<std::size_t>(joint)].name;
    }
  }
}
