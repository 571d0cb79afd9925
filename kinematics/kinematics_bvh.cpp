/*
 * Turns a parsed BVH document into a kinematics motion. bvh_motion_get_f checks the frame time and
 * that the document holds enough numbers. It builds one skeleton joint per BVH joint, taking the
 * rotation order from that joint's rotation channels, and validates the skeleton. It then walks
 * the frame lines in order, giving every joint one rotation key per frame and, where the joint has
 * position channels, one position key. Each rotation key comes from bvh_joint_rotation_get_f
 * reading the joint's slice of the line.
 */
#include "kinematics_bvh.h"

#include <cstdint>

namespace kinematics {

ROTATION_TYPE bvh_joint_rotation_get_f(const BVH_JOINT_TYPE& joint, const float* row) {
  ROTATION_TYPE rotation = ROTATION_TYPE::Identity();
  // Right-multiplying each channel's rotation makes the first listed channel outermost (R1 R2 R3);
  // position channels are skipped, so a joint without rotation channels gives identity.
  for (std::size_t at = 0; at < joint.channels.size(); ++at) {
    const BVH_CHANNEL_TYPE channel = joint.channels[at];
    if (bvh_channel_rotation_f(channel)) {
      rotation = rotation * rotation_axis_get_f(bvh_channel_axis_get_f(channel),
                                                static_cast<double>(row[joint.channel_first + at]));
    }
  }
  return rotation;
}

// `motion` is reset before any check, so every false return leaves it an empty default motion; the
// finished result is moved in only on success.
bool bvh_motion_get_f(const BVH_DOCUMENT_TYPE& document, MOTION_TYPE* motion, std::string* error) {
  *motion = MOTION_TYPE();
  if (document.joints.empty()) {
    *error = "the file has no joints";
    return false;
  }
  if (!(document.frame_time > 0.0)) {
    *error = "the frame time must be above 0";
    return false;
  }
  const std::size_t frames = document.frame_count;
  const std::size_t width = document.channel_count;
  // The product is taken in 64 bits so a large frame count times the width cannot wrap a 32-bit
  // size_t; 100 frames of 57 channels need 5700 numbers.
  if (static_cast<std::uint64_t>(frames) * width > document.values.size() ||
      frames > static_cast<std::size_t>(BVH_FRAME_COUNT_LIMIT)) {
    *error = "the document holds fewer numbers than its frames and channels need";
    return false;
  }
  MOTION_TYPE result;
  result.frame_rate = 1.0 / document.frame_time;
  result.frame_count = static_cast<long>(frames);
  std::vector<bool> positioned;
  for (const BVH_JOINT_TYPE& joint : document.joints) {
    SKELETON_JOINT_TYPE described;
    described.name = joint.name;
    described.parent = joint.parent;
    described.offset = VECTOR_TYPE(joint.offset[0], joint.offset[1], joint.offset[2]);
    described.end_site = joint.end_site;
    described.end_offset = VECTOR_TYPE(joint.end_site_offset[0], joint.end_site_offset[1], joint.end_site_offset[2]);
    std::size_t rotations = 0;
    bool position = false;
    for (const BVH_CHANNEL_TYPE channel : joint.channels) {
      if (bvh_channel_rotation_f(channel)) {
        // Only the first three rotation axes are stored, keeping writes inside the three-slot
        // array; the count keeps rising so joints with more are still detected.
        if (rotations < 3) described.order.axes[rotations] = bvh_channel_axis_get_f(channel);
        ++rotations;
      } else {
        position = true;
      }
    }
    // Fewer or more than three rotation channels, or a repeated axis such as Z Z X, fall back to
    // the default ZXY order.
    if (rotations != 3 || !rotation_order_valid_f(described.order)) described.order = ROTATION_ORDER_TYPE();
    positioned.push_back(position);
    result.skeleton.joints.push_back(std::move(described));
  }
  if (!skeleton_valid_f(result.skeleton, error)) return false;

  result.tracks.resize(document.joints.size());
  for (std::size_t index = 0; index < document.joints.size(); ++index) {
    result.tracks[index].rotations.reserve(frames);
    if (positioned[index]) result.tracks[index].positions.reserve(frames);
  }
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* row = document.values.data() + frame * width;
    const long key_frame = static_cast<long>(frame);
    for (std::size_t index = 0; index < document.joints.size(); ++index) {
      const BVH_JOINT_TYPE& joint = document.joints[index];
      // A joint's channels must end within the line, so reading `row` cannot run into the next
      // frame's numbers.
      if (joint.channel_first + joint.channels.size() > width) {
        *error = "joint '" + joint.name + "' has channels beyond the frame line";
        return false;
      }
      result.tracks[index].rotations.push_back({key_frame, bvh_joint_rotation_get_f(joint, row)});
      if (positioned[index]) {
        // Starting from the offset keeps any component without a channel at its rest value; each
        // position channel overwrites the axis it names.
        VECTOR_TYPE position = result.skeleton.joints[index].offset;
        for (std::size_t at = 0; at < joint.channels.size(); ++at) {
          if (!bvh_channel_rotation_f(joint.channels[at])) {
            position[bvh_channel_axis_get_f(joint.channels[at])] = row[joint.channel_first + at];
          }
        }
        result.tracks[index].positions.push_back({key_frame, position});
      }
    }
  }
  *motion = std::move(result);
  return true;
}

}  // namespace kinematics
