/*
 * Converts between the native figure, skeleton and animation handles and the kinematics motion
 * types, in both directions. Reading a figure builds a kinematics skeleton, then fills per-joint
 * rotation tracks, root position keys and heading keys, and derives the frame count from the
 * latest key. Writing goes back the other way: the root's separate heading and rotation are
 * recombined, then split again at each keyed frame into a heading channel and a heading-free
 * rotation. Further helpers check a skeleton against the stock male layout and turn length options
 * into a shape for BVH input.
 */
#include "cli_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

// The root's position channels, x, y and z.
constexpr long CLI_POSITION_CHANNELS[3] = {CHANNEL_TRANSLATION_X, CHANNEL_TRANSLATION_Y, CHANNEL_TRANSLATION_Z};

// Walks the native joints in index order, so kinematics joint i matches native joint i. Joint 0
// always gets parent -1 whatever the native parent query would return. When internal_names is
// given, one name is appended per joint, index-aligned with result.joints.
kinematics::SKELETON_TYPE cli_skeleton_motion_get_f(void* skeleton, std::vector<std::string>* internal_names) {
  kinematics::SKELETON_TYPE result;
  const short count = skl_skeleton_joint_count_get_f(skeleton);
  for (short joint = 0; joint < count; ++joint) {
    kinematics::SKELETON_JOINT_TYPE description;
    description.name = cli_skeleton_joint_name_get_f(skeleton, joint);
    description.parent = joint == 0 ? -1 : mvh_skeleton_joint_parent_get_f(skeleton, joint);
    const coord3 offset = mvh_skeleton_joint_offset_get_f(skeleton, joint);
    description.offset = kinematics::VECTOR_TYPE(offset.x, offset.y, offset.z);
    result.joints.push_back(description);
    if (internal_names != nullptr) internal_names->push_back(cli_skeleton_joint_internal_name_get_f(skeleton, joint));
  }
  return result;
}

quaternion cli_quaternion_get_f(const kinematics::ROTATION_TYPE& rotation) {
  // Field order is w, x, y, z, narrowed from double to float.
  return quaternion{static_cast<float>(rotation.w()), static_cast<float>(rotation.x()),
                    static_cast<float>(rotation.y()), static_cast<float>(rotation.z())};
}

}  // namespace

// On any failure it returns false with error set and leaves *motion untouched, because the result
// is only moved out at the end.
bool cli_figure_motion_get_f(void* figure, double frame_rate, kinematics::MOTION_TYPE* motion, std::string* error) {
  kinematics::MOTION_TYPE result;
  result.frame_rate = frame_rate;
  result.skeleton = cli_skeleton_motion_get_f(fig_figure_get_skel(figure), nullptr);
  // The skeleton is validated before the tracks are sized from its joint count.
  if (!kinematics::skeleton_valid_f(result.skeleton, error)) return false;
  const std::size_t joint_count = result.skeleton.joints.size();
  result.tracks.resize(joint_count);
  // last tracks the latest keyed frame across rotations, positions and headings, and becomes
  // frame_count - 1.
  long last = 0;
  for (std::size_t joint = 0; joint < joint_count; ++joint) {
    for (const MVH_ORIENTATION_KEY_TYPE& key :
         mvh_figure_orientation_keys_get_f(figure, static_cast<short>(joint))) {
      result.tracks[joint].rotations.push_back(
          {static_cast<long>(key.frame), kinematics::ROTATION_TYPE(key.q.w, key.q.x, key.q.y, key.q.z)});
      last = std::max(last, static_cast<long>(key.frame));
    }
  }
  // Union of frames keyed on any of x, y or z. For example, x keyed at 0 and 10 with z keyed at 5
  // gives frames {0, 5, 10}.
  std::set<long> position_frames;
  for (const long channel : CLI_POSITION_CHANNELS) {
    for (const MVH_VALUE_KEY_TYPE& key : mvh_figure_value_keys_get_f(figure, channel)) {
      position_frames.insert(static_cast<long>(key.frame));
    }
  }
  for (const long frame : position_frames) {
    kinematics::VECTOR_TYPE position;
    for (int axis = 0; axis < 3; ++axis) {
      // Each axis is read through the frame-value query at every union frame, even where that axis
      // has no key of its own, so each position key carries all three components.
      position[axis] = static_cast<double>(fgf_frame_value_get_f(figure, static_cast<MOVARA_LONG_TYPE>(frame),
                                                                          static_cast<MOVARA_LONG_TYPE>(CLI_POSITION_CHANNELS[axis])));
    }
    // Positions go only on the root track, index 0.
    result.tracks.front().positions.push_back({frame, position});
    last = std::max(last, frame);
  }
  for (const MVH_VALUE_KEY_TYPE& key : mvh_figure_value_keys_get_f(figure, CHANNEL_HEADING)) {
    result.headings.push_back({static_cast<long>(key.frame), static_cast<double>(key.value)});
    last = std::max(last, static_cast<long>(key.frame));
  }
  // The check is done in long long, so last + 1 cannot overflow before it is tested.
  if (cli_frame_beyond_f(static_cast<long long>(last) + 1)) {
    *error = "a key sits at Movara's last frame number, beyond what a motion's frame count holds";
    return false;
  }
  result.frame_count = last + 1;
  if (!kinematics::motion_valid_f(result, error)) return false;
  *motion = std::move(result);
  return true;
}

