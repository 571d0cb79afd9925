// Real BVH files read by the project's reader: every joint's and end
// site's world position from the kinematics core against the tests' own
// forward kinematics on plain 4x4 matrices of doubles (bvh_world.h), within
// 1e-6 of the figure's height. Skipped with one line when the corpus folder
// is absent.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_reader.h"
#include "bvh_world.h"
#include "kinematics.h"
#include "kinematics_bvh.h"

namespace {

// At most this many frames of a file are compared, spread over the take.
constexpr std::size_t CORPUS_FRAME_LIMIT = 60;

TEST(kinematics_corpus, world_positions_match_an_independent_forward_kinematics) {
  const std::filesystem::path folder = KINEMATICS_CORPUS_DIRECTORY;
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no BVH corpus at " << folder.string();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".bvh") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::size_t compared = 0;
  for (const std::filesystem::path& path : files) {
    const std::string name = path.filename().string();
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(file, nullptr) << name;
    BVH_DOCUMENT_TYPE document;
    std::string error;
    const bool read = bvh_file_read_f(file, &document, &error);
    std::fclose(file);
    if (!read) continue;  // refused by the reader: nothing to compare
    kinematics::MOTION_TYPE motion;
    ASSERT_TRUE(kinematics::bvh_motion_get_f(document, &motion, &error)) << name << ": " << error;
    ASSERT_TRUE(kinematics::motion_valid_f(motion, &error)) << name << ": " << error;
    const double height = std::max(kinematics::motion_measure_f(motion).height, 1e-9);
    const double tolerance = 1e-6 * height;

    const std::size_t frames = document.frame_count;
    const std::size_t step = std::max<std::size_t>(1, (frames + CORPUS_FRAME_LIMIT - 1) / CORPUS_FRAME_LIMIT);
    double worst = 0.0;
    kinematics::WORLD_POSE_TYPE world;
    kinematics::POSE_TYPE pose;
    for (std::size_t frame = 0; frame < frames; frame += step) {
      const float* row = document.values.data() + frame * document.channel_count;
      const std::vector<BVH_WORLD_MATRIX_TYPE> expected = bvh_world_matrices_get_f(document, row);
      kinematics::motion_pose_sample(motion, static_cast<double>(frame), &pose);
      kinematics::skeleton_pose_world_compute(motion.skeleton, pose, &world);
      for (std::size_t index = 0; index < document.joints.size(); ++index) {
        const BVH_WORLD_MATRIX_TYPE& m = expected[index];
        for (std::size_t axis = 0; axis < 3; ++axis) {
          worst = std::max(worst, std::fabs(world.positions[index][static_cast<Eigen::Index>(axis)] - m[axis][3]));
        }
        const BVH_JOINT_TYPE& joint = document.joints[index];
        if (joint.end_site) {
          for (std::size_t axis = 0; axis < 3; ++axis) {
            const double tip = m[axis][0] * joint.end_site_offset[0] + m[axis][1] * joint.end_site_offset[1] +
                               m[axis][2] * joint.end_site_offset[2] + m[axis][3];
            worst = std::max(worst, std::fabs(world.end_positions[index][static_cast<Eigen::Index>(axis)] - tip));
          }
        }
      }
    }
    EXPECT_LE(worst, tolerance) << name << ": height " << height;
    ++compared;
  }
  EXPECT_GT(compared, 0u) << "no file of " << folder.string() << " could be read";
}

}  // namespace
