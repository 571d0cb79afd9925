/*
 * Checks one input against the BVH reader. It reads the bytes whole, then again through
 * BVH_READER_TYPE in pieces of a given size, and requires both reads to agree on acceptance, on
 * the error text and on the document. An accepted document must then keep the structural rules of
 * bvh_document_fault_get_f. Writing it out and reading that text back must give the same document
 * with no warning. Each check answers a line describing the first disagreement found, or an empty
 * string when every check holds.
 */
#include "bvh_read_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bvh_document.h"
#include "bvh_reader.h"
#include "bvh_writer.h"

namespace {

// Where two documents differ, or "" when they hold the same joints, channels,
// frame time and values (compared as numbers: the writer drops the sign of
// a zero). `warnings` false leaves the warnings out.
std::string bvh_document_difference_get_f(const BVH_DOCUMENT_TYPE& a, const BVH_DOCUMENT_TYPE& b, bool warnings) {
  // The joint counts are compared first, so the loop below can index `b` with `a`'s indices.
  if (a.joints.size() != b.joints.size()) {
    return std::to_string(a.joints.size()) + " joints against " + std::to_string(b.joints.size());
  }
  for (std::size_t index = 0; index < a.joints.size(); ++index) {
    const BVH_JOINT_TYPE& x = a.joints[index];
    const BVH_JOINT_TYPE& y = b.joints[index];
    const std::string where = "joint " + std::to_string(index) + ": ";
    if (x.name != y.name) return where + "named '" + x.name + "' against '" + y.name + "'";
    if (x.parent != y.parent) return where + "parent " + std::to_string(x.parent) + " against " + std::to_string(y.parent);
    if (x.channels != y.channels) return where + "other channels";
    if (x.channel_first != y.channel_first) return where + "another first channel";
    if (x.end_site != y.end_site) return where + "End Site present on one side only";
    // End Site offsets are compared only when `x` has one; the test above has already made
    // `end_site` equal on both sides.
    for (int axis = 0; axis < 3; ++axis) {
      if (x.offset[axis] != y.offset[axis]) return where + "another OFFSET";
      if (x.end_site && x.end_site_offset[axis] != y.end_site_offset[axis]) return where + "another End Site OFFSET";
    }
  }
  if (a.channel_count != b.channel_count) return "another channel count";
  if (a.frame_count != b.frame_count) {
    return std::to_string(a.frame_count) + " frames against " + std::to_string(b.frame_count);
  }
  if (a.frame_time != b.frame_time) return "another frame time";
  if (a.values.size() != b.values.size()) return "another number of values";
  for (std::size_t index = 0; index < a.values.size(); ++index) {
    if (a.values[index] != b.values[index]) return "value " + std::to_string(index) + " differs";
  }
  // The written-back comparison passes false here, because warnings in the written text are
  // refused on their own before that comparison.
  if (warnings && a.warnings != b.warnings) return "other warnings";
  return std::string();
}

// What an accepted document must hold whatever the text was.
std::string bvh_document_fault_get_f(const BVH_DOCUMENT_TYPE& document) {
  if (document.joints.empty()) return "an accepted document without a joint";
  if (document.joints.size() > BVH_JOINT_COUNT_LIMIT) return "more joints than the limit";
  std::size_t channel = 0;
  for (std::size_t index = 0; index < document.joints.size(); ++index) {
    const BVH_JOINT_TYPE& joint = document.joints[index];
    // Joint 0 must be the root (parent -1), and every other joint's parent must come earlier in
    // the list. So joint 3 with parent 3, or with parent 5, is refused.
    if (index == 0 ? joint.parent != -1 : (joint.parent < 0 || static_cast<std::size_t>(joint.parent) >= index)) {
      return "joint " + std::to_string(index) + " has parent " + std::to_string(joint.parent);
    }
    if (joint.name.empty() || joint.name.size() > BVH_NAME_LENGTH_LIMIT) {
      return "joint " + std::to_string(index) + " has a name of " + std::to_string(joint.name.size()) + " bytes";
    }
    // Channels are numbered consecutively across joints. Joints with 6, 3 and 3 channels must
    // start at channels 0, 6 and 9, and `channel` ends at 12.
    if (joint.channel_first != channel || joint.channels.size() > 6) {
      return "joint " + std::to_string(index) + " has a wrong channel list";
    }
    channel += joint.channels.size();
    for (int axis = 0; axis < 3; ++axis) {
      if (!std::isfinite(joint.offset[axis]) || !std::isfinite(joint.end_site_offset[axis])) {
        return "joint " + std::to_string(index) + " has an OFFSET that is not finite";
      }
    }
  }
  if (document.channel_count != channel) return "the channel count is not the sum of the joints' channels";
  // The negated comparison also refuses a NaN frame time, which fails every comparison.
  if (!(document.frame_time > 0.0) || !std::isfinite(document.frame_time)) return "a frame time that is not above 0";
  // One value per channel per frame: 2 frames of 12 channels need exactly 24 values.
  if (document.values.size() != document.frame_count * document.channel_count) {
    return std::to_string(document.values.size()) + " values for " + std::to_string(document.frame_count) +
           " frames of " + std::to_string(document.channel_count) + " channels";
  }
  for (const float value : document.values) {
    if (!std::isfinite(value)) return "a value that is not finite";
  }
  return std::string();
}

}  // namespace

