// Reading BVH text into a BVH_DOCUMENT_TYPE, streaming: the text arrives in
// pieces of any size (a file is read in fixed chunks), complete lines are
// taken as they arrive, and only the unfinished last line of a piece is kept.
// Numbers are parsed in place with a correctly rounding parser, so every
// build reads the same bits.
//
// What is accepted: an optional UTF-8 byte-order mark; HIERARCHY; one ROOT;
// JOINT and End Site blocks with OFFSET (three numbers) and CHANNELS (a count
// of 0 to 6, then that many distinct channel names); MOTION, "Frames:" with a
// whole number, "Frame Time:" with a number above 0, then one line of numbers
// per frame. A name is the rest of its line (a '{' at its end opens the
// block). Any whitespace separates tokens, CRLF ends lines, blank lines are
// skipped.
//
// Files as some tools write them are repaired, each kind of repair told in
// one warning of the document ("line L: ...", L the first line concerned):
// keywords and channel names in another case than usual ("Root"); lines of
// an unknown kind inside a joint or End Site block (a word first, no brace)
// skipped, each kind named with the first line where it appears; "Frames:"
// without MOTION before it; no "Frame Time:" line (30 frames per second
// taken); fewer frame lines than "Frames:" declares (the frames present are
// the motion, and frame_count says how many); more frame lines than
// declared (not read).
//
// Everything else is refused with "line L, column C: ..." (1-based; a tab is
// one column): a missing or stray brace, an unknown keyword elsewhere (or
// with a brace on its line), a second ROOT, a name over 255 bytes, nesting
// deeper than 256, more than 32767 joints, a frame line with fewer or more
// numbers than the channels, something that is not a finite number.
#ifndef BVH_BVH_READER_H
#define BVH_BVH_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bvh_document.h"

class BVH_READER_TYPE {
 public:
  // Fills `document`, which must outlive the reader; it is cleared first.
  explicit BVH_READER_TYPE(BVH_DOCUMENT_TYPE* document);
  ~BVH_READER_TYPE();
  BVH_READER_TYPE(const BVH_READER_TYPE&) = delete;
  BVH_READER_TYPE& operator=(const BVH_READER_TYPE&) = delete;

  // Takes the next `size` bytes of the text. False once the text is known to
  // be malformed; error_get_f() then says where.
  bool piece_read_f(const char* data, std::size_t size);
  // The text has ended. False when it is incomplete or malformed.
  bool end_read_f();
  const std::string& error_get_f() const;

 private:
  struct STATE_TYPE;
  std::unique_ptr<STATE_TYPE> state_;
};

// Reads a whole text held in memory (exactly `size` bytes; no terminator is
// needed or read). False, with `error` set, when it is malformed.
bool bvh_buffer_read_f(const char* data, std::size_t size, BVH_DOCUMENT_TYPE* document, std::string* error);

// Called after each chunk with the bytes read so far.
typedef void (*BVH_PROGRESS_TYPE)(std::uint64_t bytes_read, void* user_data);

// Reads an open file from its current position to its end in chunks. False,
// with `error` set, when it is malformed or cannot be read.
bool bvh_file_read_f(std::FILE* file, BVH_DOCUMENT_TYPE* document, std::string* error,
                     BVH_PROGRESS_TYPE progress = nullptr, void* progress_data = nullptr);

#endif  // BVH_BVH_READER_H
