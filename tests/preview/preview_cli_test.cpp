// `movara preview` run as a user runs it: the program started as a
// subprocess, its pictures read back with cairo and giflib.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>

#include "preview_draw.h"
#include "preview_picture.h"

namespace fs = std::filesystem;

namespace {

// The result of one run of the program, filled in by run_f.
struct RUN_TYPE {
  // Stays -1 when the process did not exit normally, for example when a signal ended it.
  int status = -1;
  // Everything the run wrote to standard output.
  std::string out;
  // Everything the run wrote to standard error.
  std::string err;
};

// Wraps the argument in single quotes for the shell. Each embedded quote becomes the four
// characters '\'' (close the quote, an escaped quote, reopen), so it's becomes 'it'\''s'.
std::string text_quoted_get_f(const std::string& argument) {
  std::string quoted = "'";
  for (const char character : argument) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

// Truncates the file first, so the file holds exactly the given text.
void file_text_put(const fs::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
}

// A Z-up figure: 20 units from the feet to the head's tip along +z, arms
// out along x, 2 frames.
const char* const Z_UP_BVH =
    "HIERARCHY\nROOT hips\n{\n OFFSET 0 0 10\n CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
    "Yrotation\n JOINT lleg\n {\n  OFFSET 2 0 0\n  CHANNELS 3 Zrotation Xrotation Yrotation\n  End Site\n  {\n"
    "   OFFSET 0 1 -10\n  }\n }\n JOINT rleg\n {\n  OFFSET -2 0 0\n  CHANNELS 3 Zrotation Xrotation Yrotation\n"
    "  End Site\n  {\n   OFFSET 0 1 -10\n  }\n }\n JOINT spine\n {\n  OFFSET 0 0 6\n  CHANNELS 3 Zrotation Xrotation "
    "Yrotation\n  JOINT larm\n  {\n   OFFSET 3 0 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n   End Site\n   {\n"
    "    OFFSET 5 0 0\n   }\n  }\n  JOINT rarm\n  {\n   OFFSET -3 0 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n"
    "   End Site\n   {\n    OFFSET -5 0 0\n   }\n  }\n  JOINT head\n  {\n   OFFSET 0 0 1\n   CHANNELS 3 Zrotation "
    "Xrotation Yrotation\n   End Site\n   {\n    OFFSET 0 0 3\n   }\n  }\n }\n}\nMOTION\nFrames: 2\n"
    "Frame Time: 0.0333333\n0 0 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "0 4 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

// Gives each test its own scratch folder and runs the program as a separate process inside it.
class PREVIEW_CLI_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after both the suite and the test, so two tests never share a folder.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& character : name) {
      // A '/' in a name would create a nested folder, so it is replaced with '_'.
      if (character == '/') character = '_';
    }
    folder = fs::path(TEST_SCRATCH_DIRECTORY) / name;
    // Removing the folder first means files left by an earlier run of the same test cannot affect
    // this one.
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  // Returns the path of the given name inside this test's scratch folder.
  std::string path_get_f(const std::string& name) const { return (folder / name).string(); }

  // Builds one shell command: the quoted program path, each quoted argument, then redirections
  // that send output and errors to files. It runs the command with std::system, reads both files
  // back and deletes them.
  RUN_TYPE run_f(const std::vector<std::string>& arguments) {
    // run_count gives each run its own pair of capture files within the test.
    const fs::path out_path = folder / ("run_" + std::to_string(run_count) + ".out");
    const fs::path err_path = folder / ("run_" + std::to_string(run_count) + ".err");
    ++run_count;
    std::string command = text_quoted_get_f(MOVARA_PROGRAM_PATH);
    for (const std::string& argument : arguments) command += " " + text_quoted_get_f(argument);
    // Reading input from /dev/null means the program cannot wait for anything typed.
    command += " >" + text_quoted_get_f(out_path.string()) + " 2>" + text_quoted_get_f(err_path.string()) + " </dev/null";
    const int raw_status = std::system(command.c_str());
    RUN_TYPE run;
    // The exit status is used only when the process exited normally.
    run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    run.out = picture_file_bytes_get_f(out_path.string());
    run.err = picture_file_bytes_get_f(err_path.string());
    // Deleting the capture files keeps them from piling up in the folder the test checks later.
    fs::remove(out_path);
    fs::remove(err_path);
    return run;
  }

