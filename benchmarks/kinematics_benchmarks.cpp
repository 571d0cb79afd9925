// The kinematics core on a motion-capture sized motion: 60 joints (five
// chains of twelve from the root), keys at every frame, 30,000 frames at
// 120 fps. A motion of 1,000 frames serves the smoke test.
// Forward kinematics reports joint poses per second (frames x joints), beside
// its floor in the same run: the bare chain of quaternion products from the
// keys with no sampling, no normalisation and no positions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "kinematics.h"

namespace {

constexpr int KINEMATICS_JOINT_COUNT = 60;

// The motion of `frames` frames, made once per size.
const kinematics::MOTION_TYPE& kinematics_motion_get_f(std::int64_t frames) {
  static std::map<std::int64_t, kinematics::MOTION_TYPE> motions;
  kinematics::MOTION_TYPE& motion = motions[frames];
  if (!motion.skeleton.joints.empty()) return motion;
  motion.frame_rate = 120.0;
  motion.frame_count = static_cast<long>(frames);
  motion.skeleton.joints.resize(KINEMATICS_JOINT_COUNT);
  motion.skeleton.joints[0].name = "Hips";
  for (int joint = 1; joint < KINEMATICS_JOINT_COUNT; ++joint) {
    kinematics::SKELETON_JOINT_TYPE& described = motion.skeleton.joints[static_cast<std::size_t>(joint)];
    described.name = "Joint" + std::to_string(joint);
    described.parent = (joint - 1) % 12 == 0 ? 0 : joint - 1;
    described.offset = kinematics::VECTOR_TYPE(1.25, -3.5, 0.75);
  }
  std::mt19937 generator(14);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  motion.tracks.resize(KINEMATICS_JOINT_COUNT);
  for (kinematics::MOTION_TRACK_TYPE& track : motion.tracks) track.rotations.reserve(static_cast<std::size_t>(frames));
  motion.tracks[0].positions.reserve(static_cast<std::size_t>(frames));
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    for (kinematics::MOTION_TRACK_TYPE& track : motion.tracks) {
      track.rotations.push_back({frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(),
                                                                         {angle(generator), angle(generator), angle(generator)})});
    }
    motion.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(angle(generator), 90.0, angle(generator))});
  }
  return motion;
}

void kinematics_counters_set(benchmark::State& state, std::int64_t poses) {
  state.SetItemsProcessed(state.iterations() * poses);
}

// Sampling and forward kinematics of every frame.
void kinematics_forward(benchmark::State& state) {
  const kinematics::MOTION_TYPE& motion = kinematics_motion_get_f(state.range(0));
  kinematics::POSE_TYPE pose;
  kinematics::WORLD_POSE_TYPE world;
  for (auto _ : state) {
    for (long frame = 0; frame < motion.frame_count; ++frame) {
      kinematics::motion_pose_sample(motion, static_cast<double>(frame), &pose);
      kinematics::skeleton_pose_world_compute(motion.skeleton, pose, &world);
      benchmark::DoNotOptimize(world.positions.data());
    }
  }
  kinematics_counters_set(state, motion.frame_count * KINEMATICS_JOINT_COUNT);
}

// The floor: each joint's world rotation as its parent's times its key.
void kinematics_forward_floor(benchmark::State& state) {
  const kinematics::MOTION_TYPE& motion = kinematics_motion_get_f(state.range(0));
  std::vector<kinematics::ROTATION_TYPE> world(KINEMATICS_JOINT_COUNT);
  for (auto _ : state) {
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(motion.frame_count); ++frame) {
      world[0] = motion.tracks[0].rotations[frame].value;
      for (std::size_t joint = 1; joint < KINEMATICS_JOINT_COUNT; ++joint) {
        world[joint] = world[static_cast<std::size_t>(motion.skeleton.joints[joint].parent)] *
                       motion.tracks[joint].rotations[frame].value;
      }
      benchmark::DoNotOptimize(world.data());
    }
  }
  kinematics_counters_set(state, motion.frame_count * KINEMATICS_JOINT_COUNT);
}

// 120 fps to 30 fps and to 24 fps (between keys: slerp).
void kinematics_resample(benchmark::State& state) {
  const kinematics::MOTION_TYPE& motion = kinematics_motion_get_f(state.range(0));
  const double rate = static_cast<double>(state.range(1));
  std::int64_t poses = 0;
  for (auto _ : state) {
    kinematics::MOTION_TYPE resampled;
    std::string error;
    if (!kinematics::motion_resample_f(motion, rate, &resampled, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    poses = resampled.frame_count * KINEMATICS_JOINT_COUNT;
    benchmark::DoNotOptimize(resampled.tracks.data());
  }
  kinematics_counters_set(state, poses);
}

}  // namespace

BENCHMARK(kinematics_forward)->Name("kinematics_forward")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(kinematics_forward_floor)->Name("kinematics_forward_floor")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(kinematics_resample)
    ->Name("kinematics_resample")
    ->Args({30000, 30})
    ->Args({30000, 24})
    ->Args({1000, 30})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
