// Hostile SEQ files through the real Vestan module: every single-byte change
// of each kept fixture, the fuzz target's seeds and kept findings, and the
// rules by which the structural walk of `movara inspect` and the import must
// agree. Each import must answer 0, 2 or 4, give back everything Movara lent,
// misuse no Movara call, and agree with the walk (seq_import_check.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "import_test_support.h"
#include "seq_import_check.h"
#include "test_case_name.h"

namespace {

struct SEQ_FIXTURE_TYPE {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Test names show the fixture's name, not its bytes.
void PrintTo(const SEQ_FIXTURE_TYPE& fixture, std::ostream* out) { *out << fixture.name; }

// The files of a folder, by name; none when the folder does not exist.
std::vector<SEQ_FIXTURE_TYPE> folder_files_get_f(const std::string& folder) {
  std::vector<SEQ_FIXTURE_TYPE> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.' && entry.path().extension() != ".md") {
      files.push_back({name, file_bytes_read_f(entry.path().string())});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const SEQ_FIXTURE_TYPE& a, const SEQ_FIXTURE_TYPE& b) { return a.name < b.name; });
  return files;
}

// The SEQ fixtures the tests keep: the representative files of the import
// tests and the files Orlune wrote that seed the fuzz target.
std::vector<SEQ_FIXTURE_TYPE> kept_fixtures_get_f() {
  std::vector<SEQ_FIXTURE_TYPE> fixtures = {
      {"stock_male", seq_stock_male_file_get_f().bytes_get_f()},
      {"robot", seq_robot_file_get_f().bytes_get_f()}};
  for (const SEQ_FIXTURE_TYPE& seed : folder_files_get_f(SEQ_IMPORT_SEED_DIRECTORY)) {
    fixtures.push_back(seed);
  }
  return fixtures;
}

class SEQ_CHECK_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(checker.open_f(VESTAN_MODULE_PATH, scratch_path_get_f("import.seq"), &error))
        << error;
  }
  void TearDown() override { checker.close(); }

  SEQ_IMPORT_CHECKER_TYPE checker;
};

class SEQ_MUTATION_TEST : public SEQ_CHECK_TEST,
                          public ::testing::WithParamInterface<SEQ_FIXTURE_TYPE> {};