std::size_t bvh_piece_size_get_f(const std::uint8_t* data, std::size_t size) {
  unsigned sum = 0;
  // Hashes at most the first 16 bytes, wrapping in unsigned arithmetic. Bytes {1, 2} give 1*31+2 =
  // 33, so the size is 34. The result always lies in 1..64.
  for (std::size_t index = 0; index < size && index < 16; ++index) sum = sum * 31u + data[index];
  return 1 + sum % 64u;
}

std::string bvh_read_check_f(const std::uint8_t* data, std::size_t size, std::size_t piece_size) {
  const char* text = reinterpret_cast<const char*>(data);
  BVH_DOCUMENT_TYPE whole;
  std::string whole_error;
  const bool whole_read = bvh_buffer_read_f(text, size, &whole, &whole_error);
  if (!whole_read && whole_error.empty()) return "refused without a message";
  if (whole_read && !whole_error.empty()) return "accepted with a message: " + whole_error;
  // A refusal's message must begin "line ", naming where the text went wrong.
  if (!whole_read && whole_error.rfind("line ", 0) != 0) return "a message that does not say where: " + whole_error;

  // The same bytes in pieces, as a file arrives.
  BVH_DOCUMENT_TYPE pieces;
  bool pieces_read = true;
  {
    BVH_READER_TYPE reader(&pieces);
    // A step of 0 would never advance `at`, so it is raised to 1.
    const std::size_t step = std::max<std::size_t>(piece_size, 1);
    // Feeding stops at the first piece the reader refuses; the rest of the bytes are not offered.
    for (std::size_t at = 0; at < size && pieces_read; at += step) {
      pieces_read = reader.piece_read_f(text + at, std::min(step, size - at));
    }
    // end_read_f is called only when every piece was accepted; the && stops it otherwise.
    pieces_read = pieces_read && reader.end_read_f();
    if (pieces_read != whole_read) {
      return std::string("read whole the text is ") + (whole_read ? "accepted" : "refused (" + whole_error + ")") +
             ", in pieces of " + std::to_string(step) + " bytes " +
             (pieces_read ? "accepted" : "refused (" + reader.error_get_f() + ")");
    }
    // When both reads refuse, the two messages must match exactly, and nothing more is checked.
    if (!whole_read) {
      return reader.error_get_f() == whole_error
                 ? std::string()
                 : "read whole: " + whole_error + "; in pieces of " + std::to_string(step) + " bytes: " +
                       reader.error_get_f();
    }
  }
  // Warnings are compared too, since both reads saw the same bytes.
  const std::string pieces_difference = bvh_document_difference_get_f(whole, pieces, true);
  if (!pieces_difference.empty()) return "read whole and in pieces: " + pieces_difference;
  const std::string fault = bvh_document_fault_get_f(whole);
  if (!fault.empty()) return fault;

  // What the writer makes of it reads back as the same document.
  std::string written;
  // The writer's text is collected into `written` through bvh_string_sink_f.
  if (!bvh_document_write_f(whole, bvh_string_sink_f, &written)) return "the writer refused an accepted document";
  BVH_DOCUMENT_TYPE again;
  std::string again_error;
  if (!bvh_buffer_read_f(written.data(), written.size(), &again, &again_error)) {
    return "the written text is refused: " + again_error;
  }
  // Only the first warning is reported; any warning at all fails the check.
  if (!again.warnings.empty()) return "the written text reads with a warning: " + again.warnings.front();
  const std::string again_difference = bvh_document_difference_get_f(whole, again, false);
  if (!again_difference.empty()) return "written and read back: " + again_difference;
  return std::string();
}
