// What a preview shows: every figure's points (joints and end sites) at every
// frame in world space, computed once on the kinematics core, so that each
// kind of picture (contact sheet, animation, player page) only draws.
//
// Conventions: y is up (what the motion holds: a Z-up file not turned shows
// lying down, as it would in Movara); lengths are the motion's own units;
// time runs from 0 at frame 0 at each figure's own frame rate, so figures of
// different rates play in step by time.
#ifndef PREVIEW_PREVIEW_SCENE_H
#define PREVIEW_PREVIEW_SCENE_H

#include <cstddef>
#include <string>
#include <vector>

#include "kinematics.h"

namespace preview {

struct PREVIEW_FIGURE_TYPE {
  std::string label;               // names the figure in captions and legends (its file)
  std::vector<std::string> names;  // each point's name: a joint's, or "NAME end" for its end site
  std::vector<int> parents;        // the point each point hangs from (-1 for the root): a bone joins them
  std::vector<bool> end_sites;     // the point is an end site
  double frame_rate = 30.0;
  long frame_count = 0;
  // Frame-major: the point p of frame f is at positions[(f * points + p) * 3 + axis].
  std::vector<float> positions;
  std::vector<int> feet;                // points taken as feet (the lowest tips of the legs)
  std::vector<unsigned char> planted;   // frame-major like positions, one per point: 1 for a planted foot
  std::vector<float> root_path;         // the root's x, y, z on each frame
  double height = 0.0;                  // the figure's height as it plays
  std::string units;                    // the likely units ("" when no human's)
  kinematics::FIGURE_MEASURE_TYPE measure;  // what the figure looks like (up axis, units)

  std::size_t point_count_get_f() const { return names.size(); }
  double duration_get_f() const { return frame_count > 1 ? static_cast<double>(frame_count - 1) / frame_rate : 0.0; }
};

struct PREVIEW_SCENE_TYPE {
  std::vector<PREVIEW_FIGURE_TYPE> figures;
  kinematics::VECTOR_TYPE low = kinematics::VECTOR_TYPE::Zero();   // the box around every point of every
  kinematics::VECTOR_TYPE high = kinematics::VECTOR_TYPE::Zero();  // figure on every frame
};

// At most this many points times frames in one scene (bounded work and memory).
constexpr std::size_t PREVIEW_SCENE_POINT_FRAME_LIMIT = 50000000;

// The scene of `motions` (one figure each, labelled by `labels`). False, with
// `error`, for a motion the core refuses or a scene beyond the limit.
bool preview_scene_build_f(const std::vector<kinematics::MOTION_TYPE>& motions, const std::vector<std::string>& labels,
                           PREVIEW_SCENE_TYPE* scene, std::string* error);

}  // namespace preview

#endif  // PREVIEW_PREVIEW_SCENE_H
