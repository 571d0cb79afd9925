// One import of untrusted bytes through the real Vestan module on the
// stand-in Movara, with every check that a hostile file must pass: an answer
// of 0, 2 or 4 that matches Movara's error state, everything Movara lent
// given back, no misuse of Movara's calls, and, when no Movara call failed,
// the same verdict as the independent structural walk of `movara inspect`.
//
// Shared by the libFuzzer target and the mutation sweep of the test suite.
#ifndef FUZZING_SEQ_IMPORT_CHECK_H
#define FUZZING_SEQ_IMPORT_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "movara_host.h"

// The fault a fuzz input asks for. A SEQ file starts with 0x7F, so a first
// byte of 0xC0 or above can never begin one and carries the choice instead:
// with the second byte it names the fallible Movara call to fail, counted
// from 1 (((first & 0x1F) << 8 | second) + 1); bit 0x20 of the first byte
// makes the failure silent (no error state). Any other input is the file
// itself, with no fault armed.
struct SEQ_FAULT_CHOICE_TYPE {
  bool armed = false;
  long call = 0;
  MVH_FAULT_MODE_TYPE mode = MVH_FAULT_WITH_ERROR;
  std::size_t prefix_size = 0;  // bytes before the file
};
SEQ_FAULT_CHOICE_TYPE seq_fault_choice_get_f(const std::uint8_t* data, std::size_t size);

class SEQ_IMPORT_CHECKER_TYPE {
 public:
  SEQ_IMPORT_CHECKER_TYPE() = default;
  ~SEQ_IMPORT_CHECKER_TYPE();
  SEQ_IMPORT_CHECKER_TYPE(const SEQ_IMPORT_CHECKER_TYPE&) = delete;
  SEQ_IMPORT_CHECKER_TYPE& operator=(const SEQ_IMPORT_CHECKER_TYPE&) = delete;

  // Loads the Vestan module; each import writes its file at `file_path`,
  // which the checker removes again when it closes. False, with `error`
  // saying why, when the module cannot be loaded.
  bool open_f(const std::string& module_path, const std::string& file_path, std::string* error);
  // Says goodbye to the module ('LIBD'), unloads it and removes the file.
  void close();

  // A fuzz input: an optional fault choice, then the file's bytes. Answers
  // "" when every check passed, else one line describing the finding.
  std::string input_check_f(const std::uint8_t* data, std::size_t size);
  // A file imported with no fault armed.
  std::string file_check_f(const std::vector<std::uint8_t>& bytes);

 private:
  std::string import_check_f(const std::uint8_t* file, std::size_t size,
                             const SEQ_FAULT_CHOICE_TYPE& fault);

  MVH_PLUGIN_TYPE plugin_;
  std::string file_path_;
  bool open_ = false;
};

// The verdict that the structural walk of the bytes gives for the import,
// and why: "imported" or "refused" (no animation handed over: answer 0 with
// no animation, or 4) or "not SEQ" (answer 2). The walk and the import ask
// the same question except where the import legitimately differs:
// frame numbers below 1 (the walk reports them, the import skips those
// keys), bytes after the heading track (the walk reports them, the import
// never reads them), and a built skeleton without joint sections (the walk
// finds nothing wrong, but Movara cannot complete a skeleton without joints,
// so the import hands back no animation).
enum SEQ_VERDICT_TYPE {
  SEQ_VERDICT_IMPORTED = 0,
  SEQ_VERDICT_REFUSED = 1,
  SEQ_VERDICT_NOT_SEQ = 2,
};
SEQ_VERDICT_TYPE seq_walk_verdict_get_f(const std::vector<std::uint8_t>& bytes, std::string* why);

#endif  // FUZZING_SEQ_IMPORT_CHECK_H
