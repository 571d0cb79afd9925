// The joint map of retargeting: both skeletons told as parts of a figure and
// the map built, for a source of a human figure whose hands carry more and
// more finger chains (200, 2,000 and 20,000 joints), onto the stock male's
// 19 joints. Reports joints mapped per second beside its floor in the same
// run: one pass over the joints that reads every name and sums the rest
// positions, the least any map must do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "retarget_map.h"

namespace {

// Appends the joint and returns its index, size − 1. Callers feed that index back in as the parent
// of later joints, so parents always precede their children. Pass -1 for a root.
int retarget_joint_add_f(kinematics::SKELETON_TYPE* skeleton, const std::string& name, int parent, double x, double y,
                         double z) {
  kinematics::SKELETON_JOINT_TYPE joint;
  joint.name = name;
  joint.parent = parent;
  joint.offset = kinematics::VECTOR_TYPE(x, y, z);
  skeleton->joints.push_back(joint);
  return static_cast<int>(skeleton->joints.size()) - 1;
}

// A figure of Mixamo-style names with `joints` joints in all: the rest in
// three-joint finger chains on the hands.
kinematics::SKELETON_TYPE retarget_source_get_f(std::int64_t joints) {
  // The base figure has 21 joints: hips, two spine joints, neck and head, then eight per side
  // (four arm, four leg).
  kinematics::SKELETON_TYPE skeleton;
  const int hips = retarget_joint_add_f(&skeleton, "mixamorig:Hips", -1, 0, 95, 0);
  const int spine = retarget_joint_add_f(&skeleton, "mixamorig:Spine", hips, 0, 10, 0);
  const int chest = retarget_joint_add_f(&skeleton, "mixamorig:Spine1", spine, 0, 15, 0);
  const int neck = retarget_joint_add_f(&skeleton, "mixamorig:Neck", chest, 0, 20, 0);
  retarget_joint_add_f(&skeleton, "mixamorig:Head", neck, 0, 10, 0);
  // Keeps each side's hand index, where the finger chains attach.
  int hands[2] = {0, 0};
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    const std::string word = side == 0 ? "Left" : "Right";
    int joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "Shoulder", chest, sign * 3, 15, 0);
    joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "Arm", joint, sign * 14, 0, 0);
    joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "ForeArm", joint, sign * 28, 0, 0);
    hands[side] = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "Hand", joint, sign * 25, 0, 0);
    // The legs hang from the hips, not from the chest the arms use.
    joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "UpLeg", hips, sign * 9, -3, 0);
    joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "Leg", joint, 0, -42, 0);
    joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "Foot", joint, 0, -43, 0);
    retarget_joint_add_f(&skeleton, "mixamorig:" + word + "ToeBase", joint, 0, -6, 13);
  }
  // Adds a round of six joints (one three-joint chain per hand) while the total stays within
  // `joints`. For 200: 21 + 6k ≤ 200 gives k = 29 and 195 joints. For 2,000 the result is 1,995
  // joints, and for 20,000 it is 19,995. A request below 27 gets no fingers and still returns 21
  // joints.
  for (int finger = 0; static_cast<std::int64_t>(skeleton.joints.size()) + 6 <= joints; ++finger) {
    for (int side = 0; side < 2; ++side) {
      const std::string word = side == 0 ? "Left" : "Right";
      int joint = hands[side];
      for (int segment = 1; segment <= 3; ++segment) {
        // Every name carries its finger and segment numbers, so no two names repeat. The z offset
        // of 0.01 · finger separates each finger's chain at rest.
        joint = retarget_joint_add_f(&skeleton, "mixamorig:" + word + "HandIndex" + std::to_string(finger) + "_" +
                                                    std::to_string(segment),
                                     joint, side == 0 ? 3 : -3, 0, 0.01 * finger);
      }
    }
  }
  return skeleton;
}

