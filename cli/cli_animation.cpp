/*
 * Turns the host's plain description of an animation into a Movara animation and back, and
 * compares a figure with the one a SEQ file round trip produced. cli_animation_build_f creates the
 * animation and, for each figure that is not the stock male one, builds a skeleton with its
 * joints, parents, offsets and model. It then adds the figure and sets its keys, and any refusal
 * disposes of what was made and reports where it happened. cli_animation_read_f walks the same
 * structures the other way. cli_figure_compare_f maps each original key to the frame the round
 * trip puts it on, then matches it against the imported figure's keys within float tolerances.
 * Movara's error state is taken and cleared after each failed step.
 */
#include "cli_animation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "seq_format.h"

namespace {

// The value anm_animation_create_f returns when no animation could be made; here it is only
// compared, never dereferenced.
void* const CLI_ANIMATION_NONE = reinterpret_cast<void*>(-1);

// A skeleton handle is handed to the skj_ and sk_ getters as their directory handle; the cast
// changes only the pointer's type.
DT_DATA_DIRECTORY_TYPE** cli_skeleton_directory_get_f(void* skeleton) {
  return static_cast<DT_DATA_DIRECTORY_TYPE**>(skeleton);
}

// Takes Movara's error message (and clears the state) for a failed step.
std::string cli_movara_error_take_f(const std::string& fallback) {
  std::string message = mvh_error_message_get_f();
  em_error_reset();
  // The message is read before the reset clears it; an empty message gives the caller's fallback,
  // so each reported step names a cause.
  return message.empty() ? fallback : message;
}

// Frames must fit Movara's 32-bit frame numbers, 0 to 2147483647; a negative frame, or one of
// 2147483648 or more where long has 64 bits, is refused before the cast to MOVARA_LONG_TYPE.
bool cli_frame_valid_f(long frame) {
  return frame >= 0 && frame <= 0x7FFFFFFFL;
}

}  // namespace

// A given model_file wins, and so does an empty name, which returns model_file and so "" when both
// are empty. Otherwise the name is used, with a '.' appended when it already holds one: "robot"
// gives "robot", "robot.v2" gives "robot.v2.", whose part before the last '.' is the whole name
// again.
std::string cli_skeleton_model_file_get_f(const CLI_SKELETON_TYPE& skeleton) {
  if (!skeleton.model_file.empty() || skeleton.name.empty()) return skeleton.model_file;
  return skeleton.name.find('.') == std::string::npos ? skeleton.name : skeleton.name + ".";
}

// A path shorter than FP_FILE_PATH_CAPACITY is kept as given; a longer one is cut to its last
// component, so only the file name, e.g. "walk.mdl", reaches Movara.
std::string cli_model_file_path_get_f(const std::string& path) {
  if (path.size() < static_cast<std::size_t>(FP_FILE_PATH_CAPACITY)) return path;
  return std::filesystem::path(path).filename().string();
}

