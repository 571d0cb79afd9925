// The command-line host's handling of names as bytes and of sizes known
// before writing, run in-process on the stand-in: UTF-8 checks and cuts,
// one-line message text, the JSON form of names that are not UTF-8, names
// Movara cuts to its buffers, joint look-ups by name, and the bound on a SEQ
// file's size against the file Orlune writes.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_animation.h"
#include "cli_json.h"
#include "cli_text.h"
#include "cli_verbs.h"

namespace fs = std::filesystem;

TEST(CLI_TEXT_TEST, utf8_is_told_from_other_bytes) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"Hip", true},
      {"H\xC3\xBC" "fte", true},           // ü
      {"\xE2\x82\xAC", true},             // €, three bytes
      {"\xF0\x9F\x98\x80", true},         // U+1F600, four bytes
      {"H\xFC" "fte", false},             // Latin-1 ü
      {"\xC3", false},                    // cut inside a character
      {"\xC0\xAF", false},                // overlong '/'
      {"\xE0\x80\xAF", false},            // overlong, three bytes
      {"\xED\xA0\x80", false},            // a surrogate
      {"\xF4\x90\x80\x80", false},        // above U+10FFFF
      {"\x80", false},                    // a continuation byte alone
      {"\xFF", false},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(cli_text_utf8_f(test_case.text), test_case.utf8) << cli_text_message_get_f(test_case.text);
  }
}

TEST(CLI_TEXT_TEST, names_are_cut_only_between_characters) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_utf8;
  for (int index = 0; index < 150; ++index) long_utf8 += e_acute;  // 300 bytes
  const struct {
    std::string text;
    std::size_t limit;
    std::string cut;
  } cases[] = {
      {"abc", 255, "abc"},
      {"abcdef", 3, "abc"},
      {long_utf8, 255, long_utf8.substr(0, 254)},
      {long_utf8, 254, long_utf8.substr(0, 254)},
      {"a\xF0\x9F\x98\x80", 4, "a"},
      {"a\xF0\x9F\x98\x80", 5, "a\xF0\x9F\x98\x80"},
      {"\xFC\xFC\xFC\xFC", 3, "\xFC\xFC\xFC"},  // not UTF-8: cut at the limit
  };
  for (const auto& test_case : cases) {
    const std::string cut = cli_text_utf8_cut_get_f(test_case.text, test_case.limit);
    EXPECT_EQ(cut, test_case.cut) << cli_text_message_get_f(test_case.text) << " at " << test_case.limit;
    EXPECT_LE(cut.size(), test_case.limit);
  }
}

TEST(CLI_TEXT_TEST, message_text_stays_on_one_line_and_cannot_drive_a_terminal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"walk.seq: joint 'Hip'", "walk.seq: joint 'Hip'"},
      {"line\nbreak", "line\\x0Abreak"},
      {"carriage\rreturn", "carriage\\x0Dreturn"},
      {"\x1B[2Jcleared", "\\x1B[2Jcleared"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\there", "tab\\x09here"},
      {"del\x7F", "del\\x7F"},
      {"csi \xC2\x9B" "2J", "csi \\xC2\\x9B2J"},  // C1 control in UTF-8
      {"H\xC3\xBC" "fte", "H\xC3\xBC" "fte"},   // UTF-8 stays as it is
      {"H\xFC" "fte", "H\\xFCfte"},             // other bytes are shown
      {"C:\\motion\\walk.bvh", "C:\\motion\\walk.bvh"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(cli_text_message_get_f(test_case.text), test_case.shown);
  }
}

TEST(CLI_JSON_NAME_TEST, a_name_that_is_not_utf8_reads_back_as_the_same_bytes) {
  const struct {
    std::string name;
    std::string text;  // in the document
  } cases[] = {
      {"Hip", "Hip"},
      {"H\xC3\xBC" "fte", "H\xC3\xBC" "fte"},
      {"back\\slash", "back\\slash"},  // UTF-8: as it is, backslash and all
      {"H\xFC" "fte", std::string("\0H\\xFCfte", 9)},
      {"\xFC\\x41", std::string("\0\\xFC\\\\x41", 10)},  // a backslash beside bytes is doubled
      {"\xC3", std::string("\0\\xC3", 5)},
      {"a\xC3\xA9\xE9", std::string("\0a\xC3\xA9\\xE9", 8)},  // UTF-8 characters stay
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(cli_text_message_get_f(test_case.name));
    const std::string text = cli_json_name_text_get_f(test_case.name);
    EXPECT_EQ(text, test_case.text);
    EXPECT_TRUE(cli_text_utf8_f(text));
    std::string name;
    ASSERT_TRUE(cli_json_name_bytes_get_f(text, &name));
    EXPECT_EQ(name, test_case.name);
  }
  // Any bytes but NUL (which no name holds) come back whole.
  std::mt19937 random(5551);
  for (int round = 0; round < 5000; ++round) {
    std::string name(1 + random() % 12, ' ');
    for (char& byte : name) byte = static_cast<char>(1 + random() % 255);
    const std::string text = cli_json_name_text_get_f(name);
    ASSERT_TRUE(cli_text_utf8_f(text)) << cli_text_message_get_f(name);
    std::string back;
    ASSERT_TRUE(cli_json_name_bytes_get_f(text, &back)) << cli_text_message_get_f(name);
    ASSERT_EQ(back, name);
  }
}

