// libFuzzer target: arbitrary bytes through the BVH reader, whole and in
// pieces, and an accepted document through the writer and back (see
// bvh_read_check.h). A finding aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bvh_read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string finding = bvh_read_check_f(data, size, bvh_piece_size_get_f(data, size));
  if (!finding.empty()) {
    std::fprintf(stderr, "bvh_read_fuzz finding: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
