// The BVH fuzz target's seeds and kept findings, replayed through its checks
// (bvh_read_check.h) in every piece size from 1 to 64 bytes, so that a fault
// found once stays fixed and the seeds stay valid input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "folder_files.h"
#include "bvh_read_check.h"
#include "bvh_reader.h"

namespace {

void bvh_input_check_expect(const FOLDER_FILE_TYPE& input) {
  for (std::size_t piece_size = 1; piece_size <= 64; ++piece_size) {
    EXPECT_EQ(bvh_read_check_f(input.bytes.data(), input.bytes.size(), piece_size), "")
        << input.name << " in pieces of " << piece_size;
  }
}

}  // namespace

TEST(BVH_READ_REPLAY_TEST, the_seeds_are_read_and_pass_every_check) {
  const std::vector<FOLDER_FILE_TYPE> seeds = folder_files_get_f(BVH_READ_SEED_DIRECTORY);
  ASSERT_FALSE(seeds.empty()) << BVH_READ_SEED_DIRECTORY;
  for (const FOLDER_FILE_TYPE& seed : seeds) {
    // A seed is a file the reader accepts, so the fuzzer starts from depth.
    BVH_DOCUMENT_TYPE document;
    std::string error;
    EXPECT_TRUE(bvh_buffer_read_f(reinterpret_cast<const char*>(seed.bytes.data()), seed.bytes.size(), &document,
                                  &error))
        << seed.name << ": " << error;
    bvh_input_check_expect(seed);
  }
}

TEST(BVH_READ_REPLAY_TEST, the_kept_findings_pass_every_check) {
  for (const FOLDER_FILE_TYPE& finding : folder_files_get_f(BVH_READ_FINDING_DIRECTORY)) {
    bvh_input_check_expect(finding);
  }
}