  // The demo's files in the scratch folder: walk_0.seq (the walker) and walk_1.seq.
  std::string demo_walk_get_f() {
    // The demo writes its files into the "demo" subfolder. A failure is recorded, but the caller
    // still gets the path back.
    const RUN_TYPE demo = run_f({"demo", path_get_f("demo")});
    EXPECT_EQ(demo.status, 0) << demo.err;
    return (folder / "demo" / "walk_0.seq").string();
  }

  // Only what the test wrote is left in the folder: no scratch files.
  void scratch_none_expect() {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      // rfind with a starting position of 0 tests whether the name begins with ".movara-". Any
      // entry whose name does begin that way fails the test.
      EXPECT_EQ(entry.path().filename().string().rfind(".movara-", 0), std::string::npos) << entry.path();
    }
  }

  // This test's scratch folder, set in SetUp.
  fs::path folder;
  // Counts the runs made so far in this test, so the capture files of each run get different
  // names.
  int run_count = 0;
};

// Returns the path of a checked-in input file in PREVIEW_FIXTURE_DIRECTORY.
std::string fixture_get_f(const std::string& name) { return (fs::path(PREVIEW_FIXTURE_DIRECTORY) / name).string(); }

// The box of the figure's colour in the top-left view (the front) of a
// contact sheet of one figure: left of the middle, between the caption and
// the row of poses.
PICTURE_BOX_TYPE front_figure_box_get_f(const PICTURE_TYPE& picture) {
  // The search area runs from x 0 to half the picture's width, and between y values of 48 and 470.
  return picture_colour_box_get_f(picture, picture_colour_get_f(preview::PREVIEW_COLOUR_FIGURE), 0, 48,
                                  picture.width / 2, 470);
}

}  // namespace

// Covers a .seq file, a BVH file, a JSON file, and two inputs drawn together. The extension of the
// output chooses the kind of picture: .png for a contact sheet and .gif for an animation.
TEST_F(PREVIEW_CLI_TEST, writes_a_sheet_and_an_animation_from_every_kind_of_input) {
  const std::string seq = demo_walk_get_f();
  struct CASE_TYPE {
    std::vector<std::string> inputs;
    const char* extension;
    // Only part of the summary line is matched, so the test does not depend on the wording that
    // follows it.
    const char* out;  // in the summary
  };
  for (const CASE_TYPE& test_case :
       {CASE_TYPE{{seq}, "png", "walk_0.seq: 19 joints, 49 frames at 30 fps, 1.60 s, height 145 cm"},
        CASE_TYPE{{fixture_get_f("stock_walk.bvh")}, "gif", "stock_walk.bvh: 19 joints"},
        CASE_TYPE{{fixture_get_f("two_figures.json")}, "png", "two_figures.json (figure 1): 3 joints"},
        CASE_TYPE{{seq, fixture_get_f("crane_xyz.bvh")}, "gif", "previewed 2 inputs (2 figures"}}) {
    const std::string output = path_get_f(std::string("out.") + test_case.extension);
    std::vector<std::string> arguments{"preview"};
    arguments.insert(arguments.end(), test_case.inputs.begin(), test_case.inputs.end());
    arguments.push_back(output);
    const RUN_TYPE run = run_f(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(test_case.out), std::string::npos) << run.out;
    // The summary must name exactly the path it wrote, indented by two spaces.
    EXPECT_NE(run.out.find("  wrote " + output + "\n"), std::string::npos) << run.out;
    std::string error;
    if (std::string(test_case.extension) == "png") {
      PICTURE_TYPE picture;
      ASSERT_TRUE(picture_png_read_f(output, &picture, &error)) << error;
      EXPECT_EQ(picture.width, 1280);
      // The height the summary reports must match the height of the file that was actually
      // written.
      EXPECT_NE(run.out.find("contact sheet of 1280x" + std::to_string(picture.height) + " pixels"), std::string::npos)
          << run.out;
      EXPECT_GT(front_figure_box_get_f(picture).count, 0);
    } else {
      ANIMATION_TYPE animation;
      ASSERT_TRUE(animation_gif_read_f(output, &animation, &error)) << error;
      // The size and frame count the summary reports must match what giflib reads back from the
      // file.
      EXPECT_NE(run.out.find("animation of " + std::to_string(animation.width) + "x" +
                             std::to_string(animation.height) + " pixels: " + std::to_string(animation.frames.size()) +
                             " frames"),
                std::string::npos)
          << run.out;
    }
    // Removing the output before the next case means each case's check of the folder sees only
    // files left by its own run.
    fs::remove(output);
    scratch_none_expect();
  }
}

