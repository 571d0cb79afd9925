/*
 * Carries out the inspect, import and export commands, with the checks and printed summaries
 * around them. Export reads a JSON animation and checks its range options. When the document's
 * rate is not the SEQ file's 30 fps, it resamples the animation and moves the range to the new
 * frames. It then builds a host animation, bounds the work and each figure's file size, writes
 * through the export plugin and walks each written file back. Import opens the import plugin for
 * one import call, counts the host's skeletons before and after to tell where the skeleton came
 * from, prints a summary and can write the result as JSON. Errors and warnings go to stderr only
 * after stdout is flushed, so that the two streams keep their order.
 */
#include "cli_verbs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>

#include "cli_json.h"
#include "cli_output.h"
#include "cli_plugin.h"
#include "cli_text.h"
#include "cli_timing.h"
#include "seq_format.h"

namespace {

// One track's line in the import summary: its title, its key count and the frames of its first and
// last key, which stay 0 for a track without keys.
struct CLI_TRACK_SUMMARY_TYPE {
  std::string title;
  std::size_t key_count = 0;
  long first_frame = 0;
  long last_frame = 0;
};

// Reads the first and last frame from the two ends of the vector, so the keys are taken to be in
// frame order; keys at frames 3, 7 and 12 give 3 keys over frames 3..12.
template <typename KEY_TYPE>
CLI_TRACK_SUMMARY_TYPE cli_track_summary_get_f(const std::string& title, const std::vector<KEY_TYPE>& keys) {
  CLI_TRACK_SUMMARY_TYPE summary;
  summary.title = title;
  summary.key_count = keys.size();
  if (!keys.empty()) {
    summary.first_frame = keys.front().frame;
    summary.last_frame = keys.back().frame;
  }
  return summary;
}

// Names the three translation channels and the heading along with their numbers; any other channel
// shows as its number alone, as in "channel 7".
std::string cli_channel_title_get_f(long channel) {
  switch (channel) {
    case CHANNEL_TRANSLATION_X:
      return "channel 1 (translation x)";
    case CHANNEL_TRANSLATION_Y:
      return "channel 2 (translation y)";
    case CHANNEL_TRANSLATION_Z:
      return "channel 3 (translation z)";
    case CHANNEL_HEADING:
      return "channel 1000000 (heading)";
    default:
      return "channel " + std::to_string(channel);
  }
}

// Uses the stream's default formatting of six significant digits: 30 prints as "30" and 29.97 as
// "29.97", with no trailing zeros, but 1234567 comes out as "1.23457e+06".
std::string cli_rate_text_get_f(double frame_rate) {
  std::ostringstream text;
  text << frame_rate;
  return text.str();
}

// A large whole number in full ("2400000001", never "2.4e+09").
std::string cli_whole_number_text_get_f(double value) {
  // Floors first because %.0f rounds to nearest, so 2.7 prints as "2" and never one higher.
  char text[64];
  std::snprintf(text, sizeof(text), "%.0f", std::floor(value));
  return text;
}

// The folder that a file written to `path` goes into must be there before a
// command does its work; false, with `error` saying why, when it is not.
bool cli_output_folder_check_f(const std::string& path, std::string* error) {
  const std::filesystem::path target(path);
  // A bare file name such as "out.json" has no parent path, so the current folder is checked
  // instead.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::error_code status_error;
  // The error_code overload does not throw; when the status cannot be read, exists() below is
  // false as well, so that case is reported as a missing folder too.
  const std::filesystem::file_status status = std::filesystem::status(folder, status_error);
  if (!std::filesystem::exists(status)) {
    *error = path + ": the folder " + folder.string() + " does not exist";
    return false;
  }
  if (!std::filesystem::is_directory(status)) {
    *error = path + ": " + folder.string() + " is not a folder";
    return false;
  }
  return true;
}

}  // namespace

// Flushes stdout first so that the error appears after everything already printed. The line passes
// through cli_text_message_get_f, so control bytes and non-UTF-8 bytes in names show as \xNN and
// the message stays on one line.
void cli_error_print(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "error: %s\n", cli_text_message_get_f(line).c_str());
  std::fflush(stderr);
}

// Joins where and text with ": " before escaping, so both parts are made printable together;
// stdout is flushed first, as for errors.
void cli_warning_print(const std::string& where, const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "warning: %s\n", cli_text_message_get_f(where + ": " + text).c_str());
}

// Arms a fault only when both a function name and a positive call number were given. Each caller
// clears it with mvh_fault_clear right after the one plugin call it wraps.
void cli_fault_arm(const CLI_OPTIONS_TYPE& options) {
  if (!options.fault_function.empty() && options.fault_call > 0) {
    mvh_fault_call_fail(options.fault_function, options.fault_call);
  }
}

