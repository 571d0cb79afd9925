// The outputs of a batch as files. Two inputs must never write one file,
// and no output may be an input; names alone do not tell it: a link (in the
// part of a name that exists) makes two names one file, and so does case
// where the file system folds it (Windows and macOS by default, a folder
// with Linux's case folding on). The test here does not depend on the file
// system at hand: the outputs of a library are judged alike on every
// machine, so that its shards agree and a library converted on Linux stays
// whole when it is moved.
#ifndef BATCH_BATCH_OUTPUTS_H
#define BATCH_BATCH_OUTPUTS_H

#include <map>
#include <string>

// The text with its capital letters made small: those of ASCII, and in
// UTF-8 text those of Latin-1, Latin Extended-A, Greek and Cyrillic, alike
// on every machine; bytes that are not UTF-8 stay as they are.
std::string batch_text_case_fold_get_f(const std::string& text);

// The folders already resolved, kept from one output to the next (a library
// has many files in few folders).
struct BATCH_OUTPUT_KEYS_TYPE {
  std::map<std::string, std::string> folders;
};
// The file that `path` names, as a key: the links of its folder's existing
// part followed, case folded. A link that is the file itself is the
// caller's to follow first, as the write will (a link to a file not there
// yet included). Two outputs with one key would be one file, here or where
// case is folded.
std::string batch_output_key_get_f(const std::string& path, BATCH_OUTPUT_KEYS_TYPE* keys);

// Which file a name reaches, links followed: device and inode.
struct BATCH_FILE_IDENTITY_TYPE {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator<(const BATCH_FILE_IDENTITY_TYPE& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};
// The identity of the regular file `path`; false when there is none (and
// on Windows, where the file system has no inode numbers to compare: a hard
// link there is told by nothing here, a symbolic one by the key above).
bool batch_file_identity_get_f(const std::string& path, BATCH_FILE_IDENTITY_TYPE* identity);

#endif  // BATCH_BATCH_OUTPUTS_H
