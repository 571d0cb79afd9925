// The glTF reader and writer in-process: motions written and read back
// within float precision, the written document's contract (times, bounds,
// quaternions, bind matrices, names), the reader's sampling and rest
// transforms on documents built here, and a table of malformed inputs that
// each get one line naming the member.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gltf_motion.h"
#include "kinematics.h"

namespace {

using json = nlohmann::json;

// A chain root - spine - head with two arms on the spine (the second with a
// name the first already has), rotations keyed on every `key_step`th frame,
// a root path and a heading.
kinematics::MOTION_TYPE gltf_test_motion_get_f(double frame_rate, long frame_count, long key_step = 3) {
  // The test motion: five joints, rotation keys every `key_step` frames, plus root positions and
  // headings on the same frames.
  kinematics::MOTION_TYPE motion;
  motion.frame_rate = frame_rate;
  motion.frame_count = frame_count;
  // Parent -1 marks the root. The offset is the joint's position relative to its parent.
  auto joint = [&](const char* name, int parent, double x, double y, double z) {
    kinematics::SKELETON_JOINT_TYPE description;
    description.name = name;
    description.parent = parent;
    description.offset = kinematics::VECTOR_TYPE(x, y, z);
    motion.skeleton.joints.push_back(description);
  };
  // Hip is the root, 95 up; spine hangs under hip, and head and both arms hang under spine (index
  // 1). The second "arm" is read back as "arm_2".
  joint("hip", -1, 0, 95, 0);
  joint("spine", 0, 0, 20, 1);
  joint("head", 1, 0, 30, 0);
  joint("arm", 1, 15, 25, 0);
  joint("arm", 1, -15, 25, 0);
  // One track per joint, in joint order.
  motion.tracks.resize(motion.skeleton.joints.size());
  // With 40 frames and step 3, the keys fall on frames 0, 3, …, 39, fourteen in all; the last
  // frame is keyed.
  for (long frame = 0; frame < frame_count; frame += key_step) {
    for (std::size_t index = 0; index < motion.tracks.size(); ++index) {
      // `t` differs per frame and per joint, so no two keys are equal; the Euler angles swing up
      // to 170, 80 and 60 degrees.
      const double t = static_cast<double>(frame) * 0.37 + static_cast<double>(index);
      motion.tracks[index].rotations.push_back(
          {frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(),
                                                   {{170.0 * std::sin(t), 80.0 * std::cos(t * 1.3), 60.0 * std::sin(t * 0.7)}})});
    }
    // Only the root has positions: x moves 0.5 per frame, y wobbles around 95, and z stays at -2.
    motion.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(0.5 * static_cast<double>(frame), 95 + std::sin(static_cast<double>(frame)), -2.0)});
    // Each key turns the heading another 170 degrees per frame, so it wraps past 360 within a few
    // keys.
    motion.headings.push_back({frame, 170.0 * static_cast<double>(frame)});
  }
  return motion;
}

// Splits a GLB. The JSON chunk's length is at byte 12 and its text starts at byte 20. The binary
// chunk's header follows at 20 + length, with its data 8 bytes later. Nothing is checked, so the
// input must be a well-formed GLB.
json gltf_document_get_f(const std::string& bytes, std::string* binary) {
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 12, 4);
  if (binary != nullptr) {
    const std::size_t at = 20 + length;
    std::uint32_t binary_length = 0;
    std::memcpy(&binary_length, bytes.data() + at, 4);
    *binary = bytes.substr(at + 8, binary_length);
  }
  // The spaces used as padding are JSON whitespace, so the parse accepts them.
  return json::parse(bytes.substr(20, length));
}

std::string gltf_glb_get_f(const json& document, std::string binary) {
  std::string text = document.dump();
  while (text.size() % 4 != 0) text += ' ';
  while (binary.size() % 4 != 0) binary += '\0';
  std::string bytes = "glTF";
  auto u32 = [&](std::uint32_t value) { bytes.append(reinterpret_cast<const char*>(&value), 4); };
  // Version 2, then the total length: a 12-byte header, an 8-byte header per chunk, and both
  // chunks. Text of 100 and binary of 60 give 188.
  u32(2);
  u32(static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + binary.size()));
  u32(static_cast<std::uint32_t>(text.size()));
  bytes += "JSON" + text;
  u32(static_cast<std::uint32_t>(binary.size()));
  // The length 4 keeps the trailing NUL of the chunk type; appending the literal as a C string
  // would stop before it.
  bytes.append("BIN\0", 4);
  return bytes + binary;
}

bool gltf_read_f(const std::string& bytes, GLTF_READ_RESULT_TYPE* result, std::string* error,
                 const GLTF_READ_OPTIONS_TYPE& options = GLTF_READ_OPTIONS_TYPE()) {
  // Options default, so a read uses the file's own rate and first animation unless a test says
  // otherwise.
  return gltf_motion_read_f(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), options, result, error);
}

// Reads an accessor's floats from the start of its buffer view (offset 0 when `byteOffset` is
// absent).
std::vector<float> gltf_floats_get_f(const json& document, const std::string& binary, std::size_t accessor) {
  const json& description = document["accessors"][accessor];
  const json& view = document["bufferViews"][description["bufferView"].get<std::size_t>()];
  // Components per element: SCALAR 1, VEC3 3, VEC4 4, anything else 16, as for a 4x4 matrix.
  const std::size_t components = description["type"] == "SCALAR" ? 1 : description["type"] == "VEC3" ? 3
                                 : description["type"] == "VEC4"   ? 4
                                                                   : 16;
  std::vector<float> values(description["count"].get<std::size_t>() * components);
  std::memcpy(values.data(), binary.data() + view.value("byteOffset", 0), values.size() * sizeof(float));
  return values;
}