namespace {

// Builds the skeleton of a figure that does not use the stock male one.
void* cli_skeleton_build_f(const CLI_SKELETON_TYPE& description, const std::string& where,
                           std::string* error) {
  // The creator takes a writable char*, so the name is copied into a local string first; joint
  // names get the same treatment below.
  std::string name = description.name;
  void* skeleton = skl_skeleton_skel_create_f(&name[0]);
  if (skeleton == nullptr) {
    *error = where + ": " + cli_movara_error_take_f("Movara could not create the skeleton");
    return nullptr;
  }
  std::map<std::string, short> earlier;  // the first joint of each name, for the parents
  for (std::size_t index = 0; index < description.joints.size(); ++index) {
    const CLI_JOINT_TYPE& joint = description.joints[index];
    std::string joint_name = joint.name;
    // A negative id means Movara refused the joint; the partly built skeleton is disposed of
    // before returning, here and on every later failure in this function.
    const short id = skl_skeleton_joint_create_f(skeleton, &joint_name[0]);
    if (id < 0) {
      *error = where + ": joint " + std::to_string(index) + " '" + joint.name + "': " +
               cli_movara_error_take_f("Movara could not create the joint");
      skl_skeleton_dispose(skeleton);
      return nullptr;
    }
    // An empty internal name, or one equal to the name, is not set, the same form
    // cli_animation_read_f produces when the two agree.
    if (!joint.internal_name.empty() && joint.internal_name != joint.name) {
      mvh_skeleton_internal_name_set(skeleton, id, joint.internal_name);
    }
    // Only an offset with some non-zero component is passed to Movara; an all-zero offset leaves
    // the joint as created.
    if (joint.offset.x != 0.0f || joint.offset.y != 0.0f || joint.offset.z != 0.0f) {
      mvh_skeleton_joint_offset_set(skeleton, id, joint.offset);
    }
    // A parent name not among the joints made so far passes the joint's own id; a false return
    // from the setter is reported as a parent that is not an earlier joint. A joint with no parent
    // is left as created.
    if (!joint.parent.empty()) {
      const auto found = earlier.find(joint.parent);
      const short parent = found != earlier.end() ? found->second : id;
      if (!mvh_skeleton_joint_parent_set_f(skeleton, id, parent)) {
        *error = where + ": joint " + std::to_string(index) + " '" + joint.name + "': its parent '" +
                 joint.parent + "' is not an earlier joint";
        skl_skeleton_dispose(skeleton);
        return nullptr;
      }
    }
    // emplace keeps the first id under a name, so with duplicate joint names a later child is
    // parented to the earliest joint of that name.
    earlier.emplace(joint.name, id);
  }
  // A SEQ file names a built skeleton by its model file, and "male" (no
  // model file) is the stock male: a skeleton without "model_file" is taken
  // as made from the model file of its own name, as Movara takes one made
  // from a name, so that it is stored and imported under that name.
  mvh_skeleton_model_set(skeleton, description.model_creator, cli_skeleton_model_file_get_f(description));
  // The completion call takes a writable text, given here as an empty one; a return of 0 is a
  // failure.
  char no_text[1] = {0};
  if (skl_skeleton_skel_completed_f(skeleton, no_text) == 0) {
    *error = where + ": " + cli_movara_error_take_f("Movara could not complete the skeleton");
    skl_skeleton_dispose(skeleton);
    return nullptr;
  }
  return skeleton;
}

// Sets every orientation and channel key of one figure. Orientation tracks name their joint, which
// is looked up in the figure's skeleton; a missing joint or an out-of-range frame stops at once.
// Keys are passed one by one, and Movara's error state is checked once after all of them, so a
// refused key is reported only after the rest were tried.
bool cli_figure_keys_set_f(const CLI_FIGURE_TYPE& description, void* figure, const std::string& where,
                           std::string* error) {
  void* skeleton = fig_figure_get_skel(figure);
  for (const CLI_ORIENTATION_TRACK_TYPE& track : description.orientation_tracks) {
    std::string joint_name = track.joint;
    const short joint = skl_skeleton_joint_id_get_f(skeleton, &joint_name[0]);
    if (joint < 0) {
      *error = where + ": the skeleton has no joint '" + track.joint + "'";
      return false;
    }
    for (const MVH_ORIENTATION_KEY_TYPE& key : track.keys) {
      if (!cli_frame_valid_f(key.frame)) {
        *error = where + ": frame " + std::to_string(key.frame) + " of joint '" + track.joint +
                 "' is outside 0 to 2147483647";
        return false;
      }
      // The key's quaternion is copied because the setter takes a non-const pointer.
      quaternion q = key.q;
      fgf_frame_joint_orientation_set(figure, static_cast<MOVARA_LONG_TYPE>(key.frame), joint, &q);
    }
  }
  for (const CLI_CHANNEL_TRACK_TYPE& track : description.channel_tracks) {
    for (const MVH_VALUE_KEY_TYPE& key : track.keys) {
      if (!cli_frame_valid_f(key.frame)) {
        *error = where + ": frame " + std::to_string(key.frame) + " of channel " +
                 std::to_string(track.channel) + " is outside 0 to 2147483647";
        return false;
      }
      fgf_frame_value_set_f(figure, static_cast<MOVARA_LONG_TYPE>(key.frame),
                            static_cast<MOVARA_LONG_TYPE>(track.channel), key.value);
    }
  }
  // One check after both loops catches any key Movara refused along the way.
  if (em_error_occurred_f() != 0) {
    *error = where + ": " + cli_movara_error_take_f("Movara refused a key");
    return false;
  }
  return true;
}

}  // namespace