TEST(CLI_JSON_NAME_TEST, a_malformed_name_in_bytes_is_refused) {
  for (const std::string& text : {std::string("\0\\", 2), std::string("\0\\x4", 4), std::string("\0\\xZZ", 5),
                                  std::string("\0\\n", 3), std::string("\0a\\", 3)}) {
    std::string name;
    EXPECT_FALSE(cli_json_name_bytes_get_f(text, &name)) << cli_text_message_get_f(text);
  }
}

namespace {

// A built skeleton of the given joint names, completed; Movara holds it.
void* cli_skeleton_make_f(const std::vector<std::string>& names) {
  char skeleton_name[] = "rig";
  void* skeleton = skl_skeleton_skel_create_f(skeleton_name);
  for (const std::string& name : names) {
    std::string text = name;
    skl_skeleton_joint_create_f(skeleton, &text[0]);
  }
  return skeleton;
}

short cli_joint_find_f(void* skeleton, const std::string& name) {
  std::string text = name;
  return skl_skeleton_joint_id_get_f(skeleton, &text[0]);
}

}  // namespace

TEST(CLI_MOVARA_NAME_TEST, a_name_longer_than_movaras_buffers_is_cut_between_characters) {
  std::string long_utf8;
  for (int index = 0; index < 150; ++index) long_utf8 += "\xC3\xA9";
  const std::string latin1(300, '\xE9');
  void* skeleton = cli_skeleton_make_f({"root", long_utf8, latin1, std::string(300, 'a')});
  const struct {
    short joint;
    std::string name;
  } cases[] = {
      {1, long_utf8.substr(0, 254)},   // not 255: that would split a character
      {2, latin1.substr(0, 255)},      // not UTF-8: cut at the buffer's end
      {3, std::string(255, 'a')},
  };
  for (const auto& test_case : cases) {
    const std::string name = cli_skeleton_joint_name_get_f(skeleton, test_case.joint);
    EXPECT_EQ(name, test_case.name) << "joint " << test_case.joint;
  }
  skl_skeleton_dispose(skeleton);
  mvh_reset();
}

TEST(CLI_MOVARA_NAME_TEST, joints_are_found_by_internal_name_first_then_by_name_the_first_of_each) {
  void* skeleton = cli_skeleton_make_f({"hip", "arm", "leg", "arm"});
  EXPECT_EQ(cli_joint_find_f(skeleton, "arm"), 1);  // the first of two
  EXPECT_EQ(cli_joint_find_f(skeleton, "tail"), -1);
  // An internal name set after a look-up is found by the next one, before
  // any ordinary name.
  mvh_skeleton_internal_name_set(skeleton, 2, "arm");
  mvh_skeleton_internal_name_set(skeleton, 1, "left arm");
  const struct {
    const char* name;
    short joint;
  } cases[] = {{"arm", 2}, {"left arm", 1}, {"leg", 2}, {"hip", 0}, {"tail", -1}};
  for (const auto& test_case : cases) {
    EXPECT_EQ(cli_joint_find_f(skeleton, test_case.name), test_case.joint) << test_case.name;
  }
  // A joint added after a look-up is found too.
  std::string tail = "tail";
  ASSERT_EQ(skl_skeleton_joint_create_f(skeleton, &tail[0]), 4);
  EXPECT_EQ(cli_joint_find_f(skeleton, "tail"), 4);
  skl_skeleton_dispose(skeleton);
  mvh_reset();
}