// The largest distance between the world positions of two motions' joints
// over every frame of the first.
double gltf_motions_difference_get_f(const kinematics::MOTION_TYPE& a, const kinematics::MOTION_TYPE& b, double scale) {
  // Only frames of `a` are visited, and only as many joints as `a`'s pose has.
  double worst = 0.0;
  for (long frame = 0; frame < a.frame_count; ++frame) {
    const kinematics::WORLD_POSE_TYPE first = kinematics::motion_world_get_f(a, static_cast<double>(frame));
    const kinematics::WORLD_POSE_TYPE second = kinematics::motion_world_get_f(b, static_cast<double>(frame));
    for (std::size_t joint = 0; joint < first.positions.size(); ++joint) {
      // The largest single-axis difference, not the Euclidean distance; `scale` converts `a`'s
      // units, e.g. 0.01 from centimetres to metres.
      worst = std::max(worst, (first.positions[joint] * scale - second.positions[joint]).cwiseAbs().maxCoeff());
    }
  }
  return worst;
}

}  // namespace

// The rate 29.97 must come back exactly, along with 40 frames, the five parents and the renamed
// duplicate "arm_2"; positions must agree within 5e-6 after scaling by 0.01.
TEST(GLTF_TEST, a_motion_reads_back_within_float_precision_as_glb_and_as_gltf) {
  const kinematics::MOTION_TYPE motion = gltf_test_motion_get_f(29.97, 40);
  for (const bool binary : {true, false}) {
    GLTF_WRITE_OPTIONS_TYPE options;
    options.binary = binary;
    options.scale = 0.01;
    std::string bytes, error;
    ASSERT_TRUE(gltf_motion_write_f(motion, options, &bytes, &error)) << error;
    // Only the binary form starts with the GLB magic "glTF".
    EXPECT_EQ(bytes.compare(0, 4, "glTF") == 0, binary);
    GLTF_READ_RESULT_TYPE result;
    ASSERT_TRUE(gltf_read_f(bytes, &result, &error)) << error;
    EXPECT_EQ(result.motion.frame_rate, 29.97);
    EXPECT_EQ(result.motion.frame_count, 40);
    ASSERT_EQ(result.motion.skeleton.joints.size(), 5u);
    EXPECT_EQ(result.motion.skeleton.joints[4].name, "arm_2");
    for (std::size_t joint = 0; joint < 5; ++joint) {
      EXPECT_EQ(result.motion.skeleton.joints[joint].parent, motion.skeleton.joints[joint].parent);
    }
    // Metres of a 1.5 m figure in floats: a few micrometres.
    EXPECT_LT(gltf_motions_difference_get_f(motion, result.motion, 0.01), 5e-6) << (binary ? "GLB" : "glTF");
  }
}

