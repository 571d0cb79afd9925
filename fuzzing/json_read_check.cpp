/*
 * Checks one JSON document as the CLI reads it, with a checker object that holds two plugin
 * sessions (orlune_ exports SEQ, vestan_ imports it) and a scratch folder for every file. open_f
 * must succeed before input_check_f does any work. input_check_f runs checks_run_f under a
 * catch-all, always disposes of every animation, and then looks for a left-open file or status
 * window. checks_run_f writes the bytes to a file and compares two reading modes. It then builds
 * the model, compares its keys bit for bit, round-trips the program's own JSON and, within a work
 * bound, exports SEQ files and imports them again.
 */
#include "json_read_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <vector>

#include "cli_animation.h"
#include "cli_json.h"
#include "cli_verbs.h"
#include "seq_format.h"

namespace {

namespace fs = std::filesystem;

// The check reopens both modules on a fresh Movara once this many
// skeletons have gathered (imports add their skeletons to Movara's library).
constexpr long JSON_SKELETON_GATHER_LIMIT = 64;
// Work bound of the SEQ leg: output frames times joints, all figures.
constexpr long long JSON_SEQ_WORK_LIMIT = 200000;

// Compares the stored bits, so a value must come back exactly: 0.0f and -0.0f differ here, while a
// NaN matches a NaN with the same bits.
bool json_same_bits_f(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
bool json_same_bits_f(const quaternion& a, const quaternion& b) {
  return json_same_bits_f(a.w, b.w) && json_same_bits_f(a.x, b.x) && json_same_bits_f(a.y, b.y) &&
         json_same_bits_f(a.z, b.z);
}

// Removes any earlier file before writing a new one. With size 0, fwrite is skipped and an empty
// file is still made. The answer is false if the open, the write or the close fails, and the file
// is closed even after a short write.
bool json_file_put_f(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::error_code ignored;
  fs::remove(path, ignored);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// The document the program writes of an animation, as read back: objects
// compare by their members, whatever order the text gives them.
nlohmann::json json_document_of_f(const CLI_ANIMATION_TYPE& animation) {
  return nlohmann::json::parse(cli_json_text_get_f(cli_animation_json_get_f(animation)));
}

// The model of one figure against its description: exactly the described
// keys on every joint and channel (a later key on a frame winning), each
// keyed frame reading as its key.
std::string json_figure_keys_compare_f(const CLI_FIGURE_TYPE& description, void* figure, const std::string& where) {
  void* const skeleton = fig_figure_get_skel(figure);
  // Later keys on a frame overwrite earlier ones, and the map orders frames: keys at frames 5, 2,
  // 5 give frames 2 and 5, with 5 holding its second value.
  std::map<short, std::map<long, quaternion>> joint_keys;
  for (const CLI_ORIENTATION_TRACK_TYPE& track : description.orientation_tracks) {
    std::vector<char> name(track.joint.begin(), track.joint.end());
    name.push_back('\0');
    const short joint = skl_skeleton_joint_id_get_f(skeleton, name.data());
    for (const MVH_ORIENTATION_KEY_TYPE& key : track.keys) {
      joint_keys[joint][key.frame] = key.q;
    }
  }
  const short joint_count = skl_skeleton_joint_count_get_f(skeleton);
  for (short joint = 0; joint < joint_count; ++joint) {
    // operator[] yields an empty map for a joint with no described keys, so such a joint must hold
    // no keys in the model.
    const std::map<long, quaternion>& expected = joint_keys[joint];
    const std::vector<MVH_ORIENTATION_KEY_TYPE> keys = mvh_figure_orientation_keys_get_f(figure, joint);
    const std::string track = where + " joint " + std::to_string(joint);
    if (keys.size() != expected.size()) {
      return track + " holds " + std::to_string(keys.size()) + " keys, the document gives " +
             std::to_string(expected.size());
    }
    // Keys are matched by position, so the model's keys must come in the same ascending frame
    // order as the map's.
    std::size_t index = 0;
    for (const auto& key : expected) {
      const MVH_ORIENTATION_KEY_TYPE& found = keys[index++];
      if (found.frame != key.first || !json_same_bits_f(found.q, key.second)) {
        return track + " key " + std::to_string(index - 1) + " is frame " + std::to_string(found.frame) +
               ", the document gives frame " + std::to_string(key.first) + " or another value";
      }
      quaternion q{};
      // A keyed frame must read back as the key itself, bit for bit.
      fgf_frame_joint_orientation_get(figure, static_cast<MOVARA_LONG_TYPE>(found.frame), joint, &q, 0);
      if (!json_same_bits_f(q, found.q)) {
        return track + " frame " + std::to_string(found.frame) + " reads otherwise than its key";
      }
    }
  }
  std::map<long, std::map<long, float>> channel_keys;
  for (const CLI_CHANNEL_TRACK_TYPE& track : description.channel_tracks) {
    for (const MVH_VALUE_KEY_TYPE& key : track.keys) {
      channel_keys[track.channel][key.frame] = key.value;
    }
  }
  // The channels with keys, ascending as the map orders them; the model's list must equal it
  // exactly.
  std::vector<long> keyed_expected;
  for (const auto& channel : channel_keys) {
    if (!channel.second.empty()) {
      keyed_expected.push_back(channel.first);
    }
  }
  if (mvh_figure_keyed_channels_get_f(figure) != keyed_expected) {
    return where + ": the keyed channels differ from the document's";
  }
  for (const auto& channel : channel_keys) {
    const std::vector<MVH_VALUE_KEY_TYPE> keys = mvh_figure_value_keys_get_f(figure, channel.first);
    const std::string track = where + " channel " + std::to_string(channel.first);
    if (keys.size() != channel.second.size()) {
      return track + " holds " + std::to_string(keys.size()) + " keys, the document gives " +
             std::to_string(channel.second.size());
    }
    std::size_t index = 0;
    for (const auto& key : channel.second) {
      const MVH_VALUE_KEY_TYPE& found = keys[index++];
      if (found.frame != key.first || !json_same_bits_f(found.value, key.second)) {
        return track + " key " + std::to_string(index - 1) + " is frame " + std::to_string(found.frame) +
               ", the document gives frame " + std::to_string(key.first) + " or another value";
      }
      const float read = fgf_frame_value_get_f(figure, static_cast<MOVARA_LONG_TYPE>(found.frame),
                                               static_cast<MOVARA_LONG_TYPE>(channel.first));
      if (!json_same_bits_f(read, found.value)) {
        return track + " frame " + std::to_string(found.frame) + " reads otherwise than its key";
      }
    }
  }
  return "";
}

// True when the figure's SEQ file names its skeleton "male", which an
// import takes for Movara's stock male figure (the CLI warns of it).
bool json_skeleton_taken_for_stock_f(const CLI_SKELETON_TYPE& skeleton) {
  // A stock skeleton never counts. Otherwise an empty model file name counts, and so does one
  // whose stem is "male", as with "models/male.seq".
  if (skeleton.stock) {
    return false;
  }
  return skeleton.model_file.empty() || fs::path(skeleton.model_file).stem().string() == "male";
}

// Disposes of every live animation.
void json_animations_dispose() {
  for (void* animation : mvh_animations_get_f()) {
    anm_animation_dispose(animation);
  }
}

}  // namespace

// Closing on destruction unloads both sessions and removes the scratch folder.
JSON_READ_CHECKER_TYPE::~JSON_READ_CHECKER_TYPE() { close(); }

bool JSON_READ_CHECKER_TYPE::open_f(const std::string& plugin_folder, const std::string& scratch_folder,
                                    std::string* error) {
  // Starting from close makes a second open_f begin from nothing. On a reopen with the same
  // folder, close removes the folder and the next lines make it again.
  close();
  std::error_code made;
  fs::create_directories(scratch_folder, made);
  if (made) {
    *error = scratch_folder + ": " + made.message();
    return false;
  }
  scratch_folder_ = scratch_folder;
  // Movara is reset before the modules load. The journal is turned off because no check here reads
  // it.
  mvh_reset();
  mvh_journal_enable(false);
  if (!cli_plugin_session_open_f(&orlune_, plugin_folder, "orlune", false, error)) {
    return false;
  }
  // If Vestan does not load, Orlune is closed again. open_ then stays false, so a later close does
  // nothing.
  if (!cli_plugin_session_open_f(&vestan_, plugin_folder, "vestan", false, error)) {
    cli_plugin_session_close(&orlune_);
    return false;
  }
  // Kept only once both sessions are open, so that input_check_f can reopen them.
  plugin_folder_ = plugin_folder;
  open_ = true;
  return true;
}

void JSON_READ_CHECKER_TYPE::close() {
  if (!open_) {
    return;
  }
  // Animations go first, while both sessions are still loaded. Movara is reset once they are
  // closed, and the folder is removed last.
  json_animations_dispose();
  cli_plugin_session_close(&vestan_);
  cli_plugin_session_close(&orlune_);
  mvh_reset();
  std::error_code ignored;
  fs::remove_all(scratch_folder_, ignored);
  open_ = false;
}

std::string JSON_READ_CHECKER_TYPE::path_get_f(const std::string& name) const {
  return (fs::path(scratch_folder_) / name).string();
}

std::string JSON_READ_CHECKER_TYPE::input_check_f(const std::uint8_t* data, std::size_t size) {
  if (!open_) {
    return "the checker has no modules";
  }
  // The folders are copied first because open_f takes them by reference and itself assigns
  // scratch_folder_ after close has run.
  if (mvh_skeleton_count_get_f() > JSON_SKELETON_GATHER_LIMIT) {
    const std::string plugin_folder = plugin_folder_;
    const std::string scratch_folder = scratch_folder_;
    std::string error;
    if (!open_f(plugin_folder, scratch_folder, &error)) {
      return "the modules cannot be opened again: " + error;
    }
  }
  // Cleared before and after, so every input starts and ends with a clear error state.
  em_error_reset();
  std::string finding;
  // An exception becomes a finding, so the disposal and leak checks below still run.
  try {
    finding = checks_run_f(data, size);
  } catch (const std::exception& exception) {
    finding = std::string("an exception escaped: ") + exception.what();
  } catch (...) {
    finding = "an exception escaped";
  }
  // Always done, even after a finding. The open-file and status checks run only when nothing else
  // was found, so the first finding is the one reported.
  json_animations_dispose();
  if (finding.empty()) {
    if (mvh_open_file_count_get_f() != 0) {
      finding = "a file is left open";
    } else if (mvh_status_get_f().open) {
      finding = "the status window is left open";
    }
  }
  em_error_reset();
  return finding;
}

std::string JSON_READ_CHECKER_TYPE::checks_run_f(const std::uint8_t* data, std::size_t size) {
  // Every input rewrites the same input.json in the scratch folder.
  const std::string input_path = path_get_f("input.json");
  if (!json_file_put_f(input_path, data, size)) {
    return "cannot write " + input_path;
  }
  CLI_ANIMATION_TYPE description;
  std::string error;
  // The default reading mode against PARSER: the verdict and the error text must match exactly
  // and, when accepted, the JSON text of both animations too.
  const bool accepted = cli_animation_json_file_read_f(input_path, &description, &error);
  // The scan of key records against the parser alone: the same animation
  // or the same error.
  CLI_ANIMATION_TYPE parsed;
  std::string parser_error;
  const bool parser_accepted =
      cli_animation_json_file_read_f(input_path, CLI_JSON_READING_TYPE::PARSER, &parsed, &parser_error);
  if (accepted != parser_accepted || error != parser_error) {
    return "the scan of key records and the parser disagree: \"" + error + "\" against \"" + parser_error + "\"";
  }
  if (accepted && cli_json_text_get_f(cli_animation_json_get_f(description)) !=
                      cli_json_text_get_f(cli_animation_json_get_f(parsed))) {
    return "the scan of key records and the parser read different animations";
  }
  // A refusal that gives a reason passes.
  if (!accepted) {
    return error.empty() ? "the reader refused the document without a reason" : "";
  }

  // The model against the document.
  void* animation = nullptr;
  // A failed build must leave no animation. One that fails with a reason passes.
  if (!cli_animation_build_f(description, &animation, &error)) {
    if (mvh_animation_count_get_f() != 0) {
      return "a refused build left an animation behind: " + error;
    }
    return error.empty() ? "the build failed without a reason" : "";
  }
  // Figures are compared by index, so the model must keep the document's order of figures.
  if (anm_animation_figure_count_get_f(animation) != static_cast<MOVARA_LONG_TYPE>(description.figures.size())) {
    return "the model holds another number of figures than the document";
  }
  for (std::size_t index = 0; index < description.figures.size(); ++index) {
    void* const figure = anm_animation_figure_get_by_index_f(animation, static_cast<MOVARA_LONG_TYPE>(index));
    const std::string finding =
        json_figure_keys_compare_f(description.figures[index], figure, "figure " + std::to_string(index));
    if (!finding.empty()) {
      return "the model against the document: " + finding;
    }
  }

  // The program's JSON of the model, read again: a fixed point (up to the
  // order of members, which the reader does not keep).
  const CLI_ANIMATION_TYPE model = cli_animation_read_f(animation);
  const nlohmann::json document = json_document_of_f(model);
  const std::string json_path = path_get_f("out.json");
  if (!cli_animation_json_file_write_f(json_path, model, &error)) {
    return "the JSON of the model cannot be written: " + error;
  }
  CLI_ANIMATION_TYPE again;
  if (!cli_animation_json_file_read_f(json_path, &again, &error)) {
    return "the program's own JSON is refused: " + error;
  }
  if (json_document_of_f(again) != document) {
    return "the program's own JSON reads as another document";
  }
  void* rebuilt = nullptr;
  if (!cli_animation_build_f(again, &rebuilt, &error)) {
    return "the program's own JSON builds no model: " + error;
  }
  const bool same_model = json_document_of_f(cli_animation_read_f(rebuilt)) == document;
  // Disposed before the result is checked, so an early return leaves no rebuilt animation behind.
  anm_animation_dispose(rebuilt);
  if (!same_model) {
    return "the program's own JSON builds another model";
  }

  // SEQ out and back, within the work bound.
  if (description.figures.empty()) {
    return "";
  }
  // The export runs from frame 0 to the last key, and never to a negative frame: a last key at -3
  // gives end frame 0.
  const long end_frame = std::max(0L, cli_animation_last_key_frame_get_f(description));
  // A range the export refuses is left out rather than reported.
  if (!cli_export_range_check_f(0, end_frame, description.frame_rate, &error)) {
    return "";
  }
  // end_frame + 1 source frames, counted from frame 0, at the document's rate.
  const long long output_frames = static_cast<long long>(
      seq_file_frames_get_f(static_cast<std::int64_t>(end_frame) + 1, static_cast<float>(description.frame_rate)));
  long long joints = 0;
  for (std::size_t index = 0; index < description.figures.size(); ++index) {
    void* const figure = anm_animation_figure_get_by_index_f(animation, static_cast<MOVARA_LONG_TYPE>(index));
    // Each figure counts its joint count plus one. Two figures of 100 joints give 202, and at 2000
    // output frames that makes 404000, over the bound, so that document is skipped.
    joints += 1 + skl_skeleton_joint_count_get_f(fig_figure_get_skel(figure));
  }
  if (output_frames > SEQ_FRAME_LIMIT || output_frames * joints > JSON_SEQ_WORK_LIMIT) {
    return "";
  }
  const std::string seq_path = path_get_f("out.seq");
  std::vector<std::string> written;
  // Orlune writes the files, one per figure, and their paths are returned in `written`.
  if (!cli_seq_export_f(&orlune_, animation, seq_path, 0, end_frame, &written, &error)) {
    return "the export of frames 0.." + std::to_string(end_frame) + " failed: " + error;
  }
  if (written.size() != description.figures.size()) {
    return "the export wrote " + std::to_string(written.size()) + " files for " +
           std::to_string(description.figures.size()) + " figures";
  }
  const float rate = anm_animation_frame_rate_get_f(animation);
  std::string finding;
  // The loop stops at the first finding.
  for (std::size_t index = 0; index < written.size() && finding.empty(); ++index) {
    void* imported = nullptr;
    if (!cli_seq_import_f(&vestan_, written[index], &imported, &error)) {
      finding = "the program's own SEQ file of figure " + std::to_string(index) + " is refused: " + error;
      break;
    }
    if (anm_animation_figure_count_get_f(imported) != 1) {
      finding = "the SEQ file of figure " + std::to_string(index) + " imports as another number of figures";
    } else if (rate == 30.0f && !json_skeleton_taken_for_stock_f(description.figures[index].skeleton)) {
      void* const original = anm_animation_figure_get_by_index_f(animation, static_cast<MOVARA_LONG_TYPE>(index));
      const CLI_COMPARISON_TYPE comparison = cli_figure_compare_f(
          original, 30.0, 0, end_frame, anm_animation_figure_get_by_index_f(imported, 0));
      if (!comparison.mismatches.empty()) {
        finding = "figure " + std::to_string(index) + " through SEQ and back: " + comparison.mismatches.front();
      }
    }
    // Each imported animation is disposed here. The exported animation is disposed by
    // input_check_f.
    anm_animation_dispose(imported);
  }
  // The SEQ files are removed even after a finding. input.json and out.json stay until the next
  // input rewrites them or close removes the folder.
  for (const std::string& file : written) {
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  return finding;
}
