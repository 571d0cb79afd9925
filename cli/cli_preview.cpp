// `movara preview IN... OUT`: a picture of motion. Each input (SEQ, JSON,
// BVH, glTF) is loaded as `convert` loads it, read as kinematics motions (one per figure), cut to
// --start/--end, and the figures of every input are put in one scene (one
// frame of reference, one colour each) that the preview room draws: a
// contact sheet (.png), an animation (.gif) or a player page (.html). The
// file is written under a scratch name and moved into place when whole.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cli_gltf.h"
#include "cli_motion.h"
#include "cli_onto.h"
#include "cli_output.h"
#include "cli_platform.h"
#include "cli_skeleton.h"
#include "cli_text.h"
#include "cli_verbs.h"
#include "preview_draw.h"
#include "preview_html.h"
#include "preview_scene.h"

namespace fs = std::filesystem;

namespace {

// Returns the extension without its dot, lower-cased byte by byte, so "Walk.PNG" gives "png" and a
// name with no extension gives "". Each char goes to tolower through unsigned char, because a
// negative char value passed to tolower is undefined.
std::string cli_preview_extension_get_f(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& character : extension) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return extension;
}

// %g drops trailing zeros and the decimal point, so 12.5 prints "12.5" and 50.0 prints "50"; 32
// bytes hold any %g rendering of a double.
std::string cli_preview_number_text_get_f(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// The motion over frames start .. end (both within it), renumbered from 0:
// each keyed track gets the pose sampled at both ends and its keys between.
kinematics::MOTION_TYPE cli_motion_range_get_f(const kinematics::MOTION_TYPE& motion, long start, long end) {
  // The whole take comes back as a copy, with no resampling. Otherwise, for a 100-frame motion cut
  // to 10..30, frame_count becomes 21, and a rotation track keyed at 0, 15 and 40 gets keys 0
  // (sampled at 10), 5 (the key at 15) and 20 (sampled at 30).
  if (start == 0 && end == motion.frame_count - 1) return motion;
  kinematics::MOTION_TYPE result;
  result.skeleton = motion.skeleton;
  result.frame_rate = motion.frame_rate;
  result.frame_count = end - start + 1;
  result.tracks.resize(motion.tracks.size());
  const kinematics::POSE_TYPE first = kinematics::motion_pose_sample_f(motion, static_cast<double>(start));
  const kinematics::POSE_TYPE last = kinematics::motion_pose_sample_f(motion, static_cast<double>(end));
  // With start == end the span is 0, and only the frame-0 key is pushed, so a one-frame cut never
  // holds two keys on the same frame.
  const long span = end - start;
  for (std::size_t joint = 0; joint < motion.tracks.size(); ++joint) {
    const kinematics::MOTION_TRACK_TYPE& track = motion.tracks[joint];
    kinematics::MOTION_TRACK_TYPE& cut = result.tracks[joint];
    // A track with no keys stays empty in the cut, so an unkeyed joint stays unkeyed. Keys exactly
    // at start or end are skipped by the strict comparisons, because the sampled poses already
    // stand there.
    if (!track.rotations.empty()) {
      cut.rotations.push_back({0, first.rotations[joint]});
      for (const kinematics::ROTATION_KEY_TYPE& key : track.rotations) {
        if (key.frame > start && key.frame < end) cut.rotations.push_back({key.frame - start, key.value});
      }
      if (span > 0) cut.rotations.push_back({span, last.rotations[joint]});
    }
    if (!track.positions.empty()) {
      cut.positions.push_back({0, first.positions[joint]});
      for (const kinematics::VECTOR_KEY_TYPE& key : track.positions) {
        if (key.frame > start && key.frame < end) cut.positions.push_back({key.frame - start, key.value});
      }
      if (span > 0) cut.positions.push_back({span, last.positions[joint]});
    }
  }
  // Headings are cut the same way as the joint tracks: a sampled heading at 0 and at span, with
  // the original keys strictly inside the range.
  if (!motion.headings.empty()) {
    result.headings.push_back({0, first.heading});
    for (const kinematics::SCALAR_KEY_TYPE& key : motion.headings) {
      if (key.frame > start && key.frame < end) result.headings.push_back({key.frame - start, key.value});
    }
    if (span > 0) result.headings.push_back({span, last.heading});
  }
  return result;
}

}  // namespace

