/*
 * Converts between BVH files and the host's animated figures, in both directions. Reading runs the
 * parser under a status window that a byte-count callback advances. The parsed document is then
 * checked and its motion turned, scaled and folded before it becomes one figure with per-frame
 * orientation keys and root translation and heading channels. A layout of rotation orders, joints
 * without rotations and end sites is recorded as it goes. Writing checks the figure against what a
 * BVH reader accepts, lays out the joints depth first and streams one frame line at a time through
 * a caller's sink.
 */
#include "cli_bvh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>

#include "bvh_reader.h"
#include "cli_inspect.h"
#include "cli_skeleton.h"
#include "kinematics.h"
#include "kinematics_bvh.h"
#include "kinematics_shape.h"

namespace {

// Upper bound on frames per second taken from a Frame Time. A Frame Time of 0.000005 gives 200000
// per second and is refused.
constexpr double CLI_FRAME_RATE_LIMIT = 100000.0;
// Movara keeps the frame rate as a float; a smaller rate would be held as 0.
constexpr double CLI_FRAME_RATE_LOWEST = static_cast<double>(FLT_MIN);
// Progress steps of the status window over a whole file or range.
constexpr long CLI_PROGRESS_STEPS = 1000;

// Prints nine significant digits, so 1.0/30 shows as 0.0333333333 and 100000 shows as 100000.
std::string cli_number_text_get_f(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// The stock male as Movara defines it, by internal name.
struct CLI_STOCK_JOINT_TYPE {
  std::string parent;  // internal name; empty for the hip
  coord3 offset;
};

// Builds a temporary stock skeleton and copies each joint's parent name and offset into a map
// keyed by internal name, then disposes of the skeleton. A later joint with a repeated internal
// name would overwrite the earlier entry.
std::map<std::string, CLI_STOCK_JOINT_TYPE> cli_stock_male_joints_get_f() {
  std::map<std::string, CLI_STOCK_JOINT_TYPE> joints;
  void* skeleton = mvh_stock_male_skeleton_create_f();
  const short count = skl_skeleton_joint_count_get_f(skeleton);
  for (short joint = 0; joint < count; ++joint) {
    const short parent = mvh_skeleton_joint_parent_get_f(skeleton, joint);
    joints[cli_skeleton_joint_internal_name_get_f(skeleton, joint)] = CLI_STOCK_JOINT_TYPE{
        parent >= 0 ? cli_skeleton_joint_internal_name_get_f(skeleton, parent) : std::string(),
        mvh_skeleton_joint_offset_get_f(skeleton, joint)};
  }
  skl_skeleton_dispose(skeleton);
  return joints;
}

// Relative closeness with a floor: the tolerance is 1e-5 times |a|, but never less than 1e-5. So
// 100.0 and 100.0009 match, while 0.0 and 0.00002 do not. Only `a` sets the scale.
bool cli_values_close_f(float a, float b) {
  return std::fabs(static_cast<double>(a) - static_cast<double>(b)) <=
         1e-5 * std::max(1.0, std::fabs(static_cast<double>(a)));
}

// The frame rate of a frame time, whole where files rounded it.
double cli_frame_rate_get_f(double frame_time) {
  // A Frame Time of 0.0333333 gives 30.00003, which lies within 1e-4 times 30 of 30, so 30 is
  // returned. A Frame Time of 0.3 gives 3.333, which stays fractional. Rates below 0.5 round to 0
  // and are always kept raw.
  const double rate = 1.0 / frame_time;
  const double whole = std::round(rate);
  if (whole >= 1.0 && std::fabs(rate - whole) <= 1e-4 * whole) return whole;
  return rate;
}

// State shared with the read callback: the file size in bytes, where 0 means unknown and turns
// progress off, and how many progress steps have already been reported.
struct CLI_READ_PROGRESS_TYPE {
  std::uint64_t size = 0;
  long shown = 0;
};

// Maps bytes read onto the progress steps and advances the bar by the new steps only. With a
// 2000-byte file, 500 bytes gives step 250, and a later call at 501 bytes still gives 250 and adds
// nothing. Counts past the size are clamped, so the total never passes the step count.
void cli_read_progress(std::uint64_t bytes_read, void* user_data) {
  CLI_READ_PROGRESS_TYPE* progress = static_cast<CLI_READ_PROGRESS_TYPE*>(user_data);
  if (progress->size == 0) return;
  const long reached = static_cast<long>(std::min<std::uint64_t>(bytes_read, progress->size) *
                                         static_cast<std::uint64_t>(CLI_PROGRESS_STEPS) / progress->size);
  if (reached > progress->shown) {
    stw_status_progress_increment_e(static_cast<MOVARA_LONG_TYPE>(reached - progress->shown));
    progress->shown = reached;
  }
}

// Opens Movara's status window for a job on a file. False, with `error`
// taken from Movara (whose error state is then clear again), when Movara
// fails to open it.
bool cli_status_open_f(const char* title, const char* job, const std::string& path, std::string* error) {
  // The texts are copied into local strings because the status calls take non-const char pointers.
  // Only the file name is shown, so /data/walk.bvh shows as walk.bvh.
  std::string title_text = title;
  std::string job_text = job;
  std::string object_text = std::filesystem::path(path).filename().string();
  stw_status_initialize_e(&title_text[0], 1);
  // The error state is checked right after initialising, so a failure returns before any job name
  // or range is set.
  if (em_error_occurred_f() != 0) {
    *error = mvh_error_message_get_f();
    em_error_reset();
    return false;
  }
  stw_status_job_type_name_set_e(&job_text[0]);
  stw_status_job_object_name_set_e(&object_text[0]);
  // The range is the fixed step count, which both the read callback and the writer's frame loop
  // count against.
  stw_status_range_change_e(0, static_cast<MOVARA_LONG_TYPE>(CLI_PROGRESS_STEPS));
  return true;
}

// True when a BVH reader gives `name` back from "JOINT name": it takes the
// rest of the line without the white space around it and without a '{'
// that ends it after white space.
bool cli_bvh_name_writable_f(const std::string& name) {
  const auto space = [](char character) {
    return character == ' ' || character == '\t' || character == '\r' || character == '\v' || character == '\f';
  };
  // 'LeftArm' passes. ' LeftArm', 'LeftArm ', a name holding a newline and the empty name fail,
  // and so does any name longer than the reader's limit.
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos || name.find('\0') != std::string::npos ||
      name.size() > BVH_NAME_LENGTH_LIMIT || space(name.front()) || space(name.back())) {
    return false;
  }
  // A trailing brace is kept only when it is joined to text. 'Arm{' passes, while '{' alone or
  // 'Arm {' would be cut by the reader, so they fail.
  return !(name.back() == '{' && (name.size() == 1 || space(name[name.size() - 2])));
}

// The name a joint is written under: the internal name for 'MALE' skeletons.
std::string cli_bvh_joint_name_get_f(void* skeleton, short joint, bool internal_names) {
  return internal_names ? cli_skeleton_joint_internal_name_get_f(skeleton, joint)
                        : cli_skeleton_joint_name_get_f(skeleton, joint);
}

bool cli_bvh_internal_names_f(void* skeleton) {
  // The opaque skeleton pointer is cast to the host's data handle so its model creator can be
  // compared with the male stock constant.
  return sk_skeleton_model_creator_get_f(static_cast<DT_DATA_DIRECTORY_TYPE**>(skeleton)) == MODEL_CREATOR_MALE;
}

// False for a joint written without rotation channels: not the root, without
// them in the BVH input, and without keys.
bool cli_bvh_joint_rotated_f(void* figure, short joint, const std::string& name, const CLI_BVH_LAYOUT_TYPE& layout) {
  return joint == 0 || layout.without_rotations.count(name) == 0 ||
         !mvh_figure_orientation_keys_get_f(figure, joint).empty();
}

}  // namespace