TEST(CLI_SEQ_SIZE_TEST, the_bound_on_a_seq_file_holds_the_file_orlune_writes) {
  const fs::path scratch = fs::path(TEST_SCRATCH_DIRECTORY) / "seq_size";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  CLI_OPTIONS_TYPE options;
  options.plugin_folder = fs::path(VESTAN_MODULE_PATH).parent_path().string();

  CLI_FIGURE_TYPE built;
  built.skeleton.name = "crate";
  built.skeleton.model_file = "crate";
  built.skeleton.joints = {CLI_JOINT_TYPE{"lid", "", "", {}}, CLI_JOINT_TYPE{std::string(255, 'n'), "", "lid", {}}};
  built.orientation_tracks = {{"lid", {{0, {1, 0, 0, 0}}, {4, {0, 1, 0, 0}}, {40, {0, 0, 1, 0}}}},
                              {std::string(255, 'n'), {{2, {1, 0, 0, 0}}}}};
  built.channel_tracks = {{CHANNEL_TRANSLATION_Y, {{0, 1.0f}, {9, 2.0f}}}, {CHANNEL_HEADING, {{3, 90.0f}}}};
  CLI_FIGURE_TYPE stock;
  stock.skeleton.stock = true;
  stock.orientation_tracks = {{"Hip", {{1, {1, 0, 0, 0}}}}};
  const struct {
    const char* title;
    CLI_FIGURE_TYPE figure;
    long start_frame;
    long end_frame;
  } cases[] = {
      {"built, every key", built, 0, 40},
      {"built, keys outside the range", built, 3, 9},
      {"stock", stock, 0, 10},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    CLI_ANIMATION_TYPE description;
    description.frame_rate = 30.0;
    description.figures = {test_case.figure};
    const fs::path document = scratch / "in.json";
    const fs::path file = scratch / "out.seq";
    std::string error;
    ASSERT_TRUE(cli_animation_json_file_write_f(document.string(), description, &error)) << error;
    CLI_RANGE_OPTIONS_TYPE range;
    range.start_given = range.end_given = true;
    range.start_frame = test_case.start_frame;
    range.end_frame = test_case.end_frame;
    ASSERT_EQ(cli_export_run_f(options, document.string(), file.string(), range), CLI_EXIT_SUCCESS);
    const std::uint64_t written = fs::file_size(file);

    void* animation = nullptr;
    ASSERT_TRUE(cli_animation_build_f(description, &animation, &error)) << error;
    const std::uint64_t bound = cli_seq_figure_size_get_f(anm_animation_figure_get_by_index_f(animation, 0),
                                                          test_case.start_frame, test_case.end_frame);
    const std::uint64_t joints = static_cast<std::uint64_t>(
        skl_skeleton_joint_count_get_f(fig_figure_get_skel(anm_animation_figure_get_by_index_f(animation, 0))));
    anm_animation_dispose(animation);
    EXPECT_GE(bound, written);
    // Keys are counted exactly; only names are taken at their longest.
    EXPECT_LE(bound - written, (joints + 2) * 255);
    mvh_reset();
  }
}

// A SEQ file's 16-bit frame count holds at most 65,535 frames at 30 fps:
// every longer range is refused with the limit and --end named, whatever
// its low 16 bits (65,537 frames once passed and left keys beyond the
// stored count).
TEST(CLI_SEQ_RANGE_TEST, a_range_beyond_the_frame_count_a_seq_file_holds_is_refused) {
  const struct {
    const char* label;
    long start_frame;
    long end_frame;
    double frame_rate;
    bool accepted;
  } cases[] = {
      {"65535 frames at 30 fit", 0, 65534, 30.0, true},
      {"65535 frames after a start fit", 1000, 66534, 30.0, true},
      {"65536 frames at 30", 0, 65535, 30.0, false},
      {"65537 frames at 30, low bits 1", 0, 65536, 30.0, false},
      {"131071 frames at 30, low bits all set", 0, 131070, 30.0, false},
      {"131070 frames at 60 make 65535", 0, 131069, 60.0, true},
      {"131072 frames at 60 make 65536", 0, 131071, 60.0, false},
      {"40000 frames at 15 make 80000", 0, 39999, 15.0, false},
  };
  for (const auto& range_case : cases) {
    SCOPED_TRACE(range_case.label);
    std::string error;
    EXPECT_EQ(cli_export_range_check_f(range_case.start_frame, range_case.end_frame, range_case.frame_rate, &error),
              range_case.accepted)
        << error;
    if (!range_case.accepted) {
      EXPECT_NE(error.find("at most 65535"), std::string::npos) << error;
      EXPECT_NE(error.find("--end"), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}
