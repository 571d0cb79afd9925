// One read of untrusted bytes through the glTF reader, with the checks that a
// hostile file must pass beyond "no crash": an accepted file is a valid
// motion (parents before children, keys in order, finite), its motion is
// written again (or refused with an error, never half-done), and what is
// written reads back with the same joints and frame rate.
//
// Shared by the libFuzzer target and the replay of its seeds and findings in
// the test suite.
#ifndef FUZZING_GLTF_READ_CHECK_H
#define FUZZING_GLTF_READ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

// Answers "" when every check passed, else one line describing the finding.
// `accepted`, when given, tells whether the reader took the bytes.
std::string gltf_read_check_f(const std::uint8_t* data, std::size_t size, bool* accepted = nullptr);

#endif  // FUZZING_GLTF_READ_CHECK_H