int cli_preview_run_f(const CLI_OPTIONS_TYPE& options, const CLI_PREVIEW_OPTIONS_TYPE& preview) {
  const std::string& output = preview.output_path;
  const std::string to = cli_preview_extension_get_f(output);
  // The kind of picture comes only from the output's extension. Any other name is a usage error,
  // given before any input is read.
  if (to != "png" && to != "gif" && to != "html") {
    cli_error_print(output + ": cannot tell the picture from the name; give a name ending in .png (a contact "
                             "sheet), .gif (an animation) or .html (a player page)");
    return CLI_EXIT_USAGE;
  }
  if (preview.inputs.empty()) {
    cli_error_print("give at least one input before " + output + " (see movara preview --help)");
    return CLI_EXIT_USAGE;
  }
  // --above and --fps each apply to one kind of picture only. Giving them with another kind is
  // refused rather than ignored.
  if (preview.above && to != "png") {
    cli_error_print("--above adds a view to a contact sheet (.png), not to a ." + to + " file");
    return CLI_EXIT_USAGE;
  }
  if (preview.fps_given && to != "gif") {
    cli_error_print("--fps sets the speed of an animation (.gif), not of a ." + to + " file");
    return CLI_EXIT_USAGE;
  }
  // The negated range test also refuses NaN, because every comparison with NaN is false.
  if (preview.fps_given && !(preview.fps >= 1.0 && preview.fps <= preview::PREVIEW_GIF_RATE_HIGHEST)) {
    cli_error_print("--fps " + cli_preview_number_text_get_f(preview.fps) + " is not a speed from 1 to " +
                    cli_preview_number_text_get_f(preview::PREVIEW_GIF_RATE_HIGHEST) +
                    " frames per second (a GIF holds delays in hundredths of a second)");
    return CLI_EXIT_USAGE;
  }
  std::vector<std::string> formats;
  bool any_bvh = false;
  bool any_gltf = false;
  for (const std::string& input : preview.inputs) {
    const std::string format = cli_preview_extension_get_f(input);
    // formats is filled in the same order as preview.inputs, so formats[index] in the loading loop
    // belongs to inputs[index].
    if (format != "seq" && format != "json" && format != "bvh" && !cli_gltf_format_f(format)) {
      cli_error_print(input + ": cannot tell the format from the file name; give a .seq, .json, .bvh, .gltf or .glb file");
      return CLI_EXIT_USAGE;
    }
    any_bvh = any_bvh || format == "bvh";
    any_gltf = any_gltf || cli_gltf_format_f(format);
    formats.push_back(format);
  }
  // --animation chooses within every glTF input; with none it would choose
  // nothing, and saying nothing would hide a wrong command line.
  if (!options.gltf_animation.empty() && !any_gltf) {
    cli_error_print("--animation " + cli_text_message_get_f(cli_text_utf8_cut_get_f(options.gltf_animation, 60)) +
                    " chooses the animation of a .gltf or .glb input, and no input is one");
    return CLI_EXIT_USAGE;
  }
  std::string error;
  // The range options are checked before any file is touched, so a bad range is reported as a
  // usage error.
  if (!cli_range_options_check_f(preview.range, &error) || !cli_range_frames_check_f(preview.range, &error)) {
    cli_error_print(error + " (see movara preview --help)");
    return CLI_EXIT_USAGE;
  }
  CLI_BVH_SHAPE_TYPE shape;
  // The format text handed to the length check is "bvh" when any input is BVH. Otherwise it names
  // the formats actually given, with glTF named only when a glTF input is present.
  if (!cli_length_shape_get_f(preview.lengths, any_bvh ? "bvh" : any_gltf ? "SEQ, JSON or glTF" : "SEQ or JSON", &shape,
                              &error)) {
    cli_error_print(error + " (see movara preview --help)");
    return CLI_EXIT_USAGE;
  }
  // Input files are checked only after every usage check. A missing input therefore exits with
  // CLI_EXIT_FAILURE, not CLI_EXIT_USAGE.
  for (const std::string& input : preview.inputs) {
    if (!cli_input_file_check_f(input, &error)) {
      cli_error_print(input + ": " + error);
      return CLI_EXIT_FAILURE;
    }
  }
  bool usage = false;
  // The output check reports through usage which exit code fits the refusal. It receives the
  // inputs as well as the output.
  if (!cli_output_check_f(output, {output}, to, preview.inputs, options.force, &error, &usage)) {
    cli_error_print(error);
    return usage ? CLI_EXIT_USAGE : CLI_EXIT_FAILURE;
  }
#if !PREVIEW_PICTURES
  // Without picture support only .html goes on. This check comes after all argument and file
  // checks, so those errors are reported the same way in either build.
  if (to != "html") {
    cli_error_print(output + ": this movara was built without cairo and giflib and draws no ." + to +
                    " pictures; a .html player page it writes");
    return CLI_EXIT_FAILURE;
  }
#endif

  // Every input's figures as motions, labelled by their files.
  std::vector<kinematics::MOTION_TYPE> motions;
  std::vector<std::string> labels;
  std::vector<std::string> notes;
  for (std::size_t index = 0; index < preview.inputs.size(); ++index) {
    const std::string& input = preview.inputs[index];
    void* animation = nullptr;
    CLI_BVH_LAYOUT_TYPE layout;
    std::vector<std::string> input_notes;
    // A failed load returns here without printing a message of its own.
    if (!cli_input_animation_load_f(options, input, formats[index], shape, &animation, &layout, &input_notes)) {
      return CLI_EXIT_FAILURE;
    }
    // A SEQ input given its skeleton, then any input onto another figure, as
    // convert does them.
    if (!preview.skeleton_path.empty() && formats[index] == "seq") {
      std::vector<std::string> warnings;
      // Warnings are printed whether or not the skeleton was given. On failure the animation is
      // disposed here before returning.
      const bool given =
          cli_animation_skeleton_give_f(&animation, preview.skeleton_path, &layout, &input_notes, &warnings, &error);
      for (const std::string& warning : warnings) cli_warning_print(input, warning);
      if (!given) {
        anm_animation_dispose(animation);
        cli_error_print(input + ": " + error);
        return CLI_EXIT_FAILURE;
      }
    }
    if (!preview.onto.empty() &&
        !cli_onto_animation_retarget_f(options, input, preview.onto, preview.map_path, &animation, &layout, &input_notes)) {
      return CLI_EXIT_FAILURE;
    }
    std::vector<kinematics::MOTION_TYPE> figures;
    // The animation is disposed right after reading, whether or not the read worked, so only the
    // motions outlive this loop step.
    const bool read = cli_animation_motions_get_f(animation, &figures, &error);
    anm_animation_dispose(animation);
    if (!read) {
      cli_error_print(input + ": " + error);
      return CLI_EXIT_FAILURE;
    }
    // An input with no figures stops the whole preview instead of being skipped.
    if (figures.empty()) {
      cli_error_print(input + ": the animation has no figures, so there is nothing to show");
      return CLI_EXIT_FAILURE;
    }
    const std::string name = fs::path(input).filename().string();
    for (std::size_t figure = 0; figure < figures.size(); ++figure) {
      // Labels and motions are pushed together, so label i names motion i. One figure is labelled
      // "walk.bvh"; two are labelled "walk.bvh (figure 0)" and "walk.bvh (figure 1)".
      labels.push_back(figures.size() == 1 ? name : name + " (figure " + std::to_string(figure) + ")");
      motions.push_back(std::move(figures[figure]));
    }
    // Notes carry the file name only when there are several inputs to tell apart.
    for (const std::string& note : input_notes) notes.push_back(preview.inputs.size() == 1 ? note : name + ": " + note);
  }

  // The range, in each input's own frames: a start beyond every take is
  // refused, an end beyond a take holds its last frame.
  const long start = preview.range.start_given ? preview.range.start_frame : 0;
  long longest = 0;
  for (const kinematics::MOTION_TYPE& motion : motions) longest = std::max(longest, motion.frame_count);
  // Suppose takes of 50 and 120 frames: longest is 120. --start 80 is accepted, while --start 120
  // is refused.
  if (start > longest - 1) {
    cli_error_print(output + ": --start " + std::to_string(start) + " is beyond the last frame (" +
                    std::to_string(longest - 1) + ")");
    return CLI_EXIT_FAILURE;
  }
  for (kinematics::MOTION_TYPE& motion : motions) {
    const long last = motion.frame_count - 1;
    const long from = std::min(start, last);
    // Continuing the example, with --start 80 the 50-frame take gets from = 49 and to_frame = 49,
    // so it holds its last frame as a one-frame cut. std::max keeps the end from falling before
    // from when --end is below the clamped start.
    const long to_frame = preview.range.end_given ? std::min(preview.range.end_frame, last) : last;
    motion = cli_motion_range_get_f(motion, from, std::max(from, to_frame));
  }

  preview::PREVIEW_SCENE_TYPE scene;
  if (!preview::preview_scene_build_f(motions, labels, &scene, &error)) {
    cli_error_print(output + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  // The motions are not used again once the scene is built.
  motions.clear();

  // The set holds the single output. The writers below write to its scratch path, and only the
  // commit moves that file to the output name.
  CLI_OUTPUT_SET_TYPE set;
  if (!cli_output_set_open_f(&set, {output}, &error)) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  const std::string& scratch = set.files.front().scratch;
  std::string summary;
  bool written = false;
  if (to == "png") {
    preview::PREVIEW_SHEET_OPTIONS_TYPE sheet;
    sheet.above = preview.above;
    // first_frame carries the range start in the inputs' own frame numbering, not 0.
    sheet.first_frame = start;
    written = preview::preview_png_write_f(scene, sheet, scratch, &error);
    const preview::PREVIEW_SHEET_LAYOUT_TYPE layout = preview::preview_sheet_layout_get_f(scene, sheet);
    summary = "a contact sheet of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
              " pixels: " + std::to_string(layout.views.size()) + " views and " +
              std::to_string(layout.poses.size()) + " poses";
  } else if (to == "gif") {
    preview::PREVIEW_GIF_OPTIONS_TYPE animation;
    // A frame rate of 0.0 stands for "no --fps given". The rate actually used is read back from
    // plan.frame_rate for the summary.
    animation.frame_rate = preview.fps_given ? preview.fps : 0.0;
    animation.first_frame = start;
    preview::PREVIEW_GIF_PLAN_TYPE plan;
    // The plan is computed first, and the summary is built from it. If planning fails, && skips
    // the write.
    written = preview::preview_gif_plan_get_f(scene, animation, &plan, &error) &&
              preview::preview_gif_write_f(scene, animation, scratch, &error);
    int hundredths = 0;
    // Delays are in hundredths of a second, so 12 delays of 4 add up to 48, which prints as "0.48
    // s".
    for (const int delay : plan.delays) hundredths += delay;
    summary = "an animation of " + std::to_string(plan.width) + "x" + std::to_string(plan.height) + " pixels: " +
              std::to_string(plan.times.size()) + " frames at " + cli_preview_number_text_get_f(plan.frame_rate) +
              " frames per second, " + cli_preview_number_text_get_f(hundredths / 100.0) + " s";
  } else {
    written = preview_html_write_f(scene, scratch, &error);
    summary = "a player page";
  }
  // On a failed write the set is closed without a commit, so nothing is moved to the output name.
  if (!written) {
    cli_output_set_close(&set);
    cli_error_print(output + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  const bool moved = cli_output_set_commit_f(&set, &error);
  cli_output_set_close(&set);
  if (!moved) {
    cli_error_print(error);
    return CLI_EXIT_FAILURE;
  }
  long frames = 0;
  // frames is the longest figure after the cut. With start 10 and a longest cut of 21 frames, the
  // line reads "frames 10..30".
  for (const preview::PREVIEW_FIGURE_TYPE& figure : scene.figures) frames = std::max(frames, figure.frame_count);
  std::printf("previewed %zu input%s (%zu figure%s, frames %ld..%ld) as %s\n", preview.inputs.size(),
              preview.inputs.size() == 1 ? "" : "s", scene.figures.size(), scene.figures.size() == 1 ? "" : "s", start,
              start + frames - 1, summary.c_str());
  for (const std::string& line : preview::preview_caption_lines_get_f(scene)) std::printf("  %s\n", line.c_str());
  for (const std::string& note : notes) std::printf("  %s\n", note.c_str());
  std::printf("  wrote %s\n", output.c_str());
  return CLI_EXIT_SUCCESS;
}