// Counts the numbers on one frame line: three root positions when there is any joint, plus three
// for each joint that gets rotation channels. An empty layout counts every joint, so 20 joints
// give 3 + 60 = 63. Each non-root joint listed in without_rotations that also has no orientation
// keys removes 3, which matches the writer's channels.
std::size_t cli_bvh_figure_line_numbers_get_f(void* figure, const CLI_BVH_LAYOUT_TYPE& layout) {
  void* skeleton = fig_figure_get_skel(figure);
  const short joint_count = skl_skeleton_joint_count_get_f(skeleton);
  const bool internal_names = cli_bvh_internal_names_f(skeleton);
  std::size_t numbers = joint_count > 0 ? 3 : 0;
  for (short joint = 0; joint < joint_count; ++joint) {
    const bool rotated = layout.without_rotations.empty() ||
                         cli_bvh_joint_rotated_f(figure, joint, cli_bvh_joint_name_get_f(skeleton, joint, internal_names),
                                                 layout);
    numbers += rotated ? 3 : 0;
  }
  return numbers;
}

// A file size that cannot be read leaves progress at 0, so the callback reports nothing, but the
// read still runs. The file is closed on every path after opening.
bool cli_bvh_file_read_f(const std::string& path, BVH_DOCUMENT_TYPE* document, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot be opened for reading";
    return false;
  }
  CLI_READ_PROGRESS_TYPE progress;
  std::error_code size_error;
  const std::uintmax_t size = std::filesystem::file_size(path, size_error);
  progress.size = size_error ? 0 : static_cast<std::uint64_t>(size);
  // If the status window fails, `error` holds the host's message and the parser never runs.
  if (!cli_status_open_f("Convert", "Read BVH", path, error)) {
    std::fclose(file);
    return false;
  }
  const bool read = bvh_file_read_f(file, document, error, cli_read_progress, &progress);
  // The status window is ended whether or not the parse succeeded; a parse error is already in
  // `error`.
  stw_status_end();
  std::fclose(file);
  return read;
}

