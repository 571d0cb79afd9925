// The inputs of a batch: every operand a file, a folder (walked recursively)
// or a glob that the program expands itself, so that a script or a shell on
// any platform gets the same files in the same order.
#ifndef BATCH_BATCH_INPUTS_H
#define BATCH_BATCH_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

struct BATCH_INPUT_TYPE {
  std::string path;      // the file to read, as found from its operand
  std::string relative;  // its place under the output folder, '/'-separated
  std::uintmax_t bytes = 0;
};

// True when `name` holds a glob character ('*', '?' or '[').
bool batch_glob_pattern_f(const std::string& name);
// True when the file name `name` matches the one-component glob `pattern`:
// '*' any run of characters, '?' one character, "[abc]", "[a-z]" and "[!a]"
// one character of (or not of) a set. A name that starts with '.' is matched
// only by a pattern that does too.
bool batch_glob_match_f(const std::string& pattern, const std::string& name);

// Expands `operands` into inputs, sorted by `relative` (byte order) and each
// file once. A file operand is its own input, placed by its file name; a
// folder gives every file under it whose extension (case aside, without the
// point) is one of `extensions`, placed by its path below the folder; a glob
// gives what its components match, folders walked likewise, placed by their
// path below the glob's first component with a wildcard. False with `error`
// for an operand that names nothing.
bool batch_inputs_collect_f(const std::vector<std::string>& operands, const std::vector<std::string>& extensions,
                            std::vector<BATCH_INPUT_TYPE>* inputs, std::string* error);

// A share of the inputs: the `index`-th (from 1) of `count`.
struct BATCH_SHARD_TYPE {
  long index = 1;
  long count = 1;
};
// Reads "K/N" (1 <= K <= N <= 1000000); false with `error`.
bool batch_shard_parse_f(const std::string& text, BATCH_SHARD_TYPE* shard, std::string* error);
// True when the input placed at `relative` falls in `shard`: chosen by a
// 64-bit FNV-1a hash of the relative path, so that a share depends on the
// input alone, never on which other files are there or in what order.
bool batch_shard_holds_f(const BATCH_SHARD_TYPE& shard, const std::string& relative);

#endif  // BATCH_BATCH_INPUTS_H
