// The JSON fuzz target's seeds and kept findings, replayed through its checks
// (json_read_check.h): a fault found once stays fixed, and the seeds stay
// documents the program reads, builds and writes back the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "folder_files.h"
#include "json_read_check.h"

namespace {

class JSON_READ_REPLAY_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    const std::string scratch = std::string(TEST_SCRATCH_DIRECTORY) + "/json_read_replay_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(checker_.open_f(std::filesystem::path(VESTAN_MODULE_PATH).parent_path().string(), scratch, &error))
        << error;
  }
  void TearDown() override { checker_.close(); }

  JSON_READ_CHECKER_TYPE checker_;
};

TEST_F(JSON_READ_REPLAY_TEST, the_seeds_and_kept_findings_pass_every_check) {
  const std::vector<FOLDER_FILE_TYPE> seeds = folder_files_get_f(JSON_READ_SEED_DIRECTORY);
  ASSERT_FALSE(seeds.empty()) << JSON_READ_SEED_DIRECTORY;
  std::vector<FOLDER_FILE_TYPE> inputs = seeds;
  for (const FOLDER_FILE_TYPE& finding : folder_files_get_f(JSON_READ_FINDING_DIRECTORY)) {
    inputs.push_back(finding);
  }
  for (const FOLDER_FILE_TYPE& input : inputs) {
    EXPECT_EQ(checker_.input_check_f(input.bytes.data(), input.bytes.size()), "") << input.name;
  }
}

}  // namespace