TEST_F(PREVIEW_CLI_TEST, z_up_file_lies_on_its_side_until_turned) {
  const std::string input = path_get_f("z_up.bvh");
  file_text_put(input, Z_UP_BVH);
  // The same input is drawn twice: once as given, and once with --up z.
  for (const bool turned : {false, true}) {
    const std::string output = path_get_f(turned ? "turned.png" : "lying.png");
    std::vector<std::string> arguments{"preview", input, output};
    if (turned) arguments.insert(arguments.end(), {"--up", "z"});
    const RUN_TYPE run = run_f(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // The Z-up hint must appear only in the run that was not given --up z.
    EXPECT_EQ(run.out.find("looks Z-up: try --up z") != std::string::npos, !turned) << run.out;
    PICTURE_TYPE picture;
    std::string error;
    ASSERT_TRUE(picture_png_read_f(output, &picture, &error)) << error;
    const PICTURE_BOX_TYPE box = front_figure_box_get_f(picture);
    ASSERT_GT(box.count, 0);
    // These measurements come from the front view, which is the box of the figure's colour.
    const double width = box.right - box.left;
    const double height = box.bottom - box.top;
    if (turned) {
      EXPECT_GT(height, width) << width << " x " << height;
    } else {
      // Left unturned, the 20-unit figure lies along the picture, so its box is more than twice as
      // wide as it is tall.
      EXPECT_GT(width, 2.0 * height) << width << " x " << height;
    }
  }
}

// A take and the same take on the stock male, side by side: --onto turns
// each input as convert --onto does before it is drawn.
TEST_F(PREVIEW_CLI_TEST, onto_shows_the_take_on_another_figure) {
  const std::string input = fixture_get_f("stock_walk.bvh");
  const std::string output = path_get_f("onto.png");
  const RUN_TYPE run = run_f({"preview", input, output, "--onto", "male"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary confirms that the take was moved onto the stock male before it was drawn.
  EXPECT_NE(run.out.find("retargeted onto the stock male"), std::string::npos) << run.out;
  PICTURE_TYPE picture;
  std::string error;
  ASSERT_TRUE(picture_png_read_f(output, &picture, &error)) << error;
  EXPECT_GT(front_figure_box_get_f(picture).count, 0);
  // --map is refused in preview with status 2, and no picture is written.
  const RUN_TYPE map_refused = run_f({"preview", input, path_get_f("x.png"), "--map", "m.json"});
  EXPECT_EQ(map_refused.status, 2) << map_refused.err;
  EXPECT_FALSE(fs::exists(path_get_f("x.png")));
}

TEST_F(PREVIEW_CLI_TEST, range_chooses_the_frames_shown) {
  const std::string seq = demo_walk_get_f();
  const std::string output = path_get_f("range.gif");
  // The range is inclusive: frames 10 to 20 make 11 frames. At 30 frames per second that is 11 /
  // 30 ≈ 0.367 s, which rounds to 0.37.
  const RUN_TYPE run = run_f({"preview", seq, output, "--start", "10", "--end", "20"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("frames 10..20"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("11 frames at 30 frames per second, 0.37 s"), std::string::npos) << run.out;
  ANIMATION_TYPE animation;
  std::string error;
  ASSERT_TRUE(animation_gif_read_f(output, &animation, &error)) << error;
  EXPECT_EQ(animation.frames.size(), 11u);
  // GIF delays are in hundredths of a second, so the delays together must add up to 37, which
  // matches the 0.37 s.
  EXPECT_EQ(std::accumulate(animation.delays.begin(), animation.delays.end(), 0), 37);
  // An end beyond the take holds its last frame; a start beyond it is refused.
  const RUN_TYPE long_end = run_f({"preview", seq, path_get_f("end.png"), "--start", "40", "--end", "1000"});
  EXPECT_EQ(long_end.status, 0) << long_end.err;
  EXPECT_NE(long_end.out.find("frames 40..48"), std::string::npos) << long_end.out;
  const RUN_TYPE late_start = run_f({"preview", seq, path_get_f("start.png"), "--start", "49"});
  // A start beyond the last frame fails with status 1, not the status 2 used for a malformed
  // command line.
  EXPECT_EQ(late_start.status, 1);
  EXPECT_NE(late_start.err.find("--start 49 is beyond the last frame (48)"), std::string::npos) << late_start.err;
  EXPECT_FALSE(fs::exists(path_get_f("start.png")));
}

// In these cases, status 2 marks a command line that makes no sense, and status 1 marks an input
// or output that cannot be used.
TEST_F(PREVIEW_CLI_TEST, refuses_wrong_command_lines_before_writing_anything) {
  const std::string bvh = fixture_get_f("stock_walk.bvh");
  const std::string json = fixture_get_f("two_figures.json");
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    const char* error;
  };
  const std::string png = path_get_f("out.png");
  const std::string gif = path_get_f("out.gif");
  for (const CASE_TYPE& test_case : {
           CASE_TYPE{{"preview", bvh}, 2, "give one or more inputs and then the picture"},
           CASE_TYPE{{"preview", bvh, path_get_f("out.jpg")}, 2, "give a name ending in .png"},
           CASE_TYPE{{"preview", path_get_f("in.txt"), png}, 2, "cannot tell the format"},
           CASE_TYPE{{"preview", bvh, png, "--fps", "10"}, 2, "--fps sets the speed of an animation"},
           CASE_TYPE{{"preview", bvh, gif, "--above"}, 2, "--above adds a view to a contact sheet"},
           CASE_TYPE{{"preview", bvh, gif, "--fps", "0"}, 2, "--fps 0 is not a speed from 1 to 50"},
           CASE_TYPE{{"preview", bvh, gif, "--fps", "60"}, 2, "--fps 60 is not a speed"},
           CASE_TYPE{{"preview", json, png, "--up", "z"}, 2, "apply to a BVH input"},
           CASE_TYPE{{"preview", bvh, png, "--scale", "0"}, 2, "--scale 0 is not a scale"},
           CASE_TYPE{{"preview", bvh, png, "--start", "5", "--end", "2"}, 2, ""},
           CASE_TYPE{{"preview", path_get_f("missing.bvh"), png}, 1, "missing.bvh"},
           CASE_TYPE{{"preview", bvh, path_get_f("no_folder/out.png")}, 1, "no_folder"},
       }) {
    const RUN_TYPE run = run_f(test_case.arguments);
    EXPECT_EQ(run.status, test_case.status) << test_case.arguments[2] << ": " << run.err;
    EXPECT_NE(run.err.find(test_case.error), std::string::npos) << run.err;
    // Exactly one newline, so the refusal is a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(fs::exists(gif));
  }
  // The input named as the output, through a link.
  const std::string input = path_get_f("in.bvh");
  fs::copy_file(bvh, input);
  const std::string before = picture_file_bytes_get_f(input);
  const std::string link = path_get_f("link.png");
  // link.png is a symbolic link to the input, so writing the picture through it would overwrite
  // the BVH file.
  fs::create_symlink(input, link);
  const RUN_TYPE same = run_f({"preview", input, link});
  EXPECT_NE(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("link.png"), std::string::npos) << same.err;
  // The input's bytes must be unchanged after the refused run.
  EXPECT_EQ(picture_file_bytes_get_f(input), before);
}

TEST_F(PREVIEW_CLI_TEST, failed_preview_leaves_the_earlier_picture) {
  const std::string output = path_get_f("out.png");
  file_text_put(output, "the earlier picture");
  const std::string broken = path_get_f("broken.bvh");
  // The hierarchy stops partway through, so the BVH file cannot be read.
  file_text_put(broken, "HIERARCHY\nROOT hips\n{\n OFFSET 0 0\n");
  const RUN_TYPE run = run_f({"preview", broken, output});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("broken.bvh"), std::string::npos) << run.err;
  // The failed run must leave the file that was there before untouched.
  EXPECT_EQ(picture_file_bytes_get_f(output), "the earlier picture");
  // The failure must not leave behind any file whose name begins with ".movara-".
  scratch_none_expect();
  // And a sound one replaces it whole.
  const RUN_TYPE sound = run_f({"preview", fixture_get_f("stock_walk.bvh"), output});
  ASSERT_EQ(sound.status, 0) << sound.err;
  PICTURE_TYPE picture;
  std::string error;
  EXPECT_TRUE(picture_png_read_f(output, &picture, &error)) << error;
  scratch_none_expect();
}

// The README's picture is what the command makes of the demo's walk now:
// the same size, the figure's pixels in the same places (not the same
// bytes: another cairo may round a line or a letter otherwise).
TEST_F(PREVIEW_CLI_TEST, readme_picture_is_what_the_command_makes) {
  const std::string committed = (fs::path(PREVIEW_DOCS_DIRECTORY) / "demo_walk.png").string();
  const std::string output = path_get_f("demo_walk.png");
  // The demo walk is made again in this test's folder and then drawn.
  const RUN_TYPE run = run_f({"preview", demo_walk_get_f(), output});
  ASSERT_EQ(run.status, 0) << run.err;
  PICTURE_TYPE made, kept;
  std::string error;
  ASSERT_TRUE(picture_png_read_f(output, &made, &error)) << error;
  ASSERT_TRUE(picture_png_read_f(committed, &kept, &error)) << error << " (scripts/readme_picture.sh makes it)";
  ASSERT_EQ(made.width, kept.width);
  ASSERT_EQ(made.height, kept.height);
  // The comparison is done separately for the figure's colour and the path's colour.
  for (const int colour : {static_cast<int>(preview::PREVIEW_COLOUR_FIGURE), static_cast<int>(preview::PREVIEW_COLOUR_PATH)}) {
    const std::uint32_t value = picture_colour_get_f(colour);
    long count = 0, matched = 0;
    for (int y = 0; y < made.height; ++y) {
      for (int x = 0; x < made.width; ++x) {
        // Only pixels of the current colour in the newly made picture are counted and matched.
        if (made.at_f(x, y) != value) continue;
        ++count;
        bool near = false;
        // A match is any pixel of the same colour in the kept picture within a 5 x 5 square
        // centred on this pixel, so a line shifted by up to 2 pixels still matches.
        for (int dy = -2; dy <= 2 && !near; ++dy) {
          for (int dx = -2; dx <= 2 && !near; ++dx) {
            const int u = x + dx, v = y + dy;
            near = u >= 0 && v >= 0 && u < kept.width && v < kept.height && kept.at_f(u, v) == value;
          }
        }
        if (near) ++matched;
      }
    }
    const long kept_count = picture_colour_box_get_f(kept, value).count;
    // At least 100 pixels are needed, so that the ratios checked below are based on a meaningful
    // number of pixels.
    ASSERT_GT(count, 100) << "colour " << colour;
    // At least 98% of the colour's pixels must have a match near them.
    EXPECT_GE(static_cast<double>(matched), 0.98 * static_cast<double>(count)) << "colour " << colour;
    // The two pictures' totals of the colour must be within 5% of each other. For example, 2000
    // pixels in the new picture allows between 1900 and 2100 in the kept one.
    EXPECT_NEAR(static_cast<double>(kept_count), static_cast<double>(count), 0.05 * static_cast<double>(count))
        << "colour " << colour;
  }
}

// Every take of the BVH corpus beside the repository (never copied into it):
// a sheet and an animation of each that convert reads.
TEST_F(PREVIEW_CLI_TEST, corpus_takes_make_sheets_and_animations) {
  const fs::path corpus(PREVIEW_CORPUS_DIRECTORY);
  // Without a corpus folder, the test is skipped rather than failed.
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no BVH corpus at " << corpus.string();
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".bvh") files.push_back(entry.path());
  }
  // directory_iterator gives no fixed order, so sorting keeps the order of the runs, and of any
  // failures, the same each time.
  std::sort(files.begin(), files.end());
  int drawn = 0;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    const RUN_TYPE sheet = run_f({"preview", file.string(), path_get_f("take.png"), "--force"});
    if (sheet.status != 0) {
      // Only a file the program cannot read at all, said so in one line.
      const RUN_TYPE convert = run_f({"convert", file.string(), path_get_f("take.json"), "--force"});
      EXPECT_NE(convert.status, 0) << name << ": convert reads it, preview says " << sheet.err;
      // The refusal must name the file it could not read.
      EXPECT_NE(sheet.err.find(name), std::string::npos) << sheet.err;
      continue;
    }
    PICTURE_TYPE picture;
    std::string error;
    ASSERT_TRUE(picture_png_read_f(path_get_f("take.png"), &picture, &error)) << name << ": " << error;
    EXPECT_GT(front_figure_box_get_f(picture).count, 0) << name;
    // At 10 frames per second: every take whole, a third of the frames to encode.
    const RUN_TYPE animation_run = run_f({"preview", file.string(), path_get_f("take.gif"), "--force", "--fps", "10"});
    ASSERT_EQ(animation_run.status, 0) << name << ": " << animation_run.err;
    ANIMATION_TYPE animation;
    ASSERT_TRUE(animation_gif_read_f(path_get_f("take.gif"), &animation, &error, 1)) << name << ": " << error;
    EXPECT_GT(picture_colour_box_get_f(animation.frames.front(), picture_colour_get_f(preview::PREVIEW_COLOUR_FIGURE)).count, 0)
        << name;
    ++drawn;
  }
  // At least 15 takes must be drawn, so a corpus that is mostly refused still fails the test.
  EXPECT_GE(drawn, 15) << "most of the corpus is read";
}

