// The BVH reader: what it refuses (with the line and column), what it takes
// from files as tools write them, and that pieces of any size read alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_reader.h"

namespace {

// Two joints, two frames; line numbers in the comments.
const std::string bvh_base_text =
    "HIERARCHY\n"                                                                // 1
    "ROOT hip\n"                                                                 // 2
    "{\n"                                                                        // 3
    "\tOFFSET 0 0 0\n"                                                           // 4
    "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"  // 5
    "\tJOINT knee\n"                                                             // 6
    "\t{\n"                                                                      // 7
    "\t\tOFFSET 0 -4 0\n"                                                        // 8
    "\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"                             // 9
    "\t\tEnd Site\n"                                                             // 10
    "\t\t{\n"                                                                    // 11
    "\t\t\tOFFSET 0 -4.5 0\n"                                                    // 12
    "\t\t}\n"                                                                    // 13
    "\t}\n"                                                                      // 14
    "}\n"                                                                        // 15
    "MOTION\n"                                                                   // 16
    "Frames: 2\n"                                                                // 17
    "Frame Time: 0.5\n"                                                          // 18
    "1 2 3 4 5 6 7 8 9\n"                                                        // 19
    "-1 -2 -3 -4 -5 -6 -7 -8 -9\n";                                              // 20

// The base text with `from` (which must be there) replaced by `to`.
std::string bvh_text_changed_get_f(const std::string& from, const std::string& to, std::string text = bvh_base_text) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no '" << from << "' in the text";
    return text;
  }
  return text.replace(at, from.size(), to);
}

