/*
 * Rebuilds an animation read from a SEQ file on the skeleton of a BVH or JSON file, and writes the
 * summary lines about each figure's shape. cli_animation_skeleton_give_f checks the path, reads
 * the skeleton into a CLI_GIVEN_SKELETON_TYPE through the BVH or JSON reader, then hands it with
 * each figure to cli_figure_skeleton_give_f. That function matches joints by name, moves the
 * figure's motion onto the given tree and returns a CLI_FIGURE_TYPE. The figures are gathered into
 * a CLI_ANIMATION_TYPE and built into a new handle, which replaces the caller's only after every
 * figure and the build have succeeded. cli_figure_skeleton_flat_f and
 * cli_animation_figure_notes_get_f read an animation's figures as they are.
 */
#include "cli_skeleton.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "cli_json.h"
#include "cli_motion.h"
#include "kinematics_bvh.h"
#include "kinematics_shape.h"

namespace {

// At most this many names are listed in a warning; the rest are counted.
constexpr std::size_t CLI_SKELETON_NAMES_LISTED = 12;

// Six significant digits with trailing zeros dropped: 1.0 / 3 gives "0.333333", 95.0 gives "95"
// and 1234567.0 gives "1.23457e+06".
std::string cli_skeleton_number_text_get_f(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// Quotes and comma-separates at most CLI_SKELETON_NAMES_LISTED names: 15 names give the first 12
// and then " and 3 more". An empty list gives an empty string.
std::string cli_skeleton_names_text_get_f(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t index = 0; index < names.size() && index < CLI_SKELETON_NAMES_LISTED; ++index) {
    text += (index == 0 ? "'" : ", '") + names[index] + "'";
  }
  if (names.size() > CLI_SKELETON_NAMES_LISTED) {
    text += " and " + std::to_string(names.size() - CLI_SKELETON_NAMES_LISTED) + " more";
  }
  return text;
}

// The skeleton a file gives.
struct CLI_GIVEN_SKELETON_TYPE {
  kinematics::SKELETON_TYPE skeleton;
  std::vector<std::string> internal_names;  // one per joint; empty: the name
  bool stock = false;                       // Movara's stock male
  std::string name;                         // a JSON file's skeleton name and model, else empty
  std::string model_file;
  MOVARA_LONG_TYPE model_creator = 0;
};

// A BVH file's skeleton as `convert` reads the file: its still root chain
// folded into the joint that carries the travel.
bool cli_bvh_skeleton_read_f(const std::string& path, CLI_GIVEN_SKELETON_TYPE* given, CLI_BVH_LAYOUT_TYPE* layout,
                             std::string* error) {
  // The fold's distance tolerance is a share of the measured figure height, so tall and short
  // files are folded alike. The names of the joints it drops are not used here.
  BVH_DOCUMENT_TYPE document;
  if (!cli_bvh_file_read_f(path, &document, error)) return false;
  kinematics::MOTION_TYPE motion;
  if (!kinematics::bvh_motion_get_f(document, &motion, error)) return false;
  const double height = kinematics::motion_measure_f(motion).height;
  std::vector<std::string> dropped;
  kinematics::motion_static_root_fold_f(&motion, CLI_ROUNDING_SHARE * height, CLI_ROUNDING_DEGREES, &dropped);
  given->skeleton = motion.skeleton;
  // BVH joints have no internal names, so each joint gets an empty one; the matching loop indexes
  // internal_names by joint and skips empty names.
  given->internal_names.assign(given->skeleton.joints.size(), std::string());
  if (layout != nullptr) {
    // The rotation orders and End Sites, as a conversion of the file lays
    // them out.
    CLI_ANIMATION_TYPE ignored;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
    // Only the layout is kept from this second conversion; the animation, warnings and notes are
    // thrown away. A failure here still fails the whole read.
    if (!cli_bvh_animation_get_f(document, path, CLI_BVH_SHAPE_TYPE(), &ignored, layout, &warnings, &notes, error)) {
      return false;
    }
  }
  return true;
}

// A JSON file's first figure's skeleton.
bool cli_json_skeleton_read_f(const std::string& path, CLI_GIVEN_SKELETON_TYPE* given, std::string* error) {
  CLI_ANIMATION_TYPE animation;
  if (!cli_animation_json_file_read_f(path, &animation, error)) return false;
  if (animation.figures.empty()) {
    *error = "holds no figure, so no skeleton";
    return false;
  }
  const CLI_SKELETON_TYPE& skeleton = animation.figures.front().skeleton;
  // A stock figure takes the stock male's own skeleton and internal names; the JSON file's joints
  // are not read.
  if (skeleton.stock) {
    given->stock = true;
    given->skeleton = cli_stock_male_skeleton_get_f(&given->internal_names);
    return true;
  }
  given->name = skeleton.name;
  given->model_file = skeleton.model_file;
  given->model_creator = skeleton.model_creator;
  for (const CLI_JOINT_TYPE& joint : skeleton.joints) {
    kinematics::SKELETON_JOINT_TYPE description;
    description.name = joint.name;
    // The first joint gets parent -1 and becomes the root. A later joint with no parent name hangs
    // from joint 0.
    description.parent = given->skeleton.joints.empty() ? -1 : 0;
    // Parents are looked up among the joints pushed so far, so a parent listed after its child, or
    // one not listed at all, is not found here. skeleton_valid_f at the end decides whether the
    // tree stands.
    if (!joint.parent.empty()) description.parent = kinematics::skeleton_joint_find_f(given->skeleton, joint.parent);
    description.offset = kinematics::VECTOR_TYPE(joint.offset.x, joint.offset.y, joint.offset.z);
    given->skeleton.joints.push_back(description);
    given->internal_names.push_back(joint.internal_name);
  }
  return kinematics::skeleton_valid_f(given->skeleton, error);
}

// The figure made of one figure's motion on the given skeleton.
struct CLI_SKELETON_GIVING_TYPE {
  CLI_FIGURE_TYPE figure;
  // Counts the given joints that found a figure joint, so it equals the given joint count minus
  // file_only's size.
  std::size_t matched = 0;
  std::vector<std::string> figure_only;  // joints of the figure the file lacks
  std::vector<std::string> file_only;    // joints of the file the figure lacks
  double root_scale = 1.0;               // the stock male's path times this
  double rest_height = 0.0;              // added to a built figure's heights
};

// Returns true with matched 0 and no figure when no name matches; the caller turns that into an
// error. Otherwise giving->figure holds the figure's motion on the given skeleton. A false return
// comes only from reading the figure's motion or from an invalid result.
bool cli_figure_skeleton_give_f(void* figure, double frame_rate, const CLI_GIVEN_SKELETON_TYPE& given,
                                const std::string& skeleton_path, CLI_SKELETON_GIVING_TYPE* giving,
                                std::string* error) {
  kinematics::MOTION_TYPE source;
  if (!cli_figure_motion_get_f(figure, frame_rate, &source, error)) return false;
  void* movara_skeleton = fig_figure_get_skel(figure);
  const bool stock = cli_skeleton_stock_f(movara_skeleton);
  const std::vector<std::string> internal_names = cli_figure_internal_names_get_f(figure);
  const std::vector<kinematics::SKELETON_JOINT_TYPE>& figure_joints = source.skeleton.joints;
  const std::vector<kinematics::SKELETON_JOINT_TYPE>& joints = given.skeleton.joints;

  // The figure's joints by ordinary and internal name; each is matched once.
  std::map<std::string, std::size_t> by_name;
  for (std::size_t index = 0; index < figure_joints.size(); ++index) {
    // emplace keeps the first entry for a name. If one joint's ordinary name equals another
    // joint's internal name, the lower index wins.
    by_name.emplace(figure_joints[index].name, index);
    if (index < internal_names.size()) by_name.emplace(internal_names[index], index);
  }
  std::vector<bool> taken(figure_joints.size(), false);
  std::vector<long> source_of(joints.size(), -1);
  for (std::size_t index = 0; index < joints.size(); ++index) {
    // The given joint's ordinary name is tried first, then its internal name. Example: given
    // "lForeArm" meets the figure joint "Left Forearm", whose internal name is "lForeArm", through
    // the map's internal-name key. A figure joint already taken by an earlier given joint is
    // passed over, so each figure joint feeds at most one given joint.
    for (const std::string& name : {joints[index].name, given.internal_names[index]}) {
      const auto found = name.empty() ? by_name.end() : by_name.find(name);
      if (found == by_name.end() || taken[found->second]) continue;
      taken[found->second] = true;
      source_of[index] = static_cast<long>(found->second);
      break;
    }
    if (source_of[index] < 0) {
      giving->file_only.push_back(joints[index].name);
    } else {
      ++giving->matched;
    }
  }
  for (std::size_t index = 0; index < figure_joints.size(); ++index) {
    if (!taken[index]) giving->figure_only.push_back(figure_joints[index].name);
  }
  if (giving->matched == 0) return true;

  // The motion on the given skeleton: rotations of the matching joints, the
  // root's path and the heading on the given root.
  kinematics::MOTION_TYPE motion;
  motion.skeleton = given.skeleton;
  motion.frame_rate = source.frame_rate;
  motion.frame_count = source.frame_count;
  motion.headings = source.headings;
  // Tracks of unmatched given joints get no rotation keys, which is how the file's extra joints
  // stay at rest.
  motion.tracks.resize(joints.size());
  for (std::size_t index = 0; index < joints.size(); ++index) {
    if (source_of[index] >= 0) {
      motion.tracks[index].rotations = source.tracks[static_cast<std::size_t>(source_of[index])].rotations;
    }
  }
  // The root path goes from the figure's first track to the given skeleton's first joint, whatever
  // their names. The caller has already rejected an empty given skeleton.
  motion.tracks.front().positions = source.tracks.front().positions;
  if (stock && !given.stock) {
    // The stock male's path is whole, at the stock male's proportions. Its
    // hip height is measured as a conversion into the stock male measures
    // it: the given tree and end sites with the stock male's offsets.
    kinematics::SKELETON_TYPE stock_shape = given.skeleton;
    for (std::size_t index = 0; index < joints.size(); ++index) {
      if (source_of[index] >= 0) {
        stock_shape.joints[index].offset = figure_joints[static_cast<std::size_t>(source_of[index])].offset;
      }
    }
    const double stock_hip = kinematics::skeleton_joint_rest_height_get_f(stock_shape, 0);
    const double given_hip = kinematics::skeleton_joint_rest_height_get_f(given.skeleton, 0);
    // Example: a given hip height of 90 over a stock hip height of 100 gives root_scale 0.9, and
    // every root position is multiplied by it on all three axes. When either height is not
    // positive, or the ratio is within 1e-6 of 1, root_scale stays exactly 1.0 and the caller adds
    // no note about it.
    if (stock_hip > 0.0 && given_hip > 0.0 && std::fabs(given_hip / stock_hip - 1.0) > 1e-6) {
      giving->root_scale = given_hip / stock_hip;
      for (kinematics::VECTOR_KEY_TYPE& key : motion.tracks.front().positions) key.value *= giving->root_scale;
    }
  } else if (!stock) {
    // A built figure's heights are relative to its root's rest height.
    giving->rest_height = joints.front().offset.y();
    // Example: a root OFFSET y of 95 and a key height of 2 give 97. When both the figure and the
    // given skeleton are the stock male, neither adjustment is made.
    for (kinematics::VECTOR_KEY_TYPE& key : motion.tracks.front().positions) key.value.y() += giving->rest_height;
  }
  if (!kinematics::motion_valid_f(motion, error)) return false;

  CLI_SKELETON_TYPE skeleton;
  if (given.stock) {
    skeleton.stock = true;
  } else {
    std::string name = given.name;
    std::string model_file = given.model_file;
    if (!stock) {
      // A built figure keeps the name and model file of the skeleton it was read with. A stock
      // figure given a JSON skeleton keeps that skeleton's name and model, unless the name is
      // empty.
      name = mvh_skeleton_name_get_f(movara_skeleton);
      model_file = mvh_skeleton_model_file_path_get_f(movara_skeleton);
    } else if (name.empty()) {
      const std::filesystem::path file(skeleton_path);
      name = file.stem().string();
      // The file's stem becomes the name, or "skeleton" when the stem is empty or longer than
      // MOVARA_TEXT_CAPACITY - 1 characters.
      if (name.empty() || name.size() > MOVARA_TEXT_CAPACITY - 1) name = "skeleton";
      model_file = cli_model_file_path_get_f(skeleton_path);
    }
    skeleton = cli_motion_skeleton_get_f(given.skeleton, name, model_file);
    skeleton.model_creator = given.model_creator;
    for (std::size_t index = 0; index < skeleton.joints.size(); ++index) {
      skeleton.joints[index].internal_name = given.internal_names[index];
    }
  }
  giving->figure = cli_motion_figure_get_f(motion, skeleton);
  giving->figure.pinned = given.stock;
  return true;
}

}  // namespace