std::vector<std::string> cli_figure_internal_names_get_f(void* figure) {
  std::vector<std::string> names;
  // The converted skeleton is discarded; only the index-aligned internal names are kept.
  cli_skeleton_motion_get_f(fig_figure_get_skel(figure), &names);
  return names;
}

CLI_FIGURE_TYPE cli_motion_figure_get_f(const kinematics::MOTION_TYPE& motion, const CLI_SKELETON_TYPE& skeleton) {
  CLI_FIGURE_TYPE figure;
  figure.skeleton = skeleton;
  const std::vector<kinematics::SKELETON_JOINT_TYPE>& joints = motion.skeleton.joints;
  // Starts at joint 1 because the root's rotation is handled below together with the heading.
  // Joints with no rotation keys get no track.
  for (std::size_t joint = 1; joint < joints.size() && joint < motion.tracks.size(); ++joint) {
    const std::vector<kinematics::ROTATION_KEY_TYPE>& keys = motion.tracks[joint].rotations;
    if (keys.empty()) continue;
    CLI_ORIENTATION_TRACK_TYPE track;
    track.joint = joints[joint].name;
    track.keys.reserve(keys.size());
    for (const kinematics::ROTATION_KEY_TYPE& key : keys) {
      // Each key is normalized before being narrowed to float.
      track.keys.push_back({key.frame, cli_quaternion_get_f(kinematics::rotation_normalized_get_f(key.value))});
    }
    figure.orientation_tracks.push_back(std::move(track));
  }
  if (joints.empty() || motion.tracks.empty()) return figure;
  const kinematics::MOTION_TRACK_TYPE& root = motion.tracks.front();

  // The root's whole rotation, split into a heading and the rest at every
  // frame that keys either.
  std::set<long> frames;
  for (const kinematics::ROTATION_KEY_TYPE& key : root.rotations) frames.insert(key.frame);
  for (const kinematics::SCALAR_KEY_TYPE& key : motion.headings) frames.insert(key.frame);
  if (!frames.empty()) {
    CLI_ORIENTATION_TRACK_TYPE rotations;
    rotations.joint = joints.front().name;
    CLI_CHANNEL_TRACK_TYPE headings;
    headings.channel = CHANNEL_HEADING;
    kinematics::POSE_TYPE pose;
    for (const long frame : frames) {
      kinematics::motion_pose_sample(motion, static_cast<double>(frame), &pose);
      // The heading is folded into the root rotation to give the whole orientation. A fresh
      // heading is then taken from that whole, so the split need not match the one stored in the
      // motion.
      const kinematics::ROTATION_TYPE whole = kinematics::rotation_heading_apply_f(pose.heading, pose.rotations.front());
      const float heading = static_cast<float>(kinematics::rotation_heading_get_f(whole));
      const kinematics::ROTATION_TYPE rest = kinematics::rotation_normalized_get_f(
          kinematics::rotation_heading_apply_f(-static_cast<double>(heading), whole));
      rotations.keys.push_back({frame, cli_quaternion_get_f(rest)});
      headings.keys.push_back({frame, heading});
    }
    // The root's track goes first, ahead of the joint tracks added above.
    figure.orientation_tracks.insert(figure.orientation_tracks.begin(), std::move(rotations));
    figure.channel_tracks.push_back(std::move(headings));
  }
  if (!root.positions.empty()) {
    for (int axis = 0; axis < 3; ++axis) {
      CLI_CHANNEL_TRACK_TYPE track;
      track.channel = CLI_POSITION_CHANNELS[axis];
      track.keys.reserve(root.positions.size());
      for (const kinematics::VECTOR_KEY_TYPE& key : root.positions) {
        track.keys.push_back({key.frame, static_cast<float>(key.value[axis])});
      }
      // Inserting at begin() + axis leaves x, y and z as the first three channel tracks, ahead of
      // the heading track.
      figure.channel_tracks.insert(figure.channel_tracks.begin() + axis, std::move(track));
    }
  }
  return figure;
}