// Errors name the figure as "figure N". A stock figure passes a null skeleton to
// anm_animation_figure_add_f. Once the animation exists, every failure disposes of it, and *handle
// is written only on success, so it is left untouched when false is returned.
bool cli_animation_build_f(const CLI_ANIMATION_TYPE& animation, void** handle, std::string* error) {
  void* created = anm_animation_create_f();
  if (created == CLI_ANIMATION_NONE) {
    *error = cli_movara_error_take_f("Movara could not create an animation");
    return false;
  }
  // frame_rate is a double in the description and narrowed to float for Movara.
  anm_animation_frame_rate_set(created, static_cast<float>(animation.frame_rate));
  for (std::size_t index = 0; index < animation.figures.size(); ++index) {
    const CLI_FIGURE_TYPE& description = animation.figures[index];
    const std::string where = "figure " + std::to_string(index);
    void* skeleton = nullptr;
    if (!description.skeleton.stock) {
      skeleton = cli_skeleton_build_f(description.skeleton, where, error);
      if (skeleton == nullptr) {
        anm_animation_dispose(created);
        return false;
      }
    }
    void* figure = anm_animation_figure_add_f(created, skeleton, 1);
    if (figure == nullptr) {
      *error = where + ": " + cli_movara_error_take_f("Movara could not add the figure");
      // The built skeleton is disposed of separately only when the figure could not be added;
      // after a successful add, a later failure disposes of the animation alone.
      if (skeleton != nullptr) {
        skl_skeleton_dispose(skeleton);
      }
      anm_animation_dispose(created);
      return false;
    }
    // pinned is passed as 1 or 0.
    fig_figure_pin_to_floor_set(figure, description.pinned ? 1 : 0);
    if (!cli_figure_keys_set_f(description, figure, where, error)) {
      anm_animation_dispose(created);
      return false;
    }
  }
  *handle = created;
  return true;
}

// The zeroed buffer's last byte is forced to 0 after the call, so the string ends within
// MOVARA_TEXT_CAPACITY even if the getter fills every byte.
std::string cli_skeleton_joint_name_get_f(void* skeleton, short joint) {
  char buffer[MOVARA_TEXT_CAPACITY] = {0};
  skj_joint_name_get_e(cli_skeleton_directory_get_f(skeleton), joint, buffer);
  buffer[MOVARA_TEXT_CAPACITY - 1] = 0;
  return buffer;
}

std::string cli_skeleton_joint_internal_name_get_f(void* skeleton, short joint) {
  char buffer[MOVARA_TEXT_CAPACITY] = {0};
  skj_joint_internal_name_get_e(cli_skeleton_directory_get_f(skeleton), joint, buffer);
  buffer[MOVARA_TEXT_CAPACITY - 1] = 0;
  return buffer;
}

// Stock needs both the name "male" and the male model creator; a built skeleton named "male" with
// another creator is read back as built.
bool cli_skeleton_stock_f(void* skeleton) {
  return mvh_skeleton_name_get_f(skeleton) == "male" &&
         sk_skeleton_model_creator_get_f(cli_skeleton_directory_get_f(skeleton)) == MODEL_CREATOR_MALE;
}

// Bytes are taken from the highest down, so the top byte becomes the first character. char may be
// signed, so a byte of 0x80 or more turns negative and fails the < 0x20 test like a control byte;
// any such byte gives "" for the whole code, as a code of 0 does.
std::string cli_fourcc_text_get_f(MOVARA_LONG_TYPE code) {
  const std::uint32_t pattern = static_cast<std::uint32_t>(code);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char character = static_cast<char>((pattern >> shift) & 0xFFu);
    if (character < 0x20 || character > 0x7E) {
      return std::string();
    }
    text += character;
  }
  return text;
}

