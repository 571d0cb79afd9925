// `movara map` run as a user runs it: the joint map it prints for rigs of
// known and unknown names, --map files that override it or are refused with
// one line naming the member, refusals that list the missing parts, targets
// from files, and every human take of the BVH corpus (skipped with one line
// when the corpus is absent).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Outcome of one program run: the exit status, which run_f leaves at -1 when the program did not
// exit normally, and the full text it wrote to standard output and standard error.
struct MAP_RUN_TYPE {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as raw bytes, so binary mode keeps every byte of the output unchanged.
std::string map_file_text_get_f(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Binary mode and trunc replace any earlier file with exactly these bytes, so a case's file never
// keeps text from an earlier run.
void map_file_text_put(const fs::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
}

// Quotes one argument for the POSIX shell that std::system uses: the whole argument goes inside
// single quotes, and each single quote inside it becomes '\'' (close, escaped quote, reopen). For
// example, it's becomes 'it'\''s'.
std::string map_quoted_get_f(const std::string& argument) {
  std::string quoted = "'";
  for (const char character : argument) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

// A joint of a figure written as BVH: its name, parent (an index before it)
// and offset; a joint without children gets an end site.
struct MAP_JOINT_TYPE {
  std::string name;
  // Index of the parent in the same vector, or -1 for the root. map_bvh_joint_write finds children
  // only at later indices, so a parent must come before its children.
  int parent;
  // Offset from the parent joint, written as the BVH OFFSET line.
  double x, y, z;
};

// Writes one joint and then, by recursion, its subtree. Depth 0 is the ROOT with six channels;
// every deeper joint is a JOINT with three rotation channels. Each level indents two more spaces,
// and children are written in index order.
void map_bvh_joint_write(const std::vector<MAP_JOINT_TYPE>& joints, std::size_t joint, int depth, std::string* text) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  const MAP_JOINT_TYPE& entry = joints[joint];
  std::ostringstream line;
  line << indent << (depth == 0 ? "ROOT " : "JOINT ") << entry.name << "\n" << indent << "{\n";
  line << indent << "  OFFSET " << entry.x << " " << entry.y << " " << entry.z << "\n";
  line << indent << "  CHANNELS " << (depth == 0 ? "6 Xposition Yposition Zposition " : "3 ")
       << "Zrotation Xrotation Yrotation\n";
  *text += line.str();
  // Records whether any later joint named this one as its parent. A joint that has none is closed
  // with an End Site so the hierarchy stays valid BVH.
  bool child = false;
  for (std::size_t other = joint + 1; other < joints.size(); ++other) {
    if (joints[other].parent == static_cast<int>(joint)) {
      map_bvh_joint_write(joints, other, depth + 1, text);
      child = true;
    }
  }
  if (!child) *text += indent + "  End Site\n" + indent + "  {\n" + indent + "    OFFSET 0 5 0\n" + indent + "  }\n";
  *text += indent + "}\n";
}

// One frame at rest.
std::string map_bvh_text_get_f(const std::vector<MAP_JOINT_TYPE>& joints) {
  // The hierarchy starts at index 0, so the root must be the first entry of joints.
  std::string text = "HIERARCHY\n";
  map_bvh_joint_write(joints, 0, 0, &text);
  // A single frame whose frame time is about one thirtieth of a second.
  text += "MOTION\nFrames: 1\nFrame Time: 0.0333333\n";
  // One value per channel in hierarchy order. The root has six values, with Y position 95 to match
  // the hips' height; every other joint has three zeros. With 21 joints that makes 6 + 20 × 3 = 66
  // values.
  for (std::size_t index = 0; index < joints.size(); ++index) text += index == 0 ? "0 95 0 0 0 0" : " 0 0 0";
  return text + "\n";
}

// A figure in T-pose, facing +z, its joints named by `names` in the order
// hips, spine, chest, neck, head, then per side (left first) collar, upper
// arm, forearm, hand, then per side thigh, shin, foot, toe.
std::vector<MAP_JOINT_TYPE> map_figure_get_f(const std::vector<std::string>& names) {
  // The spine is a chain in which each joint is a child of the one before it, with the hips at
  // height 95. The caller must supply 21 names: 5 spine joints, then 4 arm joints per side, then 4
  // leg joints per side.
  std::vector<MAP_JOINT_TYPE> joints = {{names[0], -1, 0, 95, 0}, {names[1], 0, 0, 10, 0}, {names[2], 1, 0, 15, 0},
                                        {names[3], 2, 0, 20, 0},  {names[4], 3, 0, 10, 0}};
  std::size_t at = 5;
  // The sign +1 builds the left side on +x, and -1 then mirrors it on -x. Each collar hangs from
  // the chest (index 2), and each later arm joint hangs from the joint pushed just before it.
  for (const double sign : {1.0, -1.0}) {
    const int collar = static_cast<int>(joints.size());
    joints.push_back({names[at++], 2, sign * 3, 15, 0});
    joints.push_back({names[at++], collar, sign * 14, 0, 0});
    joints.push_back({names[at++], collar + 1, sign * 28, 0, 0});
    joints.push_back({names[at++], collar + 2, sign * 25, 0, 0});
  }
  // Each thigh hangs from the hips (index 0). The toe's +13 along z points the feet forward,
  // matching the figure facing +z.
  for (const double sign : {1.0, -1.0}) {
    const int thigh = static_cast<int>(joints.size());
    joints.push_back({names[at++], 0, sign * 9, -3, 0});
    joints.push_back({names[at++], thigh, 0, -42, 0});
    joints.push_back({names[at++], thigh + 1, 0, -43, 0});
    joints.push_back({names[at++], thigh + 2, 0, -6, 13});
  }
  return joints;
}

// A function-local static, so the list is built once. Its order is the order map_figure_get_f
// expects.
const std::vector<std::string>& map_cmu_names_get_f() {
  static const std::vector<std::string> names = {
      "Hips",         "Spine",         "Spine1",        "Neck",         "Head",          "LeftShoulder",
      "LeftArm",      "LeftForeArm",   "LeftHand",      "RightShoulder", "RightArm",     "RightForeArm",
      "RightHand",    "LeftUpLeg",     "LeftLeg",       "LeftFoot",     "LeftToeBase",   "RightUpLeg",
      "RightLeg",     "RightFoot",     "RightToeBase"};
  return names;
}

// Names no dictionary knows: b0 .. b20.
std::vector<std::string> map_unknown_names_get_f() {
  // Builds 21 names to fill every slot of map_figure_get_f. So b0 is the hips, b5–b8 the left
  // collar to hand, b9–b12 the right, b13–b16 the left thigh to toe, and b17–b20 the right.
  std::vector<std::string> names;
  for (int index = 0; index <= 20; ++index) names.push_back("b" + std::to_string(index));
  return names;
}

// The joints less those named, each child of a removed joint moved onto
// its parent (offsets kept).
std::vector<MAP_JOINT_TYPE> map_joints_removed_get_f(const std::vector<MAP_JOINT_TYPE>& joints,
                                                     const std::vector<std::string>& removed) {
  // Maps each old index to its index in kept, or holds -1 while the joint is removed.
  std::vector<int> index_of(joints.size(), -1);
  std::vector<MAP_JOINT_TYPE> kept;
  for (std::size_t joint = 0; joint < joints.size(); ++joint) {
    // Climbs past removed ancestors to the nearest kept one. This works because parents come
    // first, so a kept parent's index_of is already set. For example, removing b5 gives b6 the
    // chest (index 2) as its parent.
    int parent = joints[joint].parent;
    while (parent >= 0 && index_of[static_cast<std::size_t>(parent)] < 0) parent = joints[static_cast<std::size_t>(parent)].parent;
    // The parent walk runs before this skip, but a removed joint never gets an index_of entry.
    // That is what makes its descendants climb over it.
    if (std::find(removed.begin(), removed.end(), joints[joint].name) != removed.end()) continue;
    MAP_JOINT_TYPE entry = joints[joint];
    entry.parent = parent < 0 ? -1 : index_of[static_cast<std::size_t>(parent)];
    index_of[joint] = static_cast<int>(kept.size());
    kept.push_back(entry);
  }
  return kept;
}

// Gives each test its own scratch folder, named suite.test. SetUp empties it so files from an
// earlier run cannot affect results.
class CLI_MAP_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::path(TEST_SCRATCH_DIRECTORY) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }

