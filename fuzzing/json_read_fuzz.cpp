// libFuzzer target: every input is a JSON document taken as `movara export`
// takes it, and an accepted one is written as JSON and SEQ and read back
// (see json_read_check.h). A finding aborts the run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli_platform.h"
#include "json_read_check.h"

namespace {
JSON_READ_CHECKER_TYPE json_read_checker;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Every input becomes files; a folder in memory spares the disk.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm", ignored)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
  const std::string scratch =
      (folder / ("json_read_fuzz_" + std::to_string(cli_process_id_get_f()))).string();
  std::string error;
  if (!json_read_checker.open_f(std::filesystem::path(VESTAN_MODULE_PATH).parent_path().string(), scratch,
                                &error)) {
    std::fprintf(stderr, "json_read_fuzz: %s\n", error.c_str());
    std::exit(2);
  }
  // The checker's folder goes when the run ends.
  std::atexit([] { json_read_checker.close(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string finding = json_read_checker.input_check_f(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "json_read_fuzz finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