bool cli_animation_skeleton_give_f(void** animation, const std::string& skeleton_path, CLI_BVH_LAYOUT_TYPE* layout,
                                   std::vector<std::string>* notes, std::vector<std::string>* warnings,
                                   std::string* error) {
  std::string extension = std::filesystem::path(skeleton_path).extension().string();
  // Lowercased so that ".BVH" and ".Json" are accepted.
  for (char& character : extension) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  CLI_GIVEN_SKELETON_TYPE given;
  CLI_BVH_LAYOUT_TYPE given_layout;
  std::string reason;
  if (extension != ".bvh" && extension != ".json") {
    *error = skeleton_path + ": --skeleton takes a BVH or JSON file (.bvh or .json)";
    return false;
  }
  std::error_code status_error;
  // The error_code overloads do not throw. A path whose status cannot be read is reported as "does
  // not exist" or as "is not a regular file".
  if (!std::filesystem::is_regular_file(skeleton_path, status_error)) {
    *error = skeleton_path + ": " +
             (std::filesystem::exists(skeleton_path, status_error) ? "is not a regular file" : "does not exist");
    return false;
  }
  // Only a BVH file fills given_layout; for a JSON file it stays default-constructed.
  const bool read = extension == ".bvh" ? cli_bvh_skeleton_read_f(skeleton_path, &given, &given_layout, &reason)
                                        : cli_json_skeleton_read_f(skeleton_path, &given, &reason);
  if (!read) {
    *error = skeleton_path + ": " + reason;
    return false;
  }
  if (given.skeleton.joints.empty()) {
    *error = skeleton_path + ": holds no joints, so no skeleton";
    return false;
  }

  CLI_ANIMATION_TYPE rebuilt;
  rebuilt.frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(*animation));
  const MOVARA_LONG_TYPE count = anm_animation_figure_count_get_f(*animation);
  for (MOVARA_LONG_TYPE index = 0; index < count; ++index) {
    CLI_SKELETON_GIVING_TYPE giving;
    // Any failing figure returns at once; `rebuilt` is discarded and *animation is left untouched.
    if (!cli_figure_skeleton_give_f(anm_animation_figure_get_by_index_f(*animation, index), rebuilt.frame_rate, given,
                                    skeleton_path, &giving, error)) {
      return false;
    }
    const std::string figure_text = count == 1 ? std::string("the figure") : "figure " + std::to_string(index + 1);
    if (giving.matched == 0) {
      *error = skeleton_path + ": no joint of its skeleton is named as a joint of " + figure_text + " (" +
               cli_skeleton_names_text_get_f(giving.figure_only) + "), so it cannot be given";
      return false;
    }
    if (!giving.figure_only.empty() || !giving.file_only.empty()) {
      // Example: 20 matched and 3 figure-only joints read "matches 20 of the figure's 23 joints";
      // the file's extra joints are not in that count.
      std::string text = "the skeleton of " + skeleton_path + " matches " + std::to_string(giving.matched) + " of " +
                         figure_text + "'s " + std::to_string(giving.matched + giving.figure_only.size()) + " joints";
      if (!giving.figure_only.empty()) {
        text += "; it lacks " + cli_skeleton_names_text_get_f(giving.figure_only) + ", whose keys are dropped";
      }
      if (!giving.file_only.empty()) {
        text += "; " + figure_text + " lacks " + cli_skeleton_names_text_get_f(giving.file_only) +
                ", which stay at rest";
      }
      warnings->push_back(text);
    }
    std::string note = "skeleton: " + figure_text + " takes the tree and offsets of " + skeleton_path + " (" +
                       std::to_string(giving.matched) + " joints matched by name)";
    if (giving.rest_height != 0.0) {
      note += "; its heights, relative to the root's rest height in a SEQ file, are raised by " +
              cli_skeleton_number_text_get_f(giving.rest_height);
    }
    if (giving.root_scale != 1.0) {
      note += "; the stock male's root path is scaled by " + cli_skeleton_number_text_get_f(giving.root_scale) +
              " (the given hip height over the stock male's)";
    }
    notes->push_back(note);
    rebuilt.figures.push_back(std::move(giving.figure));
  }
  // The old animation is disposed only after the new one is built, so a failed build leaves the
  // caller's handle valid.
  void* handle = nullptr;
  if (!cli_animation_build_f(rebuilt, &handle, error)) return false;
  anm_animation_dispose(*animation);
  *animation = handle;
  // The layout is handed over only on success; for a JSON file it is the default one.
  if (layout != nullptr) *layout = std::move(given_layout);
  return true;
}