// glTF inputs, made here by convert from the fixtures, in every picture and
// with the options that choose what is shown; and glTF files that are no
// skinned animation, refused in one line before anything is written.
TEST_F(PREVIEW_CLI_TEST, gltf_inputs_are_shown_and_refused_as_convert_reads_them) {
  const std::string bvh = fixture_get_f("stock_walk.bvh");
  const std::string glb = path_get_f("stock_walk.glb");
  const std::string gltf = path_get_f("crane.gltf");
  // convert makes a binary .glb from the walk and a text .gltf from the crane, and the rest of the
  // test reads both.
  for (const auto& made : {std::make_pair(bvh, glb), std::make_pair(fixture_get_f("crane_xyz.bvh"), gltf)}) {
    const RUN_TYPE convert = run_f({"convert", made.first, made.second});
    ASSERT_EQ(convert.status, 0) << convert.err;
  }
  // A second animation in the .gltf document: the first two keys of the
  // first (of four), so the frames shown tell which one was read.
  const std::string two = path_get_f("two_animations.gltf");
  {
    nlohmann::json document = nlohmann::json::parse(picture_file_bytes_get_f(gltf));
    // The second animation starts as a copy of the first one, with its samplers pointing at the
    // same accessors.
    nlohmann::json second = document["animations"][0];
    second["name"] = "first two";
    for (nlohmann::json& sampler : second["samplers"]) {
      for (const char* member : {"input", "output"}) {
        // Each sampler's input and output accessor is copied and shortened to 2 items.
        nlohmann::json accessor = document["accessors"][sampler[member].get<std::size_t>()];
        accessor["count"] = 2;
        // min and max describe the full range of the original accessor, which would be wrong for
        // only 2 items, so they are dropped.
        accessor.erase("min");
        accessor.erase("max");
        // The copy is added at the end of the list, so its index is the list's size before the
        // push. With 30 accessors, for example, the first copy becomes 30.
        sampler[member] = document["accessors"].size();
        document["accessors"].push_back(accessor);
      }
    }
    document["animations"][0]["name"] = "whole";
    document["animations"].push_back(second);
    file_text_put(two, document.dump());
  }
  struct CASE_TYPE {
    std::vector<std::string> arguments;  // after the inputs and the output
    std::vector<std::string> inputs;
    const char* extension;
    std::vector<const char*> out;  // in the summary
    // The frame count the page's scene data must report.
    long frames;                   // a page's frames; 0: not a page
  };
  for (const CASE_TYPE& test_case : {
           CASE_TYPE{{}, {glb}, "png", {"stock_walk.glb: 19 joints", "read the glTF animation"}, 0},
           CASE_TYPE{{}, {gltf}, "gif", {"crane.gltf: ", "read the glTF animation"}, 0},
           CASE_TYPE{{"--start", "1", "--end", "3"}, {glb}, "html", {"frames 1..3"}, 3},
           CASE_TYPE{{}, {bvh, glb}, "html", {"previewed 2 inputs (2 figures"}, 0},
           CASE_TYPE{{"--onto", "male"}, {glb}, "png", {"retargeted onto the stock male"}, 0},
           CASE_TYPE{{"--animation", "first two"}, {two}, "html", {"\"first two\"", "frames 0..1"}, 2},
           CASE_TYPE{{"--animation", "0"}, {two}, "html", {"\"whole\"", "first two", "frames 0..3"}, 4},
       }) {
    const std::string output = path_get_f(std::string("out.") + test_case.extension);
    std::vector<std::string> arguments{"preview"};
    arguments.insert(arguments.end(), test_case.inputs.begin(), test_case.inputs.end());
    arguments.push_back(output);
    // Options come after the inputs and the output.
    arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
    const RUN_TYPE run = run_f(arguments);
    const std::string what = test_case.inputs.front() + " " + test_case.extension;
    ASSERT_EQ(run.status, 0) << what << ": " << run.err;
    for (const char* out : test_case.out) EXPECT_NE(run.out.find(out), std::string::npos) << what << ": " << run.out;
    std::string error;
    if (std::string(test_case.extension) == "png") {
      PICTURE_TYPE picture;
      ASSERT_TRUE(picture_png_read_f(output, &picture, &error)) << error;
      EXPECT_GT(front_figure_box_get_f(picture).count, 0) << what;
    } else if (std::string(test_case.extension) == "gif") {
      ANIMATION_TYPE animation;
      ASSERT_TRUE(animation_gif_read_f(output, &animation, &error)) << error;
      EXPECT_GT(picture_colour_box_get_f(animation.frames.front(), picture_colour_get_f(preview::PREVIEW_COLOUR_FIGURE)).count, 0)
          << what;
    } else {
      const std::string page = picture_file_bytes_get_f(output);
      // The page carries its scene as JSON inside a script tag that has this id.
      const std::string open = "<script id=\"movara-scene\" type=\"application/json\">";
      const std::size_t from = page.find(open);
      ASSERT_NE(from, std::string::npos) << what;
      // The text between the opening tag and the next </script> is parsed with exceptions turned
      // off. Bad JSON then gives a discarded value, and the check for "figures" fails without
      // throwing.
      const nlohmann::json data = nlohmann::json::parse(
          page.substr(from + open.size(), page.find("</script>", from) - from - open.size()), nullptr, false);
      ASSERT_TRUE(data.contains("figures")) << what;
      EXPECT_EQ(data["figures"].size(), test_case.inputs.size()) << what;
      // Each figure's label is its input's file name, without the folder.
      EXPECT_EQ(data["figures"][0]["label"], fs::path(test_case.inputs.front()).filename().string()) << what;
      if (test_case.frames > 0) {
        // --start 1 --end 3 gives 3 frames, "first two" gives 2, and the whole animation selected
        // by "0" gives 4.
        EXPECT_EQ(data["figures"][0]["frame_count"], test_case.frames) << what;
      }
    }
    fs::remove(output);
    scratch_none_expect();
  }

  const std::string cube = path_get_f("cube.gltf");
  // cube.gltf is a valid glTF document with a single node, but it has no skin and no animation.
  file_text_put(cube, R"({"asset":{"version":"2.0"},"nodes":[{"name":"cube"}],"scenes":[{"nodes":[0]}],"scene":0})");
  const std::string cut = path_get_f("cut.glb");
  // cut.glb keeps only the first 200 bytes of the .glb that convert made, so the file is cut
  // short.
  file_text_put(cut, picture_file_bytes_get_f(glb).substr(0, 200));
  struct REFUSAL_TYPE {
    std::vector<std::string> arguments;
    int status;
    const char* error;
  };
  const std::string png = path_get_f("refused.png");
  // Status 1 marks a glTF file that cannot be used, or a named animation that does not exist.
  // Status 2 marks an option that does not suit the kind of input given.
  for (const REFUSAL_TYPE& test_case : {
           REFUSAL_TYPE{{cube, png}, 1, "cube.gltf: the file is not a skinned animation"},
           REFUSAL_TYPE{{cut, png}, 1, "cut.glb: "},
           REFUSAL_TYPE{{two, png, "--animation", "7"}, 1, "two_animations.gltf: --animation 7 names none"},
           REFUSAL_TYPE{{bvh, png, "--animation", "1"}, 2, "--animation 1 chooses the animation of a .gltf or .glb"},
           REFUSAL_TYPE{{glb, png, "--units", "m"}, 2, "apply to a BVH input"},
       }) {
    std::vector<std::string> arguments{"preview"};
    arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
    const RUN_TYPE run = run_f(arguments);
    EXPECT_EQ(run.status, test_case.status) << test_case.arguments[0] << ": " << run.err;
    EXPECT_NE(run.err.find(test_case.error), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(png));
  }
  // Checked once more after all the refusals, so none of them may leave a file beginning with
  // ".movara-".
  scratch_none_expect();
}
