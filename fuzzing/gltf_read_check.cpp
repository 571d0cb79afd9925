/*
 * Runs the bytes through the glTF reader and, when it accepts them, checks the motion, writes it
 * and reads the written bytes back with the same options; the answer is the first finding, or ""
 * when there is none. A refusal passes only if it gives a one-line error, and a writer's refusal
 * that gives an error ends the check as passed.
 */
#include "gltf_read_check.h"

#include "gltf_motion.h"

std::string gltf_read_check_f(const std::uint8_t* data, std::size_t size, bool* accepted) {
  GLTF_READ_OPTIONS_TYPE options;
  // Far fewer keys than a real take may hold: the limit's check is the same,
  // and each run stays short, so the fuzzer tries more documents.
  options.key_limit = 200000;
  GLTF_READ_RESULT_TYPE result;
  std::string error;
  const bool read = gltf_motion_read_f(data, size, options, &result, &error);
  if (accepted != nullptr) *accepted = read;
  if (!read) {
    if (error.empty()) return "refused without an error";
    if (error.find('\n') != std::string::npos) return "an error of more than one line: " + error;
    return "";
  }
  if (!kinematics::motion_valid_f(result.motion, &error)) return "accepted a motion that is not valid: " + error;
  GLTF_WRITE_OPTIONS_TYPE write_options;
  std::string bytes;
  if (!gltf_motion_write_f(result.motion, write_options, &bytes, &error)) {
    // A writer refusal that gives a reason is no finding; only a silent one is.
    return error.empty() ? "the writer refused without an error" : "";
  }
  GLTF_READ_RESULT_TYPE again;
  if (!gltf_motion_read_f(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), options, &again, &error)) {
    return "the written file does not read back: " + error;
  }
  if (again.motion.skeleton.joints.size() != result.motion.skeleton.joints.size()) {
    return "the written file reads back with " + std::to_string(again.motion.skeleton.joints.size()) +
           " joints instead of " + std::to_string(result.motion.skeleton.joints.size());
  }
  // Compared with !=, so the written file must give back exactly the rate the first read gave.
  if (again.motion.frame_rate != result.motion.frame_rate) return "the written file reads back at another frame rate";
  return "";
}
