/*
 * Turns command-line operands into the inputs of a batch. Each operand is tried in turn as an
 * existing folder (walked recursively and filtered by extension), as an existing file (taken as it
 * is), or as a glob expanded here one path component at a time with this file's own matcher.
 * Everything found is sorted by its relative placement and then by path, and a file reached twice
 * is kept once, keyed by its canonical path. Shards are chosen separately, by hashing each input's
 * relative path.
 */
#include "batch_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The extension is lower-cased and has no leading point, so "Song.FLAC" gives "flac".
std::string batch_extension_get_f(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& character : extension) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return extension;
}

// One character of a set "[...]" starting at pattern[at] (the '['): true
// with `end` after the ']' when `character` is in it. A '[' without its ']'
// is a plain character, answered with `end` = 0.
bool batch_glob_set_match_f(const std::string& pattern, std::size_t at, char character, std::size_t* end) {
  std::size_t index = at + 1;
  bool negated = false;
  if (index < pattern.size() && (pattern[index] == '!' || pattern[index] == '^')) {
    negated = true;
    ++index;
  }
  bool matched = false;
  bool first = true;
  // `first` lets a ']' directly after "[" or "[!" be a member, so "[]a]" matches ']' or 'a'. A '-'
  // followed by ']' is literal, so "[a-]" matches 'a' or '-'.
  for (; index < pattern.size() && (first || pattern[index] != ']'); first = false) {
    const char low = pattern[index];
    if (index + 2 < pattern.size() && pattern[index + 1] == '-' && pattern[index + 2] != ']') {
      const char high = pattern[index + 2];
      if (low <= character && character <= high) matched = true;
      index += 3;
    } else {
      if (low == character) matched = true;
      ++index;
    }
  }
  // The pattern ran out before a closing ']', so there is no set here.
  if (index >= pattern.size()) {
    *end = 0;
    return false;
  }
  *end = index + 1;
  return matched != negated;
}

void batch_folder_walk(const fs::path& folder, const fs::path& base, const std::set<std::string>& extensions,
                       std::vector<BATCH_INPUT_TYPE>* inputs) {
  std::error_code error;
  // Folders reached through a link are not entered (a link may loop); files
  // that are links are taken, read through the link.
  for (fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::error_code status_error;
    // An entry whose type cannot be read is skipped, because is_regular_file answers false on
    // error.
    if (!entry.is_regular_file(status_error)) continue;
    if (extensions.count(batch_extension_get_f(entry.path())) == 0) continue;
    BATCH_INPUT_TYPE input;
    input.path = entry.path().string();
    // `base` is the walked folder for a folder operand, so walking "music" places "music/a/b.flac"
    // at "a/b.flac".
    input.relative = entry.path().lexically_relative(base).generic_string();
    input.bytes = entry.file_size(status_error);
    inputs->push_back(input);
  }
}

void batch_match_add(const fs::path& match, const fs::path& base, const std::set<std::string>& extensions,
                     std::vector<BATCH_INPUT_TYPE>* inputs) {
  std::error_code error;
  // A match may be a folder, a file, or something else, which is dropped. A file matched directly
  // is taken whatever its extension; only walked folders filter.
  if (fs::is_directory(match, error)) {
    batch_folder_walk(match, base, extensions, inputs);
  } else if (fs::is_regular_file(match, error)) {
    BATCH_INPUT_TYPE input;
    input.path = match.string();
    input.relative = match.lexically_relative(base).generic_string();
    input.bytes = fs::file_size(match, error);
    inputs->push_back(input);
  }
}

// The components of a path as written, without empty ones; `root` gets what
// comes before the first ("/" or "C:\" or "").
std::vector<std::string> batch_components_get_f(const std::string& text, std::string* root) {
  const fs::path path(text);
  *root = path.root_path().string();
  std::vector<std::string> components;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty()) components.push_back(part.string());
  }
  return components;
}

bool batch_glob_expand_f(const std::string& operand, const std::set<std::string>& extensions,
                         std::vector<BATCH_INPUT_TYPE>* inputs) {
  std::string root;
  const std::vector<std::string> components = batch_components_get_f(operand, &root);
  fs::path base = root.empty() ? fs::path(".") : fs::path(root);
  std::size_t index = 0;
  for (; index < components.size() && !batch_glob_pattern_f(components[index]); ++index) {
    base /= components[index];
  }
  if (root.empty() && index > 0) base = base.lexically_relative(".");
  std::vector<fs::path> current{base};
  for (; index < components.size(); ++index) {
    std::vector<fs::path> next;
    for (const fs::path& folder : current) {
      if (!batch_glob_pattern_f(components[index])) {
        std::error_code error;
        if (fs::exists(folder / components[index], error)) next.push_back(folder / components[index]);
        continue;
      }
      std::vector<fs::path> matched;
      std::error_code error;
      for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (batch_glob_match_f(components[index], name)) {
          matched.push_back(folder == fs::path(".") ? fs::path(name) : entries->path());
        }
      }
      // Sorting per folder keeps the expansion independent of the order in which the directory
      // lists its entries.
      std::sort(matched.begin(), matched.end());
      next.insert(next.end(), matched.begin(), matched.end());
    }
    current.swap(next);
  }
  const std::size_t before = inputs->size();
  for (const fs::path& match : current) batch_match_add(match, base, extensions, inputs);
  // False when nothing was added, including when matches exist but hold no file with a wanted
  // extension.
  return inputs->size() > before;
}

}  // namespace