// False for zero or one joint and for the stock male. Otherwise every joint, the root included,
// needs parent -1 or 0 and an offset of exactly zero. Example: three joints with parents -1, 0 and
// 0 and all offsets zero give true.
bool cli_figure_skeleton_flat_f(void* figure) {
  void* skeleton = fig_figure_get_skel(figure);
  const short count = skl_skeleton_joint_count_get_f(skeleton);
  if (count <= 1 || cli_skeleton_stock_f(skeleton)) return false;
  for (short joint = 0; joint < count; ++joint) {
    const short parent = mvh_skeleton_joint_parent_get_f(skeleton, joint);
    const coord3 offset = mvh_skeleton_joint_offset_get_f(skeleton, joint);
    if (parent > 0 || offset.x != 0.0f || offset.y != 0.0f || offset.z != 0.0f) return false;
  }
  return true;
}

std::string cli_skeleton_flat_warning_get_f(const std::string& skeleton_name) {
  return "skeleton \"" + skeleton_name +
         "\" holds no joint tree and no offsets (a SEQ file carries joint names only): every joint is written as a "
         "child of the root at offset zero, and the root's heights are relative to its rest height, so the figure "
         "stands that much too low; --skeleton FILE (a BVH or JSON file) gives the tree, offsets and rest height back";
}

