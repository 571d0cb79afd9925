/*
 * Scores a retargeted motion against its source. retarget_quality_world_get runs forward
 * kinematics over sampled key tracks, giving world rotations, joint positions and end points on
 * any frame. quality_rest_floor_get uses it on the rest pose to find each figure's floor,
 * clearance and hip height. retarget_quality_measure_f then walks the common frames of both
 * motions: it compares bone directions, tracks the lowest point and measures how far feet slide
 * while the source foot is planted. The source is always turned by `turn` into the target's axes
 * before anything is compared, and retarget_quality_line_get_f formats the result as one report
 * line.
 */
#include "retarget_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "retarget_motion.h"

namespace {

constexpr double QUALITY_PI = 3.14159265358979323846;

// A track's value at a whole frame: the key there, or the two around it
// blended, or the nearest end.
template <typename VALUE_TYPE, typename BLEND_TYPE>
VALUE_TYPE quality_key_sample_f(const std::vector<kinematics::KEY_TYPE<VALUE_TYPE>>& keys, long frame,
                                BLEND_TYPE blend) {
  // The keys must not be empty, which callers check, and must be sorted by frame; frames before
  // the first key or after the last one hold that end value.
  if (frame <= keys.front().frame) return keys.front().value;
  if (frame >= keys.back().frame) return keys.back().value;
  std::size_t low = 0;
  std::size_t high = keys.size() - 1;
  // The search keeps keys[low].frame <= frame < keys[high].frame; with keys at 0, 10 and 20 and
  // frame 13 it ends at low 1, high 2, u 0.3.
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    (keys[middle].frame <= frame ? low : high) = middle;
  }
  const double u = static_cast<double>(frame - keys[low].frame) / static_cast<double>(keys[high].frame - keys[low].frame);
  return blend(keys[low].value, keys[high].value, u);
}

Eigen::Matrix3d quality_matrix_get_f(const Eigen::Quaterniond& rotation) {
  const double norm = rotation.norm();
  // A zero, NaN or infinite norm gives the identity instead of a matrix full of NaNs; any other
  // quaternion is normalised first.
  if (!(norm > 0.0) || !std::isfinite(norm)) return Eigen::Matrix3d::Identity();
  return Eigen::Quaterniond(rotation.coeffs() / norm).toRotationMatrix();
}

