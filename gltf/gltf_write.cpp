// The glTF writer: see gltf_motion.h.
//
// The whole file is laid out before a key is converted: where each
// accessor's bytes go follows from the joint count and the number of frames
// alone, so the JSON is made first and a GLB is one buffer of its final
// size, with the keys converted straight into its binary chunk.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gltf_motion.h"

namespace {

using json = nlohmann::ordered_json;

constexpr int GLTF_FLOAT = 5126;
// How far ahead of the key being converted its track is fetched from
// memory: each key's conversion (a square root and four divisions) is long
// enough that the processor's own prefetch falls behind on a large take.
constexpr std::size_t GLTF_PREFETCH_KEYS = 64;

// Asks for the cache line at `address` ahead of its use; a hint only.
inline void gltf_memory_prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  static_cast<void>(address);
#endif
}

// The views and accessors of the binary buffer, laid out before any byte of
// it is made: one accessor over a bufferView of its own (tightly packed
// floats) each, placed one after the other.
struct GLTF_DOCUMENT_BUILDER_TYPE {
  json views = json::array();
  json accessors = json::array();
  std::size_t buffer_size = 0;

  // An accessor of `count` elements of `components` floats each, over the
  // next bytes of the buffer; their place in `offset`.
  int accessor_add_f(std::size_t count, const char* type, std::size_t components, std::size_t* offset) {
    const std::size_t length = count * components * sizeof(float);
    *offset = buffer_size;
    views.push_back({{"buffer", 0}, {"byteOffset", buffer_size}, {"byteLength", length}});
    accessors.push_back(
        {{"bufferView", views.size() - 1}, {"componentType", GLTF_FLOAT}, {"count", count}, {"type", type}});
    buffer_size += length;
    return static_cast<int>(accessors.size() - 1);
  }

  // The per-component min and max of an accessor's values.
  void bounds_set(int accessor, const std::vector<float>& values, std::size_t components) {
    std::vector<double> low(components, 0.0), high(components, 0.0);
    for (std::size_t index = 0; index < values.size(); ++index) {
      const std::size_t component = index % components;
      const double value = static_cast<double>(values[index]);
      if (index < components || value < low[component]) low[component] = value;
      if (index < components || value > high[component]) high[component] = value;
    }
    json& described = accessors[static_cast<std::size_t>(accessor)];
    described["min"] = low;
    described["max"] = high;
  }
};

void gltf_floats_append(std::string* bytes, const float* values, std::size_t count) {
  bytes->append(reinterpret_cast<const char*>(values), count * sizeof(float));
}

// Floats appended to a string through a small buffer that stays in the
// cache: appending each key on its own would cost a call and a check per key.
class GLTF_FLOAT_BATCH_TYPE {
 public:
  explicit GLTF_FLOAT_BATCH_TYPE(std::string* target) : bytes(target) {}
  GLTF_FLOAT_BATCH_TYPE(const GLTF_FLOAT_BATCH_TYPE&) = delete;
  GLTF_FLOAT_BATCH_TYPE& operator=(const GLTF_FLOAT_BATCH_TYPE&) = delete;

  // Room for the next `count` floats (at most GLTF_BATCH_FLOATS), appended
  // in their turn.
  float* next_get_f(std::size_t count) {
    if (used + count > GLTF_BATCH_FLOATS) flush();
    float* const at = values + used;
    used += count;
    return at;
  }

  // Appends what the batch holds; call before the string is used otherwise.
  void flush() {
    gltf_floats_append(bytes, values, used);
    used = 0;
  }

 private:
  static constexpr std::size_t GLTF_BATCH_FLOATS = 3072;
  std::string* bytes;
  float values[GLTF_BATCH_FLOATS];
  std::size_t used = 0;
};

// True where `keys` hold a key at every frame start..end, with `first` the
// index of the one at `start`. Key frames strictly increase (a valid
// motion's do), so keys at `start` and `end` that many places apart hold
// every frame between. On keys not yet checked the answer means nothing,
// but every key looked at, and every key it answers for, is in `keys`.
template <typename KEY_TYPE>
bool gltf_keys_dense_f(const std::vector<KEY_TYPE>& keys, long start, long end, std::size_t* first) {
  const auto at = std::lower_bound(keys.begin(), keys.end(), start,
                                   [](const KEY_TYPE& key, long frame) { return key.frame < frame; });
  *first = static_cast<std::size_t>(at - keys.begin());
  const std::size_t span = static_cast<std::size_t>(end - start);
  return at != keys.end() && at->frame == start && keys.size() - *first > span && keys[*first + span].frame == end;
}