// The stock figure has 5 + 2 × 7 = 19 joints. Its side words end in a space, giving names such as
// "Left Collar".
kinematics::SKELETON_TYPE retarget_stock_get_f() {
  kinematics::SKELETON_TYPE skeleton;
  const int hip = retarget_joint_add_f(&skeleton, "Hip", -1, 0, 95, 0);
  const int abdomen = retarget_joint_add_f(&skeleton, "Abdomen", hip, 0, 8, 0);
  const int chest = retarget_joint_add_f(&skeleton, "Chest", abdomen, 0, 20, 0);
  const int neck = retarget_joint_add_f(&skeleton, "Neck", chest, 0, 22, 0);
  retarget_joint_add_f(&skeleton, "Head", neck, 0, 9, 0);
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    const std::string word = side == 0 ? "Left " : "Right ";
    int joint = retarget_joint_add_f(&skeleton, word + "Collar", chest, sign * 4, 18, 0);
    joint = retarget_joint_add_f(&skeleton, word + "Shoulder", joint, sign * 14, 0, 0);
    joint = retarget_joint_add_f(&skeleton, word + "Forearm", joint, sign * 29, 0, 0);
    retarget_joint_add_f(&skeleton, word + "Hand", joint, sign * 26, 0, 0);
    joint = retarget_joint_add_f(&skeleton, word + "Thigh", hip, sign * 9, -4, 0);
    joint = retarget_joint_add_f(&skeleton, word + "Shin", joint, 0, -42, 0);
    retarget_joint_add_f(&skeleton, word + "Foot", joint, 0, -44, 0);
  }
  return skeleton;
}

// Builds each size's source once and caches it. Later calls and both benchmarks share the same
// skeleton, and std::map keeps the reference valid as other sizes are added.
const kinematics::SKELETON_TYPE& retarget_source_cached_get_f(std::int64_t joints) {
  static std::map<std::int64_t, kinematics::SKELETON_TYPE> sources;
  kinematics::SKELETON_TYPE& source = sources[joints];
  if (source.joints.empty()) source = retarget_source_get_f(joints);
  return source;
}

// The target is built once, outside the timed loop. The same map object receives every iteration's
// build.
void retarget_map_build(benchmark::State& state) {
  const kinematics::SKELETON_TYPE& source = retarget_source_cached_get_f(state.range(0));
  const kinematics::SKELETON_TYPE target = retarget_stock_get_f();
  retarget::RETARGET_MAP_TYPE map;
  std::string error;
  for (auto _ : state) {
    if (!retarget::retarget_map_build_f(source, target, {}, &map, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(map.links.data());
  }
  // Items are source plus target joints, for example 195 + 19 = 214 for Arg 200.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source.joints.size() + target.joints.size()));
}

// The floor: every joint's name hashed and its rest position summed.
void retarget_map_build_floor(benchmark::State& state) {
  const kinematics::SKELETON_TYPE& source = retarget_source_cached_get_f(state.range(0));
  const kinematics::SKELETON_TYPE target = retarget_stock_get_f();
  std::vector<kinematics::VECTOR_TYPE> rest;
  for (auto _ : state) {
    std::size_t names = 0;
    for (const kinematics::SKELETON_TYPE* skeleton : {&source, &target}) {
      // Restarts the rest positions for each skeleton. The running sum reads a parent's entry
      // before its child's, which holds because every parent index is lower than its child's.
      rest.assign(skeleton->joints.size(), kinematics::VECTOR_TYPE::Zero());
      for (std::size_t joint = 0; joint < skeleton->joints.size(); ++joint) {
        const kinematics::SKELETON_JOINT_TYPE& entry = skeleton->joints[joint];
        names += std::hash<std::string>()(entry.name);
        rest[joint] = entry.parent < 0 ? entry.offset : rest[static_cast<std::size_t>(entry.parent)] + entry.offset;
      }
      benchmark::DoNotOptimize(rest.data());
    }
    // Keeps the summed hashes, so the name reads are not dropped.
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source.joints.size() + target.joints.size()));
}

}  // namespace

// The Args are requested sizes; the sources actually have 195, 1,995 and 19,995 joints. Times are
// reported in microseconds.
BENCHMARK(retarget_map_build)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(retarget_map_build_floor)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
