#include "preview_scene.h"

#include <algorithm>
#include <cmath>

namespace preview {

namespace {

// Feet are found on the frames, not the rest pose (which is no standing
// figure in many files): a tip (an end site, or a joint with no child) whose
// height above the frame's lowest point is, on the median of up to
// PREVIEW_FOOT_SAMPLES frames spread over the take, within this share of
// the figure's height.
constexpr double PREVIEW_FOOT_HEIGHT_SHARE = 0.1;
constexpr long PREVIEW_FOOT_SAMPLES = 64;
// Planted: within this share of the height above the foot's own low level
// (the 5th percentile of its heights over the take, so one stray frame does
// not lift the level), and moving slower than this share of the height a
// second, measured over about PREVIEW_PLANT_WINDOW seconds either side (a
// single frame's jitter at 120 fps would read as speed).
constexpr double PREVIEW_PLANT_HEIGHT_SHARE = 0.05;
constexpr double PREVIEW_PLANT_SPEED_SHARE = 0.3;
constexpr double PREVIEW_PLANT_WINDOW = 0.05;

double preview_point_height_get_f(const PREVIEW_FIGURE_TYPE& figure, long frame, std::size_t point) {
  return figure.positions[(static_cast<std::size_t>(frame) * figure.point_count_get_f() + point) * 3 + 1];
}

// Fills `feet` and `planted` of a figure whose points and positions are set.
void preview_figure_feet_find(PREVIEW_FIGURE_TYPE* figure, const std::vector<bool>& has_child) {
  const std::size_t points = figure->point_count_get_f();
  const long frames = figure->frame_count;
  figure->feet.clear();
  figure->planted.assign(points * static_cast<std::size_t>(std::max(0L, frames)), 0);
  if (points == 0 || frames <= 0) return;
  // The frames looked at, each frame's lowest point, and the figure's span
  // in y over them.
  std::vector<long> samples;
  const long count = std::min(frames, PREVIEW_FOOT_SAMPLES);
  for (long index = 0; index < count; ++index) samples.push_back(count == 1 ? 0 : index * (frames - 1) / (count - 1));
  std::vector<double> lows;
  double low = 0.0, high = 0.0;
  for (const long frame : samples) {
    double frame_low = preview_point_height_get_f(*figure, frame, 0);
    for (std::size_t point = 0; point < points; ++point) {
      const double y = preview_point_height_get_f(*figure, frame, point);
      frame_low = std::min(frame_low, y);
      low = frame == samples.front() && point == 0 ? y : std::min(low, y);
      high = frame == samples.front() && point == 0 ? y : std::max(high, y);
    }
    lows.push_back(frame_low);
  }
  // Heights are along y, as the pictures show them: a figure lying down
  // (a Z-up file not turned) is measured by its thickness.
  const double height = high - low;
  if (!(height > 0.0) || !std::isfinite(height)) return;
  std::vector<double> above(samples.size());
  for (std::size_t point = 0; point < points; ++point) {
    const bool tip = figure->end_sites[point] || (point < has_child.size() && !has_child[point] &&
                                                  std::find(figure->parents.begin(), figure->parents.end(),
                                                            static_cast<int>(point)) == figure->parents.end());
    if (!tip) continue;
    for (std::size_t index = 0; index < samples.size(); ++index) {
      above[index] = preview_point_height_get_f(*figure, samples[index], point) - lows[index];
    }
    std::nth_element(above.begin(), above.begin() + static_cast<std::ptrdiff_t>(above.size() / 2), above.end());
    if (above[above.size() / 2] <= PREVIEW_FOOT_HEIGHT_SHARE * height) figure->feet.push_back(static_cast<int>(point));
  }
  const long window = std::max(1L, static_cast<long>(std::lround(PREVIEW_PLANT_WINDOW * figure->frame_rate)));
  std::vector<double> heights(static_cast<std::size_t>(frames));
  for (const int foot : figure->feet) {
    const std::size_t at = static_cast<std::size_t>(foot);
    for (long frame = 0; frame < frames; ++frame) heights[static_cast<std::size_t>(frame)] = preview_point_height_get_f(*figure, frame, at);
    std::vector<double> sorted = heights;
    const std::size_t rank = sorted.size() / 20;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank), sorted.end());
    const double level = sorted[rank];
    for (long frame = 0; frame < frames; ++frame) {
      const long before = std::max(0L, frame - window);
      const long after = std::min(frames - 1, frame + window);
      const float* p = &figure->positions[(static_cast<std::size_t>(before) * points + at) * 3];
      const float* q = &figure->positions[(static_cast<std::size_t>(after) * points + at) * 3];
      const double span = static_cast<double>(after - before) / figure->frame_rate;
      const double speed = span > 0.0 ? std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]) / span : 0.0;
      if (heights[static_cast<std::size_t>(frame)] - level <= PREVIEW_PLANT_HEIGHT_SHARE * height &&
          speed <= PREVIEW_PLANT_SPEED_SHARE * height) {
        figure->planted[static_cast<std::size_t>(frame) * points + at] = 1;
      }
    }
  }
}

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

    preview_figure_feet_find(&figure, has_child);
    result.figures.push_back(std::move(figure));
  }
  *scene = std::move(result);
  return true;
}

}  // namespace preview