TEST(GLTF_TEST, the_written_document_keeps_its_contract) {
  kinematics::MOTION_TYPE motion = gltf_test_motion_get_f(30.0, 31);
  // The head's first key given with w below 0 (the same rotation).
  motion.tracks[2].rotations[0].value.coeffs() *= -1.0;
  GLTF_WRITE_OPTIONS_TYPE options;
  options.scale = 0.01;
  options.source_units = "cm";
  std::string bytes, error, binary;
  ASSERT_TRUE(gltf_motion_write_f(motion, options, &bytes, &error)) << error;
  // The whole GLB must be a 4-byte multiple.
  ASSERT_EQ(bytes.size() % 4, 0u);
  const json document = gltf_document_get_f(bytes, &binary);
  EXPECT_EQ(document["asset"]["extras"]["movara"]["frameRate"], 30.0);
  EXPECT_EQ(document["asset"]["extras"]["movara"]["sourceUnits"], "cm");
  EXPECT_FALSE(document.contains("meshes"));
  const json& skin = document["skins"][0];
  ASSERT_EQ(skin["joints"].size(), 5u);
  // Inverse bind matrices: column-major, last row 0 0 0 1, the negated rest
  // world position in the last column (spine's: 0, 1.15, 0.01).
  const std::vector<float> matrices = gltf_floats_get_f(document, binary, skin["inverseBindMatrices"]);
  for (std::size_t joint = 0; joint < 5; ++joint) {
    // Column-major, so row 3 of column c sits at c*4+3.
    EXPECT_EQ(matrices[joint * 16 + 3], 0.0f);
    EXPECT_EQ(matrices[joint * 16 + 7], 0.0f);
    EXPECT_EQ(matrices[joint * 16 + 11], 0.0f);
    EXPECT_EQ(matrices[joint * 16 + 15], 1.0f);
  }
  // The spine is joint 1, so its matrix starts at 16, and 13 and 14 are the y and z of its last
  // column. Its rest position is hip (0,95,0) plus (0,20,1), i.e. (0,115,1) cm; times 0.01 that is
  // (0,1.15,0.01), negated.
  EXPECT_FLOAT_EQ(matrices[16 + 13], -1.15f);
  EXPECT_FLOAT_EQ(matrices[16 + 14], -0.01f);
  // One time accessor shared by every sampler: f / 30 computed in double,
  // from 0, with min and max.
  const json& animation = document["animations"][0];
  // The first sampler's input is taken as the shared one, and every other sampler is checked
  // against it.
  const std::size_t time_accessor = animation["samplers"][0]["input"];
  for (const json& sampler : animation["samplers"]) EXPECT_EQ(sampler["input"], time_accessor);
  const std::vector<float> times = gltf_floats_get_f(document, binary, time_accessor);
  ASSERT_EQ(times.size(), 31u);
  for (std::size_t frame = 0; frame < times.size(); ++frame) {
    // Exact equality: the time is divided in double and only then rounded to float. Frame 1 is
    // float(1/30.0), not 1.0f/30.0f.
    EXPECT_EQ(times[frame], static_cast<float>(static_cast<double>(frame) / 30.0));
  }
  EXPECT_EQ(document["accessors"][time_accessor]["min"][0].get<double>(), 0.0);
  // The max is the last time, 30/30 = 1.
  EXPECT_EQ(document["accessors"][time_accessor]["max"][0].get<double>(), static_cast<double>(times.back()));
  // A rotation channel per joint, a translation channel for the root only;
  // quaternions unit, the first with w >= 0, each on the side of the one
  // before.
  int rotations = 0, translations = 0;
  for (const json& channel : animation["channels"]) {
    const std::size_t output = animation["samplers"][channel["sampler"].get<std::size_t>()]["output"];
    // A translation channel must target node 0, the root; its values are not checked here.
    if (channel["target"]["path"] == "translation") {
      ++translations;
      EXPECT_EQ(channel["target"]["node"], 0);
      continue;
    }
    ++rotations;
    const std::vector<float> values = gltf_floats_get_f(document, binary, output);
    // glTF stores x, y, z, w, so index 3 is w.
    EXPECT_GE(values[3], 0.0f) << "node " << channel["target"]["node"];
    for (std::size_t key = 0; key < values.size() / 4; ++key) {
      const float* q = &values[key * 4];
      EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-6);
      if (key > 0) {
        const float* p = q - 4;
        // A non-negative dot product puts each key on the same hemisphere as the one before, so
        // interpolating between them takes the short way.
        EXPECT_GE(p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3], 0.0f) << "key " << key;
      }
    }
  }
  // Five rotations, one per joint, and one translation for the root.
  EXPECT_EQ(rotations, 5);
  EXPECT_EQ(translations, 1);
}

TEST(GLTF_TEST, the_heading_is_folded_into_the_root_rotation) {
  kinematics::MOTION_TYPE motion = gltf_test_motion_get_f(30.0, 1);
  // With the root's own rotation cleared, the root rotation holds only the heading: 90 degrees
  // about y.
  motion.tracks[0].rotations.clear();
  motion.headings = {{0, 90.0}};
  std::string bytes, error, binary;
  ASSERT_TRUE(gltf_motion_write_f(motion, GLTF_WRITE_OPTIONS_TYPE(), &bytes, &error)) << error;
  const json document = gltf_document_get_f(bytes, &binary);
  const std::vector<float> q =
      gltf_floats_get_f(document, binary, document["animations"][0]["samplers"][0]["output"]);
  // Half of 90 degrees is 45, and sin 45 = cos 45 = sqrt(0.5), so x and z stay 0.
  EXPECT_NEAR(q[1], std::sqrt(0.5), 1e-7);  // y
  EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-7);  // w
}

TEST(GLTF_TEST, a_range_is_written_from_time_zero) {
  const kinematics::MOTION_TYPE motion = gltf_test_motion_get_f(30.0, 40);
  GLTF_WRITE_OPTIONS_TYPE options;
  // Frames 10..19 are written as 10 frames from time 0: frame f read back equals frame f+10 of the
  // source.
  options.start_frame = 10;
  options.end_frame = 19;
  std::string bytes, error;
  ASSERT_TRUE(gltf_motion_write_f(motion, options, &bytes, &error)) << error;
  GLTF_READ_RESULT_TYPE result;
  ASSERT_TRUE(gltf_read_f(bytes, &result, &error)) << error;
  ASSERT_EQ(result.motion.frame_count, 10);
  for (long frame = 0; frame < 10; ++frame) {
    const kinematics::WORLD_POSE_TYPE a = kinematics::motion_world_get_f(motion, static_cast<double>(frame + 10));
    const kinematics::WORLD_POSE_TYPE b = kinematics::motion_world_get_f(result.motion, static_cast<double>(frame));
    // Joint 2, the head, sits at the end of the chain, so it collects every error above it.
    EXPECT_LT((a.positions[2] - b.positions[2]).norm(), 1e-4);
  }
  options.start_frame = 5;
  // A start after the end is refused.
  options.end_frame = 4;
  EXPECT_FALSE(gltf_motion_write_f(motion, options, &bytes, &error));
}

TEST(GLTF_TEST, lengths_beyond_the_float_range_are_refused_not_written_as_infinities) {
  kinematics::MOTION_TYPE motion = gltf_test_motion_get_f(30.0, 4);
  // 1e300 fits a double but not a float.
  motion.skeleton.joints[2].offset.y() = 1e300;
  std::string bytes, error;
  EXPECT_FALSE(gltf_motion_write_f(motion, GLTF_WRITE_OPTIONS_TYPE(), &bytes, &error));
  EXPECT_NE(error.find("beyond the range of the floats"), std::string::npos) << error;
}