  // Runs the program through the shell with every argument quoted. Standard output and standard
  // error go to files, and standard input comes from /dev/null so the program can never wait for
  // input.
  MAP_RUN_TYPE run_f(const std::vector<std::string>& arguments) {
    const fs::path out_path = scratch_ / ("run_" + std::to_string(run_count_) + ".out");
    const fs::path err_path = scratch_ / ("run_" + std::to_string(run_count_) + ".err");
    // Numbering the files per run keeps a later run in the same test from reading an earlier run's
    // output.
    ++run_count_;
    std::string command = map_quoted_get_f(MOVARA_PROGRAM_PATH);
    for (const std::string& argument : arguments) command += " " + map_quoted_get_f(argument);
    command += " >" + map_quoted_get_f(out_path.string()) + " 2>" + map_quoted_get_f(err_path.string()) + " </dev/null";
    const int raw_status = std::system(command.c_str());
    MAP_RUN_TYPE run;
    // Only a normal exit yields a status. A run ended by a signal reads as -1, which no expected
    // status matches.
    run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    run.out = map_file_text_get_f(out_path);
    run.err = map_file_text_get_f(err_path);
    return run;
  }

  // Writes the text into the test's scratch folder and returns the path, ready to pass as an
  // argument.
  std::string file_put_f(const std::string& name, const std::string& text) {
    const fs::path path = scratch_ / name;
    map_file_text_put(path, text);
    return path.string();
  }