// Reads the frame rate, then each figure by index: pin state, and the skeleton as a flag for the
// stock male or else its name, model file, creator and every joint. It then adds orientation
// tracks for joints holding keys and one track per keyed channel.
CLI_ANIMATION_TYPE cli_animation_read_f(void* handle) {
  CLI_ANIMATION_TYPE animation;
  animation.frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(handle));
  const MOVARA_LONG_TYPE count = anm_animation_figure_count_get_f(handle);
  for (MOVARA_LONG_TYPE index = 0; index < count; ++index) {
    void* figure = anm_animation_figure_get_by_index_f(handle, index);
    void* skeleton = fig_figure_get_skel(figure);
    CLI_FIGURE_TYPE description;
    description.pinned = fig_figure_pin_to_floor_get_f(figure) != 0;
    const short joint_count = skl_skeleton_joint_count_get_f(skeleton);
    if (cli_skeleton_stock_f(skeleton)) {
      description.skeleton.stock = true;
    } else {
      description.skeleton.name = mvh_skeleton_name_get_f(skeleton);
      description.skeleton.model_file = mvh_skeleton_model_file_path_get_f(skeleton);
      description.skeleton.model_creator =
          sk_skeleton_model_creator_get_f(cli_skeleton_directory_get_f(skeleton));
      for (short joint = 0; joint < joint_count; ++joint) {
        CLI_JOINT_TYPE joint_description;
        joint_description.name = cli_skeleton_joint_name_get_f(skeleton, joint);
        const std::string internal_name = cli_skeleton_joint_internal_name_get_f(skeleton, joint);
        // internal_name stays empty when it equals the name, the form cli_skeleton_build_f treats
        // as the same name.
        if (internal_name != joint_description.name) {
          joint_description.internal_name = internal_name;
        }
        const short parent = mvh_skeleton_joint_parent_get_f(skeleton, joint);
        // The parent's name is taken from the joints already read, so the parent index must be
        // lower than the joint's own.
        if (parent > 0) {
          joint_description.parent = description.skeleton.joints[static_cast<std::size_t>(parent)].name;
        }
        joint_description.offset = mvh_skeleton_joint_offset_get_f(skeleton, joint);
        description.skeleton.joints.push_back(joint_description);
      }
    }
    // Joints without orientation keys get no track; this loop runs for stock skeletons too, whose
    // joints are not listed in the description.
    for (short joint = 0; joint < joint_count; ++joint) {
      CLI_ORIENTATION_TRACK_TYPE track;
      track.keys = mvh_figure_orientation_keys_get_f(figure, joint);
      if (!track.keys.empty()) {
        track.joint = cli_skeleton_joint_name_get_f(skeleton, joint);
        description.orientation_tracks.push_back(track);
      }
    }
    for (const long channel : mvh_figure_keyed_channels_get_f(figure)) {
      CLI_CHANNEL_TRACK_TYPE track;
      track.channel = channel;
      track.keys = mvh_figure_value_keys_get_f(figure, channel);
      description.channel_tracks.push_back(track);
    }
    animation.figures.push_back(description);
  }
  return animation;
}

// Scans every key of every track of every figure; with no keys at all it stays -1. Keys at 0, 12
// and 40 give 40.
long cli_animation_last_key_frame_get_f(const CLI_ANIMATION_TYPE& animation) {
  long last = -1;
  for (const CLI_FIGURE_TYPE& figure : animation.figures) {
    for (const CLI_ORIENTATION_TRACK_TYPE& track : figure.orientation_tracks) {
      for (const MVH_ORIENTATION_KEY_TYPE& key : track.keys) {
        last = std::max(last, key.frame);
      }
    }
    for (const CLI_CHANNEL_TRACK_TYPE& track : figure.channel_tracks) {
      for (const MVH_VALUE_KEY_TYPE& key : track.keys) {
        last = std::max(last, key.frame);
      }
    }
  }
  return last;
}

// The key's offset from start_frame goes through seq_file_frames_get_f, 1 is added, the sum is cut
// toward zero and 1 taken off. With n = (f - start) / rate * 30 + 1 at 60 fps from start 0, frame
// 10 gives 6, so frame 5; frame 11 gives 6.5, cut to 6, also frame 5, so two keys can land on one
// frame.
long cli_frame_round_trip_get_f(long frame, double frame_rate, long start_frame) {
  // The same time conversion as the exporter's, then the importer's n - 1.
  const double frame_number =
      seq_file_frames_get_f(static_cast<std::int64_t>(frame) - start_frame, static_cast<float>(frame_rate)) + 1.0;
  return static_cast<long>(frame_number) - 1;
}