std::vector<std::string> cli_animation_figure_notes_get_f(void* animation) {
  std::vector<std::string> lines;
  const MOVARA_LONG_TYPE count = anm_animation_figure_count_get_f(animation);
  const double frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(animation));
  for (MOVARA_LONG_TYPE index = 0; index < count; ++index) {
    void* figure = anm_animation_figure_get_by_index_f(animation, index);
    const std::string lead = count == 1 ? std::string("figure: ") : "figure " + std::to_string(index + 1) + ": ";
    // A flat figure gets its line without measuring, since all its joints share one point.
    if (cli_figure_skeleton_flat_f(figure)) {
      lines.push_back(lead + "no height to measure: the skeleton is flat (every joint at the root)");
      continue;
    }
    kinematics::MOTION_TYPE motion;
    std::string error;
    // A figure that cannot be read gets a line with the reason, and the other figures are still
    // measured.
    if (!cli_figure_motion_get_f(figure, frame_rate, &motion, &error)) {
      lines.push_back(lead + "not measured: " + error);
      continue;
    }
    const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::motion_measure_f(motion);
    const char* axes = "xyz";
    std::string text = lead + "height " + cli_skeleton_number_text_get_f(measure.height) + " file units, up " +
                       (measure.up_sign > 0 ? "+" : "-") + axes[measure.up_axis] + ", units look like " +
                       (measure.units.empty() ? std::string("no human's") : measure.units);
    if (measure.up_axis != kinematics::AXIS_Y || measure.up_sign < 0) text += "; Movara's figures stand up along +y";
    lines.push_back(text);
  }
  return lines;
}
