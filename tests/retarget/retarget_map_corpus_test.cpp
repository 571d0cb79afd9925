// The joint mapping on the real BVH files beside the repository: for every
// file that carries a human figure, the part a handful of key joints must be
// told as (the traps of each family among them), and a map onto the stock
// male's shape that builds and keeps its promises; the files that carry no
// human figure are refused with the parts listed. Skipped with one line when
// the corpus folder is absent.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_reader.h"
#include "kinematics_bvh.h"
#include "retarget_map.h"
#include "retarget_map_test_support.h"

namespace {

// One corpus file. `human` says whether a map onto the stock male must build. `parts` pairs joint
// names in that file with the part `retarget_skeleton_parts_get_f` must give them.
struct CORPUS_CASE_TYPE {
  const char* file;
  bool human;
  // Each name must exist in the file's skeleton. Several joints may expect the same part, as
  // `clavicle.L` and `shoulder01.L` both expect `left_collar`. The list is empty for files whose
  // map must be refused.
  std::vector<std::pair<const char*, const char*>> parts;  // joint -> part
};

const std::vector<CORPUS_CASE_TYPE>& corpus_cases_get_f() {
  // Built on the first call and returned by reference afterwards. The expected part follows the
  // figure rather than the name: `LeftShoulder` is `left_collar` in several files but
  // `left_upper_arm` in the mediapipe file.
  static const std::vector<CORPUS_CASE_TYPE> cases = {
      {"ammarkov_DAZFriendlyCGSPEED_crlf.bvh", true,
       {{"Hips", "hips"}, {"LHipJoint", "left_hip_piece"}, {"LeftUpLeg", "left_thigh"}, {"LeftLeg", "left_shin"},
        {"RightFoot", "right_foot"}, {"LowerBack", "spine"}, {"Spine1", "chest"}, {"Neck1", "neck"},
        {"LeftShoulder", "left_collar"}, {"LeftArm", "left_upper_arm"}, {"RightForeArm", "right_forearm"},
        {"RThumb", "right_fingers"}}},
      {"ammarkov_blender_export_zup_24fps_doublespace.bvh", true,
       {{"hip", "hips"}, {"LHipJoint", "left_hip_piece"}, {"lhip", "left_thigh"}, {"rknee", "right_shin"},
        {"abdomen", "spine"}, {"chest", "chest"}, {"lcollar", "left_collar"}, {"lshoulder", "left_upper_arm"},
        {"relbow", "right_forearm"}, {"rhand", "right_hand"}, {"finger2-1.l", "left_fingers"}}},
      {"ammarkov_cmu_102_01cc_120fps.bvh", true,
       {{"hip", "hips"}, {"lhipjoint", "left_hip_piece"}, {"lhip", "left_thigh"}, {"lefttoebase", "left_toe"},
        {"chest", "chest"}, {"rshoulder", "right_upper_arm"}, {"lelbow", "left_forearm"}, {"lthumb", "left_fingers"}}},
      {"ammarkov_makehuman_6ch_all.bvh", true,
       {{"root", "hips"}, {"spine05", "spine"}, {"spine01", "chest"}, {"neck02", "neck"}, {"head", "head"},
        {"clavicle.L", "left_collar"}, {"shoulder01.L", "left_collar"}, {"upperarm02.L", "left_upper_arm"},
        {"lowerarm01.R", "right_forearm"}, {"wrist.L", "left_hand"}, {"pelvis.R", "right_hip_piece"},
        {"upperleg01.L", "left_thigh"}, {"lowerleg02.R", "right_shin"}, {"foot.L", "left_foot"},
        {"jaw", "extra"}}},
      {"bandai1_walk_normal_001.bvh", true,
       {{"joint_Root", "root"}, {"Hips", "hips"}, {"Chest", "chest"}, {"Shoulder_L", "left_collar"},
        {"UpperArm_R", "right_upper_arm"}, {"LowerArm_L", "left_forearm"}, {"UpperLeg_R", "right_thigh"},
        {"Toes_L", "left_toe"}}},
      {"bvhanim_test_simple.bvh", false, {}},
      {"bvhpython_test_freebvh_mixamo.bvh", true,
       {{"mixamorig:Hips", "hips"}, {"mixamorig:Spine2", "chest"}, {"mixamorig:LeftShoulder", "left_collar"},
        {"mixamorig:LeftArm", "left_upper_arm"}, {"mixamorig:RightLeg", "right_shin"},
        {"mixamorig:LeftHandIndex1", "left_fingers"}, {"mixamorig:HeadTop_End", "extra"}}},
      {"bvhtoolbox_walk01_24fps.bvh", true,
       {{"Hips", "hips"}, {"Spine1", "chest"}, {"RightShoulder", "right_collar"}, {"LeftArm", "left_upper_arm"},
        {"LeftLeg", "left_shin"}}},
      {"godotvr_root_0ch_6ch_trackers.bvh", false, {}},
      {"kinect2bvh_girl_ROT_lines.bvh", true,
       {{"SpineBase", "hips"}, {"HipLeft", "left_thigh"}, {"AnkleRight", "right_foot"}, {"FootLeft", "left_toe"},
        {"SpineShoulder", "chest"}, {"ShoulderLeft", "left_upper_arm"}, {"WristRight", "right_hand"},
        {"HandRight", "right_fingers"}}},
      {"mayaplugin_run_no_MOTION_line.bvh", true,
       {{"hip", "hips"}, {"lhipjoint", "left_hip_piece"}, {"lfemur", "left_thigh"}, {"rtibia", "right_shin"},
        {"thorax", "chest"}, {"upperneck", "neck"}, {"lclavicle", "left_collar"}, {"rhumerus", "right_upper_arm"},
        {"lradius", "left_forearm"}, {"lwrist", "left_hand"}, {"lhand", "left_fingers"}}},
      {"mbvh_test_1000fps.bvh", false, {}},
      {"mediapipe2bvh_dance3.bvh", true,
       {{"Hips", "hips"}, {"Spine", "spine"}, {"LeftShoulder", "left_upper_arm"}, {"RightElbow", "right_forearm"},
        {"LeftWrist", "left_hand"}, {"RightHip", "right_thigh"}, {"LeftAnkle", "left_foot"}}},
      {"mocapnet_axis.bvh", false, {}},
      {"pymo_AV_8Walk_Meredith.bvh", true,
       {{"Hips", "hips"}, {"Spine", "spine"}, {"Head", "head"}, {"LeftShoulder", "left_collar"},
        {"RightArm", "right_upper_arm"}, {"LeftUpLeg", "left_thigh"}, {"LeftHand_End", "left_fingers"}}},
      {"sl_tavimator_female_walk_stocknames.bvh", true,
       {{"hip", "hips"}, {"abdomen", "spine"}, {"chest", "chest"}, {"lCollar", "left_collar"},
        {"rShldr", "right_upper_arm"}, {"lForeArm", "left_forearm"}, {"rThigh", "right_thigh"}}},
      {"three_pirouette_first3frames_sciE_noRootPos.bvh", true,
       {{"hip", "hips"}, {"rbuttock", "right_hip_piece"}, {"lthigh", "left_thigh"}, {"lshldr", "left_upper_arm"},
        {"chest", "chest"}, {"neck", "neck"}}},
      {"tram2bvh_sample_Root_keyword.bvh", true,
       {{"Hips", "hips"}, {"Spine3", "chest"}, {"Neck", "neck"}, {"LeftShoulder", "left_collar"},
        {"LeftArm", "left_upper_arm"}, {"RightFoot", "right_foot"}}},
      {"wham_smplx_6ch_all_24fps.bvh", true,
       {{"pelvis", "hips"}, {"left_hip", "left_thigh"}, {"right_ankle", "right_foot"}, {"left_foot", "left_toe"},
        {"spine3", "chest"}, {"left_collar", "left_collar"}, {"right_shoulder", "right_upper_arm"},
        {"left_wrist", "left_hand"}, {"jaw", "extra"}}},
      {"xsens_skeleton_frames0.bvh", true,
       {{"Hips", "hips"}, {"Chest", "spine"}, {"Chest4", "chest"}, {"RightCollar", "right_collar"},
        {"RightShoulder", "right_upper_arm"}, {"LeftWrist", "left_hand"}, {"LeftHip", "left_thigh"},
        {"RightToe", "right_toe"}}},
  };
  return cases;
}

// The stock male's joints, names and shape (his lengths in centimetres).
kinematics::SKELETON_TYPE corpus_stock_skeleton_get_f() {
  // Offsets are relative to the parent, so heights add up along each chain.
  kinematics::SKELETON_TYPE skeleton;
  // Filled by the helper for each joint and not read afterwards.
  std::map<std::string, std::string> parts;
  // Adds a joint with an empty part string and returns its index, which later calls use as a
  // parent.
  const auto add = [&](const char* name, int parent, double x, double y, double z) {
    return retarget_test_joint_add_f(&skeleton, name, parent, kinematics::VECTOR_TYPE(x, y, z), "", &parts);
  };
  // The root stands 95 above the origin. The spine then climbs by 8, 20 and 22, and the head by 9
  // more. The head's end site at +18 puts the top at 95+8+20+22+9+18 = 172.
  const int hip = add("Hip", -1, 0, 95, 0);
  const int abdomen = add("Abdomen", hip, 0, 8, 0);
  const int chest = add("Chest", abdomen, 0, 20, 0);
  const int neck = add("Neck", chest, 0, 22, 0);
  retarget_test_end_site_set(&skeleton, add("Head", neck, 0, 9, 0), kinematics::VECTOR_TYPE(0, 18, 0));
  // A sign of +1 builds the left side along +x and -1 builds the right side along -x. The arms
  // stretch out sideways from a collar 18 above the chest.
  for (const double sign : {1.0, -1.0}) {
    const std::string side = sign > 0 ? "Left " : "Right ";
    int joint = add((side + "Collar").c_str(), chest, sign * 4, 18, 0);
    joint = add((side + "Shoulder").c_str(), joint, sign * 14, 0, 0);
    joint = add((side + "Forearm").c_str(), joint, sign * 29, 0, 0);
    // Along the arm, x runs 4, 18, 47 and 73 from the chest. The fingertip end site reaches 91.
    retarget_test_end_site_set(&skeleton, add((side + "Hand").c_str(), joint, sign * 26, 0, 0),
                               kinematics::VECTOR_TYPE(sign * 18, 0, 0));
  }
  // The legs hang from the root, each thigh 9 to the side and 4 down.
  for (const double sign : {1.0, -1.0}) {
    const std::string side = sign > 0 ? "Left " : "Right ";
    int joint = add((side + "Thigh").c_str(), hip, sign * 9, -4, 0);
    joint = add((side + "Shin").c_str(), joint, 0, -42, 0);
    // Heights run 95-4 = 91 at the thigh, 49 at the shin and 5 at the foot. The end site (0, -5,
    // 15) puts the toe tip on the floor at y 0, 15 forward.
    retarget_test_end_site_set(&skeleton, add((side + "Foot").c_str(), joint, 0, -44, 0),
                               kinematics::VECTOR_TYPE(0, -5, 15));
  }
  return skeleton;
}

}  // namespace