// A take beyond what a file holds is refused before its keys are made,
// whatever the range's length, as a GLB and as a glTF (whose buffer is base64
// text, a third longer).
TEST(GLTF_TEST, a_take_beyond_the_file_size_limit_is_refused_before_it_is_made) {
  struct CASE_TYPE {
    const char* name;
    std::size_t joint_count;  // a chain without keys, of 4 frames
    long end_frame;
    bool binary;
  };
  // Per frame: one float time, five four-float rotations and the root's three-float translation, 4
  // + 80 + 12 = 96 bytes. With 100 joints it is 4 + 1600 + 12 = 1616 bytes; over 1.2 million
  // frames that is 1.94 GB, and base64 text four thirds of that passes 2 GB.
  const CASE_TYPE cases[] = {
      // 2^63 frames of 96 bytes each: a size that wraps to 0 in 64 bits.
      {"a range to the last frame a long holds", 5, std::numeric_limits<long>::max(), true},
      {"a range of 100 million frames", 5, 100000000, true},
      // A buffer of 1.94 GB: a GLB would hold it, its base64 text not.
      {"a glTF of 100 joints over 1.2 million frames", 100, 1199999, false},
  };
  for (const CASE_TYPE& at : cases) {
    kinematics::MOTION_TYPE motion;
    motion.frame_rate = 30.0;
    motion.frame_count = 4;
    // A chain: each joint's parent is the one before it, and the first is the root.
    for (std::size_t index = 0; index < at.joint_count; ++index) {
      kinematics::SKELETON_JOINT_TYPE joint;
      joint.name = "joint" + std::to_string(index);
      joint.parent = static_cast<int>(index) - 1;
      joint.offset = kinematics::VECTOR_TYPE(0, 10, 0);
      motion.skeleton.joints.push_back(joint);
    }
    // The tracks stay empty, so any refusal must come from the range's size, not from keys.
    motion.tracks.resize(at.joint_count);
    GLTF_WRITE_OPTIONS_TYPE options;
    options.binary = at.binary;
    options.end_frame = at.end_frame;
    std::string bytes, error;
    EXPECT_FALSE(gltf_motion_write_f(motion, options, &bytes, &error)) << at.name;
    EXPECT_NE(error.find("needs more than the 2 GB"), std::string::npos) << at.name << ": " << error;
    // Nothing is left half-written on refusal.
    EXPECT_TRUE(bytes.empty()) << at.name;
  }
}

namespace {

// The keys of every channel of a written GLB by target ("rotation 3").
std::map<std::string, std::vector<float>> gltf_channels_get_f(const std::string& bytes) {
  // Each channel's output floats, keyed by path and node, e.g. "rotation 3" or "translation 0".
  std::string binary;
  const json document = gltf_document_get_f(bytes, &binary);
  const json& animation = document["animations"][0];
  std::map<std::string, std::vector<float>> channels;
  for (const json& channel : animation["channels"]) {
    const std::size_t output = animation["samplers"][channel["sampler"].get<std::size_t>()]["output"];
    channels[channel["target"]["path"].get<std::string>() + " " + std::to_string(channel["target"]["node"].get<int>())] =
        gltf_floats_get_f(document, binary, output);
  }
  return channels;
}

// Keys on every frame 0..35 of 40: every joint's rotation but the head's,
// the root's path, an arm's path, and the heading.
kinematics::MOTION_TYPE gltf_dense_motion_get_f() {
  // Step 1 keys every frame 0..35; the frame count is then raised to 40, so frames 36..39 have no
  // key.
  kinematics::MOTION_TYPE motion = gltf_test_motion_get_f(30.0, 36, 1);
  motion.frame_count = 40;
  // The head has no rotation keys at all, so it is always sampled.
  motion.tracks[2].rotations.clear();
  for (long frame = 0; frame < 36; ++frame) {
    // The arm (joint 3) gets a path rising 0.1 per frame, so a second translation channel is
    // written.
    motion.tracks[3].positions.push_back({frame, kinematics::VECTOR_TYPE(15, 25 + 0.1 * static_cast<double>(frame), 0)});
  }
  return motion;
}

}  // namespace

