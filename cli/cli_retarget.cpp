// The target of --onto, the --map file, and the `map` verb.
#include "cli_retarget.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_bvh.h"
#include "cli_motion.h"
#include "cli_platform.h"
#include "cli_text.h"

namespace {

// Returns the lower-cased extension without its dot, or "" for a name without one. It decides
// between the BVH and JSON targets and gives map its default --from.
std::string cli_retarget_format_get_f(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& character : extension) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return extension;
}

// Lower-cases byte by byte, for case-blind comparisons of "male" and of internal names against
// ordinary ones.
std::string cli_retarget_lower_get_f(std::string text) {
  for (char& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  return text;
}

// A target joint's name as printed: the stock male's internal name beside its ordinary one.
std::string cli_retarget_target_joint_text_get_f(const CLI_RETARGET_TARGET_TYPE& target, int joint) {
  // The internal name is added only when it exists and differs beyond letter case. An internal
  // name equal to the ordinary one apart from case is not printed twice.
  const std::size_t index = static_cast<std::size_t>(joint);
  std::string text = target.skeleton.joints[index].name;
  if (index < target.internal_names.size() && !target.internal_names[index].empty() &&
      cli_retarget_lower_get_f(target.internal_names[index]) != cli_retarget_lower_get_f(text)) {
    text += " (" + target.internal_names[index] + ")";
  }
  return text;
}

// Joins the joints' names with ", ". An empty list prints "none" so the left-out lines are never
// blank.
std::string cli_retarget_joints_text_get_f(const kinematics::SKELETON_TYPE& skeleton, const std::vector<int>& joints) {
  if (joints.empty()) return "none";
  std::string text;
  for (std::size_t index = 0; index < joints.size(); ++index) {
    text += (index > 0 ? ", " : "") + skeleton.joints[static_cast<std::size_t>(joints[index])].name;
  }
  return text;
}

}  // namespace

bool cli_retarget_target_load_f(const CLI_OPTIONS_TYPE& options, const std::string& onto,
                                CLI_RETARGET_TARGET_TYPE* target, std::string* error) {
  CLI_RETARGET_TARGET_TYPE result;
  // "male" in any letter case selects the stock skeleton without reading a file. Messages then
  // name the target "the stock male".
  if (cli_retarget_lower_get_f(onto) == "male") {
    result.skeleton = cli_stock_male_skeleton_get_f(&result.internal_names);
    result.name = "the stock male";
    result.stock_male = true;
    result.description.stock = true;
    *target = std::move(result);
    return true;
  }
  const std::string format = cli_retarget_format_get_f(onto);
  // Any other --onto must be a .bvh or .json path; extensions are compared case-blind.
  if (format != "bvh" && format != "json") {
    *error = "--onto " + onto + ": give male, or a BVH or JSON file whose skeleton is the target";
    return false;
  }
  if (!cli_input_file_check_f(onto, error)) {
    *error = onto + ": " + *error;
    return false;
  }
  void* animation = nullptr;
  CLI_BVH_LAYOUT_TYPE layout;
  std::vector<std::string> notes;
  // A default shape is passed, so no length options apply to the target's file.
  if (!cli_input_animation_load_f(options, onto, format, CLI_BVH_SHAPE_TYPE(), &animation, &layout, &notes)) {
    *error = onto + ": the target of --onto cannot be read";
    return false;
  }
  std::vector<kinematics::MOTION_TYPE> motions;
  const bool read = cli_animation_motions_get_f(animation, &motions, error);
  if (read && !motions.empty()) {
    // The figure is read while the animation is still alive, just before it is disposed. Only the
    // first figure's skeleton becomes the target.
    void* figure = anm_animation_figure_get_by_index_f(animation, 0);
    result.internal_names = cli_figure_internal_names_get_f(figure);
    result.stock_male = cli_skeleton_stock_f(fig_figure_get_skel(figure));
  }
  // The animation is disposed before the error checks, so every path after a successful load
  // releases it.
  anm_animation_dispose(animation);
  if (!read) {
    *error = onto + ": " + *error;
    return false;
  }
  if (motions.empty()) {
    *error = onto + ": the file has no figure whose skeleton could be the target";
    return false;
  }
  result.skeleton = std::move(motions.front().skeleton);
  result.name = onto;
  // Only a target recognised as the stock male keeps its internal names. Clearing them otherwise
  // means internal-name lookups in the --map file and the printed joint texts apply to the stock
  // male alone.
  if (result.stock_male) {
    result.description.stock = true;
  } else {
    result.internal_names.clear();
    result.description = cli_motion_skeleton_get_f(result.skeleton, std::filesystem::path(onto).stem().string(),
                                                   cli_model_file_path_get_f(onto));
  }
  *target = std::move(result);
  return true;
}

