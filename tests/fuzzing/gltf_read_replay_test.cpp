// The glTF fuzz target's seeds and kept findings, replayed through its checks
// (gltf_read_check.h), so that a fault found once stays fixed and the seeds
// stay input that takes the reader's roads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_files.h"
#include "gltf_read_check.h"

TEST(GLTF_READ_REPLAY_TEST, the_seeds_pass_every_check_and_all_but_the_skinless_one_are_read) {
  const std::vector<FOLDER_FILE_TYPE> seeds = folder_files_get_f(GLTF_READ_SEED_DIRECTORY);
  ASSERT_FALSE(seeds.empty()) << GLTF_READ_SEED_DIRECTORY;
  for (const FOLDER_FILE_TYPE& seed : seeds) {
    bool accepted = false;
    EXPECT_EQ(gltf_read_check_f(seed.bytes.data(), seed.bytes.size(), &accepted), "") << seed.name;
    EXPECT_EQ(accepted, seed.name.find("skinless") == std::string::npos) << seed.name;
  }
}

TEST(GLTF_READ_REPLAY_TEST, the_kept_findings_pass_every_check) {
  for (const FOLDER_FILE_TYPE& finding : folder_files_get_f(GLTF_READ_FINDING_DIRECTORY)) {
    EXPECT_EQ(gltf_read_check_f(finding.bytes.data(), finding.bytes.size()), "") << finding.name;
  }
}