// A joint keyed on every frame of the range is written straight from its
// keys; any other is sampled frame by frame. Both give the same keys: each
// case against the same frames of the take cut after the range and written
// one frame further, where no key is, so that every joint is sampled.
TEST(GLTF_TEST, keys_written_from_a_take_keyed_on_every_frame_equal_keys_sampled) {
  struct CASE_TYPE {
    const char* name;
    long start;
    long end;
    int gap_joint;  // a joint missing a key within the range; -1: none
  };
  // Gap joint 4 is the second arm and 0 is the root; -1 leaves every joint keyed on every frame.
  const CASE_TYPE cases[] = {{"whole take", 0, 35, -1},
                             {"range from the middle", 7, 22, -1},
                             {"one frame", 12, 12, -1},
                             {"one joint sampled", 0, 35, 4},
                             {"root sampled", 5, 30, 0}};
  for (const CASE_TYPE& at : cases) {
    kinematics::MOTION_TYPE motion = gltf_dense_motion_get_f();
    if (at.gap_joint >= 0) {
      std::vector<kinematics::ROTATION_KEY_TYPE>& keys = motion.tracks[static_cast<std::size_t>(at.gap_joint)].rotations;
      // Keys sit on every frame, so the index is the frame. For 0..35 and for 5..30 alike the
      // removed key is frame 17.
      keys.erase(keys.begin() + (at.start + at.end) / 2);
    }
    GLTF_WRITE_OPTIONS_TYPE options;
    options.scale = 0.01;
    options.start_frame = at.start;
    options.end_frame = at.end;
    std::string bytes, error;
    ASSERT_TRUE(gltf_motion_write_f(motion, options, &bytes, &error)) << at.name << ": " << error;
    // The copy drops keys after the range and is written to end+1, where no joint has a key, so
    // every joint goes through sampling. For 0..35 that is frame 36, still below the 40 frames.
    kinematics::MOTION_TYPE cut = motion;
    auto keys_cut = [&](auto* keys) {
      while (!keys->empty() && keys->back().frame > at.end) keys->pop_back();
    };
    for (kinematics::MOTION_TRACK_TYPE& track : cut.tracks) {
      keys_cut(&track.rotations);
      keys_cut(&track.positions);
    }
    keys_cut(&cut.headings);
    options.end_frame = at.end + 1;
    std::string sampled_bytes;
    ASSERT_TRUE(gltf_motion_write_f(cut, options, &sampled_bytes, &error)) << at.name << ": " << error;
    const std::map<std::string, std::vector<float>> written = gltf_channels_get_f(bytes);
    const std::map<std::string, std::vector<float>> sampled = gltf_channels_get_f(sampled_bytes);
    ASSERT_EQ(written.size(), sampled.size()) << at.name;
    // Seven channels even though the head has no rotation keys.
    EXPECT_EQ(written.size(), 7u) << at.name;  // five rotations, two paths
    const std::size_t frames = static_cast<std::size_t>(at.end - at.start + 1);
    for (const auto& channel : written) {
      const std::vector<float>& expected = sampled.at(channel.first);
      // The sampled document has one more frame, so only its first `frames` elements are compared.
      const std::size_t components = channel.second.size() / frames;
      ASSERT_EQ(channel.second.size(), frames * components) << at.name << ", " << channel.first;
      EXPECT_EQ(channel.second, std::vector<float>(expected.begin(), expected.begin() + static_cast<long>(frames * components)))
          << at.name << ", " << channel.first;
    }
  }
}

// Each track is checked as its keys are read: a broken take is refused with
// the core's reason, also where its keys look whole (a key at the range's
// first and last frame, that many places apart) and where the broken key
// lies outside the frames written.
TEST(GLTF_TEST, a_broken_take_is_refused_even_where_its_keys_look_whole) {
  struct CASE_TYPE {
    const char* name;
    std::function<void(kinematics::MOTION_TYPE*)> damage;
    const char* says;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Swapping the frames of keys 4 and 5 puts frame 5 before frame 4, so the key at frame 4 is the
  // one reported. Frame 45 lies past the 40 frames, and a broken key at frame 30 is refused
  // although the range ends at 20.
  const CASE_TYPE cases[] = {
      {"rotation not finite", [&](kinematics::MOTION_TYPE* m) { m->tracks[3].rotations[10].value.x() = nan; },
       "joint 'arm' rotations: key at frame 10 is not a finite number"},
      {"keys out of order", [](kinematics::MOTION_TYPE* m) { std::swap(m->tracks[1].rotations[4].frame, m->tracks[1].rotations[5].frame); },
       "joint 'spine' rotations: key at frame 4 is not after the key before it"},
      {"position beyond the frames", [](kinematics::MOTION_TYPE* m) { m->tracks[3].positions.back().frame = 45; },
       "joint 'arm' positions: key at frame 45 lies beyond the motion's frames"},
      {"heading not finite", [](kinematics::MOTION_TYPE* m) { m->headings[7].value = std::numeric_limits<double>::infinity(); },
       "heading: key at frame 7 is not a finite number"},
      {"broken key outside the range", [&](kinematics::MOTION_TYPE* m) { m->tracks[4].rotations[30].value.w() = nan; },
       "joint 'arm' rotations: key at frame 30 is not a finite number"},
  };
  for (const CASE_TYPE& at : cases) {
    kinematics::MOTION_TYPE motion = gltf_dense_motion_get_f();
    at.damage(&motion);
    GLTF_WRITE_OPTIONS_TYPE options;
    options.end_frame = 20;
    std::string bytes, error;
    EXPECT_FALSE(gltf_motion_write_f(motion, options, &bytes, &error)) << at.name;
    EXPECT_EQ(error, at.says) << at.name;
  }
}

// Documents built here: a root and one child, keys at 0, 1 and 2 seconds.
namespace {

// A document and its binary buffer built in step: each accessor's floats are appended to `binary`
// behind a new buffer view, and the accessor's index is returned. Here accessor 0 is the times and
// accessor 1 the rotations.
struct GLTF_BUILT_TYPE {
  json document;
  std::string binary;

  std::size_t accessor_add_f(const std::vector<float>& values, const char* type) {
    const std::size_t offset = binary.size();
    binary.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    document["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", values.size() * 4}});
    // Only the types used here: SCALAR 1, VEC3 3, anything else 4.
    const std::size_t components = std::string(type) == "SCALAR" ? 1 : std::string(type) == "VEC3" ? 3 : 4;
    // 5126 is glTF's 32-bit float component type.
    document["accessors"].push_back({{"bufferView", document["bufferViews"].size() - 1},
                                     {"componentType", 5126},
                                     {"count", values.size() / components},
                                     {"type", type}});
    return document["accessors"].size() - 1;
  }

  std::string bytes_get_f() {
    // The byte length is rounded up to 4, matching the padding `gltf_glb_get_f` adds: 12 bytes of
    // times plus 48 of rotations give 60.
    document["buffers"] = json::array({{{"byteLength", (binary.size() + 3) / 4 * 4}}});
    return gltf_glb_get_f(document, binary);
  }
};

