// The glTF writer: see gltf_motion.h.
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "gltf_motion.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int GLTF_FLOAT = 5126;

void gltf_floats_append(std::string* buffer, const float* values, std::size_t count) {
  const std::size_t at = buffer->size();
  buffer->resize(at + count * sizeof(float));
  std::memcpy(&(*buffer)[at], values, count * sizeof(float));
}

// One accessor over a bufferView of its own (tightly packed floats).
struct GLTF_DOCUMENT_BUILDER_TYPE {
  json views = json::array();
  json accessors = json::array();
  std::string buffer;

  // An accessor of `count` elements over bytes of the buffer from `offset`.
  int region_accessor_add_f(std::size_t offset, std::size_t count, const char* type, std::size_t components) {
    views.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", count * components * sizeof(float)}});
    accessors.push_back(
        {{"bufferView", views.size() - 1}, {"componentType", GLTF_FLOAT}, {"count", count}, {"type", type}});
    return static_cast<int>(accessors.size() - 1);
  }

  int accessor_add_f(const std::vector<float>& values, const char* type, std::size_t components, bool bounds) {
    const std::size_t offset = buffer.size();
    gltf_floats_append(&buffer, values.data(), values.size());
    json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", values.size() * sizeof(float)}};
    views.push_back(view);
    json accessor = {{"bufferView", views.size() - 1},
                     {"componentType", GLTF_FLOAT},
                     {"count", values.size() / components},
                     {"type", type}};
    if (bounds) {
      std::vector<double> low(components, 0.0), high(components, 0.0);
      for (std::size_t index = 0; index < values.size(); ++index) {
        const std::size_t component = index % components;
        const double value = static_cast<double>(values[index]);
        if (index < components || value < low[component]) low[component] = value;
        if (index < components || value > high[component]) high[component] = value;
      }
      accessor["min"] = low;
      accessor["max"] = high;
    }
    accessors.push_back(accessor);
    return static_cast<int>(accessors.size() - 1);
  }
};

// Unique node names: the joint's own, or "<name>_2", "_3", ... after the first.
std::vector<std::string> gltf_node_names_get_f(const kinematics::SKELETON_TYPE& skeleton) {
  std::set<std::string> taken;
  for (const kinematics::SKELETON_JOINT_TYPE& joint : skeleton.joints) taken.insert(joint.name);
  std::set<std::string> used;
  std::vector<std::string> names;
  for (std::size_t index = 0; index < skeleton.joints.size(); ++index) {
    std::string name = skeleton.joints[index].name.empty() ? "joint" : skeleton.joints[index].name;
    if (used.count(name) != 0) {
      for (int suffix = 2;; ++suffix) {
        const std::string candidate = name + "_" + std::to_string(suffix);
        if (used.count(candidate) == 0 && taken.count(candidate) == 0) {
          name = candidate;
          break;
        }
      }
    }
    used.insert(name);
    names.push_back(name);
  }
  return names;
}

std::string gltf_base64_get_f(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 2 < bytes.size(); index += 3) {
    const unsigned value = (static_cast<unsigned>(static_cast<unsigned char>(bytes[index])) << 16) |
                           (static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 1])) << 8) |
                           static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 2]));
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += alphabet[(value >> 6) & 63];
    text += alphabet[value & 63];
  }
  if (index < bytes.size()) {
    unsigned value = static_cast<unsigned>(static_cast<unsigned char>(bytes[index])) << 16;
    if (index + 1 < bytes.size()) value |= static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 1])) << 8;
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += index + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

