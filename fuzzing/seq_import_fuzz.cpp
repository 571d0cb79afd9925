// libFuzzer target: every input is imported through the real Vestan module
// on the stand-in Movara (see seq_import_check.h for the checks and for the
// leading bytes that make a Movara call fail). A finding aborts the run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli_platform.h"
#include "seq_import_check.h"

namespace {
SEQ_IMPORT_CHECKER_TYPE seq_import_checker;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  std::string error;
  // Every input becomes a file; a folder in memory spares the disk.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", ignored)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  const std::string path =
      (folder / ("seq_import_fuzz_" + std::to_string(cli_process_id_get_f()) + ".seq")).string();
  if (!seq_import_checker.open_f(VESTAN_MODULE_PATH, path, &error)) {
    std::fprintf(stderr, "seq_import_fuzz: %s\n", error.c_str());
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string finding = seq_import_checker.input_check_f(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "seq_import_fuzz finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