// The child turns 90 degrees about z between 0 and 1 s, and back by 2 s.
GLTF_BUILT_TYPE gltf_built_get_f(const std::string& interpolation) {
  GLTF_BUILT_TYPE built;
  // Root at (0,1,0) and its child at (1,0,0) relative to it; both are skin joints.
  built.document = {{"asset", {{"version", "2.0"}}},
                    {"nodes", json::array({{{"name", "root"}, {"children", {1}}, {"translation", {0, 1, 0}}},
                                           {{"name", "child"}, {"translation", {1, 0, 0}}}})},
                    {"skins", json::array({{{"joints", {0, 1}}}})},
                    {"bufferViews", json::array()},
                    {"accessors", json::array()}};
  const std::size_t times = built.accessor_add_f({0.0f, 1.0f, 2.0f}, "SCALAR");
  const float s = static_cast<float>(std::sqrt(0.5));
  // Keys in x, y, z, w order: identity, 90 degrees about z (z = w = sqrt(0.5)), identity again.
  std::vector<float> keys = {0, 0, 0, 1, 0, 0, s, s, 0, 0, 0, 1};
  // CUBICSPLINE stores an in-tangent, a value and an out-tangent per key; zero tangents around
  // each value give 36 floats.
  if (interpolation == "CUBICSPLINE") {
    std::vector<float> tripled;
    for (std::size_t key = 0; key < 3; ++key) {
      tripled.insert(tripled.end(), 4, 0.0f);
      tripled.insert(tripled.end(), keys.begin() + static_cast<long>(key * 4), keys.begin() + static_cast<long>(key * 4 + 4));
      tripled.insert(tripled.end(), 4, 0.0f);
    }
    keys = tripled;
  }
  const std::size_t output = built.accessor_add_f(keys, "VEC4");
  built.document["animations"] = json::array(
      {{{"name", "turn"},
        {"samplers", json::array({{{"input", times}, {"output", output}, {"interpolation", interpolation}}})},
        {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "rotation"}}}}})}}});
  return built;
}

double gltf_child_angle_get_f(const kinematics::MOTION_TYPE& motion, long frame) {
  const kinematics::POSE_TYPE pose = kinematics::motion_pose_sample_f(motion, static_cast<double>(frame));
  // For a rotation about z alone, the angle is twice atan2(z, w), turned into degrees.
  return 2.0 * std::atan2(pose.rotations[1].z(), pose.rotations[1].w()) * 57.29577951308232;  // degrees a radian
}

}  // namespace

TEST(GLTF_TEST, samplers_are_read_by_their_interpolation_at_the_rate_asked) {
  struct CASE_TYPE {
    const char* interpolation;
    double half_second;  // the child's angle at 0.5 s
  };
  // LINEAR slerps to 45; STEP holds 0; CUBICSPLINE with flat tangents eases
  // to the same 45 at the midpoint (the Hermite basis is symmetric).
  for (const CASE_TYPE& test : {CASE_TYPE{"LINEAR", 45.0}, CASE_TYPE{"STEP", 0.0}, CASE_TYPE{"CUBICSPLINE", 45.0}}) {
    GLTF_BUILT_TYPE built = gltf_built_get_f(test.interpolation);
    GLTF_READ_OPTIONS_TYPE options;
    // At 4 frames a second, times 0..2 s give 9 frames; frame 2 is 0.5 s and frame 4 is 1 s, where
    // the child reaches 90.
    options.frame_rate = 4.0;
    GLTF_READ_RESULT_TYPE result;
    std::string error;
    ASSERT_TRUE(gltf_read_f(built.bytes_get_f(), &result, &error, options)) << error;
    EXPECT_EQ(result.motion.frame_count, 9) << test.interpolation;
    EXPECT_NEAR(gltf_child_angle_get_f(result.motion, 2), test.half_second, 1e-4) << test.interpolation;
    EXPECT_NEAR(gltf_child_angle_get_f(result.motion, 4), 90.0, 1e-4) << test.interpolation;
  }
  // At the file's own rate: one frame per key time.
  GLTF_BUILT_TYPE built = gltf_built_get_f("LINEAR");
  GLTF_READ_RESULT_TYPE result;
  std::string error;
  ASSERT_TRUE(gltf_read_f(built.bytes_get_f(), &result, &error)) << error;
  EXPECT_EQ(result.motion.frame_rate, 1.0);
  // Keys one second apart give a rate of 1 and the three frames at 0, 1 and 2 s.
  EXPECT_EQ(result.motion.frame_count, 3);
}