// Picks the nearest rank by rounding: with 21 values and share 0.95 the index is 0.95*20+0.5 =
// 19.5, cut to 19; with 4 values the median is index 2, the upper middle. Empty input gives 0.
double quality_percentile_get_f(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

double quality_angle_get_f(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const double na = a.norm();
  const double nb = b.norm();
  if (na <= 0.0 || nb <= 0.0) return 0.0;
  // atan2 of |a×b| and a·b stays accurate near 0 and 180 degrees, where acos of a normalised dot
  // loses precision; the result is in degrees.
  return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / QUALITY_PI;
}

// A figure: the hips and every joint below them (a still root above the
// hips is the figure's place, not a part that stands on the floor).
std::vector<bool> quality_figure_get_f(const kinematics::SKELETON_TYPE& skeleton, int hips) {
  std::vector<bool> figure(skeleton.joints.size(), false);
  for (std::size_t joint = 0; joint < figure.size(); ++joint) {
    const int parent = skeleton.joints[joint].parent;
    // Joints must follow their parents in order so that figure[parent] is already known; a
    // negative `hips` marks no joint.
    figure[joint] = static_cast<int>(joint) == hips || (parent >= 0 && figure[static_cast<std::size_t>(parent)]);
  }
  return figure;
}

// The floor of a skeleton at rest (the lowest point of its figure, or 0
// when that point is less than an ankle's height above 0), and the
// clearance of that lowest point above it. A rest
// pose that does not stand upright (offsets along each bone's own axis)
// tells neither: its floor is 0 with no clearance, and its hip height is
// left at 0 for the take to tell.
void quality_rest_floor_get(const kinematics::MOTION_TYPE& rest_of, const Eigen::Matrix3d& turn, int hip_joint,
                            double* floor, double* clearance, double* hip_height, std::vector<double>* rest_heights,
                            bool* stands) {
  // The copy has empty tracks and no headings, so the world pose is the skeleton's offsets with
  // identity rotations.
  kinematics::MOTION_TYPE rest;
  rest.skeleton = rest_of.skeleton;
  rest.tracks.resize(rest.skeleton.joints.size());
  rest.frame_count = 1;
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> positions;
  std::vector<Eigen::Vector3d> ends;
  retarget_quality_world_get(rest, 0, &rotations, &positions, &ends);
  const std::vector<bool> figure = quality_figure_get_f(rest.skeleton, hip_joint);
  double lowest = std::numeric_limits<double>::infinity();
  rest_heights->clear();
  for (std::size_t joint = 0; joint < positions.size(); ++joint) {
    // Rest heights are kept for every joint, in the turned frame, while only figure joints and
    // their end points count toward the lowest point.
    rest_heights->push_back((turn * positions[joint]).y());
    if (figure[joint]) lowest = std::min({lowest, (turn * positions[joint]).y(), (turn * ends[joint]).y()});
  }
  // With no figure joint the lowest point stays infinite and is taken as 0.
  if (!std::isfinite(lowest)) lowest = 0.0;
  kinematics::SKELETON_TYPE upright = rest.skeleton;
  for (kinematics::SKELETON_JOINT_TYPE& joint : upright.joints) {
    // The offsets are turned so that skeleton_measure_f judges the up axis in the same frame as
    // the heights.
    joint.offset = turn * joint.offset;
    joint.end_offset = turn * joint.end_offset;
  }
  const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::skeleton_measure_f(upright);
  *stands = measure.up_axis == kinematics::AXIS_Y && measure.up_sign > 0;
  // A lowest point above 0 by no more than an ankle's height (a share of
  // the leg above it, the retargeter's) stands on 0; higher, the figure
  // stands on it.
  const double leg = hip_joint >= 0 && static_cast<std::size_t>(hip_joint) < positions.size()
                         ? (turn * positions[static_cast<std::size_t>(hip_joint)]).y() - lowest
                         : 0.0;
  *floor = !*stands ? 0.0 : lowest > 0.0 && lowest <= retarget::RETARGET_ANKLE_SHARE * leg ? 0.0 : lowest;
  *clearance = *stands ? lowest - *floor : 0.0;
  // With hips at 90 and a lowest point of 3, the leg is 87; if 3 <= RETARGET_ANKLE_SHARE*87 the
  // floor is 0 and the clearance 3, otherwise the floor is 3 and the clearance 0. The heights are
  // then measured from that floor.
  for (double& height : *rest_heights) height -= *floor;
  *hip_height = *stands && hip_joint >= 0 && static_cast<std::size_t>(hip_joint) < rest_heights->size()
                    ? (*rest_heights)[static_cast<std::size_t>(hip_joint)]
                    : 0.0;
}

}  // namespace

// Returns in radians the largest angle between the world rotations of paired joints over the
// frames both motions share. Pairs with a negative or out-of-range index are skipped, and with no
// frames or no pairs the result is 0.
double retarget_quality_rotations_difference_get_f(const kinematics::MOTION_TYPE& a, const Eigen::Matrix3d& turn_a,
                                                   const kinematics::MOTION_TYPE& b,
                                                   const std::vector<std::pair<int, int>>& pairs) {
  double largest = 0.0;
  std::vector<Eigen::Matrix3d> rotations_a, rotations_b;
  std::vector<Eigen::Vector3d> positions_a, positions_b, ends_a, ends_b;
  for (long frame = 0; frame < std::min(a.frame_count, b.frame_count); ++frame) {
    retarget_quality_world_get(a, frame, &rotations_a, &positions_a, &ends_a);
    retarget_quality_world_get(b, frame, &rotations_b, &positions_b, &ends_b);
    for (const std::pair<int, int>& pair : pairs) {
      const std::size_t joint_a = static_cast<std::size_t>(pair.first);
      const std::size_t joint_b = static_cast<std::size_t>(pair.second);
      if (pair.first < 0 || pair.second < 0 || joint_a >= rotations_a.size() || joint_b >= rotations_b.size()) continue;
      // turn_a·R·turn_aᵀ expresses a's rotation in b's axes; the angle of turnedᵀ·R_b is then the
      // rotation still separating them.
      const Eigen::Matrix3d turned = turn_a * rotations_a[joint_a] * turn_a.transpose();
      largest = std::max(largest, std::fabs(Eigen::AngleAxisd(turned.transpose() * rotations_b[joint_b]).angle()));
    }
  }
  return largest;
}