// The stock test comes first, so a stock skeleton is reported as stock whatever the skeleton
// counts say.
std::string cli_skeleton_origin_get_f(void* skeleton, long skeletons_before, long skeletons_after) {
  if (cli_skeleton_stock_f(skeleton)) {
    return "stock";
  }
  // A built skeleton is new; a found one was held by Movara before (the one
  // the import built for the search is disposed of again).
  return skeletons_after > skeletons_before ? "built" : "found";
}

// Prints one block per figure: its skeleton and origin, how many of the file's joint sections
// matched a joint of that skeleton, whether the figure is pinned, the frames its keys cover, and
// one line per keyed track. The walk supplies the section names; the animation supplies the keys.
void cli_import_summary_print(const std::string& path, void* animation, const std::string& origin,
                              const CLI_SEQ_WALK_TYPE& walk) {
  const MOVARA_LONG_TYPE figure_count = anm_animation_figure_count_get_f(animation);
  const double frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(animation));
  std::printf("imported %s through Vestan: %ld figure%s at %s frames per second\n", path.c_str(),
              static_cast<long>(figure_count), figure_count == 1 ? "" : "s",
              cli_rate_text_get_f(static_cast<double>(anm_animation_frame_rate_get_f(animation))).c_str());
  for (MOVARA_LONG_TYPE index = 0; index < figure_count; ++index) {
    void* figure = anm_animation_figure_get_by_index_f(animation, index);
    void* skeleton = fig_figure_get_skel(figure);
    const short joint_count = skl_skeleton_joint_count_get_f(skeleton);
    const short root = skl_skeleton_root_id_get_f(skeleton);
    // The origin is judged once for the whole import and shown on every figure's line.
    std::string origin_text = origin == "stock"   ? "Movara's stock male figure"
                              : origin == "found" ? "found: a skeleton Movara already held"
                                                  : "built from the file's joint names";
    std::printf("  skeleton    \"%s\" (%s), root \"%s\", %s\n",
                cli_text_printable_get_f(mvh_skeleton_name_get_f(skeleton)).c_str(), origin_text.c_str(),
                root >= 0 ? cli_text_printable_get_f(cli_skeleton_joint_name_get_f(skeleton, root)).c_str() : "",
                cli_count_text_get_f(joint_count, "joint").c_str());

    std::size_t matched = 0;
    std::vector<std::string> skipped;
    for (const CLI_SEQ_JOINT_SECTION_TYPE& section : walk.joints) {
      std::string name = section.name;
      // The lookup takes a char pointer, so the name is copied into a local string first and
      // section.name is passed only as a copy.
      if (skl_skeleton_joint_id_get_f(skeleton, &name[0]) >= 0) {
        ++matched;
      } else {
        skipped.push_back("'" + cli_text_printable_get_f(section.name) + "'");
      }
    }
    std::string skipped_text;
    // Builds " ('a', 'b': ...)": the first name opens the bracket, later names follow a comma, and
    // the closing text is added below only when some name was skipped.
    for (std::size_t at = 0; at < skipped.size(); ++at) {
      skipped_text += (at == 0 ? " (" : ", ") + skipped[at];
    }
    if (!skipped.empty()) {
      skipped_text += ": not in the skeleton, their keys were passed over)";
    }
    std::printf("  joints      %zu of %zu file sections matched, %zu skipped%s\n", matched,
                walk.joints.size(), skipped.size(), skipped_text.c_str());
    std::printf("  pinned      %s\n", fig_figure_pin_to_floor_get_f(figure) != 0 ? "yes, to the floor" : "no");

    std::vector<CLI_TRACK_SUMMARY_TYPE> tracks;
    // Joints with no orientation keys get no track line; they are only counted for the keys line.
    short unkeyed = 0;
    for (short joint = 0; joint < joint_count; ++joint) {
      const std::vector<MVH_ORIENTATION_KEY_TYPE> keys = mvh_figure_orientation_keys_get_f(figure, joint);
      if (keys.empty()) {
        ++unkeyed;
        continue;
      }
      tracks.push_back(cli_track_summary_get_f(
          "joint '" + cli_text_printable_get_f(cli_skeleton_joint_name_get_f(skeleton, joint)) + "'", keys));
    }
    // Channel tracks follow the joint tracks, in the order the host lists its keyed channels.
    for (const long channel : mvh_figure_keyed_channels_get_f(figure)) {
      tracks.push_back(cli_track_summary_get_f(cli_channel_title_get_f(channel),
                                               mvh_figure_value_keys_get_f(figure, channel)));
    }
    std::size_t key_total = 0;
    // These start at the extremes so that the first track sets both; they are printed only when at
    // least one track exists, as the tracks.empty() test below makes sure.
    long first = std::numeric_limits<long>::max();
    long last = std::numeric_limits<long>::min();
    for (const CLI_TRACK_SUMMARY_TYPE& track : tracks) {
      key_total += track.key_count;
      first = std::min(first, track.first_frame);
      last = std::max(last, track.last_frame);
    }
    if (tracks.empty()) {
      std::printf("  frames      none: the figure holds no keys\n");
    } else {
      // For example, first 0 and last 48 at 30 fps print "0..48 (0 s to 1.6 s)".
      std::printf("  frames      %ld..%ld (%s)\n", first, last,
                  cli_frame_times_text_get_f(static_cast<double>(first), static_cast<double>(last), frame_rate).c_str());
    }
    const std::string unkeyed_text =
        unkeyed == 0 ? std::string()
                     : ", " + std::to_string(unkeyed) + (unkeyed == 1 ? " joint" : " joints") + " without keys";
    std::printf("  keys        %zu in %zu tracks%s\n", key_total, tracks.size(),
                unkeyed_text.c_str());
    for (const CLI_TRACK_SUMMARY_TYPE& track : tracks) {
      // The title is padded to 34 columns, and "key " keeps a trailing space so that single-key
      // rows line up with "keys" rows.
      std::printf("    %-34s %5zu %s  frames %ld..%ld\n", track.title.c_str(), track.key_count,
                  track.key_count == 1 ? "key " : "keys", track.first_frame, track.last_frame);
    }
  }
}

