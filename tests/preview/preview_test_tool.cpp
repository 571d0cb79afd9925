// The browser test's helper: loads input files the way `movara convert`
// does and prints the positions the kinematics core gives every joint on
// every frame, for the pages `movara preview` writes to be checked against.
//   preview_test_tool positions IN...      (JSON on standard output)
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_motion.h"
#include "kinematics.h"

namespace {

// Loads every path in order, the format being the extension without its dot and lower-cased
// ("Walk.BVH" gives "bvh"). Each file is loaded with default options and BVH shape. Every motion
// it yields is appended with the file's name as its label, so a file with two motions gives two
// figures sharing one label. It returns false at the first file that fails; motions from earlier
// files stay appended.
bool preview_inputs_load_f(const std::vector<std::string>& paths, std::vector<kinematics::MOTION_TYPE>* motions,
                           std::vector<std::string>* labels) {
  for (const std::string& path : paths) {
    std::string format = std::filesystem::path(path).extension().string();
    // A path with no extension leaves the format empty.
    if (!format.empty()) format.erase(0, 1);
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    void* animation = nullptr;
    CLI_BVH_LAYOUT_TYPE layout;
    std::vector<std::string> notes;
    // On failure nothing is printed here, and the collected notes are dropped.
    if (!cli_input_animation_load_f(CLI_OPTIONS_TYPE(), path, format, CLI_BVH_SHAPE_TYPE(), &animation, &layout, &notes)) {
      return false;
    }
    std::vector<kinematics::MOTION_TYPE> loaded;
    std::string error;
    const bool read = cli_animation_motions_get_f(animation, &loaded, &error);
    // Disposed before `read` is checked, so the animation is released on the failing path too.
    anm_animation_dispose(animation);
    if (!read) {
      std::cerr << path << ": " << error << "\n";
      return false;
    }
    // `motions` and `labels` grow together, so the same index pairs a motion with its label in
    // `main`.
    for (kinematics::MOTION_TYPE& motion : loaded) {
      motions->push_back(std::move(motion));
      labels->push_back(std::filesystem::path(path).filename().string());
    }
  }
  return true;
}

}  // namespace

// Exit codes: 2 for usage (no "positions" word or no input), 1 when any input fails to load, 0
// after the JSON is written.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() < 2 || arguments[0] != "positions") {
    std::cerr << "usage: preview_test_tool positions IN...\n";
    return 2;
  }
  const std::vector<std::string> inputs(arguments.begin() + 1, arguments.end());
  std::vector<kinematics::MOTION_TYPE> motions;
  std::vector<std::string> labels;
  // A load failure leaves standard output empty.
  if (!preview_inputs_load_f(inputs, &motions, &labels)) return 1;
  nlohmann::json described;
  described["figures"] = nlohmann::json::array();
  for (std::size_t index = 0; index < motions.size(); ++index) {
    const kinematics::MOTION_TYPE& motion = motions[index];
    nlohmann::json figure;
    figure["label"] = labels[index];
    figure["frame_rate"] = motion.frame_rate;
    figure["frame_count"] = motion.frame_count;
    figure["height"] = kinematics::motion_measure_f(motion).height;
    std::vector<std::string> names;
    for (const kinematics::SKELETON_JOINT_TYPE& joint : motion.skeleton.joints) names.push_back(joint.name);
    figure["names"] = names;
    nlohmann::json frames = nlohmann::json::array();
    // At least one frame is always written. A `frame_count` of 0 gives one pose sampled at time 0,
    // and 3 gives frames 0, 1 and 2.
    for (long frame = 0; frame < std::max(1L, motion.frame_count); ++frame) {
      const kinematics::WORLD_POSE_TYPE world = kinematics::motion_world_get_f(motion, static_cast<double>(frame));
      nlohmann::json points = nlohmann::json::array();
      // Each position is written as a three-number array [x, y, z].
      for (const kinematics::VECTOR_TYPE& point : world.positions) points.push_back({point.x(), point.y(), point.z()});
      frames.push_back(std::move(points));
    }
    figure["frames"] = std::move(frames);
    described["figures"].push_back(std::move(figure));
  }
  // The whole description is one compact JSON line.
  std::cout << described.dump() << "\n";
  return 0;
}
