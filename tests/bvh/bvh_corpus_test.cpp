// Real BVH files from other projects (../shared/corpus/bvh beside the source
// tree, with a MANIFEST.tsv of what each holds): every file reads, except the
// one whose frame lines are damaged, which is refused with its line and
// column; the files that need a repair read with exactly the warnings that
// say so, and all others with none; what the manifest counts (joints,
// frames, frame time) is what the reader finds; a file read in pieces reads
// alike; and the writer's text of each reads back as the same document, its
// numbers no longer than the shortest form of a float. The folder is not part
// of the repository: without it the test is skipped.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bvh_reader.h"
#include "bvh_writer.h"

namespace {

namespace fs = std::filesystem;

// What a corpus file reads as when it is not a plain file.
struct BVH_CORPUS_EXPECTATION_TYPE {
  std::string error;                  // the refusal; empty when it reads
  std::vector<std::string> warnings;  // in order
  std::size_t frames = 0;             // frames read, when not the manifest's
  double frame_time = 0.0;            // when not the manifest's
};

const std::map<std::string, BVH_CORPUS_EXPECTATION_TYPE>& bvh_corpus_expectations_get_f() {
  static const std::map<std::string, BVH_CORPUS_EXPECTATION_TYPE> expectations = {
      // Frame lines of 75 numbers for 60 channels: damaged, whatever the
      // reader repairs around them (its ROOT is written "Root").
      {"tram2bvh_sample_Root_keyword.bvh",
       {"line 733, column 1158: frame 614 has more than the 60 numbers its channels take", {}, 0, 0.0}},
      {"kinect2bvh_girl_ROT_lines.bvh",
       {"",
        {"line 5: 25 lines of an unknown kind in the hierarchy were skipped: 'ROT' (from line 5, 25 lines)"},
        250,
        0.041667}},
      {"mayaplugin_run_no_MOTION_line.bvh",
       {"",
        {"line 185: 'Frames:' without a MOTION line before it; read as if MOTION were there",
         "line 186: no 'Frame Time:' line; 30 frames per second taken (a frame time of 1/30 s)",
         "line 189: 56 lines follow the 3 frames that 'Frames:' declares; they were not read"},
        3,
        1.0 / 30.0}},
      {"ammarkov_blender_export_zup_24fps_doublespace.bvh",
       {"",
        {"line 403: the file ends after 1 of the 250 frames that 'Frames:' declares; the 1 present was read"},
        1,
        0.0}},
  };
  return expectations;
}

std::string bvh_file_text_get_f(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The manifest's rows by file name, each a map from column name to text.
std::map<std::string, std::map<std::string, std::string>> bvh_manifest_get_f(const fs::path& path) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  std::istringstream lines(bvh_file_text_get_f(path));
  std::vector<std::string> columns;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (columns.empty()) {
      columns = fields;
      continue;
    }
    std::map<std::string, std::string> row;
    for (std::size_t index = 0; index < columns.size() && index < fields.size(); ++index) {
      row[columns[index]] = fields[index];
    }
    if (!fields.empty()) rows[fields[0]] = row;
  }
  return rows;
}

// Where two documents differ, or "" (values as numbers: the writer writes a
// negative zero as 0).
std::string bvh_corpus_difference_get_f(const BVH_DOCUMENT_TYPE& a, const BVH_DOCUMENT_TYPE& b) {
  if (a.joints.size() != b.joints.size()) return "joint counts";
  for (std::size_t index = 0; index < a.joints.size(); ++index) {
    const BVH_JOINT_TYPE& x = a.joints[index];
    const BVH_JOINT_TYPE& y = b.joints[index];
    if (x.name != y.name || x.parent != y.parent || x.channels != y.channels || x.end_site != y.end_site ||
        std::memcmp(x.offset, y.offset, sizeof(x.offset)) != 0 ||
        std::memcmp(x.end_site_offset, y.end_site_offset, sizeof(x.end_site_offset)) != 0) {
      return "joint " + x.name;
    }
  }
  if (a.frame_count != b.frame_count) return "frame counts";
  if (a.frame_time != b.frame_time) return "frame times";
  if (a.values != b.values) return "values";
  return std::string();
}