namespace {

// Float precision for a value of this size: a few units in the last place.
double cli_tolerance_get_f(double magnitude) {
  // Eight float epsilons scaled by the magnitude, never below magnitude 1. For 180 it is 8 *
  // 1.19e-7 * 180, about 1.7e-4; for 0.5 it is about 9.5e-7.
  return 8.0 * static_cast<double>(FLT_EPSILON) * std::max(1.0, std::fabs(magnitude));
}

// A quaternion's components in double, in w, x, y, z order.
struct CLI_QUATERNION_TYPE {
  double component[4];
};

CLI_QUATERNION_TYPE cli_quaternion_normalised_get_f(const quaternion& q) {
  CLI_QUATERNION_TYPE result{{static_cast<double>(q.w), static_cast<double>(q.x),
                              static_cast<double>(q.y), static_cast<double>(q.z)}};
  double length = 0.0;
  for (const double value : result.component) {
    length += value * value;
  }
  length = std::sqrt(length);
  // A zero quaternion stays all zeros instead of being divided by zero.
  if (length > 0.0) {
    for (double& value : result.component) {
      value /= length;
    }
  }
  return result;
}

// Largest component difference of two rotations; q and -q are the same rotation.
double cli_quaternion_difference_get_f(const quaternion& first, const quaternion& second) {
  const CLI_QUATERNION_TYPE a = cli_quaternion_normalised_get_f(first);
  const CLI_QUATERNION_TYPE b = cli_quaternion_normalised_get_f(second);
  // same measures the distance to the second rotation and opposite the distance to its negation.
  // For (1,0,0,0) against (-1,0,0,0), same is 2 and opposite 0, so 0 is returned.
  double same = 0.0;
  double opposite = 0.0;
  for (int index = 0; index < 4; ++index) {
    same = std::max(same, std::fabs(a.component[index] - b.component[index]));
    opposite = std::max(opposite, std::fabs(a.component[index] + b.component[index]));
  }
  return std::min(same, opposite);
}

// The absolute difference is reduced modulo 360 and the shorter way round is taken: 359 and 1 give
// 358, then min(358, 2) = 2.
double cli_angle_difference_get_f(double first, double second) {
  double difference = std::fmod(std::fabs(first - second), 360.0);
  return std::min(difference, 360.0 - difference);
}

// Nine significant digits, enough to tell two floats apart in a mismatch message.
std::string cli_number_text_get_f(double value) {
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}

// Keys of a track as they should come back: by round-trip frame, the last
// original key that lands on a frame wins (the importer replaces it).
template <typename KEY_TYPE>
std::map<long, KEY_TYPE> cli_keys_mapped_get_f(const std::vector<KEY_TYPE>& keys, double frame_rate,
                                               long start_frame, long end_frame) {
  std::map<long, KEY_TYPE> mapped;
  for (const KEY_TYPE& key : keys) {
    // Keys outside [start_frame, end_frame] are not expected back; within it, a later key in
    // vector order overwrites an earlier one at the same round-trip frame.
    if (key.frame >= start_frame && key.frame <= end_frame) {
      mapped[cli_frame_round_trip_get_f(key.frame, frame_rate, start_frame)] = key;
    }
  }
  return mapped;
}

// Matches expected and imported keys frame by frame; `difference` measures one pair.
template <typename KEY_TYPE, typename DIFFERENCE_TYPE>
void cli_track_compare(const std::string& track, const std::map<long, KEY_TYPE>& expected,
                       const std::vector<KEY_TYPE>& imported, DIFFERENCE_TYPE difference,
                       double* largest, CLI_COMPARISON_TYPE* comparison) {
  // Imported keys are indexed by frame, and the later of two at one frame is kept; the pointers
  // refer into imported, which is not changed during the call.
  std::map<long, const KEY_TYPE*> found;
  for (const KEY_TYPE& key : imported) {
    found[key.frame] = &key;
  }
  for (const auto& entry : expected) {
    const auto match = found.find(entry.first);
    if (match == found.end()) {
      comparison->mismatches.push_back(track + ": no key at frame " + std::to_string(entry.first) +
                                       " (from frame " + std::to_string(entry.second.frame) + ")");
      continue;
    }
    double tolerance = 0.0;
    // The lambda sets the tolerance for this pair. largest grows even for pairs within tolerance,
    // and keys_compared counts only matched pairs.
    const double measured = difference(entry.second, *match->second, &tolerance);
    *largest = std::max(*largest, measured);
    ++comparison->keys_compared;
    if (measured > tolerance) {
      comparison->mismatches.push_back(track + ": frame " + std::to_string(entry.first) +
                                       " differs by " + cli_number_text_get_f(measured));
    }
  }
  // Any imported key whose frame has no expected counterpart is reported as unexpected.
  for (const auto& entry : found) {
    if (expected.find(entry.first) == expected.end()) {
      comparison->mismatches.push_back(track + ": unexpected key at frame " +
                                       std::to_string(entry.first));
    }
  }
}

}  // namespace