void retarget_quality_world_get(const kinematics::MOTION_TYPE& motion, long frame,
                                std::vector<Eigen::Matrix3d>* rotations, std::vector<Eigen::Vector3d>* positions,
                                std::vector<Eigen::Vector3d>* ends) {
  const std::size_t count = motion.skeleton.joints.size();
  // Resizing rather than rebuilding lets callers reuse the same vectors on every frame.
  rotations->resize(count);
  positions->resize(count);
  ends->resize(count);
  const auto slerp = [](const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, double u) { return a.slerp(u, b); };
  const auto lerp = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b, double u) {
    return Eigen::Vector3d(a + u * (b - a));
  };
  // A parent index must be lower than its child's, because the parent's world entries are read as
  // already computed.
  for (std::size_t joint = 0; joint < count; ++joint) {
    const kinematics::SKELETON_JOINT_TYPE& described = motion.skeleton.joints[joint];
    // A joint without a track, or with empty key lists, keeps its rest offset and an identity
    // local rotation.
    const kinematics::MOTION_TRACK_TYPE* track = joint < motion.tracks.size() ? &motion.tracks[joint] : nullptr;
    Eigen::Matrix3d local = Eigen::Matrix3d::Identity();
    Eigen::Vector3d place = described.offset;
    if (track != nullptr && !track->rotations.empty()) {
      local = quality_matrix_get_f(quality_key_sample_f(track->rotations, frame, slerp));
    }
    // Position keys replace the offset rather than adding to it.
    if (track != nullptr && !track->positions.empty()) place = quality_key_sample_f(track->positions, frame, lerp);
    if (described.parent < 0) {
      if (!motion.headings.empty()) {
        const double heading = quality_key_sample_f(motion.headings, frame, [](double a, double b, double u) {
          // Headings blend the short way round: from 350 to 10, fmod gives -340, which becomes
          // +20, so halfway is 360 and not 180.
          double turn = std::fmod(b - a, 360.0);
          if (turn > 180.0) turn -= 360.0;
          if (turn < -180.0) turn += 360.0;
          return a + u * turn;
        });
        // The heading turns about world Y and is applied before the root's own rotation; the root
        // position is not turned.
        local = Eigen::AngleAxisd(heading * QUALITY_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix() * local;
      }
      (*rotations)[joint] = local;
      (*positions)[joint] = place;
    } else {
      const std::size_t parent = static_cast<std::size_t>(described.parent);
      (*rotations)[joint] = (*rotations)[parent] * local;
      (*positions)[joint] = (*positions)[parent] + (*rotations)[parent] * place;
    }
    (*ends)[joint] = described.end_site ? Eigen::Vector3d((*positions)[joint] + (*rotations)[joint] * described.end_offset)
                                        : (*positions)[joint];
  }
}

