// The motion transfer on a motion-capture sized take: a 31-joint source laid
// out as the common capture rigs are (hips, a joint between the hips and each
// thigh, three spine joints, two neck joints, collars, fingers and toes),
// keys on every joint at every frame, 10,000 frames at 120 fps, retargeted
// onto a 19-joint figure of the stock male's shape (its spine taking two
// source segments). Reports frames a second, beside the floor in the same
// run: sampling and forward kinematics of the source alone. A take of 1,000
// frames serves the smoke test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "kinematics.h"
#include "retarget_map.h"
#include "retarget_motion.h"

namespace {

// One row of a skeleton table: the parent is named rather than indexed (null marks the root), and
// x, y, z are the offset from that parent.
struct BENCHMARK_JOINT_TYPE {
  const char* name;
  const char* parent;
  double x, y, z;
};

// Builds the joints in table order and resolves each parent name against the joints already added,
// so a table must list every parent before its children. The root gets parent -1. `count` must not
// exceed the table's length.
kinematics::SKELETON_TYPE benchmark_skeleton_get_f(const BENCHMARK_JOINT_TYPE* joints, std::size_t count) {
  kinematics::SKELETON_TYPE skeleton;
  for (std::size_t at = 0; at < count; ++at) {
    kinematics::SKELETON_JOINT_TYPE joint;
    joint.name = joints[at].name;
    joint.parent = joints[at].parent == nullptr ? -1 : kinematics::skeleton_joint_find_f(skeleton, joints[at].parent);
    joint.offset = kinematics::VECTOR_TYPE(joints[at].x, joints[at].y, joints[at].z);
    skeleton.joints.push_back(joint);
  }
  return skeleton;
}

// The hips sit at the origin here because their height comes from the root position track.
// LHipJoint and RHipJoint have zero offsets, so each thigh's rest position is found one joint
// further down the chain.
const BENCHMARK_JOINT_TYPE benchmark_source_joints[] = {
    {"Hips", nullptr, 0, 0, 0},           {"LHipJoint", "Hips", 0, 0, 0},
    {"LeftUpLeg", "LHipJoint", 9, -4, 0}, {"LeftLeg", "LeftUpLeg", 0, -42, 0},
    {"LeftFoot", "LeftLeg", 0, -41, 0},   {"LeftToeBase", "LeftFoot", 0, -4, 12},
    {"RHipJoint", "Hips", 0, 0, 0},       {"RightUpLeg", "RHipJoint", -9, -4, 0},
    {"RightLeg", "RightUpLeg", 0, -42, 0}, {"RightFoot", "RightLeg", 0, -41, 0},
    {"RightToeBase", "RightFoot", 0, -4, 12}, {"LowerBack", "Hips", 0, 2, 0},
    {"Spine", "LowerBack", 0, 8, 0},      {"Spine1", "Spine", 0, 14, 0},
    {"Neck", "Spine1", 0, 20, 0},         {"Neck1", "Neck", 0, 4, 0},
    {"Head", "Neck1", 0, 5, 0},           {"LeftShoulder", "Spine1", 3, 17, 0},
    {"LeftArm", "LeftShoulder", 15, 0, 0}, {"LeftForeArm", "LeftArm", 27, 0, 0},
    {"LeftHand", "LeftForeArm", 25, 0, 0}, {"LeftFingerBase", "LeftHand", 4, 0, 0},
    {"LeftHandIndex1", "LeftFingerBase", 3, 0, 0}, {"LThumb", "LeftHand", 2, 0, 2},
    {"RightShoulder", "Spine1", -3, 17, 0}, {"RightArm", "RightShoulder", -15, 0, 0},
    {"RightForeArm", "RightArm", -27, 0, 0}, {"RightHand", "RightForeArm", -25, 0, 0},
    {"RightFingerBase", "RightHand", -4, 0, 0}, {"RightHandIndex1", "RightFingerBase", -3, 0, 0},
    {"RThumb", "RightHand", -2, 0, 2},
};
// Keeps the table at exactly 31 rows, the literal count that benchmark_case_get_f passes with it.
static_assert(sizeof(benchmark_source_joints) / sizeof(benchmark_source_joints[0]) == 31, "31 source joints");

// The target has 19 rows, passed as 19 below. Its Abdomen stands where LowerBack and Spine
// together stand in the source (2 + 8 = 10 against 8), and Neck takes Neck and Neck1.
const BENCHMARK_JOINT_TYPE benchmark_target_joints[] = {
    {"Hip", nullptr, 0, 95, 0},         {"Abdomen", "Hip", 0, 8, 0},          {"Chest", "Abdomen", 0, 16, 0},
    {"Neck", "Chest", 0, 21, 0},        {"Head", "Neck", 0, 9, 0},            {"Left Collar", "Chest", 3, 18, 0},
    {"Left Shoulder", "Left Collar", 14, 0, 0}, {"Left Forearm", "Left Shoulder", 28, 0, 0},
    {"Left Hand", "Left Forearm", 26, 0, 0}, {"Right Collar", "Chest", -3, 18, 0},
    {"Right Shoulder", "Right Collar", -14, 0, 0}, {"Right Forearm", "Right Shoulder", -28, 0, 0},
    {"Right Hand", "Right Forearm", -26, 0, 0}, {"Left Thigh", "Hip", 9, -4, 0},
    {"Left Shin", "Left Thigh", 0, -44, 0}, {"Left Foot", "Left Shin", 0, -43, 0},
    {"Right Thigh", "Hip", -9, -4, 0},    {"Right Shin", "Right Thigh", 0, -44, 0},
    {"Right Foot", "Right Shin", 0, -43, 0},
};

// Target joint -> source joints, top first.
const std::map<std::string, std::vector<std::string>> benchmark_links = {
    {"Hip", {"Hips"}},
    {"Abdomen", {"LowerBack", "Spine"}},
    {"Chest", {"Spine1"}},
    {"Neck", {"Neck", "Neck1"}},
    {"Head", {"Head"}},
    {"Left Collar", {"LeftShoulder"}},
    {"Left Shoulder", {"LeftArm"}},
    {"Left Forearm", {"LeftForeArm"}},
    {"Left Hand", {"LeftHand"}},
    {"Right Collar", {"RightShoulder"}},
    {"Right Shoulder", {"RightArm"}},
    {"Right Forearm", {"RightForeArm"}},
    {"Right Hand", {"RightHand"}},
    {"Left Thigh", {"LeftUpLeg"}},
    {"Left Shin", {"LeftLeg"}},
    {"Left Foot", {"LeftFoot"}},
    {"Right Thigh", {"RightUpLeg"}},
    {"Right Shin", {"RightLeg"}},
    {"Right Foot", {"RightFoot"}},
};

// One size's inputs: the keyed source motion, the target skeleton and the map from target joints
// to source joints.
struct BENCHMARK_CASE_TYPE {
  kinematics::MOTION_TYPE source;
  kinematics::SKELETON_TYPE target;
  retarget::RETARGET_MAP_TYPE map;
};

// The case of `frames` frames, made once per size: a walk forward with
// smooth swings of every joint.
const BENCHMARK_CASE_TYPE& benchmark_case_get_f(std::int64_t frames) {
  // Cached per frame count. operator[] inserts an empty case on first use, and an empty source
  // skeleton marks it as not yet built. References into a std::map stay valid as other sizes are
  // added.
  static std::map<std::int64_t, BENCHMARK_CASE_TYPE> cases;
  BENCHMARK_CASE_TYPE& made = cases[frames];
  if (!made.source.skeleton.joints.empty()) return made;
  made.source.skeleton = benchmark_skeleton_get_f(benchmark_source_joints, 31);
  made.target = benchmark_skeleton_get_f(benchmark_target_joints, 19);
  // One link per target joint, in target order. Every target name must have an entry in
  // benchmark_links, or .at throws std::out_of_range.
  for (std::size_t joint = 0; joint < made.target.joints.size(); ++joint) {
    retarget::RETARGET_LINK_TYPE link;
    link.target = static_cast<int>(joint);
    for (const std::string& name : benchmark_links.at(made.target.joints[joint].name)) {
      link.sources.push_back(kinematics::skeleton_joint_find_f(made.source.skeleton, name));
    }
    made.map.links.push_back(link);
  }
  kinematics::MOTION_TYPE& source = made.source;
  source.frame_rate = 120.0;
  source.frame_count = static_cast<long>(frames);
  source.tracks.resize(source.skeleton.joints.size());
  // The fixed seed gives every run and size the same reaches and phases. The ternary draws no
  // reach for the root, so the root consumes one draw and every other joint two.
  std::mt19937 generator(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t joint = 0; joint < source.tracks.size(); ++joint) {
    const double reach = joint == 0 ? 8.0 : 30.0 * unit(generator);
    const double phase = 6.28 * unit(generator);
    source.tracks[joint].rotations.reserve(static_cast<std::size_t>(frames));
    for (long frame = 0; frame < source.frame_count; ++frame) {
      const double t = static_cast<double>(frame) / source.frame_rate;
      // The swing's angular frequency is 5 rad/s, a period of about 1.26 s. For example, at frame
      // 120 (t = 1), swing = reach · sin(5 + phase). The Euler angles are 0.3, 1 and 0.2 times the
      // swing, so each joint turns mostly about the second axis.
      const double swing = reach * std::sin(5.0 * t + phase);
      source.tracks[joint].rotations.push_back(
          {frame, kinematics::rotation_euler_get_f(kinematics::ROTATION_ORDER_TYPE(), {0.3 * swing, swing, 0.2 * swing})});
    }
  }
  // The hips bob 2 units either side of 91 at 10 rad/s and advance 120 units a second. At frame
  // 9,999 of the 10,000-frame take, t = 83.325 and z = 9,999.
  source.tracks[0].positions.reserve(static_cast<std::size_t>(frames));
  for (long frame = 0; frame < source.frame_count; ++frame) {
    const double t = static_cast<double>(frame) / source.frame_rate;
    source.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(0.0, 91.0 + 2.0 * std::sin(10.0 * t), 120.0 * t)});
  }
  return made;
}

