// `movara convert IN OUT`: SEQ, JSON and BVH files into one another. Every
// input becomes an animation in Movara (a SEQ file imported through Vestan,
// a JSON or BVH file built from its description) and every output is written
// from that animation (a SEQ file exported through Orlune), with the same
// requests, checks and scratch-and-move safety as `import` and `export`.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bvh_document.h"
#include "cli_bvh.h"
#include "cli_gltf.h"
#include "cli_json.h"
#include "cli_motion.h"
#include "cli_onto.h"
#include "cli_output.h"
#include "cli_platform.h"
#include "cli_plugin.h"
#include "cli_skeleton.h"
#include "cli_text.h"
#include "cli_timing.h"
#include "cli_verbs.h"
#include "seq_format.h"

namespace fs = std::filesystem;

namespace {

std::string cli_format_of_path_get_f(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& character : extension) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return extension;
}

bool cli_format_known_f(const std::string& format) {
  return format == "seq" || format == "json" || format == "bvh" || cli_gltf_format_f(format);
}

std::string cli_rate_text_get_f(double frame_rate) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", frame_rate);
  return text;
}

// The last frame that holds a key in any track of the animation; -1 for none.
long cli_last_key_frame_get_f(void* animation) {
  long last = -1;
  const MOVARA_LONG_TYPE count = anm_animation_figure_count_get_f(animation);
  for (MOVARA_LONG_TYPE index = 0; index < count; ++index) {
    void* figure = anm_animation_figure_get_by_index_f(animation, index);
    const short joints = skl_skeleton_joint_count_get_f(fig_figure_get_skel(figure));
    for (short joint = 0; joint < joints; ++joint) {
      const std::vector<MVH_ORIENTATION_KEY_TYPE> keys = mvh_figure_orientation_keys_get_f(figure, joint);
      if (!keys.empty()) last = std::max(last, static_cast<long>(keys.back().frame));
    }
    for (const long channel : mvh_figure_keyed_channels_get_f(figure)) {
      const std::vector<MVH_VALUE_KEY_TYPE> keys = mvh_figure_value_keys_get_f(figure, channel);
      if (!keys.empty()) last = std::max(last, static_cast<long>(keys.back().frame));
    }
  }
  return last;
}

// The input as an animation in Movara. False after printing the error.
}  // namespace