RETARGET_QUALITY_TYPE retarget_quality_measure_f(const kinematics::MOTION_TYPE& source,
                                                 const kinematics::ROTATION_TYPE& turn,
                                                 const kinematics::MOTION_TYPE& target,
                                                 const retarget::RETARGET_MAP_TYPE& map,
                                                 const std::vector<int>& target_feet) {
  RETARGET_QUALITY_TYPE quality;
  // Counts links, so a target joint named by two links is counted twice here.
  quality.mapped_joints = map.links.size();
  const Eigen::Matrix3d up = quality_matrix_get_f(turn);
  const std::size_t target_count = target.skeleton.joints.size();
  std::vector<int> link_of(target_count, -1);
  // link_of maps a target joint to its link index, or -1 when unmapped; a later link for the same
  // joint wins.
  for (std::size_t at = 0; at < map.links.size(); ++at) link_of[static_cast<std::size_t>(map.links[at].target)] = static_cast<int>(at);
  // Bones: a mapped target joint and its one nearest mapped descendant.
  std::vector<int> mapped_above(target_count, -1);
  // mapped_above holds each joint's nearest mapped ancestor and relies on parents coming first;
  // joint 0 is taken as the root and keeps -1.
  for (std::size_t joint = 1; joint < target_count; ++joint) {
    const std::size_t parent = static_cast<std::size_t>(target.skeleton.joints[joint].parent);
    mapped_above[joint] = link_of[parent] >= 0 ? static_cast<int>(parent) : mapped_above[parent];
  }
  std::vector<std::array<int, 4>> bones;  // target start, target end, source start, source end
  // A bone is kept only where exactly one mapped joint has this joint as its nearest mapped
  // ancestor, so a joint that branches to several mapped children, such as two legs and a spine,
  // yields no bone.
  for (std::size_t joint = 0; joint < target_count; ++joint) {
    if (link_of[joint] < 0) continue;
    // A root above the hips is the figure's place, not a limb: the segment
    // from it to the hips is no bone of the figure.
    if (map.links[static_cast<std::size_t>(link_of[joint])].part == "root") continue;
    std::vector<int> below;
    for (std::size_t other = joint + 1; other < target_count; ++other) {
      if (link_of[other] >= 0 && mapped_above[other] == static_cast<int>(joint)) below.push_back(static_cast<int>(other));
    }
    if (below.size() != 1) continue;
    // Each bone's source ends are the first source of each of its two links.
    bones.push_back({static_cast<int>(joint), below.front(),
                     map.links[static_cast<std::size_t>(link_of[joint])].sources.front(),
                     map.links[static_cast<std::size_t>(link_of[static_cast<std::size_t>(below.front())])].sources.front()});
  }
  quality.bones = bones.size();

  // Floors, clearances and hip heights of both figures.
  const int pelvis = retarget_quality_hips_link_get_f(map).target;
  const int source_pelvis = retarget_quality_hips_link_get_f(map).sources.front();
  double source_floor_rest = 0.0, source_clearance = 0.0, source_hip = 0.0;
  double target_floor = 0.0, target_clearance = 0.0, target_hip = 0.0;
  std::vector<double> source_rest_heights;
  std::vector<double> target_rest_heights;
  bool source_stands = true, target_stands = true;
  // The source rest pose is turned by `up`, while the target uses the identity because it is
  // already in its own frame.
  quality_rest_floor_get(source, up, source_pelvis, &source_floor_rest, &source_clearance, &source_hip, &source_rest_heights,
                         &source_stands);
  quality_rest_floor_get(target, Eigen::Matrix3d::Identity(), pelvis, &target_floor, &target_clearance, &target_hip,
                         &target_rest_heights, &target_stands);
  const std::vector<bool> source_figure = quality_figure_get_f(source.skeleton, source_pelvis);
  const std::vector<bool> target_figure = quality_figure_get_f(target.skeleton, pelvis);
  quality.height = kinematics::skeleton_measure_f(target.skeleton).height;

  // Each count is raised to at least 1, so a motion with no frames still gives one rest-pose
  // frame; only the shared length is compared.
  const long frames = std::min(std::max(1L, source.frame_count), std::max(1L, target.frame_count));
  std::vector<double> angles;
  std::vector<std::vector<Eigen::Vector3d>> source_feet(target_feet.size());
  std::vector<std::vector<Eigen::Vector3d>> target_feet_places(target_feet.size());
  double source_lowest = std::numeric_limits<double>::infinity();
  double target_lowest = std::numeric_limits<double>::infinity();
  std::vector<Eigen::Matrix3d> source_rotations, target_rotations;
  std::vector<Eigen::Vector3d> source_positions, target_positions, source_ends, target_ends;
  for (long frame = 0; frame < frames; ++frame) {
    retarget_quality_world_get(source, frame, &source_rotations, &source_positions, &source_ends);
    retarget_quality_world_get(target, frame, &target_rotations, &target_positions, &target_ends);
    for (const std::array<int, 4>& bone : bones) {
      const Eigen::Vector3d on_target = target_positions[static_cast<std::size_t>(bone[1])] - target_positions[static_cast<std::size_t>(bone[0])];
      const Eigen::Vector3d on_source =
          up * (source_positions[static_cast<std::size_t>(bone[3])] - source_positions[static_cast<std::size_t>(bone[2])]);
      // Bones shorter than 1e-9 have no direction and are left out of the angles.
      if (on_target.norm() > 1e-9 && on_source.norm() > 1e-9) angles.push_back(quality_angle_get_f(on_target, on_source));
    }
    double source_frame_lowest = std::numeric_limits<double>::infinity();
    double target_frame_lowest = std::numeric_limits<double>::infinity();
    for (std::size_t joint = 0; joint < source_positions.size(); ++joint) {
      if (!source_figure[joint]) continue;
      // The lowest point of each figure over a frame includes end points, in the target's axes.
      source_frame_lowest = std::min({source_frame_lowest, (up * source_positions[joint]).y(), (up * source_ends[joint]).y()});
    }
    for (std::size_t joint = 0; joint < target_positions.size(); ++joint) {
      if (!target_figure[joint]) continue;
      target_frame_lowest = std::min({target_frame_lowest, target_positions[joint].y(), target_ends[joint].y()});
    }
    source_lowest = std::min(source_lowest, source_frame_lowest);
    target_lowest = std::min(target_lowest, target_frame_lowest);
    // A figure whose rest pose does not stand: its hip height is the most
    // its hips stand above its lowest point over the take.
    if (!source_stands) {
      // Only a source whose rest pose does not stand takes its hip height from the take, as the
      // largest rise of the hips above that frame's lowest point.
      source_hip = std::max(source_hip, (up * source_positions[static_cast<std::size_t>(source_pelvis)]).y() - source_frame_lowest);
    }
    if (!target_stands) {
      target_hip = std::max(target_hip, target_positions[static_cast<std::size_t>(pelvis)].y() - target_frame_lowest);
    }
    for (std::size_t foot = 0; foot < target_feet.size(); ++foot) {
      const int link = link_of[static_cast<std::size_t>(target_feet[foot])];
      const int source_foot = map.links[static_cast<std::size_t>(link)].sources.front();
      // Each foot's source position is stored turned into the target frame, so its steps compare
      // with the target's.
      source_feet[foot].push_back(up * source_positions[static_cast<std::size_t>(source_foot)]);
      target_feet_places[foot].push_back(target_positions[static_cast<std::size_t>(target_feet[foot])]);
    }
  }
  quality.angle_median = quality_percentile_get_f(angles, 0.5);
  // Median and 95th percentile are over every bone on every frame together, not per bone.
  quality.angle_p95 = quality_percentile_get_f(angles, 0.95);
  for (const double angle : angles) quality.angle_largest = std::max(quality.angle_largest, angle);
  // Below zero means the target went lower than its rest floor and clearance allow: with floor 0
  // and clearance 2, a lowest point of 1 over the take gives -1.
  quality.lowest = target_lowest - target_clearance - target_floor;

  // Plants and slides.
  const double ratio = source_hip > 0.0 ? target_hip / source_hip : 1.0;
  // The source's floor over the take is its lowest point less its rest clearance.
  const double source_floor = source_lowest - source_clearance;
  double source_sum = 0.0;
  double target_sum = 0.0;
  for (std::size_t foot = 0; foot < target_feet.size(); ++foot) {
    const int link = link_of[static_cast<std::size_t>(target_feet[foot])];
    const int source_foot = map.links[static_cast<std::size_t>(link)].sources.front();
    // The foot's rest height; without a standing rest pose, the lowest it
    // comes over the take.
    double foot_rest = source_rest_heights[static_cast<std::size_t>(source_foot)];
    if (!source_stands) {
      foot_rest = std::numeric_limits<double>::infinity();
      for (const Eigen::Vector3d& place : source_feet[foot]) foot_rest = std::min(foot_rest, place.y() - source_floor);
    }
    // A foot counts as down within 6% of the source hip height above its rest height.
    const double high = foot_rest + 0.06 * source_hip;
    // A single frame has no step to measure, so plants are only counted when there are two or more
    // frames.
    for (long frame = 0; frame < frames && frames > 1; ++frame) {
      // Central difference, one-sided at the ends: frame 0 uses frames 0 and 1 over 1/frame_rate
      // seconds, and inner frames use two frames over 2/frame_rate seconds.
      const std::size_t before = static_cast<std::size_t>(std::max(0L, frame - 1));
      const std::size_t after = static_cast<std::size_t>(std::min(frames - 1, frame + 1));
      const double seconds = static_cast<double>(after - before) / source.frame_rate;
      Eigen::Vector3d source_step = source_feet[foot][after] - source_feet[foot][before];
      Eigen::Vector3d target_step = target_feet_places[foot][after] - target_feet_places[foot][before];
      // Only horizontal movement counts as sliding.
      source_step.y() = 0.0;
      target_step.y() = 0.0;
      const double source_speed = source_step.norm() / seconds;
      // A frame is a plant only if the source foot is near the floor and moves no faster than a
      // quarter hip height per second, for example 25 units/s with hips at 100.
      if (source_feet[foot][static_cast<std::size_t>(frame)].y() - source_floor > high ||
          source_speed > 0.25 * source_hip) {
        continue;
      }
      ++quality.plant_frames;
      source_sum += source_speed * ratio;
      target_sum += target_step.norm() / seconds;
    }
  }
  // With no plant frames both slides keep their default values.
  if (quality.plant_frames > 0) {
    quality.source_slide = source_sum / static_cast<double>(quality.plant_frames);
    quality.target_slide = target_sum / static_cast<double>(quality.plant_frames);
  }
  return quality;
}

std::string retarget_quality_line_get_f(const std::string& name, const RETARGET_QUALITY_TYPE& quality) {
  char line[512];
  // The 512-byte buffer truncates very long names; lowest is also shown as a percent of the target
  // height, or 0 when the height is not positive.
  std::snprintf(line, sizeof(line),
                "%-52s mapped %2zu  bones %2zu  angle median %.3f p95 %.3f max %.2f deg  plant frames %4ld  "
                "slide source %.2f target %.2f /s  lowest %+.2f (%+.2f%% of %.1f)",
                name.c_str(), quality.mapped_joints, quality.bones, quality.angle_median, quality.angle_p95,
                quality.angle_largest, quality.plant_frames, quality.source_slide, quality.target_slide, quality.lowest,
                quality.height > 0.0 ? 100.0 * quality.lowest / quality.height : 0.0, quality.height);
  return line;
}

// Returns the first link whose part is "hips", otherwise the first link; the map must hold at
// least one link.
const retarget::RETARGET_LINK_TYPE& retarget_quality_hips_link_get_f(const retarget::RETARGET_MAP_TYPE& map) {
  for (const retarget::RETARGET_LINK_TYPE& link : map.links) {
    if (link.part == "hips") return link;
  }
  return map.links.front();
}