bool cli_retarget_user_map_read_f(const std::string& path, const CLI_RETARGET_TARGET_TYPE& target,
                                  const kinematics::SKELETON_TYPE& source, retarget::RETARGET_USER_MAP_TYPE* map,
                                  std::string* error) {
  // The whole file is read in binary. nlohmann::json::parse with a null callback and exceptions
  // off returns a discarded value instead of throwing on bad JSON.
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    *error = path + ": the --map file cannot be opened";
    return false;
  }
  std::stringstream text;
  text << stream.rdbuf();
  const nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
  if (document.is_discarded()) {
    *error = path + ": the --map file is not JSON";
    return false;
  }
  if (!document.is_object()) {
    *error = path + ": the --map file must be a JSON object of target joint -> source joint";
    return false;
  }
  retarget::RETARGET_USER_MAP_TYPE result;
  for (auto member = document.begin(); member != document.end(); ++member) {
    const std::string& key = member.key();
    std::string target_name = key;
    // A key is tried first as an ordinary target joint name, then as an internal name. Either way
    // it is stored under the ordinary name; the internal name's position in internal_names is
    // taken as that joint's index.
    if (kinematics::skeleton_joint_find_f(target.skeleton, key) < 0) {
      // The stock male's internal name for its ordinary one.
      const auto internal = std::find(target.internal_names.begin(), target.internal_names.end(), key);
      // An empty key is refused even if some entry of internal_names is empty, so "" never selects
      // a joint.
      if (internal == target.internal_names.end() || key.empty()) {
        *error = path + ": member '" + cli_text_message_get_f(key) + "' names no joint of " + target.name;
        return false;
      }
      target_name = target.skeleton.joints[static_cast<std::size_t>(internal - target.internal_names.begin())].name;
    }
    std::string source_name;
    // A string gives the source joint, and "" or null leaves source_name empty, meaning the target
    // joint is left out. Numbers, arrays and objects are refused.
    if (member.value().is_string()) {
      source_name = member.value().get<std::string>();
    } else if (!member.value().is_null()) {
      *error = path + ": member '" + cli_text_message_get_f(key) +
               "' must give a source joint's name, or null or \"\" to leave it out";
      return false;
    }
    if (!source_name.empty() && kinematics::skeleton_joint_find_f(source, source_name) < 0) {
      *error = path + ": member '" + cli_text_message_get_f(key) + "' gives '" + cli_text_message_get_f(source_name) +
               "', which names no joint of the source";
      return false;
    }
    // Duplicates are checked on the resolved ordinary name. A key and the internal name of the
    // same joint therefore clash.
    if (result.count(target_name) > 0) {
      *error = path + ": member '" + cli_text_message_get_f(key) + "' names a target joint another member names";
      return false;
    }
    // Empty source names are exempt from the duplicate check, so any number of target joints may
    // be left out.
    for (const auto& given : result) {
      if (!source_name.empty() && given.second == source_name) {
        *error = path + ": member '" + cli_text_message_get_f(key) + "' gives '" + cli_text_message_get_f(source_name) +
                 "', which another member gives too (a source joint drives one target joint)";
        return false;
      }
    }
    result[target_name] = source_name;
  }
  *map = std::move(result);
  return true;
}

bool cli_retarget_map_get_f(const CLI_RETARGET_TARGET_TYPE& target, const kinematics::SKELETON_TYPE& source,
                            const std::string& source_name, const std::string& map_path,
                            retarget::RETARGET_MAP_TYPE* map, std::string* error) {
  retarget::RETARGET_USER_MAP_TYPE user;
  // Without --map an empty user map goes to the builder. With --map, reading errors already carry
  // the path and return as they are.
  if (!map_path.empty() && !cli_retarget_user_map_read_f(map_path, target, source, &user, error)) return false;
  if (!retarget::retarget_map_build_f(source, target.skeleton, user, map, error)) {
    *error = source_name + ": " + *error + (map_path.empty() ? "" : " (with " + map_path + ")");
    return false;
  }
  return true;
}

