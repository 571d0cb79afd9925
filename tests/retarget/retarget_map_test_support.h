// Shared by the joint mapping's tests: building skeletons joint by joint,
// and the promises every built map keeps.
#ifndef TESTS_RETARGET_RETARGET_MAP_TEST_SUPPORT_H
#define TESTS_RETARGET_RETARGET_MAP_TEST_SUPPORT_H

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "retarget_map.h"

// Adds a joint, recording the part it must be told as; answers its index.
inline int retarget_test_joint_add_f(kinematics::SKELETON_TYPE* skeleton, const std::string& name, int parent,
                                     const kinematics::VECTOR_TYPE& offset, const std::string& part,
                                     std::map<std::string, std::string>* expected) {
  kinematics::SKELETON_JOINT_TYPE joint;
  joint.name = name;
  joint.parent = parent;
  joint.offset = offset;
  skeleton->joints.push_back(joint);
  (*expected)[name] = part;
  return static_cast<int>(skeleton->joints.size()) - 1;
}

inline void retarget_test_end_site_set(kinematics::SKELETON_TYPE* skeleton, int joint,
                                       const kinematics::VECTOR_TYPE& offset) {
  skeleton->joints[static_cast<std::size_t>(joint)].end_site = true;
  skeleton->joints[static_cast<std::size_t>(joint)].end_offset = offset;
}

// Links in target order, one per target joint; each link's sources a chain
// (each the parent of the next); no source joint in two links; the left-out
// lists exactly the joints no link names; the note one line.
inline void retarget_test_map_sound_check(const retarget::RETARGET_MAP_TYPE& map,
                                          const kinematics::SKELETON_TYPE& source,
                                          const kinematics::SKELETON_TYPE& target) {
  std::set<int> targets;
  std::set<int> sources;
  int previous = -1;
  for (const retarget::RETARGET_LINK_TYPE& link : map.links) {
    EXPECT_GT(link.target, previous);
    previous = link.target;
    ASSERT_GE(link.target, 0);
    ASSERT_LT(static_cast<std::size_t>(link.target), target.joints.size());
    targets.insert(link.target);
    ASSERT_FALSE(link.sources.empty()) << target.joints[static_cast<std::size_t>(link.target)].name;
    for (std::size_t index = 0; index < link.sources.size(); ++index) {
      const int joint = link.sources[index];
      ASSERT_GE(joint, 0);
      ASSERT_LT(static_cast<std::size_t>(joint), source.joints.size());
      EXPECT_TRUE(sources.insert(joint).second) << source.joints[static_cast<std::size_t>(joint)].name << " drives two joints";
      if (index > 0) {
        EXPECT_EQ(source.joints[static_cast<std::size_t>(joint)].parent, link.sources[index - 1])
            << target.joints[static_cast<std::size_t>(link.target)].name << ": sources are no chain";
      }
    }
  }
  EXPECT_EQ(map.target_left_out.size() + targets.size(), target.joints.size());
  for (int joint : map.target_left_out) EXPECT_EQ(targets.count(joint), 0u);
  EXPECT_EQ(map.source_left_out.size() + sources.size(), source.joints.size());
  for (int joint : map.source_left_out) EXPECT_EQ(sources.count(joint), 0u);
  EXPECT_EQ(map.note.find('\n'), std::string::npos);
  bool hips = false;
  for (const retarget::RETARGET_LINK_TYPE& link : map.links) hips = hips || link.part == "hips";
  EXPECT_TRUE(hips) << "no link drives the target's hips";
}

#endif  // TESTS_RETARGET_RETARGET_MAP_TEST_SUPPORT_H