  // A refusal: the status, one line on standard error holding `message`, nothing printed.
  void refusal_check(const MAP_RUN_TYPE& run, int status, const std::string& message) {
    EXPECT_EQ(run.status, status) << run.out;
    // Exactly one newline means the refusal is a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // rfind at position 0 tests for a prefix, so the line must begin with "error: ".
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }

  fs::path scratch_;
  // Counts runs so each one gets fresh output file names.
  int run_count_ = 0;
};

// The line of the map that a target joint has.
std::string map_line_get_f(const std::string& out, const std::string& target) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Map lines are indented two spaces and the label is followed by a space. So "Hip" cannot
    // match a longer label that starts with it, such as a line for "Hips".
    if (line.rfind("  " + target + " ", 0) == 0) return line;
  }
  // An empty result means the target has no line, which the tests use to check that a joint was
  // left out.
  return std::string();
}

}  // namespace

// All 21 CMU-named joints are read, but only 19 target joints exist. The two toe joints are
// expected to be reported as unused sources.
TEST_F(CLI_MAP_TEST, a_known_family_is_mapped_by_name_with_its_traps) {
  const std::string input = file_put_f("cmu.bvh", map_bvh_text_get_f(map_figure_get_f(map_cmu_names_get_f())));
  const MAP_RUN_TYPE run = run_f({"map", input, "--onto", "male"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("onto the stock male (19 joints): 19 target joints mapped"), std::string::npos) << run.out;
  // CMU's Shoulder is the collar; the stock male's Shoulder the upper arm.
  EXPECT_NE(map_line_get_f(run.out, "Left Collar (lCollar)").find("<- LeftShoulder  [left collar, name]"),
            std::string::npos) << run.out;
  EXPECT_NE(map_line_get_f(run.out, "Left Shoulder (lShldr)").find("<- LeftArm  [left upper arm, name]"),
            std::string::npos) << run.out;
  EXPECT_NE(map_line_get_f(run.out, "Right Shin (rShin)").find("<- RightLeg  [right shin, name]"), std::string::npos);
  EXPECT_NE(run.out.find("  target joints left out: none\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  source joints left out: LeftToeBase, RightToeBase\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  note: left out: source: toes (LeftToeBase, RightToeBase)\n"), std::string::npos) << run.out;
}

// None of the b-names match a dictionary, so every line should say it was found by topology. The
// --map file then overrides one match and leaves out two targets.
TEST_F(CLI_MAP_TEST, a_rig_no_dictionary_knows_is_mapped_by_its_shape_and_fixed_by_a_map) {
  const std::string input = file_put_f("rig.bvh", map_bvh_text_get_f(map_figure_get_f(map_unknown_names_get_f())));
  MAP_RUN_TYPE run = run_f({"map", input, "--onto", "male"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(map_line_get_f(run.out, "Hip").find("<- b0  [hips, topology]"), std::string::npos) << run.out;
  EXPECT_NE(map_line_get_f(run.out, "Left Forearm (lForeArm)").find("<- b7  [left forearm, topology]"),
            std::string::npos) << run.out;
  EXPECT_NE(map_line_get_f(run.out, "Right Foot (rFoot)").find("<- b19  [right foot, topology]"), std::string::npos)
      << run.out;
  // Ordinary and internal names of the stock male both name his joints; a
  // null leaves one out.
  const std::string map = file_put_f("map.json", R"({"lForeArm": "b8", "Left Hand": null, "Right Collar": ""})");
  run = run_f({"map", input, "--onto", "male", "--map", map});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(map_line_get_f(run.out, "Left Forearm (lForeArm)").find("<- b8  [left forearm, user map]"),
            std::string::npos) << run.out;
  EXPECT_EQ(map_line_get_f(run.out, "Left Hand (lHand)"), "") << run.out;
  EXPECT_NE(run.out.find("  target joints left out: Left Hand, Right Collar\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  source joints left out: b7, b9, b16, b20\n"), std::string::npos) << run.out;
}

TEST_F(CLI_MAP_TEST, map_files_that_are_wrong_are_refused_naming_the_member) {
  const std::string input = file_put_f("cmu.bvh", map_bvh_text_get_f(map_figure_get_f(map_cmu_names_get_f())));
  struct CASE_TYPE {
    const char* name;
    const char* text;
    const char* message;
  };
  // Each case is written to its own file and is expected to fail with status 1, one error line and
  // empty standard output.
  const std::vector<CASE_TYPE> cases = {
      {"not_json", "{\"Left Hand\": ", "the --map file is not JSON"},
      {"not_object", "[\"Left Hand\", \"LeftHand\"]", "must be a JSON object of target joint -> source joint"},
      {"number", "{\"Left Hand\": 3}", "member 'Left Hand' must give a source joint's name, or null"},
      {"array", "{\"Left Hand\": [\"LeftHand\"]}", "member 'Left Hand' must give a source joint's name"},
      {"no_target_joint", "{\"Left Elbow\": \"LeftForeArm\"}", "member 'Left Elbow' names no joint of the stock male"},
      {"no_source_joint", "{\"Left Hand\": \"LeftWrist\"}", "member 'Left Hand' gives 'LeftWrist', which names no joint"},
      {"twice", "{\"Left Hand\": \"LeftHand\", \"lHand\": \"LeftForeArm\"}", "member 'lHand' names a target joint another"},
      {"source_twice", "{\"Left Hand\": \"LeftHand\", \"Right Hand\": \"LeftHand\"}", "member 'Right Hand' gives 'LeftHand', which another member gives too"},
      {"needed_part_left_out", "{\"Left Thigh\": null}", "Left Thigh (left thigh)"}};
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const std::string map = file_put_f(std::string(test_case.name) + ".json", test_case.text);
    const MAP_RUN_TYPE run = run_f({"map", input, "--onto", "male", "--map", map});
    refusal_check(run, 1, test_case.message);
    EXPECT_EQ(run.out, "");
    // A fault of the file names the file alone; a map that cannot be built the input and the file.
    if (std::string(test_case.name) == "needed_part_left_out") {
      EXPECT_EQ(run.err.rfind("error: " + input + ": ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find("(with " + map + ")"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.rfind("error: " + map + ": ", 0), 0u) << run.err;
    }
  }
  // A --map file that does not exist is refused in the same one-line form, and the message names
  // the file.
  refusal_check(run_f({"map", input, "--onto", "male", "--map", (scratch_ / "absent.json").string()}), 1,
                "absent.json: the --map file cannot be opened");
}

// Removing b5, b8, b9 and b12 drops both collars and both hands. Each arm is left as a two-joint
// chain attached to the chest.
TEST_F(CLI_MAP_TEST, missing_parts_are_refused_in_one_line_with_the_map_that_fixes_them) {
  // Arms of two joints are no arms: the upper arms and forearms cannot be told.
  // Without collars and hands the arms are chains of two joints on the chest.
  const std::vector<MAP_JOINT_TYPE> joints = map_joints_removed_get_f(map_figure_get_f(map_unknown_names_get_f()),
                                                                      {"b5", "b8", "b9", "b12"});
  const std::string input = file_put_f("armless.bvh", map_bvh_text_get_f(joints));
  MAP_RUN_TYPE run = run_f({"map", input, "--onto", "male"});
  refusal_check(run, 1, "Left Shoulder (left upper arm), Right Shoulder (right upper arm), Left Forearm (left forearm), "
                        "Right Forearm (right forearm); name them with --map FILE.json holding {\"Left Shoulder\": ");
  EXPECT_EQ(run.out, "");
  const std::string map =
      file_put_f("arms.json", R"({"Left Shoulder": "b6", "Left Forearm": "b7", "Right Shoulder": "b10", "Right Forearm": "b11"})");
  run = run_f({"map", input, "--onto", "male", "--map", map});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(map_line_get_f(run.out, "Right Forearm (rForeArm)").find("<- b11  [right forearm, user map]"),
            std::string::npos) << run.out;
  // Without arms to tell the chest by, the top two joints of the spine are still the neck and the head.
  EXPECT_NE(map_line_get_f(run.out, "Neck").find("<- b3  [neck, topology]"), std::string::npos) << run.out;
  EXPECT_NE(map_line_get_f(run.out, "Head").find("<- b4  [head, topology]"), std::string::npos) << run.out;
}

// A BVH target with 21 joints maps onto itself. A .seq target and a missing file are refused, a
// missing --onto is a usage error with status 2, and --help exits 0 with its text on standard
// output.
TEST_F(CLI_MAP_TEST, the_target_comes_from_a_file_or_is_refused_in_one_line) {
  const std::string target = file_put_f("rig.bvh", map_bvh_text_get_f(map_figure_get_f(map_unknown_names_get_f())));
  const std::string input = file_put_f("cmu.bvh", map_bvh_text_get_f(map_figure_get_f(map_cmu_names_get_f())));
  MAP_RUN_TYPE run = run_f({"map", input, "--onto", target});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("onto " + target + " (21 joints): 21 target joints mapped"), std::string::npos) << run.out;
  EXPECT_NE(map_line_get_f(run.out, "b6").find("<- LeftArm  [left upper arm, topology]"), std::string::npos) << run.out;
  refusal_check(run_f({"map", input, "--onto", (scratch_ / "target.seq").string()}), 1,
                "give male, or a BVH or JSON file whose skeleton is the target");
  refusal_check(run_f({"map", input, "--onto", (scratch_ / "absent.bvh").string()}), 1, "absent.bvh: ");
  const MAP_RUN_TYPE usage = run_f({"map", input});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--onto"), std::string::npos) << usage.err;
  const MAP_RUN_TYPE help = run_f({"map", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--map"), std::string::npos) << help.out;
}

TEST_F(CLI_MAP_TEST, every_human_take_of_the_corpus_maps_onto_the_stock_male) {
  // CLI_CORPUS_DIRECTORY may point nowhere. In that case the test is skipped rather than failed.
  const fs::path folder = CLI_CORPUS_DIRECTORY;
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no BVH corpus at " << folder.string();
  // The files that carry no human figure; every other one that the reader
  // takes maps with every needed part.
  const std::vector<std::string> not_human = {"bvhanim_test_simple.bvh", "godotvr_root_0ch_6ch_trackers.bvh",
                                              "mbvh_test_1000fps.bvh", "mocapnet_axis.bvh"};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".bvh") files.push_back(entry.path());
  }
  // Sorting the paths makes the order of the traced failures the same on every run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const MAP_RUN_TYPE run = run_f({"map", file.string(), "--onto", "male"});
    const bool human = std::find(not_human.begin(), not_human.end(), file.filename().string()) == not_human.end();
    // A file the BVH reader itself refuses, shown by its path followed by ": line ", is not
    // checked for a map at all.
    if (run.err.find("error: " + file.string() + ": line ") == 0) continue;  // the reader refuses it
    if (human) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find("onto the stock male (19 joints)"), std::string::npos) << run.out;
      for (const char* needed : {"Hip", "Left Shoulder (lShldr)", "Right Forearm (rForeArm)", "Left Thigh (lThigh)",
                                 "Right Shin (rShin)", "Left Foot (lFoot)"}) {
        EXPECT_NE(map_line_get_f(run.out, needed), "") << needed << "\n" << run.out;
      }
    } else {
      // A file with no human figure must still fail in the one-line form, with the first needed
      // part it lacks, the left thigh, named in the message.
      refusal_check(run, 1, "Left Thigh (left thigh)");
    }
  }
}