int cli_map_run_f(const CLI_OPTIONS_TYPE& options, const CLI_MAP_OPTIONS_TYPE& map) {
  // --from overrides the extension; either way only seq, json and bvh are accepted.
  const std::string from = map.from.empty() ? cli_retarget_format_get_f(map.input_path) : map.from;
  if (from != "seq" && from != "json" && from != "bvh") {
    cli_error_print(map.input_path + ": " +
                    (map.from.empty() ? "cannot tell the format from the file name; give --from seq, json or bvh"
                                      : "--from " + from + " is not a format; give seq, json or bvh"));
    return CLI_EXIT_USAGE;
  }
  std::string error;
  CLI_BVH_SHAPE_TYPE shape;
  if (!cli_length_shape_get_f(map.lengths, from, &shape, &error)) {
    cli_error_print(map.input_path + ": " + error + " (see movara map --help)");
    return CLI_EXIT_USAGE;
  }
  if (!cli_input_file_check_f(map.input_path, &error)) {
    cli_error_print(map.input_path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  CLI_RETARGET_TARGET_TYPE target;
  // The target is loaded before the input, so a bad --onto is reported even when the input would
  // load.
  if (!cli_retarget_target_load_f(options, map.retarget.onto, &target, &error)) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  void* animation = nullptr;
  CLI_BVH_LAYOUT_TYPE layout;
  std::vector<std::string> notes;
  if (!cli_input_animation_load_f(options, map.input_path, from, shape, &animation, &layout, &notes)) {
    return CLI_EXIT_FAILURE;
  }
  std::vector<kinematics::MOTION_TYPE> motions;
  const bool read = cli_animation_motions_get_f(animation, &motions, &error);
  anm_animation_dispose(animation);
  if (!read) {
    cli_error_print(map.input_path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  if (motions.empty()) {
    cli_error_print(map.input_path + ": the animation has no figures, so there is nothing to map");
    return CLI_EXIT_FAILURE;
  }
  int status = CLI_EXIT_SUCCESS;
  // One figure's failed map is printed and marks the status, but the remaining figures are still
  // mapped and shown. Figures are numbered from 1 in where.
  for (std::size_t figure = 0; figure < motions.size(); ++figure) {
    const kinematics::SKELETON_TYPE& source = motions[figure].skeleton;
    const std::string where = map.input_path + (motions.size() > 1 ? " figure " + std::to_string(figure + 1) : "");
    retarget::RETARGET_MAP_TYPE joint_map;
    if (!cli_retarget_map_get_f(target, source, where, map.retarget.map_path, &joint_map, &error)) {
      cli_error_print(error);
      status = CLI_EXIT_FAILURE;
      continue;
    }
    std::printf("%s (%zu joints) onto %s (%zu joints): %zu target joints mapped\n", where.c_str(),
                source.joints.size(), target.name.c_str(), target.skeleton.joints.size(), joint_map.links.size());
    // width is the longest printed target joint text, used by %-*s so every "<-" lines up.
    std::size_t width = 0;
    for (const retarget::RETARGET_LINK_TYPE& link : joint_map.links) {
      width = std::max(width, cli_retarget_target_joint_text_get_f(target, link.target).size());
    }
    for (const retarget::RETARGET_LINK_TYPE& link : joint_map.links) {
      const std::string joint = cli_retarget_target_joint_text_get_f(target, link.target);
      // Inside the brackets the part's text comes first, then ", " and how when the part is not
      // empty. An empty part prints its text directly followed by how, with no separator.
      std::printf("  %-*s <- %s  [%s%s%s]\n", static_cast<int>(width), joint.c_str(),
                  cli_retarget_joints_text_get_f(source, link.sources).c_str(),
                  retarget::retarget_part_text_get_f(link.part).c_str(), link.part.empty() ? "" : ", ",
                  link.how.c_str());
    }
    std::printf("  target joints left out: %s\n",
                cli_retarget_joints_text_get_f(target.skeleton, joint_map.target_left_out).c_str());
    std::printf("  source joints left out: %s\n", cli_retarget_joints_text_get_f(source, joint_map.source_left_out).c_str());
    if (!joint_map.note.empty()) std::printf("  note: %s\n", joint_map.note.c_str());
  }
  return status;
}