// The case is built on this size's first call, before the timed loop, so building it is never
// timed. A fresh result each iteration puts its allocation inside the measurement.
void retarget_transfer(benchmark::State& state) {
  const BENCHMARK_CASE_TYPE& made = benchmark_case_get_f(state.range(0));
  const retarget::RETARGET_SOURCE_FRAME_TYPE frame;
  for (auto _ : state) {
    kinematics::MOTION_TYPE result;
    std::string error;
    if (!retarget::retarget_motion_transfer_f(made.source, frame, made.target, made.map, &result, nullptr, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    // Marks the result's tracks as used, so the transfer cannot be optimised away.
    benchmark::DoNotOptimize(result.tracks.data());
  }
  // Items are frames, so the reported items per second is the frames transferred per second.
  state.SetItemsProcessed(state.iterations() * made.source.frame_count);
}

// The floor: sampling the source and its forward kinematics, every frame.
void retarget_transfer_floor(benchmark::State& state) {
  // pose and world are declared outside the loops, so every frame overwrites the same two objects.
  const BENCHMARK_CASE_TYPE& made = benchmark_case_get_f(state.range(0));
  kinematics::POSE_TYPE pose;
  kinematics::WORLD_POSE_TYPE world;
  for (auto _ : state) {
    for (long frame = 0; frame < made.source.frame_count; ++frame) {
      // Whole-number frame times land exactly on the keys, one per frame.
      kinematics::motion_pose_sample(made.source, static_cast<double>(frame), &pose);
      kinematics::skeleton_pose_world_compute(made.source.skeleton, pose, &world);
      benchmark::DoNotOptimize(world.positions.data());
    }
  }
  // Counted like the transfer, so the two frames-per-second figures compare directly.
  state.SetItemsProcessed(state.iterations() * made.source.frame_count);
}

}  // namespace

// The two takes, 10,000 and 1,000 frames, are reported in milliseconds.
BENCHMARK(retarget_transfer)->Name("retarget_transfer")->Arg(10000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(retarget_transfer_floor)->Name("retarget_transfer_floor")->Arg(10000)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
