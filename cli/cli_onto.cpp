/*
 * Retargets every figure of a loaded animation onto one target skeleton, Movara's stock male or
 * the skeleton of a BVH or JSON file, and puts the result in place of the input animation. The
 * target is settled first: a file is loaded the way convert loads any input, and its first figure
 * gives the skeleton, the file's end sites, and an upright turn when it stands Z-up. Each source
 * figure is then read as a motion, given a joint map, transferred onto the target and turned back
 * into a figure description. The new animation is built only after every figure succeeds, and
 * notes gather the assumptions made and a summary for each figure.
 */
#include "cli_onto.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "cli_animation.h"
#include "cli_motion.h"
#include "cli_platform.h"
#include "cli_retarget.h"
#include "kinematics_shape.h"
#include "retarget_motion.h"

namespace {

std::string cli_onto_lower_get_f(std::string text) {
  // std::tolower needs a value an unsigned char can hold, so each char is cast first; a byte above
  // 127 passed as a plain char could be negative.
  for (char& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

std::string cli_onto_number_text_get_f(double value) {
  char text[32];
  // Three significant digits, so 1.23456 prints as "1.23" and 1234.5 as "1.23e+03".
  std::snprintf(text, sizeof(text), "%.3g", value);
  return text;
}

// The skeleton to retarget onto, read from a BVH or JSON file as convert
// reads any input: its first figure's skeleton, with the file's end sites,
// turned upright when it is not. `stock` tells the stock male apart.
bool cli_onto_target_load_f(const CLI_OPTIONS_TYPE& options, const std::string& path, kinematics::SKELETON_TYPE* skeleton,
                            CLI_SKELETON_TYPE* description, std::vector<std::string>* internal_names,
                            CLI_BVH_LAYOUT_TYPE* layout, std::vector<std::string>* notes) {
  std::string format = std::filesystem::path(path).extension().string();
  // The leading dot is dropped and case folded, so "walk.BVH" gives "bvh". The empty check matters
  // because substr(1) on an empty string throws.
  format = cli_onto_lower_get_f(format.empty() ? format : format.substr(1));
  if (format != "bvh" && format != "json") {
    cli_error_print(path + ": --onto takes male, or a .bvh or .json file with a skeleton");
    return false;
  }
  std::string error;
  if (!cli_input_file_check_f(path, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  void* animation = nullptr;
  std::vector<std::string> load_notes;
  // The target is loaded with a default-constructed shape; a Z-up skeleton is turned further below
  // instead.
  if (!cli_input_animation_load_f(options, path, format, CLI_BVH_SHAPE_TYPE(), &animation, layout, &load_notes)) {
    return false;
  }
  std::vector<kinematics::MOTION_TYPE> motions;
  bool sound = cli_animation_motions_get_f(animation, &motions, &error);
  // A file can load cleanly and still hold no figure, which leaves nothing to retarget onto.
  if (sound && motions.empty()) {
    sound = false;
    error = "holds no figure, so no skeleton to retarget onto";
  }
  if (!sound) {
    anm_animation_dispose(animation);
    cli_error_print(path + ": " + error);
    return false;
  }
  // Only figure 0 decides the target; any other figures in the file are ignored.
  void* figure_skeleton = fig_figure_get_skel(anm_animation_figure_get_by_index_f(animation, 0));
  const bool stock = cli_skeleton_stock_f(figure_skeleton);
  // A stock figure takes the core's stock male skeleton and internal names in place of the file's
  // own joints.
  if (stock) {
    *skeleton = cli_stock_male_skeleton_get_f(internal_names);
    *description = CLI_SKELETON_TYPE();
    description->stock = true;
  } else {
    *skeleton = motions.front().skeleton;
    // End sites are matched to joints by name; a joint with no entry in the layout keeps what the
    // motion gave it.
    for (kinematics::SKELETON_JOINT_TYPE& joint : skeleton->joints) {
      const auto end = layout->end_sites.find(joint.name);
      if (end == layout->end_sites.end()) continue;
      joint.end_site = true;
      joint.end_offset = kinematics::VECTOR_TYPE(end->second[0], end->second[1], end->second[2]);
    }
    const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::skeleton_measure_f(*skeleton);
    // Only a +Z-up skeleton is turned; every other measured orientation is kept as read.
    if (measure.up_axis == kinematics::AXIS_Z && measure.up_sign > 0) {
      kinematics::MOTION_TYPE turned;
      turned.skeleton = *skeleton;
      // motion_axes_turn works on a motion, so the skeleton is wrapped in one with an empty track
      // per joint. Only the turned offsets are copied back, and the end offsets are rotated by
      // hand.
      turned.tracks.resize(skeleton->joints.size());
      kinematics::motion_axes_turn(&turned, kinematics::rotation_z_up_to_y_up_get_f());
      for (std::size_t joint = 0; joint < skeleton->joints.size(); ++joint) {
        skeleton->joints[joint].offset = turned.skeleton.joints[joint].offset;
        skeleton->joints[joint].end_offset = kinematics::rotation_z_up_to_y_up_get_f() * skeleton->joints[joint].end_offset;
      }
      notes->push_back("the skeleton of " + path + " looks Z-up: written turned y-up");
      // The layout's end sites are turned as well, so the target layout later handed back matches
      // the upright skeleton.
      for (auto& end : layout->end_sites) {
        const kinematics::VECTOR_TYPE turned_end =
            kinematics::rotation_z_up_to_y_up_get_f() * kinematics::VECTOR_TYPE(end.second[0], end.second[1], end.second[2]);
        end.second = {static_cast<float>(turned_end.x()), static_cast<float>(turned_end.y()),
                      static_cast<float>(turned_end.z())};
      }
    }
    *description = cli_motion_skeleton_get_f(*skeleton, mvh_skeleton_name_get_f(figure_skeleton),
                                             mvh_skeleton_model_file_path_get_f(figure_skeleton));
  }
  // The loaded animation is disposed on success too; only the skeleton and description copied out
  // of it remain.
  anm_animation_dispose(animation);
  return true;
}

}  // namespace

bool cli_onto_animation_retarget_f(const CLI_OPTIONS_TYPE& options, const std::string& input_path,
                                   const std::string& onto, const std::string& map_path, void** animation,
                                   CLI_BVH_LAYOUT_TYPE* layout, std::vector<std::string>* notes) {
  // Every failure after the target is known goes through here: print, dispose the input animation
  // and null it, as the header promises.
  const auto fail = [animation](const std::string& line) {
    cli_error_print(line);
    anm_animation_dispose(*animation);
    *animation = nullptr;
    return false;
  };
  std::string error;
  kinematics::SKELETON_TYPE target;
  CLI_SKELETON_TYPE description;
  std::vector<std::string> internal_names;
  CLI_BVH_LAYOUT_TYPE target_layout;
  const std::string target_name = onto == "male" ? std::string("the stock male") : onto;
  if (onto == "male") {
    target = cli_stock_male_skeleton_get_f(&internal_names);
    description.stock = true;
  } else if (!cli_onto_target_load_f(options, onto, &target, &description, &internal_names, &target_layout, notes)) {
    // The target loader has already printed its error, so fail is not used here, since it would
    // print a second line.
    anm_animation_dispose(*animation);
    *animation = nullptr;
    return false;
  }
  std::vector<kinematics::MOTION_TYPE> motions;
  if (!cli_animation_motions_get_f(*animation, &motions, &error)) return fail(input_path + ": " + error);
  CLI_ANIMATION_TYPE retargeted;
  retargeted.frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(*animation));
  // The joint map as `movara map` prints it, the user's --map over it.
  CLI_RETARGET_TARGET_TYPE map_target;
  map_target.skeleton = target;
  map_target.name = target_name;
  map_target.stock_male = onto == "male";
  map_target.internal_names = internal_names;
  map_target.description = description;
  for (std::size_t index = 0; index < motions.size(); ++index) {
    const kinematics::MOTION_TYPE& motion = motions[index];
    retarget::RETARGET_MAP_TYPE map;
    // The figure index is added only when there is more than one figure, e.g. "walk.bvh (figure
    // 1)".
    const std::string source_name =
        motions.size() == 1 ? input_path : input_path + " (figure " + std::to_string(index) + ")";
    if (!cli_retarget_map_get_f(map_target, motion.skeleton, source_name, map_path, &map, &error)) {
      return fail(error);
    }
    const retarget::RETARGET_SOURCE_FRAME_TYPE frame = retarget::retarget_source_frame_get_f(motion);
    kinematics::MOTION_TYPE moved;
    retarget::RETARGET_REPORT_TYPE report;
    if (!retarget::retarget_motion_transfer_f(motion, frame, target, map, &moved, &report, &error)) {
      return fail(input_path + ": cannot be retargeted onto " + target_name + ": " + error);
    }
    CLI_FIGURE_TYPE figure = cli_motion_figure_get_f(moved, description);
    // Pinning is tied to a stock-male target.
    figure.pinned = description.stock;
    retargeted.figures.push_back(std::move(figure));
    for (const std::string& note : frame.notes) notes->push_back(note);
    notes->push_back("retargeted onto " + target_name + ": " + std::to_string(map.links.size()) + " of " +
                     std::to_string(target.joints.size()) + " joints driven, legs' ratio " +
                     cli_onto_number_text_get_f(report.leg_ratio) + ", " + std::to_string(report.target_feet.size()) +
                     " feet held on " + std::to_string(report.planted_frames) + " planted frames, " +
                     std::to_string(report.lifted_frames) + " frames raised to the floor");
    if (!map.target_left_out.empty()) {
      std::string names;
      // target_left_out holds indices into target.joints.
      for (const int joint : map.target_left_out) {
        names += (names.empty() ? "" : ", ") + target.joints[static_cast<std::size_t>(joint)].name;
      }
      notes->push_back("left at rest (no source joint drives them): " + names);
    }
  }
  void* built = nullptr;
  // The input animation is replaced only once the build succeeds. For the male, the layout becomes
  // an empty default.
  if (!cli_animation_build_f(retargeted, &built, &error)) return fail(input_path + ": " + error);
  anm_animation_dispose(*animation);
  *animation = built;
  *layout = target_layout;
  return true;
}
