#include "batch_outputs.h"

#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// The code point of the well-formed UTF-8 sequence at `at` and its length;
// 0 for a length where the bytes there are not one (overlong forms and
// surrogates included).
std::size_t batch_utf8_decode_f(const std::string& text, std::size_t at, char32_t* code) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  std::size_t size = 0;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + size > text.size()) return 0;
  for (std::size_t index = 1; index < size; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + index) & 0x3F);
  }
  if ((size == 3 && value < 0x800) || (size == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return size;
}

void batch_utf8_encode(char32_t code, std::string* text) {
  if (code < 0x80) {
    text->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text->push_back(static_cast<char>(0xC0 | (code >> 6)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text->push_back(static_cast<char>(0xE0 | (code >> 12)));
    text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text->push_back(static_cast<char>(0xF0 | (code >> 18)));
    text->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The lower-case letter of `code` among the capitals of Latin-1, Latin
// Extended-A, Greek and Cyrillic (the letters of most names); other code
// points as they are. A table of its own rather than the C library's, whose
// answer hangs on the locales a machine has: one library must be judged
// alike everywhere.
char32_t batch_code_case_fold_f(char32_t code) {
  const auto within = [code](char32_t first, char32_t last) { return code >= first && code <= last; };
  if (within(0xC0, 0xDE) && code != 0xD7) return code + 0x20;
  if (code == 0x178) return 0xFF;
  // Latin Extended-A pairs capital and small letter side by side (dotted
  // capital I, U+0130, has no small letter of its own there).
  if ((within(0x100, 0x12F) || within(0x132, 0x137) || within(0x14A, 0x177)) && code % 2 == 0) return code + 1;
  if ((within(0x139, 0x148) || within(0x179, 0x17E)) && code % 2 == 1) return code + 1;
  if (within(0x391, 0x3A9) && code != 0x3A2) return code + 0x20;
  if (code == 0x386) return 0x3AC;
  if (within(0x388, 0x38A)) return code + 0x25;
  if (code == 0x38C) return 0x3CC;
  if (within(0x38E, 0x38F)) return code + 0x3F;
  if (within(0x410, 0x42F)) return code + 0x20;
  if (within(0x400, 0x40F)) return code + 0x50;
  return code;
}

}  // namespace

std::string batch_text_case_fold_get_f(const std::string& text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      folded.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
      ++at;
      continue;
    }
    char32_t code = 0;
    const std::size_t size = batch_utf8_decode_f(text, at, &code);
    if (size == 0) {
      folded.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    batch_utf8_encode(batch_code_case_fold_f(code), &folded);
    at += size;
  }
  return folded;
}

std::string batch_output_key_get_f(const std::string& path, BATCH_OUTPUT_KEYS_TYPE* keys) {
  const fs::path named(path);
  const std::string parent = named.parent_path().string();
  auto found = keys->folders.find(parent);
  if (found == keys->folders.end()) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(parent.empty() ? fs::path(".") : fs::path(parent), error);
    if (error) resolved = fs::absolute(parent.empty() ? fs::path(".") : fs::path(parent), error).lexically_normal();
    found = keys->folders.emplace(parent, resolved.generic_string()).first;
  }
  return batch_text_case_fold_get_f((fs::path(found->second) / named.filename()).generic_string());
}

bool batch_file_identity_get_f(const std::string& path, BATCH_FILE_IDENTITY_TYPE* identity) {
#if !defined(_WIN32)
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  identity->device = static_cast<unsigned long long>(status.st_dev);
  identity->inode = static_cast<unsigned long long>(status.st_ino);
  return true;
#else
  static_cast<void>(path);
  static_cast<void>(identity);
  return false;
#endif
}
