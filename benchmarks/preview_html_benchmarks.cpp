// The player page of a one-minute take: 31 joints (five of them with end
// sites, 36 points) at 30 fps, 1,800 frames, a human's proportions in
// centimetres, walking. Reports the page's bytes beside the time to write
// it from a built scene, and from the motion (scene included), and the
// floor measured in the same run: the same number of bytes written to a
// file in one write. A take of 300 frames serves the smoke test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "kinematics.h"
#include "preview_html.h"
#include "preview_scene.h"

namespace {

constexpr int PREVIEW_JOINT_COUNT = 31;

std::string preview_scratch_path_get_f(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(BENCHMARK_SCRATCH_DIRECTORY);
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

// Six chains from the hips (spine and head, two arms, two legs, a tail of
// fingers) of 30 joints below the root, every joint keyed on every frame.
const kinematics::MOTION_TYPE& preview_motion_get_f(std::int64_t frames) {
  static std::map<std::int64_t, kinematics::MOTION_TYPE> motions;
  kinematics::MOTION_TYPE& motion = motions[frames];
  if (!motion.skeleton.joints.empty()) return motion;
  motion.frame_rate = 30.0;
  motion.frame_count = static_cast<long>(frames);
  motion.skeleton.joints.resize(PREVIEW_JOINT_COUNT);
  motion.skeleton.joints[0].name = "Hips";
  motion.skeleton.joints[0].offset = kinematics::VECTOR_TYPE(0.0, 95.0, 0.0);
  const kinematics::VECTOR_TYPE directions[] = {{0.0, 9.0, 0.0}, {4.0, -1.0, 0.0}, {-4.0, -1.0, 0.0},
                                                {1.5, -9.0, 0.0}, {-1.5, -9.0, 0.0}, {0.0, -2.0, 3.0}};
  for (int joint = 1; joint < PREVIEW_JOINT_COUNT; ++joint) {
    kinematics::SKELETON_JOINT_TYPE& described = motion.skeleton.joints[static_cast<std::size_t>(joint)];
    const int chain = (joint - 1) / 5;
    described.name = "Joint" + std::to_string(joint);
    described.parent = (joint - 1) % 5 == 0 ? 0 : joint - 1;
    described.offset = directions[chain];
    described.end_site = (joint - 1) % 5 == 4;
    described.end_offset = directions[chain];
  }
  std::mt19937 generator(24);
  std::uniform_real_distribution<double> angle(-20.0, 20.0);
  motion.tracks.resize(PREVIEW_JOINT_COUNT);
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    for (kinematics::MOTION_TRACK_TYPE& track : motion.tracks) {
      track.rotations.push_back({frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(),
                                                                         {angle(generator), angle(generator), angle(generator)})});
    }
    const double seconds = static_cast<double>(frame) / motion.frame_rate;
    motion.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(3.0 * std::sin(seconds), 95.0, 140.0 * seconds)});
  }
  return motion;
}

void preview_counters_set(benchmark::State& state, const std::string& path) {
  state.counters["page_bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["frames"] = static_cast<double>(state.range(0));
}

// The page from a built scene: encoding, the page's text, the file.
void preview_html_write(benchmark::State& state) {
  preview::PREVIEW_SCENE_TYPE scene;
  std::string error;
  if (!preview::preview_scene_build_f({preview_motion_get_f(state.range(0))}, {"take.bvh"}, &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = preview_scratch_path_get_f("preview_take.html");
  for (auto _ : state) {
    if (!preview::preview_html_write_f(scene, path, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  preview_counters_set(state, path);
}

// What the verb does after loading: the scene (forward kinematics of every
// frame, feet) and then the page.
void preview_html_scene_and_write(benchmark::State& state) {
  const kinematics::MOTION_TYPE& motion = preview_motion_get_f(state.range(0));
  const std::string path = preview_scratch_path_get_f("preview_take_scene.html");
  std::string error;
  for (auto _ : state) {
    preview::PREVIEW_SCENE_TYPE scene;
    if (!preview::preview_scene_build_f({motion}, {"take.bvh"}, &scene, &error) ||
        !preview::preview_html_write_f(scene, path, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  preview_counters_set(state, path);
}

// The floor: as many bytes as the page, written to a file in one write.
void preview_html_write_floor(benchmark::State& state) {
  preview::PREVIEW_SCENE_TYPE scene;
  std::string error;
  std::string page;
  if (!preview::preview_scene_build_f({preview_motion_get_f(state.range(0))}, {"take.bvh"}, &scene, &error) ||
      !preview::preview_html_text_get_f(scene, &page, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = preview_scratch_path_get_f("preview_take_floor.html");
  for (auto _ : state) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(page.data(), static_cast<std::streamsize>(page.size()));
  }
  preview_counters_set(state, path);
}

}  // namespace

BENCHMARK(preview_html_write)->Name("preview_html_write")->Arg(1800)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(preview_html_scene_and_write)->Name("preview_html_scene_and_write")->Arg(1800)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(preview_html_write_floor)->Name("preview_html_write_floor")->Arg(1800)->Arg(300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
