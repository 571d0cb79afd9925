// The verbs of the `movara` program. Each prints what happened on standard
// output and every failure as one line "error: ..." on standard error, and
// answers the program's exit status.
#ifndef CLI_CLI_VERBS_H
#define CLI_CLI_VERBS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli_animation.h"
#include "cli_inspect.h"

// Without --end a SEQ or BVH output runs to the last key. So that a tiny
// file with one key far away cannot buy unbounded work, such a range is
// refused when it spans more than CLI_OPEN_RANGE_FRAME_LIMIT frames, or
// more than CLI_OPEN_RANGE_JOINT_FRAME_LIMIT frames times joints (summed
// over the figures; for a BVH output, the joints written with rotations).
// With --end the range is the user's.
constexpr long long CLI_OPEN_RANGE_FRAME_LIMIT = 1000000;
constexpr long long CLI_OPEN_RANGE_JOINT_FRAME_LIMIT = 50000000;

// Exit statuses.
constexpr int CLI_EXIT_SUCCESS = 0;
constexpr int CLI_EXIT_FAILURE = 1;  // the operation failed or the file is malformed
constexpr int CLI_EXIT_USAGE = 2;    // the command line is wrong

struct CLI_OPTIONS_TYPE {
  std::string plugin_folder;  // where vestan and orlune are loaded from
  bool verbose = false;       // print every plug-in request
  bool force = false;         // replace outputs that are read-only
  // A testing aid: make the n-th call of a Movara function fail during the
  // import or export itself (--fault FUNCTION:N).
  std::string fault_function;
  long fault_call = 0;
  // convert and preview --animation: the animation of a glTF input read
  // (name or index; empty: the first).
  std::string gltf_animation;
};

struct CLI_RANGE_OPTIONS_TYPE {
  bool start_given = false;
  long start_frame = 0;
  bool end_given = false;
  long end_frame = 0;
};

int cli_import_run_f(const CLI_OPTIONS_TYPE& options, const std::string& path, const std::string& json_path);
int cli_export_run_f(const CLI_OPTIONS_TYPE& options, const std::string& json_path,
                     const std::string& seq_path, const CLI_RANGE_OPTIONS_TYPE& range);
int cli_inspect_run_f(const std::string& path);
// The demo, in `folder`; without one, in a fresh temporary folder that is
// removed at the end unless `keep`.
int cli_demo_run_f(const CLI_OPTIONS_TYPE& options, const std::string& folder, bool keep);

// The up axis and units of a BVH input, as the user gives them.
struct CLI_LENGTH_OPTIONS_TYPE {
  std::string up;      // "y" (as Movara) or "z" (turned y-up); empty: as the file is
  double scale = 1.0;  // every length times this
  bool scale_given = false;
  std::string units;   // "cm", "m" or "in": the file's unit, turned into centimetres; empty: none
};

struct CLI_CONVERT_OPTIONS_TYPE {
  std::string input_path;
  std::string output_path;
  std::string from;  // "seq", "json" or "bvh"; empty: told by the input's extension
  std::string to;    // likewise for the output
  CLI_RANGE_OPTIONS_TYPE range;
  bool rate_given = false;  // --rate: the frame rate of a BVH or JSON output
  double rate = 0.0;
  CLI_LENGTH_OPTIONS_TYPE lengths;
  std::string skeleton_path;  // --skeleton: a BVH or JSON file whose skeleton a SEQ input takes; empty: none
  std::string onto;      // --onto: "male" or a .bvh/.json file whose skeleton the motion is retargeted onto; empty: none
  std::string map_path;  // --map: a JSON joint map (target joint -> source joint) for --onto
};
// The highest --rate.
constexpr double CLI_CONVERT_RATE_HIGHEST = 1000.0;
// Converts between SEQ (through Vestan and Orlune), JSON and BVH files.
int cli_convert_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& convert);