TEST(GLTF_TEST, rest_transforms_above_and_on_joints_are_folded_in) {
  GLTF_BUILT_TYPE built = gltf_built_get_f("LINEAR");
  json& nodes = built.document["nodes"];
  // A holder above the skeleton: moved, turned 90 degrees about y, scaled 2.
  const float s = static_cast<float>(std::sqrt(0.5));
  nodes.push_back({{"name", "holder"}, {"children", {0}}, {"translation", {5, 0, 0}},
                   {"rotation", {0, s, 0, s}}, {"scale", {2, 2, 2}}});
  GLTF_READ_RESULT_TYPE result;
  std::string error;
  ASSERT_TRUE(gltf_read_f(built.bytes_get_f(), &result, &error)) << error;
  // At frame 0 (no turn on the child): root at holder(0, 1, 0) = (5, 2, 0);
  // the child 1 along x, turned to -z and doubled: (5, 2, -2).
  const kinematics::WORLD_POSE_TYPE world = kinematics::motion_world_get_f(result.motion, 0.0);
  EXPECT_LT((world.positions[0] - kinematics::VECTOR_TYPE(5, 2, 0)).norm(), 1e-6);
  EXPECT_LT((world.positions[1] - kinematics::VECTOR_TYPE(5, 2, -2)).norm(), 1e-6);

  // Two skeleton roots without a common parent hang under a new root.
  GLTF_BUILT_TYPE two = gltf_built_get_f("LINEAR");
  // Without the link, root and child are both skeleton roots. The new common root is named
  // "root_2" because "root" is taken, and both originals hang under it at index 0.
  two.document["nodes"][0].erase("children");
  ASSERT_TRUE(gltf_read_f(two.bytes_get_f(), &result, &error)) << error;
  ASSERT_EQ(result.motion.skeleton.joints.size(), 3u);
  EXPECT_EQ(result.motion.skeleton.joints[0].name, "root_2");
  EXPECT_EQ(result.motion.skeleton.joints[1].parent, 0);
  EXPECT_EQ(result.motion.skeleton.joints[2].parent, 0);
}

// A second animation, "back", is chosen by name or by index "1". One note names the other, "turn".
// Index "2" does not exist, and the error lists what does.
TEST(GLTF_TEST, an_animation_is_chosen_by_name_or_index_and_the_others_are_named) {
  GLTF_BUILT_TYPE built = gltf_built_get_f("LINEAR");
  json second = built.document["animations"][0];
  second["name"] = "back";
  built.document["animations"].push_back(second);
  const std::string bytes = built.bytes_get_f();
  for (const char* asked : {"back", "1"}) {
    GLTF_READ_OPTIONS_TYPE options;
    options.animation = asked;
    GLTF_READ_RESULT_TYPE result;
    std::string error;
    ASSERT_TRUE(gltf_read_f(bytes, &result, &error, options)) << error;
    EXPECT_EQ(result.animation_name, "back");
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_NE(result.notes[0].find("\"turn\""), std::string::npos) << result.notes[0];
  }
  GLTF_READ_OPTIONS_TYPE options;
  options.animation = "2";
  GLTF_READ_RESULT_TYPE result;
  std::string error;
  EXPECT_FALSE(gltf_read_f(bytes, &result, &error, options));
  EXPECT_NE(error.find("1 \"back\""), std::string::npos) << error;
}