// Checks the document, then turns its motion into one figure. A failed check returns false with
// `error` set, leaving animation and layout empty. `notes` get what was seen and done, and
// `warnings` get motion that was lost. Folding a still root can change which joint is the root, so
// the layout and skeleton are taken from the folded motion, not from the raw document.
bool cli_bvh_animation_get_f(const BVH_DOCUMENT_TYPE& document, const std::string& path,
                             const CLI_BVH_SHAPE_TYPE& shape, CLI_ANIMATION_TYPE* animation,
                             CLI_BVH_LAYOUT_TYPE* layout, std::vector<std::string>* warnings,
                             std::vector<std::string>* notes, std::string* error) {
  *animation = CLI_ANIMATION_TYPE();
  *layout = CLI_BVH_LAYOUT_TYPE();
  // An empty joint list is refused first, since later steps read the front joint and the root's
  // track.
  if (document.joints.empty()) {
    *error = "the file has no joints";
    return false;
  }
  std::set<std::string> names;
  for (const BVH_JOINT_TYPE& joint : document.joints) {
    // The figure, its tracks and the layout are all keyed by joint name, so a second joint with
    // the same name fails here in one pass.
    if (!names.insert(joint.name).second) {
      *error = "two joints are named '" + joint.name + "'; Movara finds joints by name";
      return false;
    }
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(document.frame_time > 0.0)) {
    *error = "the frame time must be above 0";
    return false;
  }
  animation->frame_rate = cli_frame_rate_get_f(document.frame_time);
  if (animation->frame_rate > CLI_FRAME_RATE_LIMIT) {
    *error = "Frame Time " + cli_number_text_get_f(document.frame_time) + " makes " +
             cli_number_text_get_f(animation->frame_rate) + " frames per second; at most " +
             cli_number_text_get_f(CLI_FRAME_RATE_LIMIT) + " are taken";
    return false;
  }
  // Negated again, so a NaN rate fails too. A very large Frame Time such as 1e39 gives 1e-39 and
  // is refused here.
  if (!(animation->frame_rate >= CLI_FRAME_RATE_LOWEST)) {
    *error = "Frame Time " + cli_number_text_get_f(document.frame_time) + " makes " +
             cli_number_text_get_f(animation->frame_rate) + " frames per second; at least " +
             cli_number_text_get_f(CLI_FRAME_RATE_LOWEST) + " are taken (Movara holds the rate as a float)";
    return false;
  }
  // The scale is checked before any motion is built, because it multiplies lengths and divides
  // displacements below.
  if (!(shape.scale > 0.0) || !std::isfinite(shape.scale)) {
    *error = "the scale must be a finite number above 0";
    return false;
  }
  kinematics::MOTION_TYPE motion;
  if (!kinematics::bvh_motion_get_f(document, &motion, error)) return false;

  // What the figure looks like as the file gives it: reported, never acted on.
  const kinematics::FIGURE_MEASURE_TYPE measure = kinematics::motion_measure_f(motion);
  // Height and rounding stay in file units, before any scaling. Later comparisons divide by the
  // scale or multiply by it to match.
  const double height = measure.height;
  // Differences below this share of the height are rounding in the file.
  const double rounding = CLI_ROUNDING_SHARE * height;
  {
    const char* axes = "xyz";
    std::string text = "figure: height " + cli_number_text_get_f(height) + " file units, up " +
                       (measure.up_sign > 0 ? "+" : "-") + axes[measure.up_axis] + ", units look like " +
                       (measure.units.empty() ? std::string("no human's") : measure.units);
    if (measure.up_axis == kinematics::AXIS_Z && !shape.up_z) text += "; looks Z-up: try --up z";
    // Each unit hint appears only when no scale was given, so a file that was already scaled is
    // not told to scale again.
    if (!shape.scale_given && measure.units == "m") text += "; looks like metres: try --units m";
    if (!shape.scale_given && measure.units == "in") text += "; looks like inches: try --units in";
    if (!shape.scale_given && measure.units == "mm") text += "; looks like millimetres: try --scale 0.1";
    notes->push_back(text);
  }

  // Lengths and axes as asked for.
  if (shape.up_z) kinematics::motion_axes_turn(&motion, kinematics::rotation_z_up_to_y_up_get_f());
  // Axes are turned before lengths are scaled. The note reports the height times the scale, so a
  // height of 170 file units at 0.01 is noted as 1.7.
  if (shape.scale != 1.0) kinematics::motion_lengths_scale(&motion, shape.scale);
  if (shape.up_z || shape.scale != 1.0) {
    notes->push_back(std::string("turned and scaled as asked: ") + (shape.up_z ? "Z-up made y-up, " : "") +
                     (shape.scale != 1.0 ? "lengths times " + cli_number_text_get_f(shape.scale) + ", " : "") +
                     "height " + cli_number_text_get_f(height * shape.scale));
  }

  // A root that never moves, above the joint that carries the travel: the
  // carrier becomes the root, so that Movara keys its travel.
  std::vector<std::string> dropped;
  // The tolerance is multiplied by the scale because the motion is already scaled. With rounding
  // of 0.17 file units and a scale of 0.01, root movement under 0.0017 counts as still. After a
  // fold the front joint is the carrier, so the note names the new root.
  if (kinematics::motion_static_root_fold_f(&motion, rounding * shape.scale, CLI_ROUNDING_DEGREES, &dropped)) {
    std::string list;
    for (const std::string& name : dropped) list += (list.empty() ? "'" : ", '") + name + "'";
    notes->push_back("the root " + list + " never moves and '" + motion.skeleton.joints.front().name +
                     "' below it carries the travel: '" + motion.skeleton.joints.front().name +
                     "' is the root, with the still joints' place and turn folded in");
  }
  // Taken after the fold, so every index below refers to the folded skeleton.
  const std::vector<kinematics::SKELETON_JOINT_TYPE>& joints = motion.skeleton.joints;
  const std::size_t joint_count = joints.size();

  // Motion Movara cannot key: position channels on joints below the root.
  {
    const std::vector<double> displacements = kinematics::motion_joint_displacements_get_f(motion);
    std::string list;
    std::size_t largest = 0;
    for (std::size_t index = 1; index < joint_count; ++index) {
      // Displacements are in scaled units, so they are divided by the scale before comparison with
      // rounding in file units. Index 0 is skipped because the root's translation is kept.
      if (!(displacements[index] / shape.scale > rounding)) continue;
      list += (list.empty() ? "'" : ", '") + joints[index].name + "'";
      // Index 0 is never a candidate, so `largest` stays 0 only when no joint passed, and it
      // doubles as the no-warning test.
      if (largest == 0 || displacements[index] > displacements[largest]) largest = index;
    }
    if (largest != 0) {
      // For example, 5 file units on a 170-unit figure is reported as about 2.94%.
      const double file_units = displacements[largest] / shape.scale;
      warnings->push_back("position channels move joints below the root away from their OFFSET, and Movara keys "
                          "only the root's translation, so that motion is dropped: " + list + "; the largest is " +
                          cli_number_text_get_f(file_units) + " file units on '" + joints[largest].name + "', " +
                          cli_number_text_get_f(height > 0.0 ? 100.0 * file_units / height : 0.0) +
                          "% of the figure's height");
    }
  }

  // The layout, for writing the figure back the same way.
  std::vector<bool> rotated(joint_count, true);  // the joint takes orientation keys
  // Joints are matched to document joints by name, because the fold may have removed joints or
  // moved the root.
  for (std::size_t index = 0; index < joint_count; ++index) {
    const int source = kinematics::skeleton_joint_find_f(motion.skeleton, joints[index].name);
    const auto found = std::find_if(document.joints.begin(), document.joints.end(),
                                    [&](const BVH_JOINT_TYPE& joint) { return joint.name == joints[index].name; });
    // A joint with no counterpart keeps the defaults: rotated, no stored order and no end site.
    if (source < 0 || found == document.joints.end()) continue;
    const BVH_JOINT_TYPE& joint = *found;
    std::array<BVH_CHANNEL_TYPE, 3> order{};
    std::size_t rotations = 0;
    // Only the first three rotation channels are kept, in file order, so 'Zrotation Xrotation
    // Yrotation' stores Z, X, Y. A joint with fewer than three stores no order, and the writer
    // gives it Z, X, Y.
    for (const BVH_CHANNEL_TYPE channel : joint.channels) {
      if (bvh_channel_rotation_f(channel) && rotations < 3) order[rotations++] = channel;
    }
    if (rotations == 3) layout->rotation_orders[joint.name] = order;
    // The root stays rotated even without rotation channels, because the writer always gives the
    // root rotations.
    if (rotations == 0 && index != 0) {
      rotated[index] = false;
      layout->without_rotations.insert(joint.name);
    }
    if (joints[index].end_site) {
      const kinematics::VECTOR_TYPE& end = joints[index].end_offset;
      layout->end_sites[joint.name] = {static_cast<float>(end.x()), static_cast<float>(end.y()),
                                       static_cast<float>(end.z())};
    }
  }

  // The skeleton: the stock male, or one built after the file.
  CLI_FIGURE_TYPE figure;
  // The stock skeleton is used only when the joint count matches, the first joint is 'hip' and
  // every name is a stock internal name. Since names are unique, this makes the two name sets
  // equal.
  const std::map<std::string, CLI_STOCK_JOINT_TYPE> stock = cli_stock_male_joints_get_f();
  bool stock_male = joint_count == stock.size() && joints.front().name == "hip";
  for (std::size_t index = 0; stock_male && index < joint_count; ++index) {
    stock_male = stock.count(joints[index].name) != 0;
  }
  // The root translation's scale: the stock male's hip height over the
  // file's, so that a figure of other proportions keeps its feet on the floor.
  double root_scale = 1.0;
  if (stock_male) {
    figure.skeleton.stock = true;
    bool same_shape = true;
    // The copy keeps the file's joint order, but each parent and offset is replaced with the stock
    // values. It serves only for comparing hip heights.
    kinematics::SKELETON_TYPE stock_skeleton = motion.skeleton;
    for (kinematics::SKELETON_JOINT_TYPE& joint : stock_skeleton.joints) {
      const CLI_STOCK_JOINT_TYPE& expected = stock.at(joint.name);
      const std::string parent = joint.parent >= 0 ? joints[static_cast<std::size_t>(joint.parent)].name : "";
      // One mismatch in a parent name or offset marks the shapes as different, but the loop still
      // rewrites every joint of the copy.
      same_shape = same_shape && parent == expected.parent &&
                   cli_values_close_f(static_cast<float>(joint.offset.x()), expected.offset.x) &&
                   cli_values_close_f(static_cast<float>(joint.offset.y()), expected.offset.y) &&
                   cli_values_close_f(static_cast<float>(joint.offset.z()), expected.offset.z);
      // Parent indices are looked up in the file's skeleton, which has the same joint order as the
      // copy.
      joint.parent = expected.parent.empty() ? -1 : kinematics::skeleton_joint_find_f(motion.skeleton, expected.parent);
      joint.offset = kinematics::VECTOR_TYPE(expected.offset.x, expected.offset.y, expected.offset.z);
    }
    if (!same_shape) {
      warnings->push_back("the joints are the stock male's, so the figure is Movara's stock male, which keeps its "
                          "own tree and offsets; the file's differ");
      std::string ignored;
      // Rest hip heights are compared; a stock copy that fails validation gives 0, which means no
      // root scaling. A stock hip of 100 over a file hip of 80 gives a root scale of 1.25 for
      // every root position key.
      const double file_hip = kinematics::skeleton_joint_rest_height_get_f(motion.skeleton, 0);
      const double stock_hip = kinematics::skeleton_valid_f(stock_skeleton, &ignored)
                                   ? kinematics::skeleton_joint_rest_height_get_f(stock_skeleton, 0)
                                   : 0.0;
      // Ratios within 1e-6 of 1 count as equal and leave the root scale at 1.
      if (file_hip > 0.0 && stock_hip > 0.0 && std::fabs(stock_hip / file_hip - 1.0) > 1e-6) {
        root_scale = stock_hip / file_hip;
        notes->push_back("the root translation is scaled by " + cli_number_text_get_f(root_scale) +
                         " (the stock male's hip height " + cli_number_text_get_f(stock_hip) + " over the file's " +
                         cli_number_text_get_f(file_hip) + "), so the stock male keeps its feet on the floor");
      }
    }
  } else {
    // A custom skeleton is named after the file stem, so /data/walk.bvh gives 'walk'. When the
    // stem is empty or longer than the text capacity less one, the name falls back to 'bvh'.
    const std::filesystem::path file(path);
    figure.skeleton.name = file.stem().string();
    if (figure.skeleton.name.empty() || figure.skeleton.name.size() > MOVARA_TEXT_CAPACITY - 1) {
      figure.skeleton.name = "bvh";
    }
    figure.skeleton.model_file = cli_model_file_path_get_f(path);
    for (const kinematics::SKELETON_JOINT_TYPE& joint : joints) {
      CLI_JOINT_TYPE description;
      description.name = joint.name;
      if (joint.parent > 0) description.parent = joints[static_cast<std::size_t>(joint.parent)].name;
      description.offset = coord3{static_cast<float>(joint.offset.x()), static_cast<float>(joint.offset.y()),
                                  static_cast<float>(joint.offset.z())};
      figure.skeleton.joints.push_back(description);
    }
  }

  // Keys at every frame.
  const long frames = motion.frame_count;
  // One orientation track for each joint with rotation channels, and the
  // root; track_of[index] is its place, or joint_count for none.
  std::vector<std::size_t> track_of(joint_count, joint_count);
  // Tracks are numbered in joint order, skipping joints without rotations. With hip, chest and an
  // unrotated prop, track_of is 0, 1, 3, where 3 (the joint count) means no track.
  for (std::size_t index = 0; index < joint_count; ++index) {
    if (!rotated[index]) continue;
    track_of[index] = figure.orientation_tracks.size();
    figure.orientation_tracks.emplace_back();
    figure.orientation_tracks.back().joint = joints[index].name;
    figure.orientation_tracks.back().keys.reserve(static_cast<std::size_t>(frames));
  }
  // Four channel tracks in a fixed order: translation x, y and z, then heading. The frame loop
  // indexes them 0..3 in that order.
  figure.channel_tracks.resize(4);
  const long channels[4] = {CHANNEL_TRANSLATION_X, CHANNEL_TRANSLATION_Y, CHANNEL_TRANSLATION_Z, CHANNEL_HEADING};
  for (std::size_t at = 0; at < 4; ++at) {
    figure.channel_tracks[at].channel = channels[at];
    figure.channel_tracks[at].keys.reserve(static_cast<std::size_t>(frames));
  }
  const kinematics::MOTION_TRACK_TYPE& root = motion.tracks.front();
  // A track shorter than the frame count holds its last key: with 2 rotation keys, frames 2 onward
  // reuse key 1. No keys gives the identity rotation and, for the root, its rest offset.
  for (long frame = 0; frame < frames; ++frame) {
    const std::size_t at = static_cast<std::size_t>(frame);
    for (std::size_t index = 0; index < joint_count; ++index) {
      if (!rotated[index]) continue;
      const std::vector<kinematics::ROTATION_KEY_TYPE>& keys = motion.tracks[index].rotations;
      kinematics::ROTATION_TYPE rotation =
          keys.empty() ? kinematics::ROTATION_TYPE::Identity() : keys[std::min(at, keys.size() - 1)].value;
      // Only the root feeds the channel tracks. Its heading is taken out of its orientation and
      // keyed on its own, and the writer puts it back.
      if (index == 0) {
        kinematics::VECTOR_TYPE position =
            root.positions.empty() ? joints[0].offset : root.positions[std::min(at, root.positions.size() - 1)].value;
        if (root_scale != 1.0) position *= root_scale;
        // The heading is narrowed to float before it is removed, so the orientation key and the
        // heading key agree exactly with what the writer re-applies.
        const float heading = static_cast<float>(kinematics::rotation_heading_get_f(rotation));
        rotation = kinematics::rotation_heading_apply_f(-static_cast<double>(heading), rotation);
        for (int axis = 0; axis < 3; ++axis) {
          figure.channel_tracks[static_cast<std::size_t>(axis)].keys.push_back(
              MVH_VALUE_KEY_TYPE{frame, static_cast<float>(position[axis])});
        }
        figure.channel_tracks[3].keys.push_back(MVH_VALUE_KEY_TYPE{frame, heading});
      }
      // Normalised before narrowing, so each key is a unit quaternion stored as w, x, y, z.
      const kinematics::ROTATION_TYPE unit = kinematics::rotation_normalized_get_f(rotation);
      figure.orientation_tracks[track_of[index]].keys.push_back(MVH_ORIENTATION_KEY_TYPE{
          frame, quaternion{static_cast<float>(unit.w()), static_cast<float>(unit.x()), static_cast<float>(unit.y()),
                            static_cast<float>(unit.z())}});
    }
  }
  animation->figures.push_back(std::move(figure));
  return true;
}

