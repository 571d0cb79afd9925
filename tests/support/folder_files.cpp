/*
 * Reads into memory every regular file directly inside a folder, each with its file name, skipping
 * names that begin with '.' and `.md` notes, and returns them sorted by name because directory
 * order is unspecified. Errors from opening the folder go into an error code rather than an
 * exception, so a missing folder gives an empty list.
 */
#include "folder_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

std::vector<FOLDER_FILE_TYPE> folder_files_get_f(const std::string& folder) {
  std::vector<FOLDER_FILE_TYPE> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name[0] != '.' && entry.path().extension() != ".md") {
      std::ifstream stream(entry.path(), std::ios::binary);
      files.push_back({name, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream),
                                                       std::istreambuf_iterator<char>())});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const FOLDER_FILE_TYPE& a, const FOLDER_FILE_TYPE& b) { return a.name < b.name; });
  return files;
}