bool cli_input_animation_load_f(const CLI_OPTIONS_TYPE& options, const std::string& path, const std::string& format,
                                const CLI_BVH_SHAPE_TYPE& shape, void** animation, CLI_BVH_LAYOUT_TYPE* layout,
                                std::vector<std::string>* notes) {
  std::string error;
  if (format == "seq") {
    CLI_PLUGIN_SESSION_TYPE vestan;
    if (!cli_plugin_session_open_f(&vestan, options.plugin_folder, "vestan", options.verbose, &error)) {
      cli_error_print(error);
      return false;
    }
    const bool imported = cli_seq_import_f(&vestan, path, animation, &error);
    cli_plugin_session_close(&vestan);
    if (!imported) {
      cli_error_print(error);
      return false;
    }
    // Vestan puts the key of 30-fps frame number n on frame n - 1 of a
    // 60-fps animation without rescaling: the keys lie on the file's 30-fps
    // frames, and the other formats are told that rate.
    anm_animation_frame_rate_set(*animation, static_cast<float>(SEQ_FILE_FRAME_RATE));
    return true;
  }
  if (cli_gltf_format_f(format)) return cli_gltf_animation_load_f(options, path, animation, notes);
  CLI_ANIMATION_TYPE description;
  if (format == "json") {
    if (!cli_animation_json_file_read_f(path, &description, &error)) {
      cli_error_print(path + ": " + error);
      return false;
    }
  } else {
    BVH_DOCUMENT_TYPE document;
    if (!cli_input_file_check_f(path, &error) || !cli_bvh_file_read_f(path, &document, &error)) {
      cli_error_print(path + ": " + error);
      return false;
    }
    for (const std::string& warning : document.warnings) cli_warning_print(path, warning);
    std::vector<std::string> warnings;
    if (!cli_bvh_animation_get_f(document, path, shape, &description, layout, &warnings, notes, &error)) {
      cli_error_print(path + ": " + error);
      return false;
    }
    for (const std::string& warning : warnings) cli_warning_print(path, warning);
  }
  if (!cli_animation_build_f(description, animation, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  return true;
}

// The animation at another frame rate: read back, resampled and built anew
// in place of the one loaded. False after printing the error.
namespace {

bool cli_convert_animation_resample_f(const std::string& path, double frame_rate, void** animation) {
  CLI_ANIMATION_TYPE resampled;
  std::string error;
  if (!cli_animation_resample_f(cli_animation_read_f(*animation), frame_rate, &resampled, &error)) {
    cli_error_print(path + ": " + error);
    anm_animation_dispose(*animation);
    *animation = nullptr;
    return false;
  }
  anm_animation_dispose(*animation);
  *animation = nullptr;
  if (!cli_animation_build_f(resampled, animation, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  return true;
}

// A BVH sink into a file that keeps the cause of a failed write.
struct CLI_BVH_FILE_SINK_TYPE {
  std::FILE* file = nullptr;
  int cause = 0;
};

bool cli_bvh_file_sink_f(const char* data, std::size_t size, void* user_data) {
  CLI_BVH_FILE_SINK_TYPE* sink = static_cast<CLI_BVH_FILE_SINK_TYPE*>(user_data);
  errno = 0;
  if (std::fwrite(data, 1, size, sink->file) == size) return true;
  if (sink->cause == 0) sink->cause = errno != 0 ? errno : EIO;
  return false;
}

// Writes every figure as BVH: into scratch files beside the targets, moved
// into place as one set only when all are written (see cli_output.h). Every
// target is looked at before anything is written: one that is not a regular
// file (a device, a FIFO, a link to one) refuses the whole conversion, and a
// symbolic link is followed, so that the file it names is replaced and the
// link stays.
bool cli_convert_bvh_save_f(void* animation, const std::string& path, long start_frame, long end_frame,
                            const CLI_BVH_LAYOUT_TYPE& layout, std::vector<std::string>* written) {
  const fs::path destination(path);
  std::error_code status_error;
  const std::string file_name = destination.filename().string();
  if (file_name.empty() || file_name == "." || file_name == ".." || fs::is_directory(destination, status_error)) {
    cli_error_print(path + ": is a folder; give a file name such as walk.bvh");
    return false;
  }
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, status_error)) {
    cli_error_print(path + ": the folder " + folder.string() + " does not exist");
    return false;
  }
  const double frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(animation));
  const std::size_t count = static_cast<std::size_t>(anm_animation_figure_count_get_f(animation));
  const std::vector<std::string> targets = cli_output_bvh_figure_paths_get_f(path, count);
  CLI_OUTPUT_SET_TYPE set;
  std::string error;
  if (!cli_output_set_open_f(&set, targets, &error)) {
    cli_error_print(error);
    return false;
  }
  for (std::size_t index = 0; index < count; ++index) {
    const std::string& target = targets[index];
    CLI_BVH_FILE_SINK_TYPE sink;
    errno = 0;
    sink.file = std::fopen(set.files[index].scratch.c_str(), "wb");
    if (sink.file == nullptr) {
      const int cause = errno != 0 ? errno : EIO;
      cli_output_set_close(&set);
      cli_error_print(target + ": cannot be created (" + std::generic_category().message(cause) + ")");
      return false;
    }
    std::vector<std::string> warnings;
    bool sound = cli_bvh_figure_write_f(anm_animation_figure_get_by_index_f(animation, static_cast<MOVARA_LONG_TYPE>(index)),
                                        frame_rate, start_frame, end_frame, layout, target, cli_bvh_file_sink_f, &sink,
                                        &warnings, &error);
    errno = 0;
    if (std::fclose(sink.file) != 0 && sound) {
      sound = false;
      sink.cause = errno != 0 ? errno : EIO;
      error.clear();
    }
    for (const std::string& warning : warnings) cli_warning_print(target, warning);
    if (!sound) {
      cli_output_set_close(&set);
      cli_error_print(target + ": " +
                      (sink.cause != 0 ? "cannot be written (" + std::generic_category().message(sink.cause) + ")"
                       : error.empty() ? std::string("cannot be written")
                                       : error));
      return false;
    }
  }
  const bool moved = cli_output_set_commit_f(&set, &error);
  cli_output_set_close(&set);
  if (!moved) {
    cli_error_print(error);
    return false;
  }
  *written = targets;
  return true;
}

// For a SEQ or JSON input: the skeleton given with --skeleton, or the
// warning that a SEQ file's figure is flat on its way to a JSON output,
// returned in `flat_warnings` to be said once the output is written (the
// BVH writer says it for a BVH output); then the figure's shape for the
// summary, first among the notes. False after printing the error, the
// animation disposed of.
bool cli_convert_skeleton_apply_f(const CLI_CONVERT_OPTIONS_TYPE& convert, const std::string& from,
                                  const std::string& to, void** animation, CLI_BVH_LAYOUT_TYPE* layout,
                                  std::vector<std::string>* notes, std::vector<std::string>* flat_warnings) {
  if (!convert.skeleton_path.empty()) {
    std::vector<std::string> warnings;
    std::string error;
    const bool given = cli_animation_skeleton_give_f(animation, convert.skeleton_path, layout, notes, &warnings, &error);
    for (const std::string& warning : warnings) cli_warning_print(convert.input_path, warning);
    if (!given) {
      cli_error_print(error);
      anm_animation_dispose(*animation);
      *animation = nullptr;
      return false;
    }
  } else if (from == "seq" && to == "json") {
    const MOVARA_LONG_TYPE count = anm_animation_figure_count_get_f(*animation);
    for (MOVARA_LONG_TYPE index = 0; index < count; ++index) {
      void* figure = anm_animation_figure_get_by_index_f(*animation, index);
      if (cli_figure_skeleton_flat_f(figure)) {
        flat_warnings->push_back(cli_skeleton_flat_warning_get_f(mvh_skeleton_name_get_f(fig_figure_get_skel(figure))));
      }
    }
  }
  const std::vector<std::string> shapes = cli_animation_figure_notes_get_f(*animation);
  notes->insert(notes->begin(), shapes.begin(), shapes.end());
  return true;
}

}  // namespace

int cli_convert_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& convert) {
  const std::string from = convert.from.empty() ? cli_format_of_path_get_f(convert.input_path) : convert.from;
  const std::string to = convert.to.empty() ? cli_format_of_path_get_f(convert.output_path) : convert.to;
  if (!cli_format_known_f(from)) {
    cli_error_print(convert.input_path + ": " +
                    (convert.from.empty() ? "cannot tell the format from the file name; give --from seq, json, bvh, gltf or glb"
                                          : "--from " + from + " is not a format; give seq, json, bvh, gltf or glb"));
    return CLI_EXIT_USAGE;
  }
  if (!cli_format_known_f(to)) {
    cli_error_print(convert.output_path + ": " +
                    (convert.to.empty() ? "cannot tell the format from the file name; give --to seq, json, bvh, gltf or glb"
                                        : "--to " + to + " is not a format; give seq, json, bvh, gltf or glb"));
    return CLI_EXIT_USAGE;
  }
  if (convert.rate_given && !(convert.rate >= 1.0 && convert.rate <= CLI_CONVERT_RATE_HIGHEST)) {
    cli_error_print("--rate " + cli_rate_text_get_f(convert.rate) + " is not a frame rate from 1 to " +
                    cli_rate_text_get_f(CLI_CONVERT_RATE_HIGHEST) + " (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  if (convert.rate_given && to == "seq" && convert.rate != SEQ_FILE_FRAME_RATE) {
    cli_error_print("--rate " + cli_rate_text_get_f(convert.rate) +
                    " asks for another rate than a SEQ file's 30 frames per second (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  if (to == "json" && (convert.range.start_given || convert.range.end_given)) {
    cli_error_print("--start and --end choose the frames of a SEQ or BVH output; a JSON output holds every key");
    return CLI_EXIT_USAGE;
  }
  std::string error;
  const std::string named = cli_output_format_of_path_get_f(convert.output_path);
  if (!named.empty() && named != to) {
    cli_error_print(convert.output_path + ": the name says " + named + " but --to asks for " + to +
                    "; give a name ending in ." + to + " (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  if (!cli_range_frames_check_f(convert.range, &error)) {
    cli_error_print(error + " (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  if (!cli_input_file_check_f(convert.input_path, &error)) {
    cli_error_print(convert.input_path + ": " + error);
    return CLI_EXIT_FAILURE;
  }

  // A fault asked for with --fault counts Movara's calls over the whole
  // conversion, the plug-ins' and the program's own.
  CLI_BVH_SHAPE_TYPE shape;
  if (!cli_length_shape_get_f(convert.lengths, from, &shape, &error)) {
    cli_error_print(convert.input_path + ": " + error + " (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  if (!convert.skeleton_path.empty() && from != "seq") {
    cli_error_print(convert.input_path + ": --skeleton gives a SEQ input the skeleton its file does not keep; a " +
                    from + " file has its own (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  // As for preview: --animation chooses within a glTF input, and saying
  // nothing of it on any other would hide a wrong command line.
  if (!options.gltf_animation.empty() && !cli_gltf_format_f(from)) {
    cli_error_print(convert.input_path + ": --animation " +
                    cli_text_message_get_f(cli_text_utf8_cut_get_f(options.gltf_animation, 60)) +
                    " chooses the animation of a .gltf or .glb input; a " + from + " file has one take");
    return CLI_EXIT_USAGE;
  }
  cli_fault_arm(options);
  void* animation = nullptr;
  CLI_BVH_LAYOUT_TYPE layout;
  std::vector<std::string> notes;
  if (!cli_input_animation_load_f(options, convert.input_path, from, shape, &animation, &layout, &notes) ||
      (!convert.onto.empty() && !cli_onto_animation_retarget_f(options, convert.input_path, convert.onto,
                                                               convert.map_path, &animation, &layout, &notes))) {
    mvh_fault_clear();
    return CLI_EXIT_FAILURE;
  }
  std::vector<std::string> flat_warnings;
  if (from != "bvh" && !cli_convert_skeleton_apply_f(convert, from, to, &animation, &layout, &notes, &flat_warnings)) {
    mvh_fault_clear();
    return CLI_EXIT_FAILURE;
  }
  // The output's rate: a SEQ file's 30, or --rate, or the input's own. At
  // another rate the animation is resampled (one key per output frame) and
  // the range, given in the input's frames, is taken at the same times.
  CLI_RANGE_OPTIONS_TYPE range = convert.range;
  const double input_rate = static_cast<double>(anm_animation_frame_rate_get_f(animation));
  const double output_rate = to == "seq" ? SEQ_FILE_FRAME_RATE : convert.rate_given ? convert.rate : input_rate;
  if (output_rate != input_rate && to == "seq") {
    // Checked on the input's frames first, so that no range too long for a
    // SEQ file is resampled.
    const long input_start = range.start_given ? range.start_frame : 0;
    const long input_end = range.end_given ? range.end_frame
                                           : std::max(std::max(0L, cli_last_key_frame_get_f(animation)), input_start);
    if (input_start >= 0 && input_end >= input_start &&
        (!cli_open_range_check_f(range, input_start, input_end, 0, &error) ||
         !cli_export_range_check_f(input_start, input_end, input_rate, &error))) {
      cli_error_print(convert.output_path + ": " + error);
      anm_animation_dispose(animation);
      mvh_fault_clear();
      return CLI_EXIT_FAILURE;
    }
  }
  if (output_rate != input_rate && !cli_convert_animation_resample_f(convert.input_path, output_rate, &animation)) {
    mvh_fault_clear();
    return CLI_EXIT_FAILURE;
  }
  // A negative or backward range is refused below in the user's own numbers.
  const bool range_sound = (!range.start_given || range.start_frame >= 0) &&
                           (!range.start_given || !range.end_given || range.end_frame >= range.start_frame);
  if (output_rate != input_rate && range_sound) {
    if (range.start_given) range.start_frame = cli_range_frame_rescaled_get_f(range.start_frame, input_rate, output_rate, true);
    if (range.end_given) range.end_frame = cli_range_frame_rescaled_get_f(range.end_frame, input_rate, output_rate, false);
  }
  const double frame_rate = static_cast<double>(anm_animation_frame_rate_get_f(animation));
  const std::size_t figure_count = static_cast<std::size_t>(anm_animation_figure_count_get_f(animation));
  const long last_key = std::max(0L, cli_last_key_frame_get_f(animation));
  const long start_frame = range.start_given ? range.start_frame : 0;
  const long end_frame = range.end_given ? range.end_frame : std::max(last_key, start_frame);
  // The joints an output walks at every frame: every joint for a SEQ file,
  // those written with rotation channels for a BVH file.
  long long joints = 0;
  for (std::size_t index = 0; to != "json" && index < figure_count; ++index) {
    void* figure = anm_animation_figure_get_by_index_f(animation, static_cast<MOVARA_LONG_TYPE>(index));
    joints += to == "bvh" ? static_cast<long long>(cli_bvh_figure_line_numbers_get_f(figure, layout) / 3)
                          : static_cast<long long>(skl_skeleton_joint_count_get_f(fig_figure_get_skel(figure)));
  }

  bool converted = false;
  std::vector<std::string> written;
  // Every output is checked before anything is written: not the input, not
  // read-only unless --force, names that stay distinct.
  const std::vector<std::string> outputs =
      to == "seq"   ? cli_output_seq_figure_paths_get_f(convert.output_path, figure_count)
      : to == "bvh" || cli_gltf_format_f(to) ? cli_output_bvh_figure_paths_get_f(convert.output_path, figure_count)
                    : std::vector<std::string>{convert.output_path};
  bool usage = false;
  if (figure_count == 0) {
    cli_error_print(convert.input_path + ": the animation has no figures, so there is nothing to convert");
  } else if (!cli_output_check_f(convert.output_path, outputs, to, {convert.input_path}, options.force, &error,
                                 &usage)) {
    cli_error_print(error);
  } else if (to == "json") {
    // The document `import --json` writes too: for a SEQ input the file's
    // motion at its 30 fps, refused when two joints share a name.
    converted = cli_animation_json_file_write_f(convert.output_path, cli_animation_read_f(animation), &error);
    if (converted) {
      written.push_back(convert.output_path);
      for (const std::string& warning : flat_warnings) cli_warning_print(convert.input_path, warning);
    } else {
      cli_error_print(convert.output_path + ": " + error);
    }
  } else if (to == "bvh" || cli_gltf_format_f(to)) {
    if (start_frame < 0) {
      cli_error_print(convert.output_path + ": --start " + std::to_string(start_frame) +
                      " is negative; frames count from 0");
    } else if (end_frame < start_frame) {
      cli_error_print(convert.output_path + ": the range " + std::to_string(start_frame) + ".." +
                      std::to_string(end_frame) + " ends before it starts");
    } else if (!cli_open_range_check_f(range, start_frame, end_frame, joints, &error)) {
      cli_error_print(convert.output_path + ": " + error);
    } else {
      if (to == "bvh") {
        cli_dropped_channels_warn(animation, convert.output_path, "BVH");
        converted = cli_convert_bvh_save_f(animation, convert.output_path, start_frame, end_frame, layout, &written);
      } else {
        cli_dropped_channels_warn(animation, convert.output_path, "glTF");
        converted = cli_gltf_animation_save_f(animation, convert.output_path, to, start_frame, end_frame, &written);
      }
    }
  } else if (!cli_open_range_check_f(range, start_frame, end_frame, joints, &error) ||
             !cli_export_range_check_f(start_frame, end_frame, frame_rate, &error) ||
             !cli_seq_output_size_check_f(animation, start_frame, end_frame, &error)) {
    cli_error_print(convert.output_path + ": " + error);
  } else {
    cli_dropped_channels_warn(animation, convert.output_path, "SEQ");
    // The skeletons alone, for the warning about names a SEQ file cannot keep.
    CLI_ANIMATION_TYPE skeletons;
    for (std::size_t index = 0; index < figure_count; ++index) {
      void* skeleton =
          fig_figure_get_skel(anm_animation_figure_get_by_index_f(animation, static_cast<MOVARA_LONG_TYPE>(index)));
      CLI_FIGURE_TYPE figure;
      figure.skeleton.stock = cli_skeleton_stock_f(skeleton);
      figure.skeleton.name = mvh_skeleton_name_get_f(skeleton);
      figure.skeleton.model_file = mvh_skeleton_model_file_path_get_f(skeleton);
      skeletons.figures.push_back(figure);
    }
    cli_export_skeleton_names_warn(skeletons, convert.input_path);
    CLI_PLUGIN_SESSION_TYPE orlune;
    if (!cli_plugin_session_open_f(&orlune, options.plugin_folder, "orlune", options.verbose, &error)) {
      cli_error_print(error);
    } else {
      converted = cli_seq_export_f(&orlune, animation, convert.output_path, start_frame, end_frame, &written, &error);
      cli_plugin_session_close(&orlune);
      if (!converted) cli_error_print(error);
    }
  }
  anm_animation_dispose(animation);
  mvh_fault_clear();
  if (!converted) return usage ? CLI_EXIT_USAGE : CLI_EXIT_FAILURE;

  std::printf("converted %s (%s) to %s (%s): %zu figure%s", convert.input_path.c_str(), from.c_str(),
              convert.output_path.c_str(), to.c_str(), figure_count, figure_count == 1 ? "" : "s");
  if (to != "json") {
    std::printf(", frames %ld..%ld (%s)", start_frame, end_frame,
                cli_frame_times_text_get_f(static_cast<double>(start_frame), static_cast<double>(end_frame), frame_rate)
                    .c_str());
  }
  std::printf(" at %s frames per second\n", cli_rate_text_get_f(frame_rate).c_str());
  for (const std::string& note : notes) std::printf("  %s\n", note.c_str());
  bool sound = true;
  for (const std::string& file : written) {
    if (to == "seq") {
      sound = cli_written_file_print_f(file) && sound;
    } else {
      std::printf("  wrote %s\n", file.c_str());
    }
  }
  return sound ? CLI_EXIT_SUCCESS : CLI_EXIT_FAILURE;
}
