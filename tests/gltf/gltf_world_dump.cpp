// A test aid: the world positions of an input's joints as the kinematics core
// computes them, in metres, for the oracles of the glTF tests to compare with
// what other programs make of the written files.
//
//   gltf_world_dump PLUGIN_FOLDER IN OUT.json [FRAMES]
//
// IN is read as `movara convert` reads it (SEQ, JSON, BVH, glTF); OUT.json
// holds per figure its frame rate, frame count, joint names (as the glTF
// writer names the nodes) and the positions at up to FRAMES frames (default
// 12) spread over the take, frame 0 and the last included.
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_gltf.h"
#include "cli_motion.h"
#include "kinematics.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gltf_world_dump PLUGIN_FOLDER IN OUT.json [FRAMES]\n");
    return 2;
  }
  mvh_journal_enable(false);
  CLI_OPTIONS_TYPE options;
  options.plugin_folder = argv[1];
  const std::string path = argv[2];
  const long wanted = argc > 4 ? std::max(2L, std::stol(argv[4])) : 12L;
  std::string format = path.substr(path.rfind('.') + 1);
  for (char& character : format) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  void* animation = nullptr;
  CLI_BVH_LAYOUT_TYPE layout;
  std::vector<std::string> notes;
  if (!cli_input_animation_load_f(options, path, format, CLI_BVH_SHAPE_TYPE(), &animation, &layout, &notes)) return 1;
  std::vector<kinematics::MOTION_TYPE> motions;
  std::string error;
  if (!cli_animation_motions_get_f(animation, &motions, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  anm_animation_dispose(animation);
  nlohmann::json figures = nlohmann::json::array();
  for (const kinematics::MOTION_TYPE& motion : motions) {
    nlohmann::json figure;
    std::vector<std::string> names;
    std::set<std::string> used;
    for (const kinematics::SKELETON_JOINT_TYPE& joint : motion.skeleton.joints) {
      std::string name = joint.name;
      for (int suffix = 2; used.count(name) != 0; ++suffix) name = joint.name + "_" + std::to_string(suffix);
      used.insert(name);
      names.push_back(name);
    }
    figure["names"] = names;
    figure["frame_rate"] = motion.frame_rate;
    figure["frame_count"] = motion.frame_count;
    nlohmann::json frames = nlohmann::json::array();
    const long count = std::max(1L, motion.frame_count);
    std::set<long> chosen;
    for (long index = 0; index < wanted; ++index) chosen.insert(index * (count - 1) / (wanted - 1));
    for (const long frame : chosen) {
      const kinematics::WORLD_POSE_TYPE world = kinematics::motion_world_get_f(motion, static_cast<double>(frame));
      nlohmann::json positions = nlohmann::json::array();
      for (const kinematics::VECTOR_TYPE& position : world.positions) {
        const kinematics::VECTOR_TYPE metres = position * CLI_GLTF_METRES_PER_UNIT;
        positions.push_back({metres.x(), metres.y(), metres.z()});
      }
      frames.push_back({{"frame", frame}, {"positions", positions}});
    }
    figure["frames"] = frames;
    figures.push_back(figure);
  }
  std::ofstream(argv[3]) << nlohmann::json({{"figures", figures}}).dump() << "\n";
  return 0;
}