bool batch_glob_pattern_f(const std::string& name) {
  return name.find_first_of("*?[") != std::string::npos;
}

bool batch_glob_match_f(const std::string& pattern, const std::string& name) {
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  // Iterative matching with one point to go back to after the last '*':
  // linear in practice, never exponential.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string::npos;
  std::size_t star_name = 0;
  // Trace of "a*c" against "abc": 'a' matches; '*' sets star=1 and star_name=1; 'c' fails on 'b',
  // so p=2 and n=2; 'c' matches 'c'; p reaches 3, the pattern's size, so the match succeeds.
  while (n < name.size()) {
    std::size_t set_end = 0;
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') {
      const bool matched = batch_glob_set_match_f(pattern, p, name[n], &set_end);
      if (set_end != 0 && matched) {
        p = set_end;
        ++n;
        continue;
      }
      // An unclosed '[' matches a literal '[' in the name; any other character falls back to the
      // last '*'.
      if (set_end == 0 && name[n] == '[') {
        ++p;
        ++n;
        continue;
      }
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (star == std::string::npos) return false;
    p = star + 1;
    // Going back lets the last '*' absorb one more character of the name.
    n = ++star_name;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool batch_inputs_collect_f(const std::vector<std::string>& operands, const std::vector<std::string>& extensions,
                            std::vector<BATCH_INPUT_TYPE>* inputs, std::string* error) {
  // Wanted extensions are compared exactly against lower-cased ones without the point, so they
  // must be given in that form.
  const std::set<std::string> wanted(extensions.begin(), extensions.end());
  std::vector<BATCH_INPUT_TYPE> found;
  for (const std::string& operand : operands) {
    std::error_code status_error;
    // status follows links. On failure the status is not known, so the operand counts as absent
    // and is tried as a glob or rejected.
    const fs::file_status status = fs::status(operand, status_error);
    if (fs::is_directory(status)) {
      batch_folder_walk(operand, operand, wanted, &found);
    } else if (fs::exists(status)) {
      BATCH_INPUT_TYPE input;
      input.path = operand;
      // A file operand is placed by its file name alone, without an extension check. Its size is 0
      // when it is not a regular file, such as a device.
      input.relative = fs::path(operand).filename().generic_string();
      input.bytes = fs::is_regular_file(status) ? fs::file_size(operand, status_error) : 0;
      found.push_back(input);
    } else if (batch_glob_pattern_f(operand)) {
      if (!batch_glob_expand_f(operand, wanted, &found)) {
        *error = operand + ": no file matches";
        return false;
      }
    } else {
      *error = operand + ": no such file or folder";
      return false;
    }
  }
  // Ties in `relative` are broken by path, so the order does not depend on operand order.
  std::stable_sort(found.begin(), found.end(), [](const BATCH_INPUT_TYPE& left, const BATCH_INPUT_TYPE& right) {
    return left.relative != right.relative ? left.relative < right.relative : left.path < right.path;
  });
  // A file named twice (on its own and within a folder, or through two
  // operands) is converted once.
  std::set<std::string> seen;
  inputs->clear();
  for (const BATCH_INPUT_TYPE& input : found) {
    std::error_code canonical_error;
    // weakly_canonical resolves links and "..", so one file named through two operands gets one
    // key. The first in sorted order is kept.
    std::string key = fs::weakly_canonical(input.path, canonical_error).string();
    if (canonical_error) key = fs::absolute(input.path, canonical_error).lexically_normal().string();
    if (seen.insert(key).second) inputs->push_back(input);
  }
  return true;
}

bool batch_shard_parse_f(const std::string& text, BATCH_SHARD_TYPE* shard, std::string* error) {
  const std::size_t slash = text.find('/');
  const auto number_f = [](const std::string& digits, long* value) {
    // At most 7 digits keeps stol in range; leading zeros are accepted, so "02" reads as 2.
    if (digits.empty() || digits.size() > 7) return false;
    for (const char character : digits) {
      if (std::isdigit(static_cast<unsigned char>(character)) == 0) return false;
    }
    *value = std::stol(digits);
    return true;
  };
  BATCH_SHARD_TYPE read;
  // "2/8" gives index 2 and count 8. "3/2", "0/4" and "/8" are rejected.
  if (slash == std::string::npos || !number_f(text.substr(0, slash), &read.index) ||
      !number_f(text.substr(slash + 1), &read.count) || read.count < 1 || read.count > 1000000 || read.index < 1 ||
      read.index > read.count) {
    *error = "--shard " + text + ": expected K/N with 1 <= K <= N, such as 2/8";
    return false;
  }
  *shard = read;
  return true;
}

bool batch_shard_holds_f(const BATCH_SHARD_TYPE& shard, const std::string& relative) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char character : relative) {
    hash ^= static_cast<unsigned char>(character);
    hash *= 1099511628211ULL;
  }
  // The index counts from 1, so for 2/8 an input is held when hash % 8 == 1. For a given count,
  // each relative path falls in exactly one shard.
  return static_cast<long>(hash % static_cast<std::uint64_t>(shard.count)) == shard.index - 1;
}
