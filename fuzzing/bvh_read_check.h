// One read of untrusted text through the BVH reader, with the checks that a
// hostile file must pass beyond "no crash": the streaming reader, fed the
// same bytes in pieces, reaches the same verdict, error and document as the
// whole-buffer read, with the same warnings; an accepted document is
// consistent (a value for every channel of every frame it holds, parents
// before children); and the writer's text of an accepted document reads back
// as the same document, frame time and every value exact, with no warning.
//
// Shared by the libFuzzer target and the replay of its seeds and findings in
// the test suite.
#ifndef FUZZING_BVH_READ_CHECK_H
#define FUZZING_BVH_READ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

// Reads `size` bytes whole and again in pieces of `piece_size` bytes (at
// least 1). Answers "" when every check passed, else one line describing
// the finding.
std::string bvh_read_check_f(const std::uint8_t* data, std::size_t size, std::size_t piece_size);

// The piece size a fuzz input is read in: derived from its bytes, so that
// one input always takes the same path, from 1 to 64.
std::size_t bvh_piece_size_get_f(const std::uint8_t* data, std::size_t size);

#endif  // FUZZING_BVH_READ_CHECK_H
