// The BVH writer: what it writes reads back as the same document, bit for
// bit, and the text has the shape other tools expect.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bvh_reader.h"
#include "bvh_writer.h"

namespace {

// A root with two children, the second with a child of its own; joints are
// listed out of depth-first order to see the writer nest them.
BVH_DOCUMENT_TYPE bvh_sample_document_get_f() {
  BVH_DOCUMENT_TYPE document;
  document.joints.resize(4);
  document.joints[0].name = "pelvis";
  document.joints[0].offset[1] = 91.25f;
  document.joints[0].channels = {BVH_CHANNEL_X_POSITION, BVH_CHANNEL_Y_POSITION, BVH_CHANNEL_Z_POSITION,
                                 BVH_CHANNEL_Y_ROTATION, BVH_CHANNEL_X_ROTATION, BVH_CHANNEL_Z_ROTATION};
  document.joints[1].name = "left leg";
  document.joints[1].parent = 0;
  document.joints[1].offset[0] = 0.1f;
  document.joints[1].channels = {BVH_CHANNEL_X_ROTATION, BVH_CHANNEL_Y_ROTATION, BVH_CHANNEL_Z_ROTATION};
  document.joints[1].end_site = true;
  document.joints[1].end_site_offset[2] = -1e-7f;
  document.joints[2].name = "spine";
  document.joints[2].parent = 0;
  document.joints[2].channels = {BVH_CHANNEL_Z_ROTATION};
  document.joints[3].name = "head";
  document.joints[3].parent = 2;
  document.joints[3].end_site = true;
  bvh_document_channels_number(&document);
  document.frame_time = 1.0 / 120.0;
  document.frame_count = 3;
  const float awkward[] = {0.1f,
                           -0.0f,
                           1e-30f,
                           -std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           123456.789f,
                           -179.99998f,
                           1.0f / 3.0f,
                           90.0f,
                           7.0f};
  for (std::size_t at = 0; at < document.frame_count * document.channel_count; ++at) {
    document.values.push_back(awkward[(at * 7) % (sizeof(awkward) / sizeof(awkward[0]))]);
  }
  return document;
}

TEST(BVH_WRITER_TEST, written_text_reads_back_bit_for_bit) {
  const BVH_DOCUMENT_TYPE document = bvh_sample_document_get_f();
  std::string text;
  ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
  BVH_DOCUMENT_TYPE read;
  std::string error;
  ASSERT_TRUE(bvh_buffer_read_f(text.data(), text.size(), &read, &error)) << error << "\n" << text;
  // Depth first: the spine's head follows the spine.
  const char* const order[] = {"pelvis", "left leg", "spine", "head"};
  const int parents[] = {-1, 0, 0, 2};
  const int source[] = {0, 1, 2, 3};
  ASSERT_EQ(read.joints.size(), 4u);
  for (std::size_t index = 0; index < 4; ++index) {
    const BVH_JOINT_TYPE& joint = read.joints[index];
    const BVH_JOINT_TYPE& original = document.joints[static_cast<std::size_t>(source[index])];
    EXPECT_EQ(joint.name, order[index]);
    EXPECT_EQ(joint.parent, parents[index]);
    EXPECT_EQ(joint.channels, original.channels);
    EXPECT_EQ(joint.end_site, original.end_site);
    EXPECT_EQ(std::memcmp(joint.offset, original.offset, sizeof(joint.offset)), 0) << joint.name;
    EXPECT_EQ(std::memcmp(joint.end_site_offset, original.end_site_offset, sizeof(joint.end_site_offset)), 0)
        << joint.name;
  }
  EXPECT_EQ(read.frame_count, document.frame_count);
  EXPECT_EQ(read.frame_time, document.frame_time);
  ASSERT_EQ(read.values.size(), document.values.size());
  for (std::size_t at = 0; at < read.values.size(); ++at) {
    // -0 is written as 0; every other value keeps its bits.
    const float expected = document.values[at] == 0.0f ? 0.0f : document.values[at];
    EXPECT_EQ(std::memcmp(&read.values[at], &expected, sizeof(float)), 0)
        << at << ": " << read.values[at] << " for " << expected;
  }
}

// A name that ends in a '{' after whitespace, or is one, reads as a name
// followed by the block's brace; written so, it must still come back whole.
TEST(BVH_WRITER_TEST, names_ending_in_a_brace_read_back_whole) {
  for (const char* name : {"arm {", "{", "arm\t{", "arm{", "{ {", "a { b"}) {
    SCOPED_TRACE(name);
    BVH_DOCUMENT_TYPE document = bvh_sample_document_get_f();
    document.joints[0].name = name;
    document.joints[3].name = std::string(name) + " {";
    std::string text;
    ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
    BVH_DOCUMENT_TYPE read;
    std::string error;
    ASSERT_TRUE(bvh_buffer_read_f(text.data(), text.size(), &read, &error)) << error << "\n" << text;
    ASSERT_EQ(read.joints.size(), document.joints.size());
    for (std::size_t index = 0; index < read.joints.size(); ++index) {
      EXPECT_EQ(read.joints[index].name, document.joints[index].name);
      EXPECT_EQ(read.joints[index].parent, document.joints[index].parent);
    }
  }
}

// The frame time reads back as the same double, at either end of the range
// too (where a text cut to fewer digits would round past the largest double,
// to a text no reader takes as a number).
TEST(BVH_WRITER_TEST, frame_times_read_back_exactly_at_either_end_of_the_range) {
  for (const double frame_time : {1.0 / 120.0, std::numeric_limits<double>::max(),
                                  std::nextafter(std::numeric_limits<double>::max(), 0.0),
                                  std::numeric_limits<double>::denorm_min(), 1e-300}) {
    SCOPED_TRACE(frame_time);
    BVH_DOCUMENT_TYPE document = bvh_sample_document_get_f();
    document.frame_time = frame_time;
    std::string text;
    ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
    BVH_DOCUMENT_TYPE read;
    std::string error;
    ASSERT_TRUE(bvh_buffer_read_f(text.data(), text.size(), &read, &error)) << error;
    EXPECT_EQ(read.frame_time, frame_time);
  }
}

TEST(BVH_WRITER_TEST, text_is_indented_with_tabs_in_shortest_notation) {
  BVH_DOCUMENT_TYPE document = bvh_sample_document_get_f();
  document.frame_count = 1;
  std::string text;
  ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
  const std::string head =
      "HIERARCHY\n"
      "ROOT pelvis\n"
      "{\n"
      "\tOFFSET 0 91.25 0\n"
      "\tCHANNELS 6 Xposition Yposition Zposition Yrotation Xrotation Zrotation\n"
      "\tJOINT left leg\n"
      "\t{\n"
      "\t\tOFFSET 0.1 0 0\n"
      "\t\tCHANNELS 3 Xrotation Yrotation Zrotation\n"
      "\t\tEnd Site\n"
      "\t\t{\n"
      "\t\t\tOFFSET 0 0 -1e-07\n"
      "\t\t}\n"
      "\t}\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\nMOTION\nFrames: 1\nFrame Time: 0.008333333333333333\n0.1 0.33333334 1e-45 0 90 123456.79 1e-30 7 -179.99998 "
                      "-3.4028235e+38\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '\n');
}

// Each number in its shortest form: fixed notation while it is no longer,
// else an exponent (tiny values took up to 48 characters in fixed notation).
TEST(BVH_WRITER_TEST, numbers_are_written_in_their_shortest_form) {
  struct NUMBER_CASE_TYPE {
    float value;
    const char* text;
  };
  const NUMBER_CASE_TYPE cases[] = {
      {0.0f, "0"},
      {-0.0f, "0"},
      {90.0f, "90"},
      {-179.99998f, "-179.99998"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {123456.789f, "123456.79"},
      {0.001f, "0.001"},  // as long as "1e-03": fixed notation
      {0.0001f, "1e-04"},
      {1e-7f, "1e-07"},
      {-5e-6f, "-5e-06"},
      {1e-30f, "1e-30"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-std::numeric_limits<float>::min(), "-1.1754944e-38"},
      {16777216.0f, "16777216"},
      {1e8f, "1e+08"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
  };
  for (const NUMBER_CASE_TYPE& number : cases) {
    SCOPED_TRACE(number.text);
    BVH_DOCUMENT_TYPE document;
    document.joints.resize(1);
    document.joints[0].name = "root";
    document.joints[0].channels = {BVH_CHANNEL_X_ROTATION};
    document.joints[0].offset[0] = number.value;
    bvh_document_channels_number(&document);
    document.frame_time = 0.25;
    document.frame_count = 1;
    document.values = {number.value};
    std::string text;
    ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
    EXPECT_NE(text.find(std::string("\tOFFSET ") + number.text + " 0 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("Frame Time: 0.25\n") + number.text + "\n"), std::string::npos) << text;
  }
}

// Floats of every kind (random bit patterns over the whole range, tiny and
// subnormal ones among them) read back with the same bits.
TEST(BVH_WRITER_TEST, random_floats_read_back_bit_for_bit) {
  BVH_DOCUMENT_TYPE document;
  document.joints.resize(1);
  document.joints[0].name = "root";
  document.joints[0].channels = {BVH_CHANNEL_X_POSITION, BVH_CHANNEL_Y_POSITION, BVH_CHANNEL_Z_POSITION,
                                 BVH_CHANNEL_Z_ROTATION, BVH_CHANNEL_X_ROTATION, BVH_CHANNEL_Y_ROTATION};
  bvh_document_channels_number(&document);
  document.frame_time = 1.0 / 30.0;
  std::uint32_t state = 12345u;
  while (document.values.size() < 60000) {
    state = state * 1664525u + 1013904223u;  // a fixed sequence: every run checks the same values
    const std::uint32_t bits = state ^ (state >> 13);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    if (std::isfinite(value) && value != 0.0f) document.values.push_back(value);
  }
  document.frame_count = document.values.size() / 6;
  std::string text;
  ASSERT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
  BVH_DOCUMENT_TYPE read;
  std::string error;
  ASSERT_TRUE(bvh_buffer_read_f(text.data(), text.size(), &read, &error)) << error;
  ASSERT_EQ(read.values.size(), document.values.size());
  EXPECT_EQ(read.frame_time, document.frame_time);
  for (std::size_t at = 0; at < read.values.size(); ++at) {
    ASSERT_EQ(std::memcmp(&read.values[at], &document.values[at], sizeof(float)), 0)
        << document.values[at] << " read back as " << read.values[at];
  }
  // Shortest forms: at most 15 characters a number, 13 on average at most
  // for values spread over the whole range.
  EXPECT_LE(text.size(), document.values.size() * 14 + 4096);
}

TEST(BVH_WRITER_TEST, values_that_no_reader_takes_are_refused) {
  for (const float refused : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()}) {
    BVH_DOCUMENT_TYPE document = bvh_sample_document_get_f();
    document.values[document.channel_count + 4] = refused;
    std::string text;
    BVH_WRITER_TYPE writer(bvh_string_sink_f, &text);
    ASSERT_TRUE(writer.header_write_f(document));
    EXPECT_TRUE(writer.frame_write_f(document.values.data(), document.channel_count));
    EXPECT_FALSE(writer.frame_write_f(document.values.data() + document.channel_count, document.channel_count));
    EXPECT_FALSE(writer.finish_f());
    EXPECT_EQ(writer.error_get_f(), "frame 2 holds a value that is not a finite number");
  }
}

TEST(BVH_WRITER_TEST, a_failing_sink_fails_the_write) {
  const BVH_DOCUMENT_TYPE document = bvh_sample_document_get_f();
  int calls = 0;
  EXPECT_FALSE(bvh_document_write_f(
      document, [](const char*, std::size_t, void* data) { return ++*static_cast<int*>(data) > 1 && false; },
      &calls));
  EXPECT_EQ(calls, 1);
}

}  // namespace