CLI_COMPARISON_TYPE cli_figure_compare_f(void* original, double frame_rate, long start_frame,
                                         long end_frame, void* imported) {
  CLI_COMPARISON_TYPE comparison;
  void* original_skeleton = fig_figure_get_skel(original);
  void* imported_skeleton = fig_figure_get_skel(imported);
  // A male-creator skeleton's joints are matched by internal name, any other by ordinary name.
  const bool internal_names = sk_skeleton_model_creator_get_f(
                                  cli_skeleton_directory_get_f(original_skeleton)) == MODEL_CREATOR_MALE;
  const short joint_count = skl_skeleton_joint_count_get_f(original_skeleton);
  for (short joint = 0; joint < joint_count; ++joint) {
    std::string name = internal_names ? cli_skeleton_joint_internal_name_get_f(original_skeleton, joint)
                                      : cli_skeleton_joint_name_get_f(original_skeleton, joint);
    const std::map<long, MVH_ORIENTATION_KEY_TYPE> expected = cli_keys_mapped_get_f(
        mvh_figure_orientation_keys_get_f(original, joint), frame_rate, start_frame, end_frame);
    const short imported_joint = skl_skeleton_joint_id_get_f(imported_skeleton, &name[0]);
    // A joint absent from the import is a mismatch only when it had keys within the frame range.
    if (imported_joint < 0) {
      if (!expected.empty()) {
        comparison.mismatches.push_back("joint '" + name + "' is missing from the imported figure");
      }
      continue;
    }
    // Normalised quaternion components lie within 1, so the orientation tolerance uses magnitude
    // 1.
    cli_track_compare(
        "joint '" + name + "'", expected, mvh_figure_orientation_keys_get_f(imported, imported_joint),
        [](const MVH_ORIENTATION_KEY_TYPE& a, const MVH_ORIENTATION_KEY_TYPE& b, double* tolerance) {
          *tolerance = cli_tolerance_get_f(1.0);
          return cli_quaternion_difference_get_f(a.q, b.q);
        },
        &comparison.orientation, &comparison);
  }
  // Channels 1, 2 and 3 feed the translation figure.
  for (const long channel : {1L, 2L, 3L}) {
    cli_track_compare(
        "channel " + std::to_string(channel),
        cli_keys_mapped_get_f(mvh_figure_value_keys_get_f(original, channel), frame_rate, start_frame,
                              end_frame),
        mvh_figure_value_keys_get_f(imported, channel),
        [](const MVH_VALUE_KEY_TYPE& a, const MVH_VALUE_KEY_TYPE& b, double* tolerance) {
          *tolerance = cli_tolerance_get_f(static_cast<double>(a.value));
          return std::fabs(static_cast<double>(a.value) - static_cast<double>(b.value));
        },
        &comparison.translation, &comparison);
  }
  cli_track_compare(
      "heading",
      cli_keys_mapped_get_f(mvh_figure_value_keys_get_f(original, CHANNEL_HEADING), frame_rate,
                            start_frame, end_frame),
      mvh_figure_value_keys_get_f(imported, CHANNEL_HEADING),
      [](const MVH_VALUE_KEY_TYPE& a, const MVH_VALUE_KEY_TYPE& b, double* tolerance) {
        *tolerance = cli_tolerance_get_f(180.0);
        return cli_angle_difference_get_f(static_cast<double>(a.value), static_cast<double>(b.value));
      },
      &comparison.heading, &comparison);
  return comparison;
}