TEST_P(SEQ_MUTATION_TEST, every_single_byte_change_is_answered_cleanly_and_agrees_with_the_walk) {
  const std::vector<std::uint8_t>& original = GetParam().bytes;
  ASSERT_FALSE(original.empty());
  std::string why;
  ASSERT_EQ(seq_walk_verdict_get_f(original, &why), SEQ_VERDICT_IMPORTED) << why;
  ASSERT_EQ(checker.file_check_f(original), "");

  long findings = 0;
  for (std::size_t at = 0; at < original.size() && findings < 10; ++at) {
    const std::uint8_t byte = original[at];
    for (const std::uint8_t changed : {std::uint8_t{0x00}, std::uint8_t{0xFF},
                                       static_cast<std::uint8_t>(byte + 1),
                                       static_cast<std::uint8_t>(byte - 1)}) {
      if (changed == byte) {
        continue;
      }
      std::vector<std::uint8_t> mutant = original;
      mutant[at] = changed;
      const std::string finding = checker.file_check_f(mutant);
      if (!finding.empty()) {
        char change[64];
        std::snprintf(change, sizeof(change), "byte %zu changed from %02X to %02X: ", at,
                      static_cast<unsigned>(byte), static_cast<unsigned>(changed));
        ADD_FAILURE() << change << finding;
        ++findings;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KEPT_FIXTURES, SEQ_MUTATION_TEST, ::testing::ValuesIn(kept_fixtures_get_f()),
                         [](const ::testing::TestParamInfo<SEQ_FIXTURE_TYPE>& fixture) {
                           return test_case_name_get_f(fixture.param.name);
                         });

// The demo's own files are among the fixtures swept above: the seeds
// walk_0.seq and walk_1.seq are the files `movara demo` writes now, byte for
// byte, so the sweep follows any change of what Orlune writes.
TEST(SEQ_DEMO_FILES_TEST, the_seeds_are_the_files_the_demo_writes) {
  const std::filesystem::path folder = scratch_path_get_f("demo");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  const std::string command =
      std::string("'") + MOVARA_PROGRAM_PATH + "' demo '" + folder.string() + "' >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"walk_0.seq", "walk_1.seq"}) {
    const std::vector<std::uint8_t> written = file_bytes_read_f((folder / name).string());
    ASSERT_FALSE(written.empty()) << name;
    EXPECT_TRUE(written == file_bytes_read_f(std::string(SEQ_IMPORT_SEED_DIRECTORY) + "/" + name))
        << name << " differs from the seed: copy the demo's files into fuzzing/seeds/seq_import/";
  }
}

// Every input the fuzz target was seeded with or found a fault with passes
// every check now, with the fault its leading bytes choose.
TEST_F(SEQ_CHECK_TEST, the_fuzz_seeds_and_kept_findings_pass_every_check) {
  std::vector<SEQ_FIXTURE_TYPE> inputs = folder_files_get_f(SEQ_IMPORT_SEED_DIRECTORY);
  ASSERT_FALSE(inputs.empty()) << SEQ_IMPORT_SEED_DIRECTORY;
  for (const SEQ_FIXTURE_TYPE& finding : folder_files_get_f(SEQ_IMPORT_FINDING_DIRECTORY)) {
    inputs.push_back(finding);
  }
  for (const SEQ_FIXTURE_TYPE& input : inputs) {
    EXPECT_EQ(checker.input_check_f(input.bytes.data(), input.bytes.size()), "") << input.name;
  }
}

// Where the walk and the import legitimately differ, and where they must not.
TEST_F(SEQ_CHECK_TEST, walk_verdicts_follow_the_import_rules) {
  struct CASE_TYPE {
    const char* name;
    SEQ_BYTES_TYPE bytes;
    SEQ_VERDICT_TYPE verdict;
  };
  SEQ_BYTES_TYPE frame_number_0 = seq_header_get_f(10, 1, "male", "hip");
  frame_number_0.text("hip").track_quaternion({quaternion_key_get_f(0, 1, 0, 0, 0)});
  seq_root_tracks_append(frame_number_0, {{0, 1.0f}});
  SEQ_BYTES_TYPE trailing = seq_stock_male_file_get_f();
  trailing.raw({0x00});
  SEQ_BYTES_TYPE built_without_joints = seq_header_get_f(10, 0, "robot", "base");
  seq_root_tracks_append(built_without_joints);
  SEQ_BYTES_TYPE stock_without_joints = seq_header_get_f(10, 0, "male", "hip");
  seq_root_tracks_append(stock_without_joints);
  SEQ_BYTES_TYPE no_frames = seq_header_get_f(0, 0, "male", "hip");
  seq_root_tracks_append(no_frames);
  const SEQ_BYTES_TYPE whole = seq_robot_file_get_f();
  SEQ_BYTES_TYPE unfinished = seq_header_get_f(10, 0, "male", "hip", false);
  seq_root_tracks_append(unfinished);

  const CASE_TYPE cases[] = {
      {"well formed", seq_stock_male_file_get_f(), SEQ_VERDICT_IMPORTED},
      {"frame number 0: the keys are skipped", frame_number_0, SEQ_VERDICT_IMPORTED},
      {"a byte after the heading track", trailing, SEQ_VERDICT_IMPORTED},
      {"the stock male without joint sections", stock_without_joints, SEQ_VERDICT_IMPORTED},
      {"a built skeleton without joint sections", built_without_joints, SEQ_VERDICT_REFUSED},
      {"frame count 0", no_frames, SEQ_VERDICT_REFUSED},
      {"cut inside the heading track", whole.prefix_get_f(whole.size_get_f() - 3),
       SEQ_VERDICT_REFUSED},
      {"the magic alone", whole.prefix_get_f(4), SEQ_VERDICT_REFUSED},
      {"the placeholder magic", unfinished, SEQ_VERDICT_NOT_SEQ},
      {"three bytes", whole.prefix_get_f(3), SEQ_VERDICT_NOT_SEQ},
  };
  for (const CASE_TYPE& rule : cases) {
    SCOPED_TRACE(rule.name);
    std::string why;
    EXPECT_EQ(seq_walk_verdict_get_f(rule.bytes.bytes_get_f(), &why), rule.verdict) << why;
    EXPECT_EQ(checker.file_check_f(rule.bytes.bytes_get_f()), "");
  }
}

TEST_F(SEQ_CHECK_TEST, leading_bytes_of_0xC0_and_above_choose_the_failing_call) {
  struct CASE_TYPE {
    std::vector<std::uint8_t> bytes;
    bool armed;
    long call;
    MVH_FAULT_MODE_TYPE mode;
  };
  const CASE_TYPE cases[] = {
      {{}, false, 0, MVH_FAULT_WITH_ERROR},
      {{0x7F, 0x7F, 0x7F, 0x7A}, false, 0, MVH_FAULT_WITH_ERROR},
      {{0xBF, 0x00}, false, 0, MVH_FAULT_WITH_ERROR},
      {{0xC0}, false, 0, MVH_FAULT_WITH_ERROR},
      {{0xC0, 0x00}, true, 1, MVH_FAULT_WITH_ERROR},
      {{0xC1, 0x02, 0x7F}, true, 0x103, MVH_FAULT_WITH_ERROR},
      {{0xE0, 0x04}, true, 5, MVH_FAULT_SILENT},
      {{0xFF, 0xFF}, true, 0x2000, MVH_FAULT_SILENT},
  };
  for (const CASE_TYPE& choice : cases) {
    SCOPED_TRACE(bytes_hex_get_f(choice.bytes));
    const SEQ_FAULT_CHOICE_TYPE found = seq_fault_choice_get_f(choice.bytes.data(), choice.bytes.size());
    EXPECT_EQ(found.armed, choice.armed);
    EXPECT_EQ(found.prefix_size, choice.armed ? 2u : 0u);
    if (choice.armed) {
      EXPECT_EQ(found.call, choice.call);
      EXPECT_EQ(found.mode, choice.mode);
    }
  }
  // Every fallible call of a whole import failed in turn, both ways, is
  // answered cleanly.
  const std::vector<std::uint8_t> file = seq_robot_file_get_f().bytes_get_f();
  for (const std::uint8_t mode : {std::uint8_t{0xC0}, std::uint8_t{0xE0}}) {
    for (std::uint8_t call = 0; call < 60; ++call) {
      std::vector<std::uint8_t> input = {mode, call};
      input.insert(input.end(), file.begin(), file.end());
      EXPECT_EQ(checker.input_check_f(input.data(), input.size()), "")
          << "call " << call + 1 << (mode == 0xE0 ? " silent" : "");
    }
  }
}

}  // namespace
