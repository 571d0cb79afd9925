#include "bvh_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

constexpr std::size_t BVH_FLUSH_SIZE = std::size_t(1) << 20;

}  // namespace

bool bvh_string_sink_f(const char* data, std::size_t size, void* user_data) {
  static_cast<std::string*>(user_data)->append(data, size);
  return true;
}

bool bvh_file_sink_f(const char* data, std::size_t size, void* user_data) {
  return std::fwrite(data, 1, size, static_cast<std::FILE*>(user_data)) == size;
}

BVH_WRITER_TYPE::BVH_WRITER_TYPE(BVH_SINK_TYPE sink, void* sink_data) : sink_(sink), sink_data_(sink_data) {
  buffer_.reserve(BVH_FLUSH_SIZE + 4096);
}

BVH_WRITER_TYPE::~BVH_WRITER_TYPE() = default;

bool BVH_WRITER_TYPE::flush_f() {
  if (!failed_ && !buffer_.empty() && !sink_(buffer_.data(), buffer_.size(), sink_data_)) {
    failed_ = true;
    error_ = "the text could not be written";
  }
  buffer_.clear();
  return !failed_;
}

void BVH_WRITER_TYPE::number_append(float value) {
  if (value == 0.0f) value = 0.0f;  // no "-0"
  // The shortest text that reads back as the same float, in fixed or
  // exponent notation, whichever is shorter: at most 15 characters
  // ("-1.17549435e-38"), where fixed notation takes up to 48 for tiny values.
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof(text), value);
  buffer_.append(text, written.ec == std::errc() ? static_cast<std::size_t>(written.ptr - text) : 0);
}

bool BVH_WRITER_TYPE::header_write_f(const BVH_DOCUMENT_TYPE& document) {
  buffer_ += "HIERARCHY\n";
  const std::size_t count = document.joints.size();
  // Children of each joint, in document order.
  std::vector<std::vector<std::size_t>> children(count);
  for (std::size_t index = 1; index < count; ++index) {
    const int parent = document.joints[index].parent;
    if (parent >= 0 && static_cast<std::size_t>(parent) < index) {
      children[static_cast<std::size_t>(parent)].push_back(index);
    }
  }
  // Depth-first, each joint's block opened on the way down and closed once
  // its last child is done.
  struct VISIT_TYPE {
    std::size_t joint;
    std::size_t next_child;
  };
  std::vector<VISIT_TYPE> path;
  if (count > 0) path.push_back(VISIT_TYPE{0, 0});
  bool opening = true;
  while (!path.empty()) {
    VISIT_TYPE& visit = path.back();
    const BVH_JOINT_TYPE& joint = document.joints[visit.joint];
    const std::string indent(path.size() - 1, '\t');
    if (opening) {
      // A reader takes a '{' that ends the name's line after a space (or
      // alone) as the block's opening brace. A name that itself ends so
      // ("arm {", "{") gets its block's brace on the same line: the reader
      // then removes only that one and keeps the name whole.
      const std::string& name = joint.name;
      const bool brace_ending = !name.empty() && name.back() == '{' &&
                                (name.size() == 1 || name[name.size() - 2] == ' ' || name[name.size() - 2] == '\t' ||
                                 name[name.size() - 2] == '\r' || name[name.size() - 2] == '\v' ||
                                 name[name.size() - 2] == '\f');
      buffer_ += indent + (path.size() == 1 ? "ROOT " : "JOINT ") + name;
      buffer_ += brace_ending ? " {\n" : "\n" + indent + "{\n";
      buffer_ += indent + "\tOFFSET ";
      for (int axis = 0; axis < 3; ++axis) {
        if (axis != 0) buffer_ += ' ';
        number_append(joint.offset[axis]);
      }
      buffer_ += "\n" + indent + "\tCHANNELS " + std::to_string(joint.channels.size());
      for (const BVH_CHANNEL_TYPE channel : joint.channels) {
        buffer_ += ' ';
        buffer_ += bvh_channel_name_get_f(channel);
      }
      buffer_ += '\n';
      opening = false;
    }
    const std::vector<std::size_t>& below = children[visit.joint];
    if (visit.next_child < below.size()) {
      const std::size_t child = below[visit.next_child++];
      path.push_back(VISIT_TYPE{child, 0});
      opening = true;
      continue;
    }
    if (joint.end_site) {
      buffer_ += indent + "\tEnd Site\n" + indent + "\t{\n" + indent + "\t\tOFFSET ";
      for (int axis = 0; axis < 3; ++axis) {
        if (axis != 0) buffer_ += ' ';
        number_append(joint.end_site_offset[axis]);
      }
      buffer_ += "\n" + indent + "\t}\n";
    }
    buffer_ += indent + "}\n";
    path.pop_back();
  }
  buffer_ += "MOTION\nFrames: " + std::to_string(document.frame_count) + "\nFrame Time: ";
  // The shortest text that reads back as the same double.
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof(text), document.frame_time);
  buffer_.append(text, written.ec == std::errc() ? static_cast<std::size_t>(written.ptr - text) : 0);
  buffer_ += '\n';
  return flush_f();
}

bool BVH_WRITER_TYPE::frame_write_f(const float* values, std::size_t count) {
  ++frames_;
  if (failed_) return false;
  for (std::size_t at = 0; at < count; ++at) {
    if (!std::isfinite(values[at])) {
      failed_ = true;
      error_ = "frame " + std::to_string(frames_) + " holds a value that is not a finite number";
      return false;
    }
  }
  for (std::size_t at = 0; at < count; ++at) {
    if (at != 0) buffer_ += ' ';
    number_append(values[at]);
  }
  buffer_ += '\n';
  if (buffer_.size() >= BVH_FLUSH_SIZE) return flush_f();
  return !failed_;
}

bool BVH_WRITER_TYPE::finish_f() { return flush_f(); }

bool bvh_document_write_f(const BVH_DOCUMENT_TYPE& document, BVH_SINK_TYPE sink, void* sink_data) {
  BVH_WRITER_TYPE writer(sink, sink_data);
  if (!writer.header_write_f(document)) return false;
  const std::size_t width = document.channel_count;
  for (std::size_t frame = 0; frame < document.frame_count; ++frame) {
    if ((frame + 1) * width > document.values.size()) break;
    if (!writer.frame_write_f(document.values.data() + frame * width, width)) return false;
  }
  return writer.finish_f();
}
