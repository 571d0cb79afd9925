// One JSON document of untrusted bytes the way `movara export` takes it: the
// CLI's JSON reader, the animation built on the stand-in Movara, and, when
// the reader accepts it, both outputs read back:
//  - the reader's scan of key records and the parser alone give the same
//    animation (to the bit) or the same error message;
//  - the model holds exactly the document's keys (per joint and channel, the
//    later key on a frame winning), and each keyed frame reads as its key;
//  - the JSON the program writes of the model is read again by the same
//    reader, builds the same model and gives the same text (a fixed point);
//  - for a range of at most SEQ_FRAME_LIMIT frames, the SEQ files Orlune
//    writes are imported by Vestan, one figure each; at 30 frames per second
//    every key comes back within float precision (the demo's comparison).
// Nothing may throw, and no animation, open file or status window may be
// left behind.
//
// Shared by the libFuzzer target and the replay of its seeds and findings in
// the test suite.
#ifndef FUZZING_JSON_READ_CHECK_H
#define FUZZING_JSON_READ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli_plugin.h"

class JSON_READ_CHECKER_TYPE {
 public:
  // Output frames beyond which the SEQ leg is left out: its cost grows with
  // the frames times the joints, and a tiny document can ask for billions.
  static constexpr long SEQ_FRAME_LIMIT = 2000;

  JSON_READ_CHECKER_TYPE() = default;
  ~JSON_READ_CHECKER_TYPE();
  JSON_READ_CHECKER_TYPE(const JSON_READ_CHECKER_TYPE&) = delete;
  JSON_READ_CHECKER_TYPE& operator=(const JSON_READ_CHECKER_TYPE&) = delete;

  // Loads Orlune and Vestan from `plugin_folder`; the files of each check go
  // into `scratch_folder` (made if missing, removed on close). False, with
  // `error` saying why, when a module cannot be loaded.
  bool open_f(const std::string& plugin_folder, const std::string& scratch_folder, std::string* error);
  void close();

  // "" when every check passed, else one line describing the finding.
  std::string input_check_f(const std::uint8_t* data, std::size_t size);

 private:
  std::string checks_run_f(const std::uint8_t* data, std::size_t size);
  std::string path_get_f(const std::string& name) const;

  CLI_PLUGIN_SESSION_TYPE orlune_;
  CLI_PLUGIN_SESSION_TYPE vestan_;
  std::string plugin_folder_;
  std::string scratch_folder_;
  bool open_ = false;
};

#endif  // FUZZING_JSON_READ_CHECK_H