// Writes frames start_frame through end_frame inclusive as BVH through `sink`. Every check that
// would make a reader refuse the file runs before the header, so a refused figure writes nothing.
// The layout from reading the same file restores rotation orders, rotation-less joints and
// end-site offsets. An empty layout gives every joint Z, X, Y rotations.
bool cli_bvh_figure_write_f(void* figure, double frame_rate, long start_frame, long end_frame,
                            const CLI_BVH_LAYOUT_TYPE& layout, const std::string& path, BVH_SINK_TYPE sink,
                            void* sink_data, std::vector<std::string>* warnings, std::string* error) {
  void* skeleton = fig_figure_get_skel(figure);
  const short joint_count = skl_skeleton_joint_count_get_f(skeleton);
  if (joint_count <= 0) {
    *error = "the figure's skeleton has no joints";
    return false;
  }
  // A NaN rate fails the negated test too, and a start of 10 with an end of 9 leaves no frames.
  if (!(frame_rate > 0.0) || end_frame < start_frame || start_frame < 0) {
    *error = "no frames to write";
    return false;
  }
  // The check uses end - start, one less than the count, so the frame count may equal
  // BVH_FRAME_COUNT_LIMIT but may not exceed it.
  if (cli_frame_beyond_f(end_frame) || static_cast<std::uint64_t>(end_frame - start_frame) >= BVH_FRAME_COUNT_LIMIT) {
    *error = "frames " + std::to_string(start_frame) + ".." + std::to_string(end_frame) +
             " are more than a BVH file or Movara's 32-bit frame numbers hold";
    return false;
  }
  const bool internal_names = cli_bvh_internal_names_f(skeleton);
  std::vector<std::vector<short>> children(static_cast<std::size_t>(joint_count));
  std::vector<short> parents(static_cast<std::size_t>(joint_count), -1);
  // The root has depth 1, so its children have depth 2. Each depth is its parent's plus one, which
  // works in one pass because parents are earlier ids.
  std::vector<std::size_t> depths(static_cast<std::size_t>(joint_count), 1);  // the root at 1
  std::map<std::string, short> names;
  bool tree = false;
  for (short joint = 0; joint < joint_count; ++joint) {
    // What the BVH reader refuses is refused here, before a byte is written.
    const std::string name = cli_bvh_joint_name_get_f(skeleton, joint, internal_names);
    if (!cli_bvh_name_writable_f(name)) {
      *error = "joint " + std::to_string(joint) + " has a name that a BVH file cannot hold ('" +
               cli_text_printable_get_f(name) + "')";
      return false;
    }
    const auto named = names.emplace(name, joint);
    if (!named.second) {
      *error = "joints " + std::to_string(named.first->second) + " and " + std::to_string(joint) +
               " are both named '" + cli_text_printable_get_f(name) +
               "'; a BVH file finds joints by name, so its reader would refuse the file";
      return false;
    }
    if (joint == 0) continue;
    short parent = mvh_skeleton_joint_parent_get_f(skeleton, joint);
    // A missing or later parent is treated as the root, which keeps every depth computable in one
    // pass.
    if (parent < 0 || parent >= joint) parent = 0;
    depths[static_cast<std::size_t>(joint)] = depths[static_cast<std::size_t>(parent)] + 1;
    if (depths[static_cast<std::size_t>(joint)] > BVH_DEPTH_LIMIT) {
      *error = "joint " + std::to_string(joint) + " '" + cli_text_printable_get_f(name) + "' lies " +
               std::to_string(depths[static_cast<std::size_t>(joint)]) + " joints deep; a BVH file holds at most " +
               std::to_string(BVH_DEPTH_LIMIT) + ", so its reader would refuse the file";
      return false;
    }
    parents[static_cast<std::size_t>(joint)] = parent;
    children[static_cast<std::size_t>(parent)].push_back(joint);
    const coord3 offset = mvh_skeleton_joint_offset_get_f(skeleton, joint);
    // `tree` becomes true once any joint hangs below a non-root joint or has a nonzero offset. A
    // skeleton of zero-offset joints all under the root gets the flat warning unless it is the
    // stock one.
    tree = tree || parent != 0 || offset.x != 0.0f || offset.y != 0.0f || offset.z != 0.0f;
  }
  if (!tree && joint_count > 1 && !cli_skeleton_stock_f(skeleton)) {
    warnings->push_back(cli_skeleton_flat_warning_get_f(mvh_skeleton_name_get_f(skeleton)));
  }

  // The document's joints depth first, children in joint-id order.
  BVH_DOCUMENT_TYPE document;
  std::vector<short> movara_joints;
  // An explicit stack with children pushed in reverse, so the lowest id pops first. With root 0
  // holding children 1 and 3, and joint 2 under 1, the order written is 0, 1, 2, 3.
  std::vector<short> pending{0};
  std::vector<int> document_index(static_cast<std::size_t>(joint_count), -1);
  while (!pending.empty()) {
    const short joint = pending.back();
    pending.pop_back();
    BVH_JOINT_TYPE written;
    written.name = cli_bvh_joint_name_get_f(skeleton, joint, internal_names);
    const short parent = parents[static_cast<std::size_t>(joint)];
    // Parents are always popped before their children, so the parent's document index is already
    // set.
    written.parent = parent >= 0 ? document_index[static_cast<std::size_t>(parent)] : -1;
    const coord3 offset = mvh_skeleton_joint_offset_get_f(skeleton, joint);
    written.offset[0] = offset.x;
    written.offset[1] = offset.y;
    written.offset[2] = offset.z;
    // Only the root gets position channels, and they come before its rotations. The frame loop
    // relies on this when it fills row[0..2].
    if (joint == 0) {
      written.channels = {BVH_CHANNEL_X_POSITION, BVH_CHANNEL_Y_POSITION, BVH_CHANNEL_Z_POSITION};
    }
    const auto order = layout.rotation_orders.find(written.name);
    if (!cli_bvh_joint_rotated_f(figure, joint, written.name, layout)) {
      // No rotation channels in the input and no keys: none in the output.
    } else if (order != layout.rotation_orders.end()) {
      written.channels.insert(written.channels.end(), order->second.begin(), order->second.end());
    } else {
      written.channels.insert(written.channels.end(),
                              {BVH_CHANNEL_Z_ROTATION, BVH_CHANNEL_X_ROTATION, BVH_CHANNEL_Y_ROTATION});
    }
    const std::vector<short>& below = children[static_cast<std::size_t>(joint)];
    // A leaf gets an End Site. Its offset comes from the layout when the name is there; otherwise
    // it keeps the joint type's default.
    if (below.empty()) {
      written.end_site = true;
      const auto end_site = layout.end_sites.find(written.name);
      if (end_site != layout.end_sites.end()) {
        for (int axis = 0; axis < 3; ++axis) written.end_site_offset[axis] = end_site->second[static_cast<std::size_t>(axis)];
      }
    }
    document_index[static_cast<std::size_t>(joint)] = static_cast<int>(document.joints.size());
    document.joints.push_back(std::move(written));
    // movara_joints maps each document position back to the host's joint id for the frame loop.
    movara_joints.push_back(joint);
    for (auto child = below.rbegin(); child != below.rend(); ++child) pending.push_back(*child);
  }
  // Numbering sets each joint's first channel position and the total channel count, both of which
  // place values on a frame line.
  bvh_document_channels_number(&document);
  document.frame_time = 1.0 / frame_rate;
  // Computed in long long so end - start + 1 cannot overflow long; frames 0..99 give 100.
  document.frame_count = static_cast<std::size_t>(static_cast<long long>(end_frame) - start_frame + 1);

  // Each joint's rotation order, in its channel order.
  struct AXES_TYPE {
    kinematics::ROTATION_ORDER_TYPE order;
    std::size_t first;  // where its rotation angles go on a frame line
    bool rotated;       // false: the joint has no rotation channels
  };
  std::vector<AXES_TYPE> axes(document.joints.size());
  for (std::size_t index = 0; index < document.joints.size(); ++index) {
    const BVH_JOINT_TYPE& joint = document.joints[index];
    axes[index].rotated = joint.channels.size() >= 3;
    if (!axes[index].rotated) continue;
    // Rotations are the last three channels of a joint, so they start at channels.size() - 3. For
    // the root, that is 3, after its positions.
    const std::size_t rotation_first = joint.channels.size() - 3;
    for (std::size_t at = 0; at < 3; ++at) {
      axes[index].order.axes[at] = bvh_channel_axis_get_f(joint.channels[rotation_first + at]);
    }
    axes[index].first = joint.channel_first + rotation_first;
  }

  // The status window opens only after every check has passed, so a refused figure never opens it.
  if (!cli_status_open_f("Convert", "Write BVH", path, error)) return false;
  BVH_WRITER_TYPE writer(sink, sink_data);
  bool written = writer.header_write_f(document);
  std::vector<float> row(document.channel_count);
  long shown = 0;
  // The loop stops after the first failed frame write, but finish_f still runs below.
  for (std::size_t at = 0; written && at < document.frame_count; ++at) {
    const MOVARA_LONG_TYPE frame = static_cast<MOVARA_LONG_TYPE>(start_frame + static_cast<long>(at));
    row[0] = fgf_frame_value_get_f(figure, frame, CHANNEL_TRANSLATION_X);
    row[1] = fgf_frame_value_get_f(figure, frame, CHANNEL_TRANSLATION_Y);
    row[2] = fgf_frame_value_get_f(figure, frame, CHANNEL_TRANSLATION_Z);
    // The heading is read once per frame and re-applied to the root orientation only, which undoes
    // its removal when the file was read.
    const float heading = fgf_frame_value_get_f(figure, frame, CHANNEL_HEADING);
    for (std::size_t index = 0; index < document.joints.size(); ++index) {
      if (!axes[index].rotated) continue;
      quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
      fgf_frame_joint_orientation_get(figure, frame, movara_joints[index], &q, 0);
      kinematics::ROTATION_TYPE rotation(q.w, q.x, q.y, q.z);
      if (index == 0) rotation = kinematics::rotation_heading_apply_f(static_cast<double>(heading), rotation);
      const std::array<double, 3> angles = kinematics::rotation_euler_angles_get_f(rotation, axes[index].order);
      for (std::size_t axis = 0; axis < 3; ++axis) row[axes[index].first + axis] = static_cast<float>(angles[axis]);
    }
    written = writer.frame_write_f(row.data(), row.size());
    // Progress counts frames written: 10 of 40 frames gives step 250.
    const long reached = static_cast<long>(static_cast<std::uint64_t>(at + 1) *
                                           static_cast<std::uint64_t>(CLI_PROGRESS_STEPS) / document.frame_count);
    if (reached > shown) {
      stw_status_progress_increment_e(static_cast<MOVARA_LONG_TYPE>(reached - shown));
      shown = reached;
    }
  }
  // finish_f runs even after a failed frame, and a failure from either makes the call fail. The
  // writer's own message is preferred over the generic one.
  written = writer.finish_f() && written;
  stw_status_end();
  if (!written) {
    *error = writer.error_get_f().empty() ? std::string("cannot be written") : writer.error_get_f();
    return false;
  }
  return true;
}