TEST(BVH_CORPUS_TEST, every_file_reads_as_other_readers_read_it) {
  const fs::path folder = fs::path(BVH_CORPUS_DIRECTORY);
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no BVH corpus at " << folder.string();
  const auto manifest = bvh_manifest_get_f(folder / "MANIFEST.tsv");
  ASSERT_FALSE(manifest.empty()) << "no rows in " << (folder / "MANIFEST.tsv").string();
  const auto& expectations = bvh_corpus_expectations_get_f();
  std::size_t files = 0;
  std::size_t expected_seen = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".bvh") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto row = manifest.find(name);
    ASSERT_NE(row, manifest.end()) << "not in the manifest";
    const auto found = expectations.find(name);
    const BVH_CORPUS_EXPECTATION_TYPE plain;
    const BVH_CORPUS_EXPECTATION_TYPE& expected = found == expectations.end() ? plain : found->second;
    if (found != expectations.end()) ++expected_seen;

    const std::string text = bvh_file_text_get_f(entry.path());
    BVH_DOCUMENT_TYPE document;
    std::string error;
    const bool read = bvh_buffer_read_f(text.data(), text.size(), &document, &error);
    if (!expected.error.empty()) {
      EXPECT_FALSE(read);
      EXPECT_EQ(error, expected.error);
      continue;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(document.warnings, expected.warnings);
    const std::map<std::string, std::string>& counts = row->second;
    if (!counts.at("joints").empty()) {
      EXPECT_EQ(document.joints.size(), std::stoul(counts.at("joints")));
    }
    EXPECT_EQ(document.frame_count,
              expected.frames != 0 ? expected.frames : static_cast<std::size_t>(std::stoul(counts.at("frames"))));
    EXPECT_EQ(document.frame_time,
              expected.frame_time != 0.0 ? expected.frame_time : std::strtod(counts.at("frame_time").c_str(), nullptr));

    // In pieces of an odd size, as a file arrives.
    BVH_DOCUMENT_TYPE pieces;
    BVH_READER_TYPE reader(&pieces);
    bool pieces_read = true;
    for (std::size_t at = 0; pieces_read && at < text.size(); at += 4093) {
      pieces_read = reader.piece_read_f(text.data() + at, std::min<std::size_t>(4093, text.size() - at));
    }
    ASSERT_TRUE(pieces_read && reader.end_read_f()) << reader.error_get_f();
    EXPECT_EQ(bvh_corpus_difference_get_f(document, pieces), "");
    EXPECT_EQ(pieces.warnings, document.warnings);

    // Written and read back: the same document, with no warning, every
    // number in at most the 15 characters of the longest shortest float
    // ("-1.17549435e-38"), the frame time in the 24 of a double.
    std::string written;
    ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &written));
    BVH_DOCUMENT_TYPE again;
    ASSERT_TRUE(bvh_buffer_read_f(written.data(), written.size(), &again, &error)) << error;
    EXPECT_TRUE(again.warnings.empty());
    for (float& value : document.values) value = value == 0.0f ? 0.0f : value;
    for (BVH_JOINT_TYPE& joint : document.joints) {
      for (int axis = 0; axis < 3; ++axis) {
        joint.offset[axis] = joint.offset[axis] == 0.0f ? 0.0f : joint.offset[axis];
        joint.end_site_offset[axis] = joint.end_site_offset[axis] == 0.0f ? 0.0f : joint.end_site_offset[axis];
      }
    }
    EXPECT_EQ(bvh_corpus_difference_get_f(document, again), "");
    std::istringstream tokens(written);
    std::string previous;
    for (std::string token; tokens >> token; previous = token) {
      // The frame time is a double: up to 24 characters.
      const std::size_t limit = previous == "Time:" ? 24 : 15;
      if (token.find_first_not_of("0123456789.-+e") == std::string::npos) {
        EXPECT_LE(token.size(), limit) << token;
      }
    }
  }
  EXPECT_EQ(files, manifest.size()) << "files against the manifest's rows";
  EXPECT_EQ(expected_seen, expectations.size()) << "files the expectations name are missing";
}

}  // namespace