void gltf_u32_append(std::string* bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

bool gltf_motion_write_f(const kinematics::MOTION_TYPE& motion, const GLTF_WRITE_OPTIONS_TYPE& options,
                         std::string* bytes, std::string* error) {
  if (!kinematics::motion_valid_f(motion, error)) return false;
  if (!(options.scale > 0.0) || !std::isfinite(options.scale)) {
    *error = "the scale to metres is not a number above 0";
    return false;
  }
  const long last = std::max(0L, motion.frame_count - 1);
  const long start = options.start_frame;
  const long end = options.end_frame < 0 ? std::max(last, start) : options.end_frame;
  if (start < 0 || end < start) {
    *error = "the range " + std::to_string(start) + ".." + std::to_string(end) + " is not a range of frames";
    return false;
  }
  const std::size_t joint_count = motion.skeleton.joints.size();
  const std::uint64_t frame_count = static_cast<std::uint64_t>(end - start) + 1;
  // Every frame holds a quaternion per joint plus the root's path: refuse
  // before allocating what no GLB can hold.
  const std::uint64_t estimate = frame_count * (joint_count * 16 + 16) + joint_count * 64;
  if (estimate > GLTF_FILE_SIZE_LIMIT) {
    *error = "the motion over frames " + std::to_string(start) + ".." + std::to_string(end) +
             " needs more than the 2 GB a glTF file holds here";
    return false;
  }
  const double scale = options.scale;
  // Every number written must be a finite float: a length or time beyond
  // the float range refuses the file rather than writing infinities.
  bool finite = true;
  auto float_f = [&finite](double value) {
    const float result = static_cast<float>(value);
    finite = finite && std::isfinite(result);
    return result;
  };
  const std::vector<std::string> names = gltf_node_names_get_f(motion.skeleton);

  // Rest pose: translations only; world positions for the bind matrices.
  std::vector<kinematics::VECTOR_TYPE> rest_world(joint_count);
  json nodes = json::array();
  std::vector<std::vector<int>> children(joint_count);
  for (std::size_t index = 1; index < joint_count; ++index) {
    children[static_cast<std::size_t>(motion.skeleton.joints[index].parent)].push_back(static_cast<int>(index));
  }
  for (std::size_t index = 0; index < joint_count; ++index) {
    const kinematics::SKELETON_JOINT_TYPE& joint = motion.skeleton.joints[index];
    const kinematics::VECTOR_TYPE offset = joint.offset * scale;
    rest_world[index] = joint.parent < 0 ? offset : rest_world[static_cast<std::size_t>(joint.parent)] + offset;
    json node = {{"name", names[index]}};
    if (!offset.isZero(0.0)) {
      node["translation"] = {float_f(offset.x()), float_f(offset.y()), float_f(offset.z())};
    }
    if (!children[index].empty()) node["children"] = children[index];
    nodes.push_back(node);
  }

  GLTF_DOCUMENT_BUILDER_TYPE builder;
  std::vector<float> matrices;
  matrices.reserve(joint_count * 16);
  for (std::size_t index = 0; index < joint_count; ++index) {
    // Column-major: the fourth column is the translation, the last row 0 0 0 1.
    const kinematics::VECTOR_TYPE& at = rest_world[index];
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                              float_f(-at.x()), float_f(-at.y()), float_f(-at.z()), 1};
    matrices.insert(matrices.end(), matrix, matrix + 16);
  }
  const int matrix_accessor = builder.accessor_add_f(matrices, "MAT4", 16, false);

  std::vector<float> times(static_cast<std::size_t>(frame_count));
  for (std::uint64_t frame = 0; frame < frame_count; ++frame) {
    times[static_cast<std::size_t>(frame)] = float_f(static_cast<double>(frame) / motion.frame_rate);
  }
  const int time_accessor = builder.accessor_add_f(times, "SCALAR", 1, true);

  // Which joints move: the root always, others where their track has positions.
  std::vector<bool> moved(joint_count, false);
  moved[0] = true;
  for (std::size_t index = 1; index < joint_count; ++index) moved[index] = !motion.tracks[index].positions.empty();

  // Every channel's keys in one region of the buffer each, written in place
  // frame by frame: a rotation's, then (for a joint that moves) a translation's.
  json samplers = json::array();
  json channels = json::array();
  const std::size_t frames = static_cast<std::size_t>(frame_count);
  std::vector<std::size_t> rotation_offsets(joint_count), translation_offsets(joint_count);
  std::size_t end_offset = builder.buffer.size();
  for (std::size_t index = 0; index < joint_count; ++index) {
    rotation_offsets[index] = end_offset;
    const int output = builder.region_accessor_add_f(end_offset, frames, "VEC4", 4);
    end_offset += frames * 16;
    samplers.push_back({{"input", time_accessor}, {"output", output}, {"interpolation", "LINEAR"}});
    channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", index}, {"path", "rotation"}}}});
    if (moved[index]) {
      translation_offsets[index] = end_offset;
      const int moved_output = builder.region_accessor_add_f(end_offset, frames, "VEC3", 3);
      end_offset += frames * 12;
      samplers.push_back({{"input", time_accessor}, {"output", moved_output}, {"interpolation", "LINEAR"}});
      channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", index}, {"path", "translation"}}}});
    }
  }
  builder.buffer.resize(end_offset);
  char* const region = &builder.buffer[0];
  std::vector<kinematics::ROTATION_TYPE> previous(joint_count, kinematics::ROTATION_TYPE::Identity());
  kinematics::POSE_TYPE pose;
  pose.rotations.assign(joint_count, kinematics::ROTATION_TYPE::Identity());
  pose.positions.resize(joint_count);
  // Where every keyed track holds a key at the frame (a take keyed on every
  // frame), the keys are the pose and no search is needed; elsewhere the
  // core samples it.
  std::vector<std::size_t> rotation_at(joint_count, 0), position_at(joint_count, 0);
  std::size_t heading_at = 0;
  auto key_at_f = [](const auto& keys, std::size_t* cursor, long frame) {
    while (*cursor < keys.size() && keys[*cursor].frame < frame) ++*cursor;
    return keys.empty() || (*cursor < keys.size() && keys[*cursor].frame == frame);
  };
  for (std::uint64_t frame = 0; frame < frame_count; ++frame) {
    const long at = start + static_cast<long>(frame);
    bool keyed = key_at_f(motion.headings, &heading_at, at);
    for (std::size_t index = 0; index < joint_count && keyed; ++index) {
      keyed = key_at_f(motion.tracks[index].rotations, &rotation_at[index], at) &&
              key_at_f(motion.tracks[index].positions, &position_at[index], at);
    }
    if (keyed) {
      pose.heading = motion.headings.empty() ? 0.0 : motion.headings[heading_at].value;
      for (std::size_t index = 0; index < joint_count; ++index) {
        const kinematics::MOTION_TRACK_TYPE& track = motion.tracks[index];
        pose.rotations[index] =
            track.rotations.empty() ? kinematics::ROTATION_TYPE::Identity() : track.rotations[rotation_at[index]].value;
        pose.positions[index] =
            track.positions.empty() ? motion.skeleton.joints[index].offset : track.positions[position_at[index]].value;
      }
    } else {
      kinematics::motion_pose_sample(motion, static_cast<double>(at), &pose);
    }
    for (std::size_t index = 0; index < joint_count; ++index) {
      kinematics::ROTATION_TYPE rotation =
          index == 0 ? kinematics::rotation_heading_apply_f(pose.heading, pose.rotations[0]) : pose.rotations[index];
      rotation = kinematics::rotation_normalized_get_f(rotation);
      // Sign-continuous: each key on the same side as the one before, so
      // that a player's linear blend takes the short way.
      if (frame > 0 ? rotation.coeffs().dot(previous[index].coeffs()) < 0.0 : rotation.w() < 0.0) {
        rotation.coeffs() = -rotation.coeffs();
      }
      previous[index] = rotation;
      const float key[4] = {static_cast<float>(rotation.x()), static_cast<float>(rotation.y()),
                            static_cast<float>(rotation.z()), static_cast<float>(rotation.w())};
      std::memcpy(region + rotation_offsets[index] + static_cast<std::size_t>(frame) * 16, key, sizeof(key));
      if (moved[index]) {
        const kinematics::VECTOR_TYPE position = pose.positions[index] * scale;
        const float value[3] = {float_f(position.x()), float_f(position.y()), float_f(position.z())};
        std::memcpy(region + translation_offsets[index] + static_cast<std::size_t>(frame) * 12, value, sizeof(value));
      }
    }
  }

  if (!finite) {
    *error = "a length or time of the motion is beyond the range of the floats a glTF file holds";
    return false;
  }
  if (builder.buffer.size() > GLTF_FILE_SIZE_LIMIT) {
    *error = "the motion needs more than the 2 GB a glTF file holds here";
    return false;
  }

  json extras = {{"movara",
                  {{"frameRate", motion.frame_rate},
                   {"sourceUnits", options.source_units},
                   {"metresPerSourceUnit", scale},
                   {"startFrame", start}}}};
  std::vector<int> joints(joint_count);
  for (std::size_t index = 0; index < joint_count; ++index) joints[index] = static_cast<int>(index);
  json document;
  document["asset"] = {{"version", "2.0"}, {"generator", options.generator}, {"extras", extras}};
  document["scene"] = 0;
  document["scenes"] = json::array({{{"nodes", {0}}}});
  document["nodes"] = std::move(nodes);
  document["skins"] = json::array({{{"name", names[0]}, {"joints", joints}, {"skeleton", 0},
                                    {"inverseBindMatrices", matrix_accessor}}});
  document["animations"] = json::array({{{"name", "motion"}, {"channels", std::move(channels)},
                                         {"samplers", std::move(samplers)}, {"extras", extras}}});
  json buffer = {{"byteLength", builder.buffer.size()}};
  if (!options.binary) {
    buffer["uri"] = "data:application/octet-stream;base64," + gltf_base64_get_f(builder.buffer);
  }
  document["buffers"] = json::array({buffer});
  document["bufferViews"] = std::move(builder.views);
  document["accessors"] = std::move(builder.accessors);

  std::string text = document.dump();
  if (!options.binary) {
    text += '\n';
    *bytes = std::move(text);
    return true;
  }
  while (text.size() % 4 != 0) text += ' ';
  std::string& binary = builder.buffer;
  while (binary.size() % 4 != 0) binary += '\0';
  const std::uint64_t total = 12 + 8 + text.size() + 8 + binary.size();
  if (total > GLTF_FILE_SIZE_LIMIT) {
    *error = "the motion needs more than the 2 GB a glTF file holds here";
    return false;
  }
  std::string result;
  result.reserve(static_cast<std::size_t>(total));
  result += "glTF";
  gltf_u32_append(&result, 2);
  gltf_u32_append(&result, static_cast<std::uint32_t>(total));
  gltf_u32_append(&result, static_cast<std::uint32_t>(text.size()));
  result += "JSON";
  result += text;
  gltf_u32_append(&result, static_cast<std::uint32_t>(binary.size()));
  result.append("BIN\0", 4);
  result += binary;
  *bytes = std::move(result);
  return true;
}
