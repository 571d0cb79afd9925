// Real BVH takes retargeted, judged by the tests' own forward kinematics
// (retarget_quality.h), one table line per file on standard output:
// - every take onto its own skeleton gives itself back (world rotations
//   within 1e-4 rad);
// - every take with two feet onto a copy of its skeleton with legs x0.8 and
//   x1.25 keeps its bone directions and slides no more than the source;
// - every take the joint map links onto the stock male meets the quality
//   targets: bone directions median <= 1 and 95th percentile <= 5 degrees,
//   slide on plant frames <= the source's + 1 cm/s (the stock male's
//   lengths as centimetres), no foot below the floor by more than 0.5% of
//   the height. Takes the map cannot link yet say so on their line (until
//   the map knows the naming families, capture rigs' common names are
//   given by hand).
// Skipped with one line when the corpus folder is absent.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_reader.h"
#include "cli_motion.h"
#include "cli_onto.h"
#include "kinematics_bvh.h"
#include "retarget_map.h"
#include "retarget_motion.h"
#include "retarget_quality.h"

namespace {

std::vector<std::filesystem::path> corpus_files_get_f() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(RETARGET_CORPUS_DIRECTORY)) {
    if (entry.path().extension() == ".bvh") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool corpus_motion_read_f(const std::filesystem::path& path, kinematics::MOTION_TYPE* motion) {
  std::FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) return false;
  BVH_DOCUMENT_TYPE document;
  std::string error;
  const bool read = bvh_file_read_f(file, &document, &error);
  std::fclose(file);
  return read && kinematics::bvh_motion_get_f(document, motion, &error) && motion->frame_count > 0;
}

// A copy of the skeleton with every joint below the hips (at rest, upright)
// `scale` times as far from its parent. A rest pose that does not stand
// (offsets along each bone's own axis, limbs pointing any way) says nothing
// by height: there every joint below a thigh of `map` is scaled.
kinematics::SKELETON_TYPE corpus_legs_scaled_get_f(const kinematics::SKELETON_TYPE& skeleton,
                                                   const retarget::RETARGET_MAP_TYPE& map, int hips, double scale) {
  kinematics::SKELETON_TYPE scaled = skeleton;
  const kinematics::WORLD_POSE_TYPE rest =
      kinematics::skeleton_pose_world_get_f(skeleton, kinematics::skeleton_rest_pose_get_f(skeleton));
  const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::skeleton_measure_f(skeleton);
  const bool stands = measure.up_axis == kinematics::AXIS_Y && measure.up_sign > 0;
  std::vector<bool> below_thigh(skeleton.joints.size(), false);
  for (std::size_t joint = 1; joint < skeleton.joints.size(); ++joint) {
    const std::size_t parent = static_cast<std::size_t>(skeleton.joints[joint].parent);
    bool parent_thigh = false;
    for (const retarget::RETARGET_LINK_TYPE& link : map.links) {
      parent_thigh = parent_thigh || (static_cast<std::size_t>(link.target) == parent &&
                                      (link.part == "left_thigh" || link.part == "right_thigh"));
    }
    below_thigh[joint] = below_thigh[parent] || parent_thigh;
  }
  const double hip_height = rest.positions[static_cast<std::size_t>(hips)].y();
  const double hip = retarget::retarget_hip_height_get_f(skeleton, hips, kinematics::ROTATION_TYPE::Identity());
  for (std::size_t joint = 1; joint < skeleton.joints.size(); ++joint) {
    if (stands ? rest.positions[joint].y() < hip_height - 0.05 * hip : below_thigh[joint]) {
      scaled.joints[joint].offset *= scale;
      scaled.joints[joint].end_offset *= scale;
    }
  }
  return scaled;
}

