// glTF files of `movara convert` on a motion-capture sized motion: 60 joints
// (five chains of twelve from the root), keys at every frame, 30,000 frames
// at 120 fps (a 1,000-frame motion serves the smoke test). The GLB write
// (the whole file built and written) beside its floor in the same run: the
// same number of bytes written raw from memory; and the read of that file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "gltf_motion.h"

namespace {

constexpr int GLTF_JOINT_COUNT = 60;

const kinematics::MOTION_TYPE& gltf_motion_get_f(std::int64_t frames) {
  static std::map<std::int64_t, kinematics::MOTION_TYPE> motions;
  kinematics::MOTION_TYPE& motion = motions[frames];
  if (!motion.skeleton.joints.empty()) return motion;
  motion.frame_rate = 120.0;
  motion.frame_count = static_cast<long>(frames);
  motion.skeleton.joints.resize(GLTF_JOINT_COUNT);
  motion.skeleton.joints[0].name = "Hips";
  motion.skeleton.joints[0].offset = kinematics::VECTOR_TYPE(0.0, 95.0, 0.0);
  for (int joint = 1; joint < GLTF_JOINT_COUNT; ++joint) {
    kinematics::SKELETON_JOINT_TYPE& described = motion.skeleton.joints[static_cast<std::size_t>(joint)];
    described.name = "Joint" + std::to_string(joint);
    described.parent = (joint - 1) % 12 == 0 ? 0 : joint - 1;
    described.offset = kinematics::VECTOR_TYPE(1.25, -3.5, 0.75);
  }
  std::mt19937 generator(14);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  motion.tracks.resize(GLTF_JOINT_COUNT);
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    for (kinematics::MOTION_TRACK_TYPE& track : motion.tracks) {
      track.rotations.push_back({frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(),
                                                                         {angle(generator), angle(generator), angle(generator)})});
    }
    motion.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(angle(generator), 90.0, angle(generator))});
  }
  return motion;
}

std::string gltf_scratch_path_get_f(const char* name) {
  std::filesystem::create_directories(BENCHMARK_SCRATCH_DIRECTORY);
  return std::string(BENCHMARK_SCRATCH_DIRECTORY) + "/" + name;
}

GLTF_WRITE_OPTIONS_TYPE gltf_options_get_f() {
  GLTF_WRITE_OPTIONS_TYPE options;
  options.scale = 0.01;
  options.source_units = "cm";
  return options;
}

bool gltf_file_write_f(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The motion built into a GLB and written to a file.
void gltf_write_glb(benchmark::State& state) {
  const kinematics::MOTION_TYPE& motion = gltf_motion_get_f(state.range(0));
  const std::string path = gltf_scratch_path_get_f("benchmark.glb");
  std::size_t size = 0;
  for (auto _ : state) {
    std::string bytes, error;
    if (!gltf_motion_write_f(motion, gltf_options_get_f(), &bytes, &error) || !gltf_file_write_f(path, bytes)) {
      state.SkipWithError(error.c_str());
      return;
    }
    size = bytes.size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["file_bytes"] = static_cast<double>(size);
}

// The floor: the same number of bytes written raw from memory.
void gltf_write_floor(benchmark::State& state) {
  std::string bytes, error;
  gltf_motion_write_f(gltf_motion_get_f(state.range(0)), gltf_options_get_f(), &bytes, &error);
  const std::string path = gltf_scratch_path_get_f("benchmark_floor.bin");
  for (auto _ : state) {
    std::string copy(bytes.size(), '\0');  // as the writer, a fresh buffer each time
    benchmark::DoNotOptimize(copy.data());
    if (!gltf_file_write_f(path, copy)) {
      state.SkipWithError("cannot write the scratch file");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The GLB read back as a motion at its own rate.
void gltf_read_glb(benchmark::State& state) {
  std::string bytes, error;
  gltf_motion_write_f(gltf_motion_get_f(state.range(0)), gltf_options_get_f(), &bytes, &error);
  for (auto _ : state) {
    GLTF_READ_RESULT_TYPE result;
    if (!gltf_motion_read_f(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), GLTF_READ_OPTIONS_TYPE(),
                            &result, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(result.motion.tracks.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(gltf_write_glb)->Name("gltf_write/glb")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(gltf_write_floor)->Name("gltf_write/floor")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(gltf_read_glb)->Name("gltf_read/glb")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
