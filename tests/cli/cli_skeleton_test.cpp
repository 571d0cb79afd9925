// A SEQ file keeps joint names only: --skeleton gives its figure the tree,
// offsets and root rest height back. BVH -> SEQ -> BVH with --skeleton
// naming the original puts every joint where the original does at the SEQ
// file's 30-fps times (within 1e-3 of the figure's height), checked with the
// tests' own forward kinematics (bvh_world.h), on small figures made here
// and on every file of ../shared/corpus/bvh (skipped when absent). Without
// --skeleton one warning says what is lost; every summary names the
// figure's height, axes and units.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_world.h"
#include "cli_bvh.h"
#include "cli_verbs.h"

namespace fs = std::filesystem;

namespace {

// A figure 90 above the floor at its root, at 60 frames per second, that
// walks, turns (its root's yaw becomes Movara's heading) and bends.
const char* const CLI_SKELETON_WALKER_BVH =
    "HIERARCHY\nROOT pelvis\n{\n OFFSET 0 90 0\n CHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation "
    "Xrotation\n JOINT spine\n {\n  OFFSET 0 20 0\n  CHANNELS 3 Zrotation Xrotation Yrotation\n  JOINT head\n  {\n"
    "   OFFSET 0 30 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n   End Site\n   {\n    OFFSET 0 15 0\n   }\n  }\n"
    " }\n JOINT thigh\n {\n  OFFSET 10 -5 0\n  CHANNELS 3 Xrotation Yrotation Zrotation\n  JOINT shin\n  {\n"
    "   OFFSET 0 -40 0\n   CHANNELS 3 Xrotation Yrotation Zrotation\n   JOINT foot\n   {\n    OFFSET 0 -40 0\n"
    "    CHANNELS 3 Xrotation Yrotation Zrotation\n    End Site\n    {\n     OFFSET 0 -5 10\n    }\n   }\n  }\n }\n}\n"
    "MOTION\nFrames: 7\nFrame Time: 0.0166667\n"
    "0 90 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "1 91 2 3 10 -2 5 -4 8 2 1 -3 -20 4 1 15 0 2 -5 1 0\n"
    "2 92.5 4 6 20 -4 10 -8 16 4 2 -6 -35 6 2 30 -1 4 -10 2 1\n"
    "3 93 6 8 35 -6 15 -12 24 6 3 -9 -50 8 3 45 -2 6 -15 3 2\n"
    "4 92 8 6 50 -4 20 -8 30 8 4 -12 -40 6 4 60 -3 8 -20 4 3\n"
    "5 91 10 3 70 -2 25 -4 36 10 5 -15 -25 4 5 40 -4 10 -10 5 4\n"
    "6 90 12 0 90 0 30 0 40 12 6 -18 -10 2 6 20 -5 12 0 6 5\n";

std::string cli_skeleton_text_get_f(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void cli_skeleton_text_put(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

BVH_DOCUMENT_TYPE cli_skeleton_document_get_f(const fs::path& path) {
  BVH_DOCUMENT_TYPE document;
  std::string error;
  EXPECT_TRUE(cli_bvh_file_read_f(path.string(), &document, &error)) << path.string() << ": " << error;
  return document;
}

std::string cli_skeleton_document_text_get_f(const BVH_DOCUMENT_TYPE& document) {
  std::string text;
  EXPECT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
  return text;
}

// What one in-process conversion printed and answered.
struct CLI_SKELETON_RUN_TYPE {
  int status = -1;
  std::string out;
  std::string err;
};

CLI_SKELETON_RUN_TYPE cli_skeleton_convert_f(const fs::path& input, const fs::path& output,
                                             const std::string& skeleton = "") {
  CLI_OPTIONS_TYPE options;
  options.plugin_folder = fs::path(VESTAN_MODULE_PATH).parent_path().string();
  CLI_CONVERT_OPTIONS_TYPE convert;
  convert.input_path = input.string();
  convert.output_path = output.string();
  convert.skeleton_path = skeleton;
  CLI_SKELETON_RUN_TYPE run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.status = cli_convert_run_f(options, convert);
  std::fflush(stdout);
  std::fflush(stderr);
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

std::size_t cli_skeleton_line_count_get_f(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) if (line.rfind(start, 0) == 0) ++count;
  return count;
}

// The frame rate the program takes for a frame time: whole when within
// 0.01% of a whole number, as files round it.
double cli_skeleton_rate_get_f(double frame_time) {
  const double rate = 1.0 / frame_time;
  const double whole = std::round(rate);
  return std::fabs(rate - whole) <= 1e-4 * whole ? whole : rate;
}

// How far the joints of `back` (written at 30 fps) lie from the joints of
// the same names in `source` at the source's frames of the same times.
struct CLI_SKELETON_DIFFERENCE_TYPE {
  double worst = 0.0;
  double height = 0.0;   // the source's first frame: its largest extent
  long points = 0;       // joint positions compared
  std::vector<std::string> missing;  // joints of `back` that `source` lacks
};

CLI_SKELETON_DIFFERENCE_TYPE cli_skeleton_difference_get_f(const BVH_DOCUMENT_TYPE& source,
                                                           const BVH_DOCUMENT_TYPE& back) {
  CLI_SKELETON_DIFFERENCE_TYPE difference;
  if (source.frame_count == 0 || back.frame_count == 0) return difference;
  std::map<std::string, std::size_t> source_joints;
  for (std::size_t index = 0; index < source.joints.size(); ++index) source_joints[source.joints[index].name] = index;
  {
    const std::vector<BVH_WORLD_MATRIX_TYPE> first = bvh_world_matrices_get_f(source, source.values.data());
    for (std::size_t axis = 0; axis < 3; ++axis) {
      double low = 1e300, high = -1e300;
      for (const BVH_WORLD_MATRIX_TYPE& m : first) {
        low = std::min(low, m[axis][3]);
        high = std::max(high, m[axis][3]);
      }
      difference.height = std::max(difference.height, high - low);
    }
  }
  const double source_rate = cli_skeleton_rate_get_f(source.frame_time);
  const double back_rate = cli_skeleton_rate_get_f(back.frame_time);
  for (std::size_t frame = 0; frame < back.frame_count; ++frame) {
    const double at = static_cast<double>(frame) * source_rate / back_rate;
    const double whole = std::round(at);
    if (std::fabs(at - whole) > 1e-6 || whole >= static_cast<double>(source.frame_count)) continue;
    const std::vector<BVH_WORLD_MATRIX_TYPE> expected = bvh_world_matrices_get_f(
        source, source.values.data() + static_cast<std::size_t>(whole) * source.channel_count);
    const std::vector<BVH_WORLD_MATRIX_TYPE> actual =
        bvh_world_matrices_get_f(back, back.values.data() + frame * back.channel_count);
    for (std::size_t index = 0; index < back.joints.size(); ++index) {
      const auto found = source_joints.find(back.joints[index].name);
      if (found == source_joints.end()) {
        if (frame == 0) difference.missing.push_back(back.joints[index].name);
        continue;
      }
      for (std::size_t axis = 0; axis < 3; ++axis) {
        difference.worst = std::max(difference.worst, std::fabs(actual[index][axis][3] - expected[found->second][axis][3]));
      }
      ++difference.points;
    }
  }
  return difference;
}

class CLI_SKELETON_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    mvh_reset();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    scratch_ = fs::path(TEST_SCRATCH_DIRECTORY) / "skeleton" / name;
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { mvh_reset(); }
  fs::path scratch_;
};

// The figures of the round trips: made here, or a fixture of the folder.
std::string cli_skeleton_source_text_get_f(const std::string& source) {
  if (source == "walker") return CLI_SKELETON_WALKER_BVH;
  BVH_DOCUMENT_TYPE document = cli_skeleton_document_get_f(fs::path(CLI_FIXTURE_DIRECTORY) / "stock_walk.bvh");
  if (source == "stock_half") {
    // The stock male's joint names on a figure half its size: it becomes the
    // stock male on its way to SEQ, its root path doubled.
    for (BVH_JOINT_TYPE& joint : document.joints) {
      for (int axis = 0; axis < 3; ++axis) {
        joint.offset[axis] *= 0.5f;
        joint.end_site_offset[axis] *= 0.5f;
      }
    }
    for (std::size_t frame = 0; frame < document.frame_count; ++frame) {
      for (std::size_t axis = 0; axis < 3; ++axis) document.values[frame * document.channel_count + axis] *= 0.5f;
    }
    return cli_skeleton_document_text_get_f(document);
  }
  return cli_skeleton_text_get_f(fs::path(CLI_FIXTURE_DIRECTORY) / source);
}

struct CLI_SKELETON_ROUND_TRIP_CASE_TYPE {
  const char* name;
  const char* source;     // "walker", "stock_half" or a fixture's name
  const char* given;      // the skeleton file: "bvh" (the original) or "json" (the original converted)
  const char* note;       // what the summary says of the skeleton
};

void PrintTo(const CLI_SKELETON_ROUND_TRIP_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

class CLI_SKELETON_ROUND_TRIP_TEST : public CLI_SKELETON_TEST,
                                     public ::testing::WithParamInterface<CLI_SKELETON_ROUND_TRIP_CASE_TYPE> {};

}  // namespace

TEST_P(CLI_SKELETON_ROUND_TRIP_TEST, bvh_through_seq_comes_back_where_it_was) {
  const CLI_SKELETON_ROUND_TRIP_CASE_TYPE& test_case = GetParam();
  const fs::path original = scratch_ / "original.bvh";
  cli_skeleton_text_put(original, cli_skeleton_source_text_get_f(test_case.source));
  const fs::path seq = scratch_ / "take.seq";
  const CLI_SKELETON_RUN_TYPE there = cli_skeleton_convert_f(original, seq);
  ASSERT_EQ(there.status, CLI_EXIT_SUCCESS) << there.err;
  fs::path given = original;
  if (std::string(test_case.given) == "json") {
    given = scratch_ / "skeleton.json";
    const CLI_SKELETON_RUN_TYPE json = cli_skeleton_convert_f(original, given);
    ASSERT_EQ(json.status, CLI_EXIT_SUCCESS) << json.err;
  }
  const fs::path back = scratch_ / "back.bvh";
  const CLI_SKELETON_RUN_TYPE again = cli_skeleton_convert_f(seq, back, given.string());
  ASSERT_EQ(again.status, CLI_EXIT_SUCCESS) << again.err;
  EXPECT_EQ(again.err, "") << "every joint matches";
  EXPECT_NE(again.out.find(test_case.note), std::string::npos) << again.out;
  EXPECT_EQ(cli_skeleton_line_count_get_f(again.out, "  figure: height "), 1u) << again.out;

  const BVH_DOCUMENT_TYPE source = cli_skeleton_document_get_f(original);
  const BVH_DOCUMENT_TYPE written = cli_skeleton_document_get_f(back);
  EXPECT_EQ(written.joints.size(), source.joints.size());
  const CLI_SKELETON_DIFFERENCE_TYPE difference = cli_skeleton_difference_get_f(source, written);
  EXPECT_TRUE(difference.missing.empty()) << difference.missing.front();
  EXPECT_GT(difference.points, 0);
  EXPECT_LE(difference.worst, 1e-3 * difference.height) << "height " << difference.height;
}

INSTANTIATE_TEST_SUITE_P(
    FIGURES, CLI_SKELETON_ROUND_TRIP_TEST,
    ::testing::Values(
        CLI_SKELETON_ROUND_TRIP_CASE_TYPE{"built_60_fps_given_by_bvh", "walker", "bvh", "raised by 90"},
        CLI_SKELETON_ROUND_TRIP_CASE_TYPE{"built_60_fps_given_by_json", "walker", "json", "raised by 90"},
        CLI_SKELETON_ROUND_TRIP_CASE_TYPE{"built_at_the_floor_given_by_bvh", "crane_xyz.bvh", "bvh",
                                          "(4 joints matched by name)"},
        CLI_SKELETON_ROUND_TRIP_CASE_TYPE{"stock_named_half_size_given_by_bvh", "stock_half", "bvh",
                                          "the stock male's root path is scaled by 0.5 "},
        CLI_SKELETON_ROUND_TRIP_CASE_TYPE{"stock_male_given_by_json", "stock_walk.bvh", "json",
                                          "(19 joints matched by name)"}),
    [](const ::testing::TestParamInfo<CLI_SKELETON_ROUND_TRIP_CASE_TYPE>& test_case) { return test_case.param.name; });

// Without --skeleton the figure is flat and stands its root's rest height
// too low: one warning says so and names --skeleton, for BVH and JSON
// outputs; a SEQ output keeps what the file had and says nothing.
TEST_F(CLI_SKELETON_TEST, a_flat_figure_is_said_once_for_outputs_that_keep_a_tree) {
  const fs::path original = scratch_ / "walker.bvh";
  cli_skeleton_text_put(original, CLI_SKELETON_WALKER_BVH);
  const fs::path seq = scratch_ / "walker.seq";
  ASSERT_EQ(cli_skeleton_convert_f(original, seq).status, CLI_EXIT_SUCCESS);
  for (const char* output : {"back.bvh", "back.json", "again.seq"}) {
    SCOPED_TRACE(output);
    const CLI_SKELETON_RUN_TYPE run = cli_skeleton_convert_f(seq, scratch_ / output);
    ASSERT_EQ(run.status, CLI_EXIT_SUCCESS) << run.err;
    EXPECT_NE(run.out.find("  figure: no height to measure: the skeleton is flat"), std::string::npos) << run.out;
    if (std::string(output) == "again.seq") {
      EXPECT_EQ(run.err, "");
      continue;
    }
    EXPECT_EQ(cli_skeleton_line_count_get_f(run.err, "warning: "), 1u) << run.err;
    EXPECT_EQ(cli_skeleton_line_count_get_f(run.err, ""), 1u) << run.err;
    EXPECT_NE(run.err.find("holds no joint tree and no offsets"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("relative to its rest height"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--skeleton FILE"), std::string::npos) << run.err;
  }
  // What the warning tells: the root comes back its rest height (90) too low.
  const BVH_DOCUMENT_TYPE source = cli_skeleton_document_get_f(original);
  const BVH_DOCUMENT_TYPE back = cli_skeleton_document_get_f(scratch_ / "back.bvh");
  ASSERT_GT(back.frame_count, 0u);
  EXPECT_NEAR(back.values[1], source.values[1] - 90.0f, 1e-3);
}

// Joints of the SEQ file that the skeleton lacks, or extra ones: one
// warning naming them; nothing matching, or no skeleton to read: refused.
TEST_F(CLI_SKELETON_TEST, joints_that_do_not_match_are_named_once_and_none_matching_is_refused) {
  const fs::path original = scratch_ / "walker.bvh";
  cli_skeleton_text_put(original, CLI_SKELETON_WALKER_BVH);
  const fs::path seq = scratch_ / "walker.seq";
  ASSERT_EQ(cli_skeleton_convert_f(original, seq).status, CLI_EXIT_SUCCESS);
  std::string renamed = CLI_SKELETON_WALKER_BVH;
  renamed.replace(renamed.find("JOINT head"), 10, "JOINT skull");
  cli_skeleton_text_put(scratch_ / "renamed.bvh", renamed);
  std::string foreign = CLI_SKELETON_WALKER_BVH;
  for (const char* name : {"pelvis", "spine", "head", "thigh", "shin", "foot"}) {
    foreign.replace(foreign.find(name), std::string(name).size(), std::string("x_") + name);
  }
  cli_skeleton_text_put(scratch_ / "foreign.bvh", foreign);
  cli_skeleton_text_put(scratch_ / "notes.txt", "pelvis\n");
  struct CASE_TYPE {
    const char* name;
    fs::path input;
    std::string skeleton;
    int status;
    const char* message;  // on standard error
  };
  const CASE_TYPE cases[] = {
      {"a joint renamed", seq, (scratch_ / "renamed.bvh").string(), CLI_EXIT_SUCCESS,
       "matches 5 of the figure's 6 joints; it lacks 'head', whose keys are dropped; the figure lacks 'skull', "
       "which stay at rest"},
      {"no joint matching", seq, (scratch_ / "foreign.bvh").string(), CLI_EXIT_FAILURE,
       "no joint of its skeleton is named as a joint of the figure"},
      {"not a skeleton file", seq, (scratch_ / "notes.txt").string(), CLI_EXIT_FAILURE,
       "--skeleton takes a BVH or JSON file"},
      {"no such file", seq, (scratch_ / "absent.bvh").string(), CLI_EXIT_FAILURE, "absent.bvh: does not exist"},
      {"a BVH input", original, original.string(), CLI_EXIT_USAGE, "--skeleton gives a SEQ input"},
  };
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const fs::path output = scratch_ / "out.bvh";
    fs::remove(output);
    const CLI_SKELETON_RUN_TYPE run = cli_skeleton_convert_f(test_case.input, output, test_case.skeleton);
    EXPECT_EQ(run.status, test_case.status) << run.err;
    EXPECT_EQ(cli_skeleton_line_count_get_f(run.err, ""), 1u) << run.err;
    EXPECT_NE(run.err.find(test_case.message), std::string::npos) << run.err;
    EXPECT_EQ(fs::exists(output), test_case.status == CLI_EXIT_SUCCESS);
  }
}

// JSON and SEQ inputs get the line that BVH inputs get.
TEST_F(CLI_SKELETON_TEST, every_summary_names_the_figures_height_axes_and_units) {
  const fs::path stock = fs::path(CLI_FIXTURE_DIRECTORY) / "stock_walk.bvh";
  const fs::path seq = scratch_ / "stock.seq";
  const fs::path json = scratch_ / "stock.json";
  ASSERT_EQ(cli_skeleton_convert_f(stock, seq).status, CLI_EXIT_SUCCESS);
  ASSERT_EQ(cli_skeleton_convert_f(stock, json).status, CLI_EXIT_SUCCESS);
  const CLI_SKELETON_RUN_TYPE from_bvh = cli_skeleton_convert_f(stock, scratch_ / "a.bvh");
  const CLI_SKELETON_RUN_TYPE from_seq = cli_skeleton_convert_f(seq, scratch_ / "b.bvh");
  const CLI_SKELETON_RUN_TYPE from_json = cli_skeleton_convert_f(json, scratch_ / "c.bvh");
  const auto line_get = [](const std::string& out) {
    const std::size_t at = out.find("  figure: height ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  for (const CLI_SKELETON_RUN_TYPE* run : {&from_bvh, &from_seq, &from_json}) {
    ASSERT_EQ(run->status, CLI_EXIT_SUCCESS) << run->err;
    EXPECT_NE(line_get(run->out).find(" file units, up +y, units look like "), std::string::npos) << run->out;
  }
  // One figure, one measure (Movara keeps no End Sites, which the BVH
  // input's measure takes in).
  EXPECT_EQ(line_get(from_seq.out), line_get(from_json.out));
  // Two figures, a line each.
  const CLI_SKELETON_RUN_TYPE two =
      cli_skeleton_convert_f(fs::path(CLI_FIXTURE_DIRECTORY) / "two_figures.json", scratch_ / "two.json");
  ASSERT_EQ(two.status, CLI_EXIT_SUCCESS) << two.err;
  EXPECT_EQ(cli_skeleton_line_count_get_f(two.out, "  figure 1: "), 1u) << two.out;
  EXPECT_EQ(cli_skeleton_line_count_get_f(two.out, "  figure 2: "), 1u) << two.out;
}

// Every file of the corpus that SEQ can hold comes back where it was.
TEST_F(CLI_SKELETON_TEST, real_takes_through_seq_come_back_with_their_skeleton) {
  const fs::path folder(CLI_CORPUS_DIRECTORY);
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no BVH corpus at " << folder.string();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".bvh") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::size_t compared = 0;
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    mvh_reset();
    const fs::path seq = scratch_ / "take.seq";
    const fs::path back = scratch_ / "back.bvh";
    fs::remove(seq);
    fs::remove(back);
    const CLI_SKELETON_RUN_TYPE there = cli_skeleton_convert_f(path, seq);
    if (there.status != CLI_EXIT_SUCCESS) {
      // A file the reader refuses or SEQ cannot hold: said, not compared.
      std::printf("not compared: %s: %s", name.c_str(), there.err.c_str());
      continue;
    }
    BVH_DOCUMENT_TYPE source;
    std::string error;
    ASSERT_TRUE(cli_bvh_file_read_f(path.string(), &source, &error)) << error;
    if (source.frame_count == 0) {
      std::printf("not compared: %s: no frames\n", name.c_str());
      continue;
    }
    const CLI_SKELETON_RUN_TYPE again = cli_skeleton_convert_f(seq, back, path.string());
    ASSERT_EQ(again.status, CLI_EXIT_SUCCESS) << again.err;
    EXPECT_EQ(cli_skeleton_line_count_get_f(again.err, "warning: "), 0u) << again.err;
    const CLI_SKELETON_DIFFERENCE_TYPE difference = cli_skeleton_difference_get_f(source, cli_skeleton_document_get_f(back));
    EXPECT_TRUE(difference.missing.empty()) << difference.missing.front();
    EXPECT_GT(difference.points, 0);
    EXPECT_LE(difference.worst, 1e-3 * difference.height) << "height " << difference.height;
    std::printf("%s: largest difference %.3g of a height %.6g (%.3g of it), %ld points\n", name.c_str(),
                difference.worst, difference.height, difference.worst / std::max(difference.height, 1e-300),
                difference.points);
    ++compared;
  }
  EXPECT_GT(compared, 0u);
}