TEST(retarget_corpus, takes_onto_their_own_skeleton_and_onto_other_legs) {
  if (!std::filesystem::is_directory(RETARGET_CORPUS_DIRECTORY)) {
    GTEST_SKIP() << "no BVH corpus at " << RETARGET_CORPUS_DIRECTORY;
  }
  for (const std::filesystem::path& path : corpus_files_get_f()) {
    const std::string name = path.filename().string();
    kinematics::MOTION_TYPE source;
    if (!corpus_motion_read_f(path, &source)) {
      std::printf("retarget quality: %s: not read, no frames\n", name.c_str());
      continue;
    }
    SCOPED_TRACE(name);
    const retarget::RETARGET_SOURCE_FRAME_TYPE frame = retarget::retarget_source_frame_get_f(source);
    retarget::RETARGET_MAP_TYPE map;
    std::string error;
    // Its own skeleton, stood upright as `--onto` stands a target.
    kinematics::SKELETON_TYPE upright = source.skeleton;
    for (kinematics::SKELETON_JOINT_TYPE& joint : upright.joints) {
      joint.offset = frame.turn * joint.offset;
      joint.end_offset = frame.turn * joint.end_offset;
    }
    // Only a take of a human figure is retargeted (the map tells).
    if (!retarget::retarget_map_build_f(source.skeleton, upright, {}, &map, &error)) {
      std::printf("retarget quality: %s: no human figure to retarget (%s)\n", name.c_str(), error.c_str());
      continue;
    }
    kinematics::MOTION_TYPE itself;
    retarget::RETARGET_REPORT_TYPE report;
    ASSERT_TRUE(retarget::retarget_motion_transfer_f(source, frame, upright, map, &itself, &report, &error)) << error;
    // Every joint the map drives (all but a still root above the hips, the
    // figure's place, which the hips' path carries) comes back as it was.
    std::vector<std::pair<int, int>> driven;
    for (const retarget::RETARGET_LINK_TYPE& link : map.links) driven.emplace_back(link.target, link.target);
    const double difference =
        retarget_quality_rotations_difference_get_f(source, frame.turn.toRotationMatrix(), itself, driven);
    EXPECT_LE(difference, 1e-4);
    std::printf("retarget quality: %s: onto itself, largest rotation difference %.2g rad\n", name.c_str(), difference);
    if (report.target_feet.size() != 2) continue;
    for (const double scale : {0.8, 1.25}) {
      const kinematics::SKELETON_TYPE target =
          corpus_legs_scaled_get_f(upright, map, retarget_quality_hips_link_get_f(map).target, scale);
      kinematics::MOTION_TYPE moved;
      ASSERT_TRUE(retarget::retarget_motion_transfer_f(source, frame, target, map, &moved, &report, &error)) << error;
      const RETARGET_QUALITY_TYPE quality = retarget_quality_measure_f(source, frame.turn, moved, map, report.target_feet);
      const std::string line = retarget_quality_line_get_f(name + " legs x" + std::to_string(scale).substr(0, 4), quality);
      std::printf("retarget quality: %s\n", line.c_str());
      SCOPED_TRACE(line);
      // One centimetre of the stock male (hip at 95) in the file's units.
      const double centimetre = retarget::retarget_hip_height_get_f(source.skeleton, retarget_quality_hips_link_get_f(map).sources.front(), frame.turn) / 95.0;
      EXPECT_LE(quality.angle_median, 1.0);
      EXPECT_LE(quality.angle_p95, 5.0);
      EXPECT_LE(quality.target_slide, quality.source_slide + centimetre);
      EXPECT_GE(quality.lowest, -0.005 * quality.height);
    }
  }
}

TEST(retarget_corpus, takes_the_map_links_onto_the_stock_male_meet_the_quality_targets) {
  if (!std::filesystem::is_directory(RETARGET_CORPUS_DIRECTORY)) {
    GTEST_SKIP() << "no BVH corpus at " << RETARGET_CORPUS_DIRECTORY;
  }
  std::vector<std::string> internal_names;
  const kinematics::SKELETON_TYPE male = cli_stock_male_skeleton_get_f(&internal_names);
  const std::vector<int> feet = {kinematics::skeleton_joint_find_f(male, "Left Foot"),
                                 kinematics::skeleton_joint_find_f(male, "Right Foot")};
  for (const std::filesystem::path& path : corpus_files_get_f()) {
    const std::string name = path.filename().string();
    kinematics::MOTION_TYPE source;
    if (!corpus_motion_read_f(path, &source)) continue;
    SCOPED_TRACE(name);
    retarget::RETARGET_MAP_TYPE map;
    std::string error;
    // The joint map as `--onto male` makes it.
    const bool linked = retarget::retarget_map_build_f(source.skeleton, male, {}, &map, &error);
    // A take is judged once the map links what the motion needs: the hips,
    // both legs and both upper arms.
    std::string missing;
    for (const char* needed : {"Hip", "Left Thigh", "Left Shin", "Left Foot", "Right Thigh", "Right Shin", "Right Foot",
                               "Left Shoulder", "Right Shoulder"}) {
      const int joint = kinematics::skeleton_joint_find_f(male, needed);
      bool found = false;
      for (const retarget::RETARGET_LINK_TYPE& link : map.links) found = found || link.target == joint;
      if (linked && !found) missing += (missing.empty() ? "" : ", ") + std::string(needed);
    }
    if (!linked || !missing.empty()) {
      std::printf("retarget quality: %s onto the stock male: not linked by the joint map (%s)\n", name.c_str(),
                  linked ? ("no source joint for " + missing).c_str() : error.c_str());
      continue;
    }
    const retarget::RETARGET_SOURCE_FRAME_TYPE frame = retarget::retarget_source_frame_get_f(source);
    kinematics::MOTION_TYPE moved;
    retarget::RETARGET_REPORT_TYPE report;
    ASSERT_TRUE(retarget::retarget_motion_transfer_f(source, frame, male, map, &moved, &report, &error)) << error;
    std::vector<int> mapped_feet;
    for (const int foot : feet) {
      for (const retarget::RETARGET_LINK_TYPE& link : map.links) {
        if (link.target == foot) mapped_feet.push_back(foot);
      }
    }
    const RETARGET_QUALITY_TYPE quality = retarget_quality_measure_f(source, frame.turn, moved, map, mapped_feet);
    const std::string line = retarget_quality_line_get_f(name + " onto male", quality);
    std::printf("retarget quality: %s\n", line.c_str());
    SCOPED_TRACE(line);
    EXPECT_LE(quality.angle_median, 1.0);
    EXPECT_LE(quality.angle_p95, 5.0);
    EXPECT_LE(quality.target_slide, quality.source_slide + 1.0);
    EXPECT_GE(quality.lowest, -0.005 * quality.height);
  }
}

}  // namespace