TEST(GLTF_TEST, malformed_input_gets_one_line_naming_the_member) {
  struct CASE_TYPE {
    const char* name;
    std::function<void(GLTF_BUILT_TYPE*)> change;
    const char* expected;
  };
  // Each change is applied to a fresh document. For example, `binary[12]` is the first rotation
  // float, since the three times fill bytes 0..11; count 4 asks 64 bytes of the 48-byte rotation
  // view.
  const std::vector<CASE_TYPE> cases = {
      {"old version", [](GLTF_BUILT_TYPE* b) { b->document["asset"]["version"] = "1.0"; }, "asset.version"},
      {"no asset", [](GLTF_BUILT_TYPE* b) { b->document.erase("asset"); }, "asset is missing"},
      {"no skin", [](GLTF_BUILT_TYPE* b) { b->document.erase("skins"); }, "not a skinned animation"},
      {"no animation", [](GLTF_BUILT_TYPE* b) { b->document.erase("animations"); }, "not a skinned animation"},
      {"animation on no joint",
       [](GLTF_BUILT_TYPE* b) { b->document["skins"][0]["joints"] = {0}; }, "drives none of the skin's joints"},
      {"huge count", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][1]["count"] = 1000000000000LL; },
       "accessors[1].count"},
      {"count past view", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][1]["count"] = 4; }, "accessors[1].count 4 runs past"},
      {"view past buffer", [](GLTF_BUILT_TYPE* b) { b->document["bufferViews"][1]["byteLength"] = 100000; },
       "bufferViews[1] runs past the end of buffer 0"},
      {"view index", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][0]["bufferView"] = 7; },
       "accessors[0].bufferView is 7"},
      {"negative index", [](GLTF_BUILT_TYPE* b) { b->document["animations"][0]["samplers"][0]["input"] = -1; },
       "samplers[0].input is not a whole number"},
      {"sampler input", [](GLTF_BUILT_TYPE* b) { b->document["animations"][0]["samplers"][0]["input"] = 9; },
       "samplers[0].input is 9"},
      {"cycle", [](GLTF_BUILT_TYPE* b) { b->document["nodes"][1]["children"] = {0}; }, "is its own ancestor"},
      {"two parents", [](GLTF_BUILT_TYPE* b) {
         b->document["nodes"].push_back({{"children", {1}}});
       }, "already has a parent"},
      {"times backward", [](GLTF_BUILT_TYPE* b) {
         const float times[3] = {0.0f, 2.0f, 1.0f};
         std::memcpy(&b->binary[0], times, sizeof(times));
       }, "go backward"},
      {"not a number", [](GLTF_BUILT_TYPE* b) {
         const float nan = std::nanf("");
         std::memcpy(&b->binary[12], &nan, 4);
       }, "not a finite number"},
      {"output count", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][0]["count"] = 2; }, "not 2 for 2 key times"},
      {"interpolation", [](GLTF_BUILT_TYPE* b) { b->document["animations"][0]["samplers"][0]["interpolation"] = "SMOOTH"; },
       "interpolation \"SMOOTH\""},
      {"rotation as VEC3", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][1]["type"] = "VEC3"; }, "not VEC4"},
      {"sparse", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][1]["sparse"] = json::object(); }, "accessors[1].sparse"},
      {"integers", [](GLTF_BUILT_TYPE* b) { b->document["accessors"][1]["componentType"] = 5122; }, "not normalised"},
      {"span", [](GLTF_BUILT_TYPE* b) {
         const float times[3] = {0.0f, 1e-3f, 1e9f};
         std::memcpy(&b->binary[0], times, sizeof(times));
       }, "more than 50000000 keys"},
      {"joint twice", [](GLTF_BUILT_TYPE* b) { b->document["skins"][0]["joints"] = {0, 1, 1}; }, "lists node 1 twice"},
      {"joint index", [](GLTF_BUILT_TYPE* b) { b->document["skins"][0]["joints"] = {0, 5}; }, "skins[0].joints[1] is 5"},
      {"bad matrix", [](GLTF_BUILT_TYPE* b) { b->document["nodes"][0]["matrix"] = {1, 2}; }, "nodes[0].matrix"},
      {"zero scale", [](GLTF_BUILT_TYPE* b) { b->document["nodes"][0]["scale"] = {0, 0, 0}; }, "nodes[0] has a scale"},
      {"path", [](GLTF_BUILT_TYPE* b) { b->document["animations"][0]["channels"][0]["target"]["path"] = "spin"; },
       "target.path \"spin\""},
      {"sampler for two paths", [](GLTF_BUILT_TYPE* b) {
         b->document["animations"][0]["channels"].push_back({{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}});
       }, "samplers[0] drives a rotation and a translation"},
      {"required extension", [](GLTF_BUILT_TYPE* b) { b->document["extensionsRequired"] = {"KHR_x"}; }, "KHR_x"},
  };
  for (const CASE_TYPE& test : cases) {
    GLTF_BUILT_TYPE built = gltf_built_get_f("LINEAR");
    test.change(&built);
    GLTF_READ_RESULT_TYPE result;
    std::string error;
    EXPECT_FALSE(gltf_read_f(built.bytes_get_f(), &result, &error)) << test.name;
    EXPECT_NE(error.find(test.expected), std::string::npos) << test.name << ": " << error;
    // Each error stays on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << test.name;
  }
}

TEST(GLTF_TEST, malformed_containers_and_buffers_are_refused) {
  GLTF_BUILT_TYPE built = gltf_built_get_f("LINEAR");
  const std::string bytes = built.bytes_get_f();
  struct CASE_TYPE {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  std::string long_length = bytes;
  // Bytes 8..11 hold the total length, little-endian; 0x7F in the top byte makes it at least
  // 0x7F000000, far past the file.
  long_length[8] = '\x7f';
  long_length[11] = '\x7f';
  std::string chunk_length = bytes;
  // Byte 15 is the top byte of the JSON chunk's length, making it at least 0x40000000.
  chunk_length[15] = '\x40';
  json data_uri = built.document;
  // '@' is not a base64 character.
  data_uri["buffers"][0]["uri"] = "data:application/octet-stream;base64,@@@@";
  json file_uri = built.document;
  file_uri["buffers"][0]["uri"] = "motion.bin";
  json short_data = built.document;
  // Four base64 characters give three bytes, short of the 60 that byteLength declares.
  short_data["buffers"][0]["uri"] = "data:application/octet-stream;base64,AAAA";
  // The last five inputs are plain JSON text, so they take the reader's JSON path rather than the
  // GLB path.
  const std::vector<CASE_TYPE> cases = {
      {"cut header", bytes.substr(0, 10), "GLB header is cut short"},
      {"length past the file", long_length, "exceeds the file's"},
      {"chunk past the file", chunk_length, "JSON chunk's length runs past"},
      {"not json", "{\"asset\": [", "neither GLB nor JSON"},
      {"not an object", "[1, 2]", "not a JSON object"},
      {"bad base64", data_uri.dump(), "buffers[0].uri holds text that is not base64"},
      {"external file", file_uri.dump(), "buffers[0].uri names a file"},
      {"short data", short_data.dump(), "buffers[0].byteLength"},
  };
  for (const CASE_TYPE& test : cases) {
    GLTF_READ_RESULT_TYPE result;
    std::string error;
    EXPECT_FALSE(gltf_read_f(test.bytes, &result, &error)) << test.name;
    EXPECT_NE(error.find(test.expected), std::string::npos) << test.name << ": " << error;
  }
}