std::string bvh_text_replaced_get_f(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `depth` joints nested one in the other, no frames.
std::string bvh_nested_text_get_f(std::size_t depth) {
  std::string text = "HIERARCHY\n";
  for (std::size_t level = 0; level < depth; ++level) {
    text += (level == 0 ? "ROOT j" : "JOINT j") + std::to_string(level) + "\n{\nOFFSET 0 0 0\nCHANNELS 0\n";
  }
  for (std::size_t level = 0; level < depth; ++level) text += "}\n";
  return text + "MOTION\nFrames: 0\nFrame Time: 1\n";
}

struct BVH_REFUSED_CASE_TYPE {
  const char* name;
  std::string text;
  std::string error;
};

std::vector<BVH_REFUSED_CASE_TYPE> bvh_refused_cases_get_f() {
  return {
      {"empty_file", "", "line 1, column 1: the file ends before HIERARCHY"},
      {"no_hierarchy", bvh_text_changed_get_f("HIERARCHY", "HIERARCHIES"),
       "line 1, column 1: expected HIERARCHY at the start of the file, found 'HIERARCHIES'"},
      {"missing_opening_brace", bvh_text_changed_get_f("\tJOINT knee\n\t{\n", "\tJOINT knee\n"),
       "line 7, column 3: expected '{' to open joint 'knee', found 'OFFSET'"},
      {"missing_closing_brace", bvh_text_changed_get_f("\t}\n}\nMOTION", "\t}\nMOTION"),
       "line 15, column 1: unexpected 'MOTION': root 'hip' (opened at line 2) is not closed ('}' missing)"},
      {"stray_closing_brace", bvh_text_changed_get_f("}\nMOTION", "}\n}\nMOTION"),
       "line 16, column 1: a '}' that closes no joint"},
      // An unknown line is skipped, so a misspelt keyword shows where its
      // joint closes without it.
      {"misspelt_keyword", bvh_text_changed_get_f("\tOFFSET 0 0 0", "\tOFSET 0 0 0"),
       "line 15, column 1: root 'hip' has no OFFSET (line 4, 'OFSET', was skipped as a line of an unknown kind)"},
      {"misspelt_channels", bvh_text_changed_get_f("\t\tCHANNELS 3", "\t\tCHANNEL 3"),
       "line 14, column 2: joint 'knee' has no CHANNELS (line 9, 'CHANNEL', was skipped as a line of an unknown "
       "kind)"},
      {"unknown_line_with_an_opening_brace", bvh_text_changed_get_f("\tOFFSET 0 0 0\n", "\tOFFSET 0 0 0\n\tROT {\n"),
       "line 5, column 2: unknown keyword 'ROT' in root 'hip'"},
      {"unknown_line_with_a_closing_brace", bvh_text_changed_get_f("\t\t\tOFFSET 0 -4.5 0\n", "\t\t\tOFFSET 0 -4.5 0 \n\t\t\tROT }\n"),
       "line 13, column 4: expected OFFSET or '}' in the End Site of joint 'knee' (opened at line 10), found 'ROT'"},
      {"unknown_line_of_numbers", bvh_text_changed_get_f("\tOFFSET 0 0 0\n", "\tOFFSET 0 0 0\n\t0.5 0 0\n"),
       "line 5, column 2: unknown keyword '0.5' in root 'hip'"},
      {"unknown_word_after_a_brace", bvh_text_changed_get_f("\t{\n", "\t{ ROT 1\n"),
       "line 7, column 4: unknown keyword 'ROT' in joint 'knee'"},
      {"unknown_line_before_root", bvh_text_changed_get_f("ROOT hip", "ROT 1\nROOT hip"),
       "line 2, column 1: expected ROOT, found 'ROT'"},
      {"braces_missing_before_motion", bvh_text_changed_get_f("\t\t}\n\t}\n}\n", ""),
       "line 13, column 1: expected OFFSET or '}' in the End Site of joint 'knee' (opened at line 10), found 'MOTION'"},
      {"joint_inside_an_end_site", bvh_text_changed_get_f("\t\t\tOFFSET 0 -4.5 0\n", "\t\t\tOFFSET 0 -4.5 0\n\t\t\tJOINT toe\n"),
       "line 13, column 4: expected OFFSET or '}' in the End Site of joint 'knee' (opened at line 10), found 'JOINT'"},
      {"frames_inside_an_open_joint", bvh_text_changed_get_f("}\nMOTION\n", ""),
       "line 15, column 1: unexpected 'Frames:': root 'hip' (opened at line 2) is not closed ('}' missing)"},
      {"byte_order_mark_then_no_hierarchy", "\xEF\xBB\xBF" + bvh_text_changed_get_f("HIERARCHY", "HIERARCHIES"),
       "line 1, column 1: expected HIERARCHY at the start of the file, found 'HIERARCHIES'"},
      {"byte_order_mark_on_the_second_line", bvh_text_changed_get_f("ROOT hip", "\xEF\xBB\xBFROOT hip"),
       "line 2, column 1: expected ROOT, found '\\xEF\\xBB\\xBFROOT'"},
      {"byte_order_mark_twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + bvh_base_text,
       "line 1, column 1: expected HIERARCHY at the start of the file, found '\\xEF\\xBB\\xBFHIERARCHY'"},
      {"end_site_without_offset", bvh_text_changed_get_f("\t\t\tOFFSET 0 -4.5 0\n", ""),
       "line 12, column 3: the End Site of joint 'knee' has no OFFSET"},
      {"joint_without_channels", bvh_text_changed_get_f("\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n", ""),
       "line 13, column 2: joint 'knee' has no CHANNELS"},
      {"offset_short", bvh_text_changed_get_f("OFFSET 0 -4 0", "OFFSET 0 -4"),
       "line 8, column 14: OFFSET needs 3 numbers, the line ends after 2"},
      {"channel_names_fewer_than_count", bvh_text_changed_get_f("CHANNELS 3 Zrotation", "CHANNELS 4 Zrotation"),
       "line 9, column 43: CHANNELS 4 names 4 channels, the line ends after 3"},
      {"channel_count_over_six", bvh_text_changed_get_f("CHANNELS 3 Z", "CHANNELS 7 Z"),
       "line 9, column 12: a channel count is 0 to 6, not '7'"},
      {"unknown_channel", bvh_text_changed_get_f("3 Zrotation", "3 Wrotation"),
       "line 9, column 14: unknown channel 'Wrotation' (Xposition, Yposition, Zposition, Xrotation, Yrotation, "
       "Zrotation)"},
      // The numbers of a frame line go to the joints in the order they are
      // named: a joint's channels cannot follow its child's.
      {"channels_after_a_child_joint",
       bvh_text_changed_get_f("\t}\n}\nMOTION", "\t}\n\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n}\nMOTION",
                              bvh_text_changed_get_f("\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n", "")),
       "line 14, column 2: the CHANNELS of root 'hip' come after its joint 'knee' (line 5); a joint's CHANNELS come "
       "before its children"},
      {"channel_twice", bvh_text_changed_get_f("Zrotation Xrotation Yrotation\n\t\tEnd",
                                               "Zrotation Zrotation Yrotation\n\t\tEnd"),
       "line 9, column 24: channel 'Zrotation' twice"},
      // The frame lines hold one number more than the channels now take.
      {"channel_count_against_frame_line",
       bvh_text_changed_get_f("CHANNELS 3 Zrotation Xrotation Yrotation", "CHANNELS 2 Zrotation Xrotation"),
       "line 19, column 17: frame 1 has more than the 8 numbers its channels take"},
      {"frame_line_short", bvh_text_changed_get_f("-1 -2 -3 -4 -5 -6 -7 -8 -9", "-1 -2 -3 -4 -5 -6 -7 -8 "),
       "line 20, column 24: frame 2 ends after 8 of the 9 numbers its channels take"},
      {"frame_line_long", bvh_text_changed_get_f("7 8 9\n", "7 8 9 10\n"),
       "line 19, column 19: frame 1 has more than the 9 numbers its channels take"},
      {"not_a_number", bvh_text_changed_get_f("1 2 3 4 5", "1 2 3 4,5"),
       "line 19, column 7: not a finite number: '4,5'"},
      {"not_finite", bvh_text_changed_get_f("-1 -2 -3", "-1 inf -3"),
       "line 20, column 4: not a finite number: 'inf'"},
      // Fewer frame lines than declared are taken, but not a line cut short.
      {"last_frame_line_cut_short", bvh_text_changed_get_f("Frames: 2", "Frames: 3") + "1 2 3",
       "line 21, column 6: frame 3 ends after 3 of the 9 numbers its channels take"},
      // Repairs around a damaged frame line leave it refused.
      {"root_in_mixed_case_and_a_long_frame_line",
       bvh_text_changed_get_f("ROOT hip", "Root hip", bvh_text_changed_get_f("7 8 9\n", "7 8 9 10 11\n")),
       "line 19, column 19: frame 1 has more than the 9 numbers its channels take"},
      {"no_frame_time_and_a_short_frame_line",
       bvh_text_changed_get_f("Frame Time: 0.5\n", "", bvh_text_changed_get_f("1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8")),
       "line 18, column 16: frame 1 ends after 8 of the 9 numbers its channels take"},
      {"no_frame_time_and_not_a_number", bvh_text_changed_get_f("Frame Time: 0.5\n", "", bvh_text_changed_get_f("1 2 3", "1 x 3")),
       "line 18, column 3: not a finite number: 'x'"},
      {"frame_time_misspelt", bvh_text_changed_get_f("Frame Time: 0.5", "FrameTime: 0.5"),
       "line 18, column 1: expected 'Frame Time:' after the number of frames, found 'FrameTime:'"},
      {"frame_line_on_the_frames_line", bvh_text_changed_get_f("Frame Time: 0.5\n", "", bvh_text_changed_get_f("Frames: 2", "Frames: 2 1")),
       "line 17, column 11: expected 'Frame Time:' after the number of frames, found '1'"},
      {"frames_not_whole", bvh_text_changed_get_f("Frames: 2", "Frames: 2.0"),
       "line 17, column 9: the number of frames is a whole number, not '2.0'"},
      {"frame_time_zero", bvh_text_changed_get_f("Frame Time: 0.5", "Frame Time: 0"),
       "line 18, column 13: the frame time must be above 0 seconds, not '0'"},
      {"frame_time_missing", bvh_text_changed_get_f("Frame Time: 0.5", "Frame Time:"),
       "line 18, column 12: 'Frame Time:' needs the seconds per frame"},
      {"second_root", bvh_text_changed_get_f("}\nMOTION", "}\nROOT other\n{\n}\nMOTION"),
       "line 16, column 1: a second ROOT: this reader takes one figure, with one root ('hip')"},
      {"name_over_255_bytes", bvh_text_changed_get_f("ROOT hip", "ROOT " + std::string(256, 'n')),
       "line 2, column 6: a name of 256 bytes; at most 255 are allowed"},
      {"joint_without_name", bvh_text_changed_get_f("JOINT knee", "JOINT {"),
       "line 6, column 8: JOINT needs a name"},
      {"nesting_too_deep", bvh_nested_text_get_f(257), "line 1026, column 1: joints nest deeper than 256 levels"},
      {"ends_inside_a_joint", bvh_base_text.substr(0, bvh_base_text.find("\t\tEnd Site")),
       "line 10, column 1: the file ends inside joint 'knee' (opened at line 6; '}' missing)"},
  };
}

// Cases print as their names in test listings.
void PrintTo(const BVH_REFUSED_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

class BVH_REFUSED_TEST : public ::testing::TestWithParam<BVH_REFUSED_CASE_TYPE> {};

TEST_P(BVH_REFUSED_TEST, refused_with_line_and_column) {
  BVH_DOCUMENT_TYPE document;
  std::string error;
  EXPECT_FALSE(bvh_buffer_read_f(GetParam().text.data(), GetParam().text.size(), &document, &error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(CASES, BVH_REFUSED_TEST, ::testing::ValuesIn(bvh_refused_cases_get_f()),
                         [](const ::testing::TestParamInfo<BVH_REFUSED_CASE_TYPE>& test_case) { return test_case.param.name; });

// Files as tools write them; each must read as the base text does, except
// where the case says otherwise.
struct BVH_TAKEN_CASE_TYPE {
  const char* name;
  std::string text;
  double frame_time;
  std::vector<std::string> warnings;
  bool end_site = true;
  std::string knee_name = "knee";
  std::size_t frames = 2;  // the first frames of the base text the file holds
};

// The base text without its MOTION and "Frame Time:" lines, as one exporter
// writes it, with `frame_lines` more frame lines than its "Frames: 2".
std::string bvh_motion_line_missing_text_get_f(std::size_t frame_lines) {
  std::string text = bvh_text_changed_get_f("MOTION\n", "", bvh_text_changed_get_f("Frame Time: 0.5\n", ""));
  for (std::size_t at = 0; at < frame_lines; ++at) text += "9 9 9 9 9 9 9 9 9\n";
  return text;
}

const char* const bvh_frame_time_warning = "no 'Frame Time:' line; 30 frames per second taken (a frame time of 1/30 s)";

std::vector<BVH_TAKEN_CASE_TYPE> bvh_taken_cases_get_f() {
  const std::string unknown_lines = bvh_text_changed_get_f(
      "\t\t\tOFFSET 0 -4.5 0\n", "\t\t\tSCALE 2\n\t\t\tOFFSET 0 -4.5 0\n",
      bvh_text_changed_get_f("\t\tOFFSET 0 -4 0\n", "\t\tOFFSET 0 -4 0\n\t\trot 1 0 0 0\n",
                             bvh_text_changed_get_f("\tOFFSET 0 0 0\n", "\tROT 0.6875 0 0 0.7261\n\tOFFSET 0 0 0\n")));
  return {
      {"tabs", bvh_base_text, 0.5, {}},
      {"spaces", bvh_text_replaced_get_f(bvh_base_text, "\t", "    "), 0.5, {}},
      {"crlf", bvh_text_replaced_get_f(bvh_base_text, "\n", "\r\n"), 0.5, {}},
      {"mixed_whitespace", bvh_text_replaced_get_f(bvh_base_text, " ", " \t\v\f "), 0.5, {}},
      {"no_end_site", bvh_text_changed_get_f("\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 -4.5 0\n\t\t}\n", ""), 0.5, {},
       false},
      {"frame_time_without_leading_zero", bvh_text_changed_get_f("Frame Time: 0.5", "Frame Time: .0083333"),
       0.0083333, {}},
      {"spaces_after_frames", bvh_text_changed_get_f("Frames: 2", "Frames:      2   "), 0.5, {}},
      {"numbers_stuck_to_colons",
       bvh_text_changed_get_f("Frame Time: 0.5", "Frame  Time:0.5", bvh_text_changed_get_f("Frames: 2", "Frames:2")),
       0.5, {}},
      {"more_frame_lines_than_declared", bvh_base_text + "9 9 9 9 9 9 9 9 9\n\n9 9\n", 0.5,
       {"line 21: 2 lines follow the 2 frames that 'Frames:' declares; they were not read"}},
      {"blank_lines_and_no_last_newline",
       bvh_text_changed_get_f("-1 -2 -3 -4 -5 -6 -7 -8 -9\n", "\n  \n-1 -2 -3 -4 -5 -6 -7 -8 -9"), 0.5, {}},
      {"byte_order_mark", "\xEF\xBB\xBF" + bvh_base_text, 0.5, {}},
      {"byte_order_mark_and_crlf", "\xEF\xBB\xBF" + bvh_text_replaced_get_f(bvh_base_text, "\n", "\r\n"), 0.5, {}},
      {"keywords_in_any_case",
       bvh_text_replaced_get_f(bvh_text_replaced_get_f(bvh_text_replaced_get_f(bvh_base_text, "HIERARCHY", "hierarchy"),
                                                       "End Site", "END site"),
                               "Xposition", "XPOSITION"),
       0.5, {"line 1: keywords in another case than usual are read as the usual ones ('hierarchy' as HIERARCHY; 4 in all)"}},
      {"root_in_mixed_case", bvh_text_changed_get_f("ROOT hip", "Root hip"), 0.5,
       {"line 2: keywords in another case than usual are read as the usual ones ('Root' as ROOT; 1 in all)"}},
      {"motion_keywords_in_mixed_case",
       bvh_text_changed_get_f("Frame Time:", "frame time:", bvh_text_changed_get_f("MOTION\nFrames:", "Motion\nFRAMES:")),
       0.5, {"line 16: keywords in another case than usual are read as the usual ones ('Motion' as MOTION; 4 in all)"}},
      {"unknown_lines_in_the_hierarchy", unknown_lines, 0.5,
       {"line 4: 3 lines of an unknown kind in the hierarchy were skipped: 'ROT' (from line 4, 1 line), 'rot' (from "
        "line 10, 1 line), 'SCALE' (from line 14, 1 line)"}},
      {"unknown_lines_of_one_kind",
       bvh_text_changed_get_f("\t\tOFFSET 0 -4 0\n", "\t\tOFFSET 0 -4 0\n\t\tROT 1 0 0 0\n",
                              bvh_text_changed_get_f("\tOFFSET 0 0 0\n", "\tROT 0.6875 0 0 0.7261\n\tOFFSET 0 0 0\n")),
       0.5, {"line 4: 2 lines of an unknown kind in the hierarchy were skipped: 'ROT' (from line 4, 2 lines)"}},
      {"frames_without_motion", bvh_text_changed_get_f("MOTION\n", ""), 0.5,
       {"line 16: 'Frames:' without a MOTION line before it; read as if MOTION were there"}},
      {"no_frame_time", bvh_text_changed_get_f("Frame Time: 0.5\n", ""), 1.0 / 30.0,
       {std::string("line 18: ") + bvh_frame_time_warning}},
      {"no_frame_time_and_blank_lines", bvh_text_changed_get_f("Frame Time: 0.5\n", "\n \n"), 1.0 / 30.0,
       {std::string("line 20: ") + bvh_frame_time_warning}},
      {"no_motion_line_no_frame_time_more_frame_lines", bvh_motion_line_missing_text_get_f(3), 1.0 / 30.0,
       {"line 16: 'Frames:' without a MOTION line before it; read as if MOTION were there",
        std::string("line 17: ") + bvh_frame_time_warning,
        "line 19: 3 lines follow the 2 frames that 'Frames:' declares; they were not read"}},
      {"fewer_frame_lines_than_declared", bvh_text_changed_get_f("Frames: 2", "Frames: 250"), 0.5,
       {"line 21: the file ends after 2 of the 250 frames that 'Frames:' declares; the 2 present were read"}},
      {"one_frame_line_of_many_declared",
       bvh_text_changed_get_f("-1 -2 -3 -4 -5 -6 -7 -8 -9\n", "", bvh_text_changed_get_f("Frames: 2", "Frames: 250")),
       0.5, {"line 20: the file ends after 1 of the 250 frames that 'Frames:' declares; the 1 present was read"}, true,
       "knee", 1},
      {"no_frame_line_of_those_declared",
       bvh_base_text.substr(0, bvh_base_text.find("1 2 3")) + "\n", 0.5,
       {"line 20: the file ends after 0 of the 2 frames that 'Frames:' declares; the motion has no frames"}, true,
       "knee", 0},
      {"ends_after_frames_without_frame_time",
       bvh_base_text.substr(0, bvh_base_text.find("Frame Time")), 1.0 / 30.0,
       {std::string("line 18: ") + bvh_frame_time_warning,
        "line 18: the file ends after 0 of the 2 frames that 'Frames:' declares; the motion has no frames"},
       true, "knee", 0},
      {"brace_after_the_name", bvh_text_changed_get_f("\tJOINT knee\n\t{\n", "\tJOINT knee {\n"), 0.5, {}},
      {"name_with_spaces", bvh_text_changed_get_f("JOINT knee", "JOINT left knee"), 0.5, {}, true, "left knee"},
      {"name_of_255_bytes", bvh_text_changed_get_f("JOINT knee", "JOINT " + std::string(255, 'k')), 0.5, {}, true,
       std::string(255, 'k')},
      {"signs_and_exponents", bvh_text_changed_get_f("1 2 3 4 5 6 7 8 9", "+1 2e0 0.3e1 4 5 6 7 8 9"), 0.5, {}},
  };
}

void PrintTo(const BVH_TAKEN_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

class BVH_TAKEN_TEST : public ::testing::TestWithParam<BVH_TAKEN_CASE_TYPE> {};

TEST_P(BVH_TAKEN_TEST, read_like_the_plain_file) {
  const BVH_TAKEN_CASE_TYPE& taken = GetParam();
  BVH_DOCUMENT_TYPE document;
  std::string error;
  ASSERT_TRUE(bvh_buffer_read_f(taken.text.data(), taken.text.size(), &document, &error)) << error;
  ASSERT_EQ(document.joints.size(), 2u);
  EXPECT_EQ(document.joints[0].name, "hip");
  EXPECT_EQ(document.joints[1].name, taken.knee_name);
  EXPECT_EQ(document.joints[0].parent, -1);
  EXPECT_EQ(document.joints[1].parent, 0);
  EXPECT_EQ(document.joints[1].offset[1], -4.0f);
  EXPECT_EQ(document.joints[1].end_site, taken.end_site);
  EXPECT_EQ(document.joints[1].end_site_offset[1], taken.end_site ? -4.5f : 0.0f);
  const std::vector<BVH_CHANNEL_TYPE> root_channels{BVH_CHANNEL_X_POSITION, BVH_CHANNEL_Y_POSITION,
                                                    BVH_CHANNEL_Z_POSITION, BVH_CHANNEL_Z_ROTATION,
                                                    BVH_CHANNEL_X_ROTATION, BVH_CHANNEL_Y_ROTATION};
  EXPECT_EQ(document.joints[0].channels, root_channels);
  EXPECT_EQ(document.joints[1].channel_first, 6u);
  EXPECT_EQ(document.channel_count, 9u);
  EXPECT_EQ(document.frame_time, taken.frame_time);
  EXPECT_EQ(document.frame_count, taken.frames);
  const std::vector<float> values{1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -2, -3, -4, -5, -6, -7, -8, -9};
  EXPECT_EQ(document.values, std::vector<float>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(9 * taken.frames)));
  EXPECT_EQ(document.warnings, taken.warnings);
}

INSTANTIATE_TEST_SUITE_P(CASES, BVH_TAKEN_TEST, ::testing::ValuesIn(bvh_taken_cases_get_f()),
                         [](const ::testing::TestParamInfo<BVH_TAKEN_CASE_TYPE>& test_case) { return test_case.param.name; });

TEST(BVH_READER_TEST, a_file_without_frames_or_channels) {
  const std::string text = bvh_nested_text_get_f(256);
  BVH_DOCUMENT_TYPE document;
  std::string error;
  ASSERT_TRUE(bvh_buffer_read_f(text.data(), text.size(), &document, &error)) << error;
  EXPECT_EQ(document.joints.size(), 256u);
  EXPECT_EQ(document.joints.back().parent, 254);
  EXPECT_EQ(document.channel_count, 0u);
  EXPECT_EQ(document.frame_count, 0u);
  EXPECT_TRUE(document.values.empty());
}

// A line may be split anywhere between two pieces: every piece size reads
// the same document, or fails with the same error.
TEST(BVH_READER_TEST, pieces_of_any_size_read_alike) {
  // The repaired files among them: their warnings too must not depend on
  // where the pieces end.
  for (const std::string& text :
       {bvh_text_replaced_get_f(bvh_base_text, "\n", "\r\n"), bvh_text_changed_get_f("1 2 3 4 5", "1 2 3 4,5"),
        bvh_base_text + "9 9\n", bvh_base_text.substr(0, bvh_base_text.size() - 1),
        "\xEF\xBB\xBF" + bvh_base_text, bvh_motion_line_missing_text_get_f(4),
        bvh_text_changed_get_f("Frames: 2", "Frames: 7"),
        bvh_text_changed_get_f("\tOFFSET 0 0 0\n", "\tROT 1 0 0 0\n\tOFFSET 0 0 0\n",
                               bvh_text_changed_get_f("ROOT", "Root"))}) {
    BVH_DOCUMENT_TYPE whole;
    std::string whole_error;
    const bool whole_read = bvh_buffer_read_f(text.data(), text.size(), &whole, &whole_error);
    for (std::size_t piece = 1; piece <= 17; ++piece) {
      BVH_DOCUMENT_TYPE document;
      BVH_READER_TYPE reader(&document);
      bool read = true;
      for (std::size_t at = 0; read && at < text.size(); at += piece) {
        read = reader.piece_read_f(text.data() + at, std::min(piece, text.size() - at));
      }
      read = read && reader.end_read_f();
      ASSERT_EQ(read, whole_read) << piece;
      EXPECT_EQ(reader.error_get_f(), whole_error) << piece;
      if (read) {
        EXPECT_EQ(document.values, whole.values) << piece;
        EXPECT_EQ(document.warnings, whole.warnings) << piece;
        EXPECT_EQ(document.joints.size(), whole.joints.size()) << piece;
      }
    }
  }
}

TEST(BVH_READER_TEST, a_file_reads_to_its_end_in_chunks) {
  // Larger than one chunk, so that lines cross chunk boundaries.
  std::string text = bvh_text_changed_get_f("Frames: 2", "Frames: 60002");
  for (int frame = 0; frame < 60000; ++frame) text += "0.25 2 3 4 5 6 7 8 " + std::to_string(frame) + "\n";
  const std::string path = std::string(TEST_SCRATCH_DIRECTORY) + "/chunks.bvh";
  std::filesystem::create_directories(TEST_SCRATCH_DIRECTORY);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);
  file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  BVH_DOCUMENT_TYPE document;
  std::string error;
  struct PROGRESS_TYPE {
    std::uint64_t last = 0;
    int calls = 0;
  } progress;
  const bool read = bvh_file_read_f(
      file, &document, &error,
      [](std::uint64_t bytes, void* data) {
        PROGRESS_TYPE* seen = static_cast<PROGRESS_TYPE*>(data);
        EXPECT_GT(bytes, seen->last);
        seen->last = bytes;
        ++seen->calls;
      },
      &progress);
  std::fclose(file);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(progress.last, text.size());
  EXPECT_GT(progress.calls, 1);
  ASSERT_EQ(document.values.size(), 60002u * 9u);
  EXPECT_EQ(document.values.back(), 59999.0f);
  EXPECT_EQ(document.values[9 * 2], 0.25f);
}

}  // namespace
