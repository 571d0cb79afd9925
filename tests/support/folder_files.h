#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file of a folder of test inputs (seeds, kept findings): its name and bytes.
struct FOLDER_FILE_TYPE {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The regular files of `folder` sorted by name, leaving out hidden files and
// the folder's own notes (`.md`); none when the folder does not exist.
std::vector<FOLDER_FILE_TYPE> folder_files_get_f(const std::string& folder);