CLI_SKELETON_TYPE cli_motion_skeleton_get_f(const kinematics::SKELETON_TYPE& skeleton, const std::string& name,
                                            const std::string& model_file) {
  CLI_SKELETON_TYPE result;
  result.name = name;
  result.model_file = model_file;
  for (const kinematics::SKELETON_JOINT_TYPE& joint : skeleton.joints) {
    CLI_JOINT_TYPE description;
    description.name = joint.name;
    if (joint.parent > 0) description.parent = skeleton.joints[static_cast<std::size_t>(joint.parent)].name;
    description.offset = coord3{static_cast<float>(joint.offset.x()), static_cast<float>(joint.offset.y()),
                                static_cast<float>(joint.offset.z())};
    result.joints.push_back(description);
  }
  return result;
}

// The native skeleton exists only for the conversion and is disposed before returning.
kinematics::SKELETON_TYPE cli_stock_male_skeleton_get_f(std::vector<std::string>* internal_names) {
  void* skeleton = mvh_stock_male_skeleton_create_f();
  kinematics::SKELETON_TYPE result = cli_skeleton_motion_get_f(skeleton, internal_names);
  skl_skeleton_dispose(skeleton);
  return result;
}

// Every figure uses the animation's single frame rate. The first figure that fails stops the loop,
// and *motions is left unchanged.
bool cli_animation_motions_get_f(void* animation, std::vector<kinematics::MOTION_TYPE>* motions, std::string* error) {
  std::vector<kinematics::MOTION_TYPE> result;
  const double frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(animation));
  const MOVARA_LONG_TYPE count = anm_animation_figure_count_get_f(animation);
  for (MOVARA_LONG_TYPE index = 0; index < count; ++index) {
    kinematics::MOTION_TYPE motion;
    if (!cli_figure_motion_get_f(anm_animation_figure_get_by_index_f(animation, index), frame_rate, &motion, error)) {
      return false;
    }
    result.push_back(std::move(motion));
  }
  *motions = std::move(result);
  return true;
}

bool cli_skeleton_stock_male_f(const kinematics::SKELETON_TYPE& skeleton) {
  std::vector<std::string> internal_names;
  const kinematics::SKELETON_TYPE male = cli_stock_male_skeleton_get_f(&internal_names);
  if (skeleton.joints.size() != male.joints.size()) return false;
  // The stock joint each joint of `skeleton` names, by either name.
  std::vector<int> stock_of(skeleton.joints.size(), -1);
  for (std::size_t joint = 0; joint < skeleton.joints.size(); ++joint) {
    for (std::size_t stock = 0; stock < male.joints.size(); ++stock) {
      if (skeleton.joints[joint].name == male.joints[stock].name || skeleton.joints[joint].name == internal_names[stock]) {
        stock_of[joint] = static_cast<int>(stock);
      }
    }
    if (stock_of[joint] < 0) return false;
  }
  // With equal joint counts and no stock joint claimed twice, the matching is one-to-one.
  std::vector<bool> seen(male.joints.size(), false);
  for (std::size_t joint = 0; joint < skeleton.joints.size(); ++joint) {
    const std::size_t stock = static_cast<std::size_t>(stock_of[joint]);
    if (seen[stock]) return false;
    seen[stock] = true;
    const int parent = skeleton.joints[joint].parent;
    const int stock_parent = male.joints[stock].parent;
    // A root must map to a root, and every other joint's parent must map to its stock joint's
    // parent.
    if ((parent < 0) != (stock_parent < 0)) return false;
    if (parent >= 0 && stock_of[static_cast<std::size_t>(parent)] != stock_parent) return false;
  }
  return true;
}

bool cli_length_shape_get_f(const CLI_LENGTH_OPTIONS_TYPE& lengths, const std::string& from, CLI_BVH_SHAPE_TYPE* shape,
                            std::string* error) {
  *shape = CLI_BVH_SHAPE_TYPE();
  const bool asked = !lengths.up.empty() || lengths.scale_given || !lengths.units.empty();
  if (asked && from != "bvh") {
    *error = "--up, --scale and --units apply to a BVH input; a " + from + " file has Movara's axes and units";
    return false;
  }
  // The test is written positively so that NaN also fails, because every comparison with it is
  // false.
  if (lengths.scale_given && !(lengths.scale > 0.0 && lengths.scale < 1e9)) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", lengths.scale);
    *error = std::string("--scale ") + text + " is not a scale; give a number above 0";
    return false;
  }
  // Any value other than "z", including an empty one, leaves up_z false.
  shape->up_z = lengths.up == "z";
  shape->scale = lengths.scale_given ? lengths.scale : 1.0;
  // Units multiply on top of any explicit scale. For example, --scale 2 --units m gives 200, and
  // --units in alone gives 2.54.
  if (lengths.units == "m") shape->scale *= 100.0;
  if (lengths.units == "in") shape->scale *= 2.54;
  // Giving units alone also counts as a scale being given.
  shape->scale_given = lengths.scale_given || !lengths.units.empty();
  return true;
}
