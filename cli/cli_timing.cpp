#include "cli_timing.h"

#include <algorithm>
#include <cmath>

#include "kinematics.h"

namespace {

// A figure's tracks as a kinematics motion: a still root with one child
// joint per orientation track (its rotation keys) and one per channel
// track but the heading (the value as the x of a position, so that it is
// sampled linearly); the heading channel is the motion's heading.
kinematics::MOTION_TYPE cli_figure_motion_get_f(const CLI_FIGURE_TYPE& figure, double frame_rate, long frame_count) {
  kinematics::MOTION_TYPE motion;
  motion.frame_rate = frame_rate;
  motion.frame_count = frame_count;
  kinematics::SKELETON_JOINT_TYPE root;
  root.name = "root";
  motion.skeleton.joints.push_back(root);
  motion.tracks.emplace_back();
  for (const CLI_ORIENTATION_TRACK_TYPE& track : figure.orientation_tracks) {
    kinematics::SKELETON_JOINT_TYPE joint;
    joint.name = track.joint;
    joint.parent = 0;
    motion.skeleton.joints.push_back(joint);
    kinematics::MOTION_TRACK_TYPE keys;
    for (const MVH_ORIENTATION_KEY_TYPE& key : track.keys) {
      keys.rotations.push_back({key.frame, kinematics::ROTATION_TYPE(key.q.w, key.q.x, key.q.y, key.q.z)});
    }
    motion.tracks.push_back(keys);
  }
  for (const CLI_CHANNEL_TRACK_TYPE& track : figure.channel_tracks) {
    if (track.channel == CHANNEL_HEADING) {
      for (const MVH_VALUE_KEY_TYPE& key : track.keys) motion.headings.push_back({key.frame, key.value});
      continue;
    }
    kinematics::SKELETON_JOINT_TYPE joint;
    joint.name = std::to_string(track.channel);
    joint.parent = 0;
    motion.skeleton.joints.push_back(joint);
    kinematics::MOTION_TRACK_TYPE keys;
    for (const MVH_VALUE_KEY_TYPE& key : track.keys) {
      keys.positions.push_back({key.frame, kinematics::VECTOR_TYPE(key.value, 0.0, 0.0)});
    }
    motion.tracks.push_back(keys);
  }
  return motion;
}

// The figure's tracks again, from the resampled motion (joints in the order
// cli_figure_motion_get_f laid them).
void cli_figure_tracks_set(const kinematics::MOTION_TYPE& motion, CLI_FIGURE_TYPE* figure) {
  std::size_t joint = 1;
  for (CLI_ORIENTATION_TRACK_TYPE& track : figure->orientation_tracks) {
    track.keys.clear();
    for (const kinematics::ROTATION_KEY_TYPE& key : motion.tracks[joint].rotations) {
      const kinematics::ROTATION_TYPE& q = key.value;
      track.keys.push_back({key.frame, quaternion{static_cast<float>(q.w()), static_cast<float>(q.x()),
                                                  static_cast<float>(q.y()), static_cast<float>(q.z())}});
    }
    ++joint;
  }
  for (CLI_CHANNEL_TRACK_TYPE& track : figure->channel_tracks) {
    track.keys.clear();
    if (track.channel == CHANNEL_HEADING) {
      for (const kinematics::SCALAR_KEY_TYPE& key : motion.headings) {
        track.keys.push_back({key.frame, static_cast<float>(key.value)});
      }
      continue;
    }
    for (const kinematics::VECTOR_KEY_TYPE& key : motion.tracks[joint].positions) {
      track.keys.push_back({key.frame, static_cast<float>(key.value.x())});
    }
    ++joint;
  }
}

}  // namespace

bool cli_animation_resample_f(const CLI_ANIMATION_TYPE& animation, double frame_rate, CLI_ANIMATION_TYPE* resampled,
                              std::string* error) {
  if (!(frame_rate > 0.0) || !std::isfinite(frame_rate)) {
    *error = "the frame rate must be a finite number above 0";
    return false;
  }
  if (frame_rate == animation.frame_rate) {
    *resampled = animation;
    return true;
  }
  // Every figure runs over the animation's whole time, so that all get the
  // same output frames.
  const long frame_count = cli_animation_last_key_frame_get_f(animation) + 1;
  CLI_ANIMATION_TYPE result = animation;
  result.frame_rate = frame_rate;
  for (CLI_FIGURE_TYPE& figure : result.figures) {
    kinematics::MOTION_TYPE motion;
    if (!kinematics::motion_resample_f(cli_figure_motion_get_f(figure, animation.frame_rate, frame_count), frame_rate,
                                       &motion, error)) {
      return false;
    }
    cli_figure_tracks_set(motion, &figure);
  }
  *resampled = std::move(result);
  return true;
}

long cli_range_frame_rescaled_get_f(long frame, double from_rate, double to_rate, bool first) {
  const double position = static_cast<double>(frame) * to_rate / from_rate;
  const double tolerance = 1e-9 * std::max(1.0, std::fabs(position));
  const double whole = first ? std::ceil(position - tolerance) : std::floor(position + tolerance);
  return static_cast<long>(std::max(0.0, std::min(whole, static_cast<double>(CLI_FRAME_LAST))));
}
