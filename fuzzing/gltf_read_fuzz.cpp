// libFuzzer target: arbitrary bytes through the glTF reader, and an accepted
// motion written and read back (see gltf_read_check.h). A finding aborts
// the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gltf_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = gltf_read_check_f(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "gltf_read_fuzz finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