// `movara preview IN... OUT`: pictures of one or more inputs in one frame of
// reference, the kind told by OUT's extension (.png, .gif, .html). Every
// option of the verb lives here.
struct CLI_PREVIEW_OPTIONS_TYPE {
  std::vector<std::string> inputs;
  std::string output_path;
  CLI_RANGE_OPTIONS_TYPE range;  // frames of each input
  CLI_LENGTH_OPTIONS_TYPE lengths;
  bool above = false;            // --above: a contact sheet's view from above
  bool fps_given = false;        // --fps: an animation's frames per second
  double fps = 0.0;
  std::string skeleton_path;     // --skeleton: the skeleton a SEQ input takes; empty: none
  std::string onto;              // --onto: each input retargeted onto "male" or a file's skeleton; empty: none
  std::string map_path;          // --map: the user's joint map for --onto
};
int cli_preview_run_f(const CLI_OPTIONS_TYPE& options, const CLI_PREVIEW_OPTIONS_TYPE& preview);

// Shared by the verbs.
// Arms the fault of --fault, if one was asked for.
void cli_fault_arm(const CLI_OPTIONS_TYPE& options);
void cli_error_print(const std::string& line);
// "stock", "built" or "found": where an imported figure's skeleton came from,
// told by Movara's count of skeletons before and after the import.
std::string cli_skeleton_origin_get_f(void* skeleton, long skeletons_before, long skeletons_after);
// The summary of an imported animation; `walk` is the walk of its file.
void cli_import_summary_print(const std::string& path, void* animation, const std::string& origin,
                              const CLI_SEQ_WALK_TYPE& walk);
// The one-line summary of a written SEQ file; false when it is not sound.
bool cli_written_file_print_f(const std::string& path);
// Checks the range options on their own (a negative start, an end before
// the start, a frame beyond CLI_FRAME_LAST); false with `error`. Such a
// range is a wrong command line.
bool cli_range_options_check_f(const CLI_RANGE_OPTIONS_TYPE& range, std::string* error);
// Only that --start and --end, where given, are frames Movara's 32-bit
// frame numbers hold; false with `error`.
bool cli_range_frames_check_f(const CLI_RANGE_OPTIONS_TYPE& range, std::string* error);
// Checks a range that runs to the last key, without --end, against the
// limits above: `joints` is the sum of the joints of the figures that the
// output walks. False with `error` naming the limit.
bool cli_open_range_check_f(const CLI_RANGE_OPTIONS_TYPE& range, long start_frame, long end_frame,
                            long long joints, std::string* error);
// The largest the SEQ file of a figure written over the range can be, in
// bytes: its keys in the range counted exactly (the writer stores a key at
// each keyed frame), every name at its longest (255 bytes).
std::uint64_t cli_seq_figure_size_get_f(void* figure, long start_frame, long end_frame);
// False, with `error`, when the SEQ file of a figure of the animation could
// exceed what the program reads back (CLI_SEQ_FILE_SIZE_LIMIT).
bool cli_seq_output_size_check_f(void* animation, long start_frame, long end_frame, std::string* error);
// Warns on standard error about keyed channels of the animation that a SEQ
// or BVH output leaves out (all but 1, 2, 3 and 1000000), naming them.
void cli_dropped_channels_warn(void* animation, const std::string& output_path, const std::string& format);
// A warning line "warning: WHERE: TEXT" on standard error, one line whatever
// the text holds.
void cli_warning_print(const std::string& where, const std::string& text);
// Warns on standard error about each built skeleton whose SEQ file would name
// it "male" (no model file, or one named male): an import takes the stock
// male for it. `source` names where the animation came from.
void cli_export_skeleton_names_warn(const CLI_ANIMATION_TYPE& description, const std::string& source);
// Checks a frame range for an export at `frame_rate`; false with `error`.
bool cli_export_range_check_f(long start_frame, long end_frame, double frame_rate, std::string* error);

#endif  // CLI_CLI_VERBS_H