// The rotation keys of one channel as the file holds them: unit (as the core
// makes them: the identity for a rotation of no or no finite length), and
// sign-continuous: each on the same side as the key before it, the first
// with w >= 0, so that a player's linear blend takes the short way.
struct GLTF_ROTATION_CHANNEL_TYPE {
  Eigen::Vector4d previous = Eigen::Vector4d::Zero();  // the unit rotation of the key before, as made
  std::uint32_t flip = 0;  // 1: the key before was written negated
  bool first = true;

  // The next key, in `key` (x, y, z, w).
  void key_make(const kinematics::ROTATION_TYPE& rotation, float* key) {
    const Eigen::Vector4d unit = kinematics::rotation_normalized_get_f(rotation).coeffs();
    // A key is written negated where its dot with the key before as written
    // is below 0. That dot is the one with the unit before, negated where
    // the key before was (negating a factor negates a rounded product and
    // sum exactly), so the side is a running bit: no branch on the data,
    // and each key's sqrt and division free of the one before.
    const double turn = first ? unit.w() : unit.dot(previous);
    std::uint64_t turn_bits = 0;
    std::memcpy(&turn_bits, &turn, sizeof(turn_bits));
    flip = (flip ^ static_cast<std::uint32_t>(turn_bits >> 63)) & static_cast<std::uint32_t>((turn_bits << 1) != 0);
    previous = unit;
    first = false;
    // Negating a double and then rounding it to float is rounding and then
    // negating: the sign bit of each float.
    const float values[4] = {static_cast<float>(unit.x()), static_cast<float>(unit.y()),
                             static_cast<float>(unit.z()), static_cast<float>(unit.w())};
    std::uint32_t words[4];
    std::memcpy(words, values, sizeof(words));
    for (std::uint32_t& word : words) word ^= flip << 31;
    std::memcpy(key, words, sizeof(words));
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
  // The tracks' keys are checked one track at a time as they are read, below.
  if (!kinematics::motion_outline_valid_f(motion, error)) return false;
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
  // before allocating what no GLB can hold. The frames are set against the
  // room left (a division), so that no length of range overflows the sum.
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(joint_count) * 16 + 16;
  const std::uint64_t fixed_bytes = static_cast<std::uint64_t>(joint_count) * 64;
  if (fixed_bytes > GLTF_FILE_SIZE_LIMIT || frame_count > (GLTF_FILE_SIZE_LIMIT - fixed_bytes) / frame_bytes) {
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
  std::size_t matrix_offset = 0;
  const int matrix_accessor = builder.accessor_add_f(joint_count, "MAT4", 16, &matrix_offset);

  const std::size_t frames = static_cast<std::size_t>(frame_count);
  std::vector<float> times(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    times[frame] = float_f(static_cast<double>(frame) / motion.frame_rate);
  }
  std::size_t time_offset = 0;
  const int time_accessor = builder.accessor_add_f(frames, "SCALAR", 1, &time_offset);
  builder.bounds_set(time_accessor, times, 1);

  // Which joints move: the root always, others where their track has positions.
  std::vector<bool> moved(joint_count, false);
  moved[0] = true;
  for (std::size_t index = 1; index < joint_count; ++index) moved[index] = !motion.tracks[index].positions.empty();

  // Every channel's keys in one region of the buffer each: a rotation's,
  // then (for a joint that moves) a translation's.
  json samplers = json::array();
  json channels = json::array();
  std::vector<std::size_t> rotation_offsets(joint_count), translation_offsets(joint_count);
  for (std::size_t index = 0; index < joint_count; ++index) {
    const int output = builder.accessor_add_f(frames, "VEC4", 4, &rotation_offsets[index]);
    samplers.push_back({{"input", time_accessor}, {"output", output}, {"interpolation", "LINEAR"}});
    channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", index}, {"path", "rotation"}}}});
    if (moved[index]) {
      const int moved_output = builder.accessor_add_f(frames, "VEC3", 3, &translation_offsets[index]);
      samplers.push_back({{"input", time_accessor}, {"output", moved_output}, {"interpolation", "LINEAR"}});
      channels.push_back({{"sampler", samplers.size() - 1}, {"target", {{"node", index}, {"path", "translation"}}}});
    }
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
  document["buffers"] = json::array({{{"byteLength", builder.buffer_size}}});
  document["bufferViews"] = std::move(builder.views);
  document["accessors"] = std::move(builder.accessors);

  // The file's size, refused beyond the limit before a key is made: a GLB's
  // exactly; a glTF's at most (its buffer is base64 text, 4 characters for
  // every 3 bytes, in a uri member whose own characters are under 64).
  std::string text = document.dump();
  const std::uint64_t buffer_size = builder.buffer_size;
  const std::uint64_t binary_size = (buffer_size + 3) / 4 * 4;
  const std::uint64_t total = options.binary ? 12 + 8 + (text.size() + 3) / 4 * 4 + 8 + binary_size
                                             : text.size() + 64 + (buffer_size + 2) / 3 * 4;
  if (total > GLTF_FILE_SIZE_LIMIT) {
    *error = "the motion needs more than the 2 GB a glTF file holds here";
    return false;
  }

  // The file (a GLB's) or the buffer (a glTF's, to become its data URI) is
  // made by appending into one reservation of its final size: no copy after.
  // The keys of a joint keyed on every frame are written once; the regions
  // of channels sampled below are kept as zeros first and filled in place.
  std::string out;
  std::size_t buffer_at = 0;  // where the buffer starts in `out`
  if (options.binary) {
    while (text.size() % 4 != 0) text += ' ';
    out.reserve(static_cast<std::size_t>(total));
    out += "glTF";
    gltf_u32_append(&out, 2);
    gltf_u32_append(&out, static_cast<std::uint32_t>(total));
    gltf_u32_append(&out, static_cast<std::uint32_t>(text.size()));
    out += "JSON";
    out += text;
    gltf_u32_append(&out, static_cast<std::uint32_t>(binary_size));
    out.append("BIN\0", 4);
    buffer_at = out.size();
  } else {
    out.reserve(builder.buffer_size);
  }
  gltf_floats_append(&out, matrices.data(), matrices.size());
  gltf_floats_append(&out, times.data(), times.size());

  // Joint by joint: a joint keyed at every frame of the range (or not at
  // all) on every track that drives it has its channels made from its keys,
  // in the buffer's order; the others are sampled frame by frame below,
  // once every track is checked. Each track is checked right after its keys
  // are read, while they are in the cache, so that a large take is read
  // from memory once. Keys not yet checked are only read within their
  // vector's bounds, and a check that fails discards what was made of them.
  std::vector<GLTF_ROTATION_CHANNEL_TYPE> rotation_channels(joint_count);
  std::vector<bool> sampled(joint_count, false);
  bool sampling = false;
  std::size_t heading_first = 0;
  const bool headings_dense =
      motion.headings.empty() || gltf_keys_dense_f(motion.headings, start, end, &heading_first);
  const kinematics::ROTATION_TYPE identity = kinematics::ROTATION_TYPE::Identity();
  GLTF_FLOAT_BATCH_TYPE batch(&out);
  for (std::size_t index = 0; index < joint_count; ++index) {
    const kinematics::MOTION_TRACK_TYPE& track = motion.tracks[index];
    std::size_t rotation_first = 0, position_first = 0;
    const bool dense =
        (index != 0 || headings_dense) &&
        (track.rotations.empty() || gltf_keys_dense_f(track.rotations, start, end, &rotation_first)) &&
        (track.positions.empty() || gltf_keys_dense_f(track.positions, start, end, &position_first));
    if (!dense) {
      sampled[index] = sampling = true;
      out.resize(out.size() + frames * 16 + (moved[index] ? frames * 12 : 0));
      if (!kinematics::motion_track_valid_f(motion, index, error)) return false;
      continue;
    }
    const kinematics::ROTATION_KEY_TYPE* rotations = track.rotations.empty() ? nullptr : &track.rotations[rotation_first];
    const kinematics::SCALAR_KEY_TYPE* headings =
        index != 0 || motion.headings.empty() ? nullptr : &motion.headings[heading_first];
    GLTF_ROTATION_CHANNEL_TYPE& channel = rotation_channels[index];
    for (std::size_t frame = 0; frame < frames; ++frame) {
      if (rotations != nullptr && frame + GLTF_PREFETCH_KEYS < frames) {
        gltf_memory_prefetch(&rotations[frame + GLTF_PREFETCH_KEYS]);
      }
      const kinematics::ROTATION_TYPE& local = rotations == nullptr ? identity : rotations[frame].value;
      channel.key_make(index == 0 ? kinematics::rotation_heading_apply_f(
                                        headings == nullptr ? 0.0 : headings[frame].value, local)
                                  : local,
                       batch.next_get_f(4));
    }
    if (moved[index]) {
      const kinematics::VECTOR_KEY_TYPE* positions = track.positions.empty() ? nullptr : &track.positions[position_first];
      for (std::size_t frame = 0; frame < frames; ++frame) {
        const kinematics::VECTOR_TYPE position =
            (positions == nullptr ? motion.skeleton.joints[index].offset : positions[frame].value) * scale;
        float* const value = batch.next_get_f(3);
        value[0] = float_f(position.x());
        value[1] = float_f(position.y());
        value[2] = float_f(position.z());
      }
    }
    batch.flush();
    if (!kinematics::motion_track_valid_f(motion, index, error)) return false;
  }

  if (sampling) {
    char* const region = &out[buffer_at];
    kinematics::POSE_TYPE pose;
    pose.rotations.assign(joint_count, identity);
    pose.positions.resize(joint_count);
    // Where every sampled joint's keyed tracks hold a key at the frame, the
    // keys are its pose and no search is needed; elsewhere the core samples
    // the pose (the same values at a key).
    std::vector<std::size_t> rotation_at(joint_count, 0), position_at(joint_count, 0);
    std::size_t heading_at = 0;
    auto key_at_f = [](const auto& keys, std::size_t* cursor, long frame) {
      while (*cursor < keys.size() && keys[*cursor].frame < frame) ++*cursor;
      return keys.empty() || (*cursor < keys.size() && keys[*cursor].frame == frame);
    };
    for (std::size_t frame = 0; frame < frames; ++frame) {
      const long at = start + static_cast<long>(frame);
      bool keyed = !sampled[0] || key_at_f(motion.headings, &heading_at, at);
      for (std::size_t index = 0; index < joint_count && keyed; ++index) {
        keyed = !sampled[index] || (key_at_f(motion.tracks[index].rotations, &rotation_at[index], at) &&
                                    key_at_f(motion.tracks[index].positions, &position_at[index], at));
      }
      if (keyed) {
        pose.heading = motion.headings.empty() || !sampled[0] ? 0.0 : motion.headings[heading_at].value;
        for (std::size_t index = 0; index < joint_count; ++index) {
          if (!sampled[index]) continue;
          const kinematics::MOTION_TRACK_TYPE& track = motion.tracks[index];
          pose.rotations[index] = track.rotations.empty() ? identity : track.rotations[rotation_at[index]].value;
          pose.positions[index] =
              track.positions.empty() ? motion.skeleton.joints[index].offset : track.positions[position_at[index]].value;
        }
      } else {
        kinematics::motion_pose_sample(motion, static_cast<double>(at), &pose);
      }
      for (std::size_t index = 0; index < joint_count; ++index) {
        if (!sampled[index]) continue;
        float key[4];
        rotation_channels[index].key_make(
            index == 0 ? kinematics::rotation_heading_apply_f(pose.heading, pose.rotations[0]) : pose.rotations[index],
            key);
        std::memcpy(region + rotation_offsets[index] + frame * sizeof(key), key, sizeof(key));
        if (moved[index]) {
          const kinematics::VECTOR_TYPE position = pose.positions[index] * scale;
          const float value[3] = {float_f(position.x()), float_f(position.y()), float_f(position.z())};
          std::memcpy(region + translation_offsets[index] + frame * sizeof(value), value, sizeof(value));
        }
      }
    }
  }

  if (!finite) {
    *error = "a length or time of the motion is beyond the range of the floats a glTF file holds";
    return false;
  }
  if (options.binary) {
    out.resize(static_cast<std::size_t>(total));  // the binary chunk's padding: zeros
    *bytes = std::move(out);
    return true;
  }
  document["buffers"][0]["uri"] = "data:application/octet-stream;base64," + gltf_base64_get_f(out);
  *bytes = document.dump() + '\n';
  return true;
}
