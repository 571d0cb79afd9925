// `movara convert IN OUT --onto male|FILE [--map FILE.json]` run as a user
// runs it: onto the stock male into every output format (a SEQ output is a
// stock-male file that imports pinned to the floor), onto a BVH file's
// skeleton written with its tree and offsets, a user's map, and the command
// lines and files it refuses.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// What one run of the program answered: `status` is its exit code, or -1 when the shell did not
// exit normally (for example when killed by a signal), a value no test here expects; `out` and
// `err` are the captured standard output and standard error.
struct ONTO_RUN_TYPE {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes, so the text is compared exactly as the program wrote it, with no
// newline translation.
std::string onto_text_get_f(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// The folder is named by the process id, so test processes running at once keep their files apart.
// It is created on every call, and only the folder: the returned file path may not exist yet.
fs::path onto_scratch_get_f(const std::string& name) {
  const fs::path folder = fs::path(TEST_SCRATCH_DIRECTORY) / ("onto_" + std::to_string(static_cast<long>(getpid())));
  fs::create_directories(folder);
  return folder / name;
}

// Wraps the argument in single quotes for the POSIX shell. Each quote inside becomes '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s', and spaces or other shell characters pass
// through as written.
std::string onto_quoted_get_f(const std::string& argument) {
  std::string quoted = "'";
  for (const char character : argument) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

// `run_count` numbers each run's capture files, so a later run in this process never reads an
// earlier run's output. Standard input comes from /dev/null, so a program that asks for input gets
// end of file instead of waiting.
ONTO_RUN_TYPE onto_run_f(const std::vector<std::string>& arguments) {
  static int run_count = 0;
  const fs::path out_path = onto_scratch_get_f("run_" + std::to_string(run_count) + ".out");
  const fs::path err_path = onto_scratch_get_f("run_" + std::to_string(run_count) + ".err");
  ++run_count;
  std::string command = onto_quoted_get_f(MOVARA_PROGRAM_PATH);
  for (const std::string& argument : arguments) command += " " + onto_quoted_get_f(argument);
  command += " >" + onto_quoted_get_f(out_path.string()) + " 2>" + onto_quoted_get_f(err_path.string()) + " </dev/null";
  const int raw_status = std::system(command.c_str());
  ONTO_RUN_TYPE run;
  // Only a normal exit carries a code; any other end maps to -1.
  run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  run.out = onto_text_get_f(out_path);
  run.err = onto_text_get_f(err_path);
  return run;
}

// `parent` indexes the same vector and is -1 for the root; x, y and z are the offset from that
// parent.
struct ONTO_JOINT_TYPE {
  std::string name;
  int parent;
  double x, y, z;
};

// A walking figure of 11 joints in capture-rig names, `leg` times as long
// in the legs, its root renamed `root_name`.
std::vector<ONTO_JOINT_TYPE> onto_figure_get_f(double leg, const std::string& root_name) {
  // Only the leg offsets are scaled: with `leg` 1.25 the LeftLeg offset is 0, -55, 0, which the
  // file test looks for. Every joint's subtree follows it directly in the vector, as
  // `onto_bvh_get_f` needs.
  return {{root_name, -1, 0.0, 0.0, 0.0},         {"LeftUpLeg", 0, 9.0 * leg, -4.0 * leg, 0.0},
          {"LeftLeg", 1, 0.0, -44.0 * leg, 0.0},  {"LeftFoot", 2, 0.0, -43.0 * leg, 0.0},
          {"RightUpLeg", 0, -9.0 * leg, -4.0 * leg, 0.0}, {"RightLeg", 4, 0.0, -44.0 * leg, 0.0},
          {"RightFoot", 5, 0.0, -43.0 * leg, 0.0}, {"Spine", 0, 0.0, 10.0, 0.0},
          {"Neck", 7, 0.0, 40.0, 0.0},            {"LeftArm", 7, 17.0, 36.0, 0.0},
          {"LeftForeArm", 9, 28.0, 0.0, 0.0}};
}

// The BVH text of a figure: 30 frames at 30 fps, the root walking forward,
// the thighs swinging.
std::string onto_bvh_get_f(const std::vector<ONTO_JOINT_TYPE>& joints, double hip) {
  // `depth` sets each joint's indentation and is filled in just before the joint's children are
  // written.
  std::string text = "HIERARCHY\n";
  std::vector<int> depth(joints.size(), 0);
  // The lambda is handed itself as `self` because a lambda cannot name itself to recurse. Children
  // are found by scanning for `parent == joint`, in vector order, and a joint with none gets an
  // End Site.
  const auto write = [&](const auto& self, int joint) -> void {
    const std::string pad(static_cast<std::size_t>(depth[static_cast<std::size_t>(joint)]), '\t');
    const ONTO_JOINT_TYPE& described = joints[static_cast<std::size_t>(joint)];
    std::ostringstream line;
    line << pad << (described.parent < 0 ? "ROOT " : "JOINT ") << described.name << "\n" << pad << "{\n"
         << pad << "\tOFFSET " << described.x << " " << described.y << " " << described.z << "\n"
         << pad << "\tCHANNELS " << (described.parent < 0 ? "6 Xposition Yposition Zposition " : "3 ")
         << "Zrotation Xrotation Yrotation\n";
    text += line.str();
    bool children = false;
    for (std::size_t other = 0; other < joints.size(); ++other) {
      if (joints[other].parent != joint) continue;
      children = true;
      depth[other] = depth[static_cast<std::size_t>(joint)] + 1;
      self(self, static_cast<int>(other));
    }
    if (!children) text += pad + "\tEnd Site\n" + pad + "\t{\n" + pad + "\t\tOFFSET 0 -4 8\n" + pad + "\t}\n";
    text += pad + "}\n";
  };
  // Writing starts at index 0, so joint 0 must be the root; a joint that cannot be reached from it
  // is never written.
  write(write, 0);
  // A frame time of 0.0333333 gives 30 frames per second.
  text += "MOTION\nFrames: 30\nFrame Time: 0.0333333\n";
  for (int frame = 0; frame < 30; ++frame) {
    std::ostringstream line;
    const double swing = 20.0 * std::sin(frame * 0.4);
    // The root moves 3 units forward along z each frame at height `hip`, unrotated. Each joint
    // then gets three values in Z X Y order. The values follow vector order, which matches the
    // hierarchy's order only because each subtree sits right after its joint.
    line << 0.0 << " " << hip << " " << frame * 3.0 << " 0 0 0";
    for (std::size_t joint = 1; joint < joints.size(); ++joint) {
      // Indices 1 and 4 get the middle (X rotation) value, opposite in sign: 20·sin(0.4·frame)
      // degrees, about 19.99 at frame 4. In `onto_figure_get_f`'s figure these are the two thighs;
      // in another list they are whatever joints stand there.
      line << " 0 " << (joint == 1 ? swing : joint == 4 ? -swing : 0.0) << " 0";
    }
    text += line.str() + "\n";
  }
  return text;
}

fs::path onto_file_put_f(const std::string& name, const std::string& text) {
  const fs::path path = onto_scratch_get_f(name);
  // Overwrites any earlier file of the same name.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

TEST(cli_onto, onto_the_stock_male_every_output_format) {
  // The stock male's joints under their internal names, in other proportions.
  const std::vector<ONTO_JOINT_TYPE> stock_named = {
      {"hip", -1, 0, 0, 0},       {"abdomen", 0, 0, 9, 0},    {"chest", 1, 0, 17, 0},     {"neck", 2, 0, 22, 0},
      {"head", 3, 0, 10, 0},      {"lCollar", 2, 3, 19, 0},   {"lShldr", 5, 15, 0, 0},    {"lForeArm", 6, 30, 0, 0},
      {"lHand", 7, 27, 0, 0},     {"rCollar", 2, -3, 19, 0},  {"rShldr", 9, -15, 0, 0},   {"rForeArm", 10, -30, 0, 0},
      {"rHand", 11, -27, 0, 0},   {"lThigh", 0, 10, -4, 0},   {"lShin", 13, 0, -48, 0},   {"lFoot", 14, 0, -47, 0},
      {"rThigh", 0, -10, -4, 0},  {"rShin", 16, 0, -48, 0},   {"rFoot", 17, 0, -47, 0}};
  // The source uses the stock male's own internal names, which is why all 19 joints are expected
  // to be driven.
  const fs::path input = onto_file_put_f("stock_named.bvh", onto_bvh_get_f(stock_named, 103.0));
  for (const char* extension : {".seq", ".bvh", ".json"}) {
    SCOPED_TRACE(extension);
    const fs::path output = onto_scratch_get_f(std::string("male") + extension);
    const ONTO_RUN_TYPE run = onto_run_f({"convert", input.string(), output.string(), "--onto", "male", "--force"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("retargeted onto the stock male: 19 of 19 joints driven"), std::string::npos) << run.out;
  }
  // The SEQ file is a stock-male file: imported onto the stock male, pinned
  // to the floor, its hip above the floor on every frame.
  const fs::path imported = onto_scratch_get_f("male_imported.json");
  // This reads the male.seq written by the loop above, so it must run after the loop.
  ASSERT_EQ(onto_run_f({"import", onto_scratch_get_f("male.seq").string(), "--json", imported.string()}).status, 0);
  const nlohmann::json document = nlohmann::json::parse(onto_text_get_f(imported));
  const nlohmann::json& figure = document["figures"][0];
  EXPECT_EQ(figure["skeleton"]["stock"], true);
  EXPECT_EQ(figure["pinned_to_floor"], true);
  ASSERT_TRUE(figure["channel_keys"].contains("2"));
  // Each key is [frame, value]. Every value of channel "2" must be above 80, which is how this
  // test checks that the hip is above the floor.
  for (const nlohmann::json& key : figure["channel_keys"]["2"]) EXPECT_GT(key[1].get<double>(), 80.0);
  const nlohmann::json json_output = nlohmann::json::parse(onto_text_get_f(onto_scratch_get_f("male.json")));
  EXPECT_EQ(json_output["figures"][0]["skeleton"]["stock"], true);
}

TEST(cli_onto, onto_a_file_keeps_its_tree_and_offsets_and_a_map_names_what_names_do_not) {
  // The target has legs a quarter longer and a higher hip (115 against 95), so its offsets differ
  // from the source's.
  const fs::path input = onto_file_put_f("source.bvh", onto_bvh_get_f(onto_figure_get_f(1.0, "Hips"), 95.0));
  const fs::path target = onto_file_put_f("target.bvh", onto_bvh_get_f(onto_figure_get_f(1.25, "Hips"), 115.0));
  const fs::path output = onto_scratch_get_f("onto_file.bvh");
  ONTO_RUN_TYPE run = onto_run_f({"convert", input.string(), output.string(), "--onto", target.string(), "--force"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string written = onto_text_get_f(output);
  // 44 × 1.25 = 55, printed by the stream without decimals.
  EXPECT_NE(written.find("OFFSET 0 -55 0"), std::string::npos) << written;  // the target's shin, not the source's 44

  // A target whose root goes by another name of the hips: mapped by its
  // name, and by hand with --map.
  const fs::path renamed = onto_file_put_f("renamed.bvh", onto_bvh_get_f(onto_figure_get_f(1.0, "pelvis"), 95.0));
  run = onto_run_f({"convert", input.string(), onto_scratch_get_f("renamed_out.bvh").string(), "--onto", renamed.string(),
                    "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The map is a JSON object with one entry.
  const fs::path map = onto_file_put_f("map.json", "{\"pelvis\": \"Hips\"}");
  run = onto_run_f({"convert", input.string(), onto_scratch_get_f("renamed_out.bvh").string(), "--onto", renamed.string(),
                    "--map", map.string(), "--force"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// A skeleton read from a file keeps the file's path as its model file, or
// its file name where the path is longer than Movara holds (a path cut to
// Movara's capacity names no file): a BVH or glTF input, and the target of
// --onto.
TEST(cli_onto, a_skeleton_file_whose_path_movara_cannot_hold_is_named_by_its_file_name) {
  fs::path folder = onto_scratch_get_f("long");
  // Six nested folder names of 200 characters each make the path longer than 1200 characters; the
  // assertion below checks it is over 1100.
  for (int level = 0; level < 6; ++level) folder /= std::string(200, static_cast<char>('a' + level));
  fs::create_directories(folder);
  const std::string source =
      onto_file_put_f("long_source.bvh", onto_bvh_get_f(onto_figure_get_f(1.0, "Hips"), 95.0)).string();
  const fs::path target = folder / "target.bvh";
  std::ofstream(target, std::ios::binary | std::ios::trunc) << onto_bvh_get_f(onto_figure_get_f(1.25, "Hips"), 115.0);
  const fs::path glb = folder / "target.glb";
  // The .glb file is made from the long-path target, so its skeleton also comes from a file with a
  // long path.
  const ONTO_RUN_TYPE made = onto_run_f({"convert", target.string(), glb.string(), "--force"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_GT(target.string().size(), 1100u);
  const struct {
    std::vector<std::string> arguments;
    std::string model_file;
  } cases[] = {
      {{"convert", target.string()}, "target.bvh"},
      {{"convert", glb.string()}, "target.glb"},
      {{"convert", source, "--onto", target.string()}, "target.bvh"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.arguments.front() + " " + test_case.arguments.back());
    const fs::path output = onto_scratch_get_f("long_out.json");
    std::vector<std::string> arguments = test_case.arguments;
    // The output goes in after the verb and the input, giving convert IN OUT; the trace above
    // names the verb and the last argument given.
    arguments.insert(arguments.begin() + 2, output.string());
    arguments.push_back("--force");
    const ONTO_RUN_TYPE run = onto_run_f(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json document = nlohmann::json::parse(onto_text_get_f(output));
    EXPECT_EQ(document["figures"][0]["skeleton"]["model_file"], test_case.model_file);
  }
}

TEST(cli_onto, command_lines_and_files_it_refuses) {
  const fs::path input = onto_file_put_f("refused.bvh", onto_bvh_get_f(onto_figure_get_f(1.0, "Hips"), 95.0));
  const fs::path output = onto_scratch_get_f("refused_out.bvh");
  struct REFUSAL_CASE_TYPE {
    const char* name;
    std::vector<std::string> extra;
    int status;
    const char* said;
  };
  // The bad map is valid JSON but an array, so only the check for an object refuses it.
  const fs::path bad_map = onto_file_put_f("bad_map.json", "[\"Hips\"]");
  const fs::path text = onto_file_put_f("skeleton.txt", "not a skeleton");
  // The first case is a usage error (status 2), refused before the map file is read; the other
  // cases fail with status 1, and the file name each message starts with shows which file was
  // refused.
  const REFUSAL_CASE_TYPE cases[] = {
      {"map without onto", {"--map", bad_map.string()}, 2, "--onto"},
      {"map not an object", {"--onto", "male", "--map", bad_map.string()}, 1, "bad_map.json: the --map file must be a JSON object"},
      {"map missing", {"--onto", "male", "--map", onto_scratch_get_f("absent.json").string()}, 1, "absent.json: the --map file cannot be opened"},
      {"onto a text file", {"--onto", text.string()}, 1, "skeleton.txt: --onto takes male"},
      {"onto a missing file", {"--onto", onto_scratch_get_f("absent.bvh").string()}, 1, "absent.bvh"},
  };
  for (const REFUSAL_CASE_TYPE& refusal : cases) {
    std::vector<std::string> arguments = {"convert", input.string(), output.string(), "--force"};
    arguments.insert(arguments.end(), refusal.extra.begin(), refusal.extra.end());
    const ONTO_RUN_TYPE run = onto_run_f(arguments);
    EXPECT_EQ(run.status, refusal.status) << refusal.name << ": " << run.err;
    EXPECT_NE(run.err.find(refusal.said), std::string::npos) << refusal.name << ": " << run.err;
    // No case here succeeds, so an output file found would have been written by a refused run.
    EXPECT_FALSE(fs::exists(output)) << refusal.name;
  }
}

}  // namespace