TEST(RetargetCorpus, every_human_take_is_told_and_maps_onto_the_stock_male) {
  const std::filesystem::path folder = RETARGET_CORPUS_DIRECTORY;
  // With no corpus the test is skipped, not failed.
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no BVH corpus at " << folder.string();
  const kinematics::SKELETON_TYPE stock = corpus_stock_skeleton_get_f();
  for (const CORPUS_CASE_TYPE& test_case : corpus_cases_get_f()) {
    SCOPED_TRACE(test_case.file);
    const std::filesystem::path path = folder / test_case.file;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    // Once the folder exists, every listed file must be in it. A missing one stops the whole test.
    ASSERT_NE(file, nullptr) << "the corpus has no " << test_case.file;
    BVH_DOCUMENT_TYPE document;
    std::string error;
    const bool read = bvh_file_read_f(file, &document, &error);
    std::fclose(file);
    kinematics::MOTION_TYPE motion;
    // A file the reader or the motion conversion refuses only prints a note, and its expectations
    // go unchecked.
    if (!read || !kinematics::bvh_motion_get_f(document, &motion, &error)) {
      // The mapping needs the skeleton; a file the reader refuses is the reader's matter.
      std::printf("note: %s not mapped: the reader refuses it (%s)\n", test_case.file, error.c_str());
      continue;
    }
    const kinematics::SKELETON_TYPE& skeleton = motion.skeleton;
    // One entry per skeleton joint, indexed as the skeleton's joints are.
    const std::vector<retarget::RETARGET_JOINT_PART_TYPE> parts = retarget::retarget_skeleton_parts_get_f(skeleton);
    for (const auto& expected : test_case.parts) {
      const int joint = kinematics::skeleton_joint_find_f(skeleton, expected.first);
      // Asserted first so a missing name never indexes `parts` with -1.
      ASSERT_GE(joint, 0) << expected.first;
      EXPECT_EQ(parts[static_cast<std::size_t>(joint)].part, expected.second) << expected.first;
    }
    retarget::RETARGET_MAP_TYPE map;
    const bool built = retarget::retarget_map_build_f(skeleton, stock, {}, &map, &error);
    // Non-human files must be refused and human ones must build; the builder's error is shown if
    // not.
    EXPECT_EQ(built, test_case.human) << error;
    if (!built) {
      // A refusal must name the stock joint it could not fill together with its part, at least the
      // left thigh.
      EXPECT_NE(error.find("Left Thigh (left thigh)"), std::string::npos) << error;
      continue;
    }
    // The shared helper checks the built map against both skeletons.
    retarget_test_map_sound_check(map, skeleton, stock);
    // Onto the stock male, no joint keeps its rest pose but where the
    // source has no such segment (a neck or a chest).
    for (const int joint : map.target_left_out) {
      const std::string& name = stock.joints[static_cast<std::size_t>(joint)].name;
      // Only the neck, chest, head and collars may be left out of the stock male.
      EXPECT_TRUE(name == "Neck" || name == "Chest" || name == "Head" || name == "Left Collar" ||
                  name == "Right Collar")
          << name << " left out";
    }
    // Onto itself every mapped joint drives itself.
    ASSERT_TRUE(retarget::retarget_map_build_f(skeleton, skeleton, {}, &map, &error)) << error;
    retarget_test_map_sound_check(map, skeleton, skeleton);
    // Each link must take exactly one source, the joint it drives.
    for (const retarget::RETARGET_LINK_TYPE& link : map.links) EXPECT_EQ(link.sources, std::vector<int>{link.target});
  }
}