// Walks a file the export just wrote and prints its skeleton name, joint count, orientation and
// root key totals and frame count. A file that cannot be walked fails before any line is printed
// for it.
bool cli_written_file_print_f(const std::string& path) {
  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  if (!cli_seq_file_walk_f(path, &walk, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  long keys = 0;
  for (const CLI_SEQ_JOINT_SECTION_TYPE& section : walk.joints) {
    keys += section.track.key_count;
  }
  long root_keys = 0;
  for (const CLI_SEQ_TRACK_TYPE& track : walk.root_tracks) {
    root_keys += track.key_count;
  }
  std::printf("  wrote %s: skeleton \"%s\", %s, %s, %s, frame count %u\n", path.c_str(),
              cli_text_printable_get_f(walk.skeleton_name).c_str(),
              cli_count_text_get_f(walk.joint_count, "joint").c_str(),
              cli_count_text_get_f(keys, "orientation key").c_str(), cli_count_text_get_f(root_keys, "root key").c_str(),
              static_cast<unsigned>(walk.frame_count));
  // The summary line is printed before this test, so a malformed file still shows what was read
  // from it.
  if (!cli_seq_walk_sound_f(walk)) {
    cli_error_print(path + ": the written file is malformed: " + cli_seq_walk_complaint_get_f(walk));
    return false;
  }
  return true;
}

// Checks start and end through one small table so that each message names the option that was too
// large; options not given are skipped.
bool cli_range_frames_check_f(const CLI_RANGE_OPTIONS_TYPE& range, std::string* error) {
  const struct {
    bool given;
    long frame;
    const char* option;
  } options[] = {{range.start_given, range.start_frame, "--start"}, {range.end_given, range.end_frame, "--end"}};
  for (const auto& option : options) {
    if (option.given && cli_frame_beyond_f(option.frame)) {
      *error = std::string(option.option) + " " + std::to_string(option.frame) + " is above " +
               std::to_string(CLI_FRAME_LAST) + ", the last frame Movara's 32-bit frame numbers hold";
      return false;
    }
  }
  return true;
}

// Reports at most one problem, in this order: a negative start, then a frame beyond the last, then
// an end before the start. A start that was not given counts as 0.
bool cli_range_options_check_f(const CLI_RANGE_OPTIONS_TYPE& range, std::string* error) {
  const long start_frame = range.start_given ? range.start_frame : 0;
  if (start_frame < 0) {
    *error = "--start " + std::to_string(start_frame) + " is negative; frames count from 0";
    return false;
  }
  if (!cli_range_frames_check_f(range, error)) {
    return false;
  }
  if (range.end_given && range.end_frame < start_frame) {
    *error = "the range " + std::to_string(start_frame) + ".." + std::to_string(range.end_frame) +
             " ends before it starts";
    return false;
  }
  return true;
}

// Warns for each non-stock figure whose skeleton would be stored as "male": either it has no model
// file, or the model file's stem is male, as in "rigs/male.obj".
void cli_export_skeleton_names_warn(const CLI_ANIMATION_TYPE& description, const std::string& source) {
  for (std::size_t index = 0; index < description.figures.size(); ++index) {
    const CLI_SKELETON_TYPE& skeleton = description.figures[index].skeleton;
    if (skeleton.stock) {
      continue;
    }
    // The file names a skeleton by its model file (one of its own name when
    // it has none), "male" without any, and an import takes "male" for
    // Movara's stock male figure.
    const std::string model_file = cli_skeleton_model_file_get_f(skeleton);
    const std::string stored_name =
        model_file.empty() ? std::string("male") : std::filesystem::path(model_file).stem().string();
    if (stored_name == "male") {
      cli_warning_print(source, "figure " + std::to_string(index) + ": skeleton \"" + skeleton.name + "\" " +
                                    (model_file.empty() ? "has no name and no model_file" : "is stored as male") +
                                    ", so its SEQ file names the skeleton \"male\" and an import takes Movara's "
                                    "stock male figure for it");
    }
  }
}

// Validates one export range and stops at the first failure: the start must not be negative, the
// end must not come before the start, the end must fit the host's frame numbers, the frame count
// must suit the writer's key buffer, the rate must survive the cast to float, and the resulting
// 30-fps frame numbers and frame count must fit a SEQ file.
bool cli_export_range_check_f(long start_frame, long end_frame, double frame_rate, std::string* error) {
  if (start_frame < 0) {
    *error = "--start " + std::to_string(start_frame) + " is negative; frames count from 0";
    return false;
  }
  if (end_frame < start_frame) {
    *error = "the range " + std::to_string(start_frame) + ".." + std::to_string(end_frame) +
             " ends before it starts";
    return false;
  }
  const std::string range_text = std::to_string(start_frame) + ".." + std::to_string(end_frame);
  if (cli_frame_beyond_f(end_frame)) {
    *error = "frame " + std::to_string(end_frame) + " is above " + std::to_string(CLI_FRAME_LAST) +
             ", the last frame Movara's 32-bit frame numbers hold";
    return false;
  }
  // The writer holds a key buffer of 20 bytes for every frame of the range.
  const long long frames = static_cast<long long>(end_frame) - start_frame + 1;
  // The buffer size is frames times the record size and must fit in an int32, so the limit is
  // divided instead of multiplied, and the test itself cannot overflow.
  if (frames > std::numeric_limits<std::int32_t>::max() / SEQ_QUATERNION_RECORD_SIZE) {
    *error = "the range " + range_text + " is longer than one export can take";
    return false;
  }
  // Movara holds the rate as a float, and the writer works with that float.
  const float rate = static_cast<float>(frame_rate);
  // FLT_MIN is the smallest positive normal float, so a rate that the cast turns into 0, a
  // denormal, a negative, a NaN or an infinity is refused; the negated comparison also catches
  // NaN.
  if (!std::isfinite(rate) || !(rate >= FLT_MIN)) {
    *error = "the frame rate " + cli_rate_text_get_f(frame_rate) + " is not one Movara holds";
    return false;
  }
  // Frame numbers on the file's 30-fps time base grow with the frame; the
  // last one must fit in the file's signed 32 bits.
  const double last_frame_number = seq_file_frames_get_f(frames - 1, rate) + 1.0;
  // 2147483648 is 2^31, one past the largest signed 32-bit value; the negated less-than also
  // refuses a NaN result.
  if (!(last_frame_number < 2147483648.0)) {
    *error = "frames " + range_text + " at " + cli_rate_text_get_f(static_cast<double>(rate)) +
             " frames per second reach frame number " + cli_whole_number_text_get_f(last_frame_number) +
             " at 30 frames per second, beyond the " + std::to_string(CLI_FRAME_LAST) +
             " a SEQ file's 32-bit frame numbers hold";
    return false;
  }
  // A range shorter than one 30-fps frame is resampled to one frame.
  const double frame_count = seq_file_frames_get_f(frames, rate);
  // The writer stores at most SEQ_FRAME_COUNT_HIGHEST as the frame count;
  // a longer range would leave keys beyond it, so none is written.
  if (frame_count > static_cast<double>(SEQ_FRAME_COUNT_HIGHEST)) {
    *error = "frames " + range_text + " at " + cli_rate_text_get_f(static_cast<double>(rate)) +
             " frames per second make " + cli_whole_number_text_get_f(frame_count) +
             " frames at 30 frames per second; a SEQ file holds at most " +
             std::to_string(SEQ_FRAME_COUNT_HIGHEST) + " (36 min 24 s): give --end to write a shorter range";
    return false;
  }
  return true;
}

// Bounds only open ranges, the ones that run to the last key because no --end was given; a given
// end or an empty range passes. Frames are checked first, then frames times joints, with joints
// counted as at least 1. For example, 2000 frames over 50 joints make a product of 100000.
bool cli_open_range_check_f(const CLI_RANGE_OPTIONS_TYPE& range, long start_frame, long end_frame,
                            long long joints, std::string* error) {
  if (range.end_given || end_frame < start_frame) {
    return true;
  }
  const long long frames = static_cast<long long>(end_frame) - start_frame + 1;
  const std::string range_text = "the range " + std::to_string(start_frame) + ".." + std::to_string(end_frame) +
                                 " runs to the last key and spans " + std::to_string(frames) + " frames";
  if (frames > CLI_OPEN_RANGE_FRAME_LIMIT) {
    *error = range_text + "; without --end at most " + std::to_string(CLI_OPEN_RANGE_FRAME_LIMIT) +
             " are written (give --end to write more)";
    return false;
  }
  if (frames * std::max(1LL, joints) > CLI_OPEN_RANGE_JOINT_FRAME_LIMIT) {
    *error = range_text + " of " + std::to_string(joints) + " joints; without --end at most " +
             std::to_string(CLI_OPEN_RANGE_JOINT_FRAME_LIMIT) +
             " frames times joints are written (give --end to write more)";
    return false;
  }
  return true;
}

namespace {

// Counts the keys whose frames lie within start..end inclusive by visiting every key, so the order
// of the keys does not matter.
template <typename KEY_TYPE>
std::uint64_t cli_keys_in_range_count_get_f(const std::vector<KEY_TYPE>& keys, long start_frame, long end_frame) {
  std::uint64_t count = 0;
  for (const KEY_TYPE& key : keys) {
    count += key.frame >= start_frame && key.frame <= end_frame ? 1 : 0;
  }
  return count;
}

}  // namespace

// An upper bound on one figure's SEQ file over start..end. Each name is counted at its full
// capacity. Each joint adds its name, 8 more bytes and one quaternion record per key in range.
// Each root track adds 8 bytes and one record per key in range: quaternion-sized for the heading,
// float-sized for the others.
std::uint64_t cli_seq_figure_size_get_f(void* figure, long start_frame, long end_frame) {
  // A name: its 16-bit count, at most 255 bytes and the NUL.
  const std::uint64_t name_size = 2 + SEQ_WRITER_NAME_CAPACITY;
  const short joint_count = skl_skeleton_joint_count_get_f(fig_figure_get_skel(figure));
  // Magic, frame count, joint count, the skeleton's and the root's names.
  std::uint64_t size = 4 + 2 + 4 + 2 * name_size;
  for (short joint = 0; joint < joint_count; ++joint) {
    size += name_size + 8 +
            SEQ_QUATERNION_RECORD_SIZE *
                cli_keys_in_range_count_get_f(mvh_figure_orientation_keys_get_f(figure, joint), start_frame, end_frame);
  }
  size += 4;  // the track count
  // Only the fixed list of root-track channels adds bytes; other keyed channels add nothing here,
  // and cli_dropped_channels_warn reports them instead.
  for (int track = 0; track < SEQ_TRACK_COUNT; ++track) {
    const MOVARA_LONG_TYPE channel = SEQ_ROOT_TRACK_CHANNELS[track];
    const std::uint64_t record_size = channel == CHANNEL_HEADING ? SEQ_QUATERNION_RECORD_SIZE : SEQ_FLOAT_RECORD_SIZE;
    size += 8 + record_size * cli_keys_in_range_count_get_f(mvh_figure_value_keys_get_f(figure, channel), start_frame,
                                                             end_frame);
  }
  return size;
}

// Compares each figure's size with the limit on its own and stops at the first figure above it.
bool cli_seq_output_size_check_f(void* animation, long start_frame, long end_frame, std::string* error) {
  const MOVARA_LONG_TYPE figure_count = anm_animation_figure_count_get_f(animation);
  for (MOVARA_LONG_TYPE index = 0; index < figure_count; ++index) {
    const std::uint64_t size =
        cli_seq_figure_size_get_f(anm_animation_figure_get_by_index_f(animation, index), start_frame, end_frame);
    if (size > CLI_SEQ_FILE_SIZE_LIMIT) {
      *error = "figure " + std::to_string(index) + " over frames " + std::to_string(start_frame) + ".." +
               std::to_string(end_frame) + " makes a SEQ file of up to " + std::to_string(size) +
               " bytes; at most " + std::to_string(CLI_SEQ_FILE_SIZE_LIMIT) +
               " (1 GiB) are written, the most this program reads back";
      return false;
    }
  }
  return true;
}

// For each figure, lists every keyed channel other than the three translations and the heading,
// with their total key count. The plural is chosen by whether the list holds a comma, so one
// channel gives "channel 7" and two give "channels 7, 9".
void cli_dropped_channels_warn(void* animation, const std::string& output_path, const std::string& format) {
  const MOVARA_LONG_TYPE figure_count = anm_animation_figure_count_get_f(animation);
  for (MOVARA_LONG_TYPE index = 0; index < figure_count; ++index) {
    void* figure = anm_animation_figure_get_by_index_f(animation, index);
    std::string dropped;
    std::size_t key_count = 0;
    for (const long channel : mvh_figure_keyed_channels_get_f(figure)) {
      if (channel == CHANNEL_TRANSLATION_X || channel == CHANNEL_TRANSLATION_Y || channel == CHANNEL_TRANSLATION_Z ||
          channel == CHANNEL_HEADING) {
        continue;
      }
      dropped += (dropped.empty() ? "" : ", ") + std::to_string(channel);
      key_count += mvh_figure_value_keys_get_f(figure, channel).size();
    }
    if (!dropped.empty()) {
      cli_warning_print(output_path, "figure " + std::to_string(index) + ": the keys of channel" +
                                         (dropped.find(',') == std::string::npos ? " " : "s ") + dropped + " (" +
                                         std::to_string(key_count) + (key_count == 1 ? " key" : " keys") +
                                         ") are left out: a " + format +
                                         " file keeps channels 1, 2, 3 and 1000000 only");
    }
  }
}

// Walks the file, prints what was read to stdout, then the walk's warnings, and only then judges
// whether the file is sound. A file the walker cannot read fails before anything is printed.
int cli_inspect_run_f(const std::string& path) {
  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  if (!cli_seq_file_walk_f(path, &walk, &error)) {
    cli_error_print(path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  cli_seq_walk_print(path, walk, std::cout);
  // cli_warning_print flushes C's stdout but not std::cout, so the cout text is flushed here to
  // keep it ahead of the warnings.
  std::cout.flush();
  for (const std::string& warning : walk.warnings) {
    cli_warning_print(path, warning);
  }
  if (!cli_seq_walk_sound_f(walk)) {
    cli_error_print(path + ": " + cli_seq_walk_complaint_get_f(walk));
    return CLI_EXIT_FAILURE;
  }
  return CLI_EXIT_SUCCESS;
}

// Checks the JSON output before opening the plugin, so a bad --json path never loads it. The
// plugin session spans only the import call and the skeleton counts, and it is closed before
// anything is printed. The returned animation is owned here and disposed of at the end, whether or
// not the JSON write succeeds.
int cli_import_run_f(const CLI_OPTIONS_TYPE& options, const std::string& path, const std::string& json_path) {
  CLI_PLUGIN_SESSION_TYPE vestan;
  std::string error;
  if (!json_path.empty() && !cli_output_folder_check_f(json_path, &error)) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  bool usage = false;
  if (!json_path.empty() &&
      !cli_output_check_f(json_path, {json_path}, "json", {path}, options.force, &error, &usage)) {
    cli_error_print(error + (usage ? " (see movara import --help)" : ""));
    return usage ? CLI_EXIT_USAGE : CLI_EXIT_FAILURE;
  }
  if (!cli_plugin_session_open_f(&vestan, options.plugin_folder, "vestan", options.verbose, &error)) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  // Counted before and after the import so that cli_skeleton_origin_get_f can tell a newly built
  // skeleton from one the host already held.
  const long skeletons_before = mvh_skeleton_count_get_f();
  void* animation = nullptr;
  cli_fault_arm(options);
  const bool imported = cli_seq_import_f(&vestan, path, &animation, &error);
  const long skeletons_after = mvh_skeleton_count_get_f();
  // Cleared whether or not the import succeeded, so the fault cannot fire in any later call.
  mvh_fault_clear();
  cli_plugin_session_close(&vestan);
  if (!imported) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  CLI_SEQ_WALK_TYPE walk;
  std::string walk_error;
  // The walk supplies the joint section names for the matched-joints line and any fault shown in
  // the note below.
  cli_seq_file_walk_f(path, &walk, &walk_error);
  // An import with no figures keeps "built"; otherwise figure 0's skeleton alone decides the
  // origin.
  std::string origin = "built";
  if (anm_animation_figure_count_get_f(animation) > 0) {
    origin = cli_skeleton_origin_get_f(fig_figure_get_skel(anm_animation_figure_get_by_index_f(animation, 0)),
                                       skeletons_before, skeletons_after);
  }
  cli_import_summary_print(path, animation, origin, walk);
  if (!walk.fault.empty()) {
    std::printf("  note: the import read the file as far as it goes: %s\n", walk.fault.c_str());
  }
  int status = CLI_EXIT_SUCCESS;
  if (!json_path.empty()) {
    // The document is the file's motion at the file's own 30 fps, the one
    // `convert x.seq x.json` writes: Vestan places the key of 30-fps frame
    // number n on frame n - 1 of its 60-fps animation without rescaling, so
    // the keys already lie on 30-fps frames and only the rate is the
    // file's. An export of the document then writes the same file again.
    CLI_ANIMATION_TYPE description = cli_animation_read_f(animation);
    description.frame_rate = SEQ_FILE_FRAME_RATE;
    if (cli_animation_json_file_write_f(json_path, description, &error)) {
      std::printf("  wrote %s\n", json_path.c_str());
    } else {
      cli_error_print(json_path + ": " + error);
      status = CLI_EXIT_FAILURE;
    }
  }
  // Disposed of after the JSON write, whether that write succeeded or failed.
  anm_animation_dispose(animation);
  return status;
}

// Rejects a bad range as a usage error before reading the document. It then checks the outputs,
// warns about skeleton names and ranges past the last key, resamples to the file rate when needed,
// builds the host animation, runs the bound and size checks, and exports through the plugin. Every
// return after the build disposes of the animation first.
int cli_export_run_f(const CLI_OPTIONS_TYPE& options, const std::string& json_path,
                     const std::string& seq_path, const CLI_RANGE_OPTIONS_TYPE& range) {
  CLI_ANIMATION_TYPE description;
  std::string error;
  // A range wrong in itself is a wrong command line, whatever the document.
  if (!cli_range_options_check_f(range, &error)) {
    cli_error_print(error + " (see movara export --help)");
    return CLI_EXIT_USAGE;
  }
  if (!cli_animation_json_file_read_f(json_path, &description, &error)) {
    cli_error_print(json_path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  if (description.figures.empty()) {
    cli_error_print(json_path + ": the animation has no figures, so there is nothing to export");
    return CLI_EXIT_FAILURE;
  }
  bool usage = false;
  if (!cli_output_check_f(seq_path, cli_output_seq_figure_paths_get_f(seq_path, description.figures.size()), "seq",
                          {json_path}, options.force, &error, &usage)) {
    cli_error_print(error + (usage ? " (see movara export --help)" : ""));
    return usage ? CLI_EXIT_USAGE : CLI_EXIT_FAILURE;
  }
  cli_export_skeleton_names_warn(description, json_path);
  // A SEQ file runs at 30 fps: a document at another rate is resampled, one
  // key per 30-fps frame, and the range (in the document's frames) is taken
  // at the same times.
  // A range beyond the keys is the user's to ask for, but never silent.
  {
    // Clamped at 0 in the message, so a negative last-key frame from a document without keys reads
    // as frame 0.
    const long document_last = cli_animation_last_key_frame_get_f(description);
    const double rate = description.frame_rate;
    const std::string last_text = "the last key (frame " + std::to_string(std::max(0L, document_last)) + ", " +
                                  cli_seconds_text_get_f(static_cast<double>(std::max(0L, document_last)) / rate) + ")";
    // Only one warning is given: a start past the last key already puts any valid end past it too.
    if (range.start_given && range.start_frame > std::max(0L, document_last)) {
      cli_warning_print(seq_path, "--start " + std::to_string(range.start_frame) + " lies beyond " + last_text +
                                      ": every frame of the file holds the last pose");
    } else if (range.end_given && range.end_frame > std::max(0L, document_last)) {
      cli_warning_print(seq_path, "--end " + std::to_string(range.end_frame) + " lies beyond " + last_text +
                                      ": the frames after it hold the last pose");
    }
  }
  CLI_RANGE_OPTIONS_TYPE file_range = range;
  // An exact comparison: only a rate equal to the file rate skips resampling.
  if (description.frame_rate != SEQ_FILE_FRAME_RATE) {
    // Checked on the document's frames first, so that no range too long for
    // a SEQ file is resampled.
    const double document_rate = description.frame_rate;
    const long document_last_key = std::max(0L, cli_animation_last_key_frame_get_f(description));
    const long document_start = range.start_given ? range.start_frame : 0;
    // An open end runs to the last key but never before the start, so a start past the last key
    // gives a one-frame range.
    const long document_end = range.end_given ? range.end_frame : std::max(document_last_key, document_start);
    // Joints are passed as 0 and so count as 1: only the frame bounds apply before resampling, and
    // the real joint count is used after the build.
    if (!cli_open_range_check_f(range, document_start, document_end, 0, &error) ||
        !cli_export_range_check_f(document_start, document_end, document_rate, &error)) {
      cli_error_print(seq_path + ": " + error);
      return CLI_EXIT_FAILURE;
    }
    CLI_ANIMATION_TYPE resampled;
    if (!cli_animation_resample_f(description, SEQ_FILE_FRAME_RATE, &resampled, &error)) {
      cli_error_print(json_path + ": " + error);
      return CLI_EXIT_FAILURE;
    }
    description = std::move(resampled);
    if (file_range.start_given) {
      // At 60 fps, --start 45 lies at file frame 22.5 and becomes 23, the first file frame at or
      // after it; --end 45 becomes 22, the last at or before. Rounding the start up and the end
      // down keeps the file range within the requested times.
      file_range.start_frame =
          cli_range_frame_rescaled_get_f(file_range.start_frame, document_rate, SEQ_FILE_FRAME_RATE, true);
    }
    if (file_range.end_given) {
      file_range.end_frame = cli_range_frame_rescaled_get_f(file_range.end_frame, document_rate, SEQ_FILE_FRAME_RATE, false);
    }
  }
  // These are read from the resampled description when resampling took place, so they are frames
  // at the file rate.
  const long last_key = std::max(0L, cli_animation_last_key_frame_get_f(description));
  const long start_frame = file_range.start_given ? file_range.start_frame : 0;
  const long end_frame = file_range.end_given ? file_range.end_frame : std::max(last_key, start_frame);

  void* animation = nullptr;
  if (!cli_animation_build_f(description, &animation, &error)) {
    cli_error_print(json_path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  // Bounded work and a file the program reads back, known before the export.
  long long joints = 0;
  // Joints are summed over all figures, so the open-range bound covers the whole export.
  for (MOVARA_LONG_TYPE index = 0; index < anm_animation_figure_count_get_f(animation); ++index) {
    joints += skl_skeleton_joint_count_get_f(fig_figure_get_skel(anm_animation_figure_get_by_index_f(animation, index)));
  }
  // Checked again at the file rate, now with the real joint count, together with the per-figure
  // byte bound, which needs the built animation.
  if (!cli_open_range_check_f(file_range, start_frame, end_frame, joints, &error) ||
      !cli_export_range_check_f(start_frame, end_frame, description.frame_rate, &error) ||
      !cli_seq_output_size_check_f(animation, start_frame, end_frame, &error)) {
    anm_animation_dispose(animation);
    cli_error_print(seq_path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  cli_dropped_channels_warn(animation, seq_path, "SEQ");

  // The export plugin is opened only after every check has passed, and it is closed right after
  // the one export call.
  CLI_PLUGIN_SESSION_TYPE orlune;
  if (!cli_plugin_session_open_f(&orlune, options.plugin_folder, "orlune", options.verbose, &error)) {
    anm_animation_dispose(animation);
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  std::vector<std::string> written;
  cli_fault_arm(options);
  // Fills written with the paths of the files produced, which are walked back below.
  const bool exported = cli_seq_export_f(&orlune, animation, seq_path, start_frame, end_frame, &written, &error);
  mvh_fault_clear();
  cli_plugin_session_close(&orlune);
  anm_animation_dispose(animation);
  if (!exported) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  // After resampling, description.frame_rate is the file rate, so the frames, times and rate
  // printed here are the file's.
  std::printf("exported %s through Orlune: %zu figure%s, frames %ld..%ld (%s) at %s frames per second\n",
              json_path.c_str(), description.figures.size(), description.figures.size() == 1 ? "" : "s",
              start_frame, end_frame,
              cli_frame_times_text_get_f(static_cast<double>(start_frame), static_cast<double>(end_frame),
                                         description.frame_rate)
                  .c_str(),
              cli_rate_text_get_f(description.frame_rate).c_str());
  bool sound = true;
  for (const std::string& file : written) {
    // The print call comes before the &&, so every written file is walked even after one fails;
    // any failure makes the exit status a failure.
    sound = cli_written_file_print_f(file) && sound;
  }
  return sound ? CLI_EXIT_SUCCESS : CLI_EXIT_FAILURE;
}
