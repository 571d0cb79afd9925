#include "preview_scene.h"

#include <algorithm>
#include <cmath>

namespace preview {

namespace {

// A foot: a tip (an end site, or a joint with no child) whose rest height
// above the figure's lowest rest point is within this share of the height.
constexpr double PREVIEW_FOOT_HEIGHT_SHARE = 0.12;
// Planted: within this share of the height above the foot's lowest point
// over the take, and moving slower than this share of the height a second.
constexpr double PREVIEW_PLANT_HEIGHT_SHARE = 0.04;
constexpr double PREVIEW_PLANT_SPEED_SHARE = 0.3;

}  // namespace

bool preview_scene_build_f(const std::vector<kinematics::MOTION_TYPE>& motions, const std::vector<std::string>& labels,
                           PREVIEW_SCENE_TYPE* scene, std::string* error) {
  PREVIEW_SCENE_TYPE result;
  std::size_t total = 0;
  bool any = false;
  for (std::size_t index = 0; index < motions.size(); ++index) {
    const kinematics::MOTION_TYPE& motion = motions[index];
    if (!kinematics::motion_valid_f(motion, error)) return false;
    const std::vector<kinematics::SKELETON_JOINT_TYPE>& joints = motion.skeleton.joints;
    PREVIEW_FIGURE_TYPE figure;
    figure.label = index < labels.size() ? labels[index] : "figure " + std::to_string(index + 1);
    std::vector<bool> has_child(joints.size(), false);
    for (const kinematics::SKELETON_JOINT_TYPE& joint : joints) {
      if (joint.parent >= 0) has_child[static_cast<std::size_t>(joint.parent)] = true;
    }
    for (const kinematics::SKELETON_JOINT_TYPE& joint : joints) {
      figure.names.push_back(joint.name);
      figure.parents.push_back(joint.parent);
      figure.end_sites.push_back(false);
    }
    std::vector<int> end_of(joints.size(), -1);
    for (std::size_t joint = 0; joint < joints.size(); ++joint) {
      if (!joints[joint].end_site) continue;
      end_of[joint] = static_cast<int>(figure.names.size());
      figure.names.push_back(joints[joint].name + " end");
      figure.parents.push_back(static_cast<int>(joint));
      figure.end_sites.push_back(true);
    }
    const std::size_t points = figure.names.size();
    const long frames = std::max(1L, motion.frame_count);
    total += points * static_cast<std::size_t>(frames);
    if (static_cast<double>(points) * static_cast<double>(frames) > static_cast<double>(PREVIEW_SCENE_POINT_FRAME_LIMIT) ||
        total > PREVIEW_SCENE_POINT_FRAME_LIMIT) {
      *error = "the take has " + std::to_string(frames) + " frames of " + std::to_string(points) +
               " points, more than a preview draws (" + std::to_string(PREVIEW_SCENE_POINT_FRAME_LIMIT) +
               " points times frames); choose a range with --start and --end";
      return false;
    }
    figure.frame_rate = motion.frame_rate;
    figure.frame_count = frames;
    figure.positions.resize(points * static_cast<std::size_t>(frames) * 3);
    figure.root_path.resize(static_cast<std::size_t>(frames) * 3);
    kinematics::POSE_TYPE pose;
    kinematics::WORLD_POSE_TYPE world;
    for (long frame = 0; frame < frames; ++frame) {
      kinematics::motion_pose_sample(motion, static_cast<double>(frame), &pose);
      kinematics::skeleton_pose_world_compute(motion.skeleton, pose, &world);
      float* out = &figure.positions[static_cast<std::size_t>(frame) * points * 3];
      for (std::size_t joint = 0; joint < joints.size(); ++joint) {
        for (int axis = 0; axis < 3; ++axis) out[joint * 3 + static_cast<std::size_t>(axis)] = static_cast<float>(world.positions[joint][axis]);
        if (end_of[joint] >= 0) {
          for (int axis = 0; axis < 3; ++axis) {
            out[static_cast<std::size_t>(end_of[joint]) * 3 + static_cast<std::size_t>(axis)] =
                static_cast<float>(world.end_positions[joint][axis]);
          }
        }
      }
      for (int axis = 0; axis < 3; ++axis) {
        figure.root_path[static_cast<std::size_t>(frame) * 3 + static_cast<std::size_t>(axis)] = out[axis];
      }
    }
    for (std::size_t at = 0; at < figure.positions.size(); at += 3) {
      const kinematics::VECTOR_TYPE point(figure.positions[at], figure.positions[at + 1], figure.positions[at + 2]);
      if (!any) {
        result.low = point;
        result.high = point;
        any = true;
      }
      result.low = result.low.cwiseMin(point);
      result.high = result.high.cwiseMax(point);
    }
    figure.measure = kinematics::motion_measure_f(motion);
    figure.height = figure.measure.height;
    figure.units = figure.measure.units;

    // Feet: the tips of the figure nearest the ground at rest.
    const kinematics::WORLD_POSE_TYPE rest =
        kinematics::skeleton_pose_world_get_f(motion.skeleton, kinematics::skeleton_rest_pose_get_f(motion.skeleton));
    double rest_low = 0.0;
    double rest_high = 0.0;
    std::vector<double> rest_heights(points, 0.0);
    for (std::size_t joint = 0; joint < joints.size(); ++joint) {
      rest_heights[joint] = rest.positions[joint].y();
      if (end_of[joint] >= 0) rest_heights[static_cast<std::size_t>(end_of[joint])] = rest.end_positions[joint].y();
    }
    if (points > 0) {
      rest_low = *std::min_element(rest_heights.begin(), rest_heights.end());
      rest_high = *std::max_element(rest_heights.begin(), rest_heights.end());
    }
    for (std::size_t point = 0; point < points; ++point) {
      const bool tip = figure.end_sites[point] || (point < joints.size() && !has_child[point] && end_of[point] < 0);
      if (tip && rest_high > rest_low &&
          rest_heights[point] - rest_low <= PREVIEW_FOOT_HEIGHT_SHARE * (rest_high - rest_low)) {
        figure.feet.push_back(static_cast<int>(point));
      }
    }
    figure.planted.assign(points * static_cast<std::size_t>(frames), 0);
    const double height = figure.height > 0.0 ? figure.height : 1.0;
    for (const int foot : figure.feet) {
      const std::size_t at = static_cast<std::size_t>(foot);
      double lowest = 0.0;
      for (long frame = 0; frame < frames; ++frame) {
        const double y = figure.positions[(static_cast<std::size_t>(frame) * points + at) * 3 + 1];
        lowest = frame == 0 ? y : std::min(lowest, y);
      }
      for (long frame = 0; frame < frames; ++frame) {
        const long before = std::max(0L, frame - 1);
        const long after = std::min(frames - 1, frame + 1);
        const float* p = &figure.positions[(static_cast<std::size_t>(before) * points + at) * 3];
        const float* q = &figure.positions[(static_cast<std::size_t>(after) * points + at) * 3];
        const double span = static_cast<double>(after - before) / motion.frame_rate;
        const double speed = span > 0.0 ? std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]) / span : 0.0;
        const double y = figure.positions[(static_cast<std::size_t>(frame) * points + at) * 3 + 1];
        if (y - lowest <= PREVIEW_PLANT_HEIGHT_SHARE * height && speed <= PREVIEW_PLANT_SPEED_SHARE * height) {
          figure.planted[static_cast<std::size_t>(frame) * points + at] = 1;
        }
      }
    }
    result.figures.push_back(std::move(figure));
  }
  *scene = std::move(result);
  return true;
}

}  // namespace preview
