// Fuzz target: arbitrary bytes through the BVH reader. It must answer with a
// document or an error, never crash, hang or touch memory outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bvh_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BVH_DOCUMENT_TYPE document;
  std::string error;
  bvh_buffer_read_f(reinterpret_cast<const char*>(data), size, &document, &error);
  return 0;
}
