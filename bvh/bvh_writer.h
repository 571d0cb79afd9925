// Writing a BVH_DOCUMENT_TYPE as text: the hierarchy indented with tabs, one
// line per frame, '\n' line ends. Every number is written in its shortest
// form that reads back as the same value (a float, and the frame time a
// double), in fixed or exponent notation ("0.1", "90", "1e-07"), whichever is
// shorter; so a written file reads back bit for bit (a negative zero is
// written as 0).
#ifndef BVH_BVH_WRITER_H
#define BVH_BVH_WRITER_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "bvh_document.h"

// Where the text goes: called with consecutive pieces; false stops the writer.
typedef bool (*BVH_SINK_TYPE)(const char* data, std::size_t size, void* user_data);

// A sink that appends to the std::string at user_data, and one that writes to
// the std::FILE* at user_data.
bool bvh_string_sink_f(const char* data, std::size_t size, void* user_data);
bool bvh_file_sink_f(const char* data, std::size_t size, void* user_data);

class BVH_WRITER_TYPE {
 public:
  BVH_WRITER_TYPE(BVH_SINK_TYPE sink, void* sink_data);
  ~BVH_WRITER_TYPE();
  BVH_WRITER_TYPE(const BVH_WRITER_TYPE&) = delete;
  BVH_WRITER_TYPE& operator=(const BVH_WRITER_TYPE&) = delete;

  // Writes everything up to the frame lines: the joints of `document` (each
  // joint's parent before it, the root first), "Frames:" with its frame_count
  // and "Frame Time:". Its values are not used.
  bool header_write_f(const BVH_DOCUMENT_TYPE& document);
  // Writes one frame line of `count` numbers. A value that is not finite
  // (which no reader takes) fails the writer and is not written.
  bool frame_write_f(const float* values, std::size_t count);
  // Hands the rest of the text to the sink. False when any write failed.
  bool finish_f();
  // Why the writer failed: "the text could not be written", "frame N holds a
  // value that is not a finite number"; empty while it has not.
  const std::string& error_get_f() const { return error_; }

 private:
  bool flush_f();
  void number_append(float value);

  BVH_SINK_TYPE sink_;
  void* sink_data_;
  std::string buffer_;
  bool failed_ = false;
  std::string error_;
  std::size_t frames_ = 0;
};

// Writes a whole document, its frames from document.values.
bool bvh_document_write_f(const BVH_DOCUMENT_TYPE& document, BVH_SINK_TYPE sink, void* sink_data);

#endif  // BVH_BVH_WRITER_H
