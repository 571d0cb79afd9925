/*
 * Picks a file's format and prints its structure: a SEQ file as the fields of its byte walk, a BVH
 * file as its joint tree and frames, a JSON animation as its figures and keys. Each form prints
 * either as text or as one JSON document on standard output. The BVH and JSON forms read the whole
 * file first and end with a failure status when it cannot be read. For a SEQ file with --json the
 * walk's document is printed even when the walk is not sound, and only then does the complaint go
 * to standard error with a failure status.
 */
#include "cli_inspect_formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "bvh_document.h"
#include "cli_bvh.h"
#include "cli_inspect.h"
#include "cli_json.h"
#include "cli_platform.h"
#include "cli_text.h"
#include "cli_verbs.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The extension without its dot, lowercased: "Walk.BVH" gives "bvh", and a name without an
// extension gives "", which the dispatch below treats as SEQ.
std::string cli_inspect_format_get_f(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& character : extension) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return extension;
}

void cli_json_print(const json& document) {
  // Indented by two spaces; names that are not valid UTF-8 are written with replacement characters
  // rather than making the dump throw.
  std::printf("%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  // Flushed so that the document is out on standard output before any complaint the caller writes
  // to standard error.
  std::fflush(stdout);
}

json cli_seq_track_json_get_f(const CLI_SEQ_TRACK_TYPE& track) {
  json record;
  record["title"] = track.title;
  record["value_size"] = track.value_size;
  record["keys"] = track.key_count;
  // The first and last frame numbers are only valid when the track has keys, so a track without
  // keys gets no frame members.
  if (track.key_count > 0) {
    record["first_frame_number"] = track.first_frame_number;
    record["last_frame_number"] = track.last_frame_number;
  }
  return record;
}

int cli_inspect_seq_json_run_f(const std::string& path) {
  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  if (!cli_seq_file_walk_f(path, &walk, &error)) {
    cli_error_print(path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  json document;
  document["file"] = path;
  document["format"] = "seq";
  document["bytes"] = walk.file_size;
  // Each header member is present only when the walk got past that field: a file cut short inside
  // the joint count gives a document with a frame count but no joint count, skeleton or root.
  if (walk.frame_count_read) document["frame_count"] = walk.frame_count;
  if (walk.joint_count_read) document["joint_count"] = walk.joint_count;
  if (walk.skeleton_name_read) document["skeleton"] = walk.skeleton_name;
  if (walk.root_name_read) document["root"] = walk.root_name;
  // Only complete joint sections and root tracks are in the walk, so a faulty file lists those
  // before its fault.
  document["joints"] = json::array();
  for (const CLI_SEQ_JOINT_SECTION_TYPE& joint : walk.joints) {
    json record = cli_seq_track_json_get_f(joint.track);
    record["name"] = joint.name;
    document["joints"].push_back(record);
  }
  document["root_tracks"] = json::array();
  for (const CLI_SEQ_TRACK_TYPE& track : walk.root_tracks) document["root_tracks"].push_back(cli_seq_track_json_get_f(track));
  // A null fault means the walk reached the end of the file; problems can still make the file
  // unsound.
  document["fault"] = walk.fault.empty() ? json(nullptr) : json(walk.fault);
  document["problems"] = walk.problems;
  document["notes"] = walk.notes;
  document["warnings"] = walk.warnings;
  // The status comes from the same test as the complaint, so a failure status always comes with a
  // complaint on standard error.
  const bool sound = cli_seq_walk_sound_f(walk);
  document["sound"] = sound;
  cli_json_print(document);
  if (!sound) {
    cli_error_print(path + ": " + cli_seq_walk_complaint_get_f(walk));
    return CLI_EXIT_FAILURE;
  }
  return CLI_EXIT_SUCCESS;
}

int cli_inspect_bvh_run_f(const std::string& path, bool json_output) {
  BVH_DOCUMENT_TYPE document;
  std::string error;
  if (!cli_input_file_check_f(path, &error) || !cli_bvh_file_read_f(path, &document, &error)) {
    cli_error_print(path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  std::size_t end_sites = 0;
  // Each depth is the parent's depth plus one, read from entries filled earlier in this loop, so
  // it is right for a parent listed before its children.
  std::vector<int> depths(document.joints.size(), 0);
  for (std::size_t index = 0; index < document.joints.size(); ++index) {
    const BVH_JOINT_TYPE& joint = document.joints[index];
    if (joint.end_site) ++end_sites;
    if (joint.parent >= 0) depths[index] = depths[static_cast<std::size_t>(joint.parent)] + 1;
  }
  // A frame time of 0.04 seconds gives 25 frames per second; a frame time of zero or below gives a
  // rate of 0 instead of a division by zero.
  const double frame_rate = document.frame_time > 0.0 ? 1.0 / document.frame_time : 0.0;
  if (json_output) {
    json output;
    output["file"] = path;
    output["format"] = "bvh";
    output["frame_count"] = document.frame_count;
    output["frame_time"] = document.frame_time;
    output["frame_rate"] = frame_rate;
    output["channel_count"] = document.channel_count;
    output["joints"] = json::array();
    for (const BVH_JOINT_TYPE& joint : document.joints) {
      json record;
      record["name"] = joint.name;
      // The root, with a negative parent index, gets null instead of a name.
      record["parent"] = joint.parent >= 0 ? json(document.joints[static_cast<std::size_t>(joint.parent)].name) : json(nullptr);
      record["offset"] = {joint.offset[0], joint.offset[1], joint.offset[2]};
      record["channels"] = json::array();
      for (const BVH_CHANNEL_TYPE channel : joint.channels) record["channels"].push_back(bvh_channel_name_get_f(channel));
      record["end_site"] = joint.end_site;
      output["joints"].push_back(record);
    }
    output["warnings"] = document.warnings;
    cli_json_print(output);
  } else {
    std::printf("%s: BVH, %zu joints (%zu with an end site), %zu channels per frame, %zu frames at %g frames per second\n",
                cli_text_message_get_f(path).c_str(), document.joints.size(), end_sites, document.channel_count,
                document.frame_count, frame_rate);
    for (std::size_t index = 0; index < document.joints.size(); ++index) {
      const BVH_JOINT_TYPE& joint = document.joints[index];
      std::string channels;
      for (const BVH_CHANNEL_TYPE channel : joint.channels) channels += std::string(" ") + bvh_channel_name_get_f(channel);
      // Each joint line is indented two spaces per level of depth, so the text shows the tree; the
      // channel list is left out for a joint without channels.
      std::printf("  %s%s: offset %g %g %g, %zu channels%s%s\n", std::string(static_cast<std::size_t>(depths[index]) * 2, ' ').c_str(),
                  cli_text_message_get_f(joint.name).c_str(), static_cast<double>(joint.offset[0]),
                  static_cast<double>(joint.offset[1]), static_cast<double>(joint.offset[2]), joint.channels.size(),
                  channels.empty() ? "" : (":" + channels).c_str(), joint.end_site ? ", end site" : "");
    }
    std::fflush(stdout);
  }
  // The reader's warnings go to standard error after either form of the report, and they never
  // change the exit status.
  for (const std::string& warning : document.warnings) cli_warning_print(path, warning);
  return CLI_EXIT_SUCCESS;
}

int cli_inspect_json_run_f(const std::string& path, bool json_output) {
  CLI_ANIMATION_TYPE animation;
  std::string error;
  if (!cli_input_file_check_f(path, &error) || !cli_animation_json_file_read_f(path, &animation, &error)) {
    cli_error_print(path + ": " + error);
    return CLI_EXIT_FAILURE;
  }
  json output;
  output["file"] = path;
  output["format"] = "json";
  output["frame_rate"] = animation.frame_rate;
  output["figures"] = json::array();
  char rate[32];
  std::snprintf(rate, sizeof(rate), "%g", animation.frame_rate);
  std::string text = cli_text_message_get_f(path) + ": JSON animation at " + rate +
                     " frames per second, " + std::to_string(animation.figures.size()) + " figure" +
                     (animation.figures.size() == 1 ? "" : "s") + "\n";
  for (std::size_t index = 0; index < animation.figures.size(); ++index) {
    const CLI_FIGURE_TYPE& figure = animation.figures[index];
    long long orientation_keys = 0;
    long long channel_keys = 0;
    // -1 stands for no key seen yet, since the reader takes no negative frames; keys at frames 5,
    // 2 and 9 give first 2 and last 9.
    long first = -1;
    long last = -1;
    const auto frame_take = [&](long frame) {
      first = first < 0 ? frame : std::min(first, frame);
      last = std::max(last, frame);
    };
    for (const CLI_ORIENTATION_TRACK_TYPE& track : figure.orientation_tracks) {
      orientation_keys += static_cast<long long>(track.keys.size());
      for (const MVH_ORIENTATION_KEY_TYPE& key : track.keys) frame_take(static_cast<long>(key.frame));
    }
    json channels = json::array();
    for (const CLI_CHANNEL_TRACK_TYPE& track : figure.channel_tracks) {
      channel_keys += static_cast<long long>(track.keys.size());
      for (const MVH_VALUE_KEY_TYPE& key : track.keys) frame_take(static_cast<long>(key.frame));
      channels.push_back({{"channel", track.channel}, {"keys", track.keys.size()}});
    }
    json record;
    // A stock skeleton has no name of its own, so it is shown as "stock male".
    record["skeleton"] = figure.skeleton.stock ? std::string("stock male") : figure.skeleton.name;
    record["stock"] = figure.skeleton.stock;
    record["joints"] = figure.skeleton.joints.size();
    record["pinned"] = figure.pinned;
    record["orientation_tracks"] = figure.orientation_tracks.size();
    record["orientation_keys"] = orientation_keys;
    record["channel_tracks"] = channels;
    // Null for both when the figure has no keys in any track.
    record["first_frame"] = first >= 0 ? json(first) : json(nullptr);
    record["last_frame"] = last >= 0 ? json(last) : json(nullptr);
    output["figures"].push_back(record);
    text += "  figure " + std::to_string(index) + ": skeleton " +
            (figure.skeleton.stock ? std::string("stock male") : "\"" + cli_text_message_get_f(figure.skeleton.name) + "\" (" +
                                                                   std::to_string(figure.skeleton.joints.size()) + " joints)") +
            ", " + std::to_string(orientation_keys) + " orientation keys on " +
            std::to_string(figure.orientation_tracks.size()) + " joints, " + std::to_string(channel_keys) +
            " channel keys on " + std::to_string(figure.channel_tracks.size()) + " channels" +
            (first >= 0 ? ", frames " + std::to_string(first) + ".." + std::to_string(last) : std::string(", no keys")) +
            "\n";
  }
  // The text is built in both cases but printed only without --json.
  if (json_output) {
    cli_json_print(output);
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  return CLI_EXIT_SUCCESS;
}

}  // namespace

int cli_inspect_file_run_f(const std::string& path, const std::string& from, bool json_output) {
  // An explicit --from overrides the extension.
  const std::string format = from.empty() ? cli_inspect_format_get_f(path) : from;
  if (format == "bvh") return cli_inspect_bvh_run_f(path, json_output);
  if (format == "json") return cli_inspect_json_run_f(path, json_output);
  // Only an unknown --from is a usage error; a file with an unknown extension and no --from is
  // walked as SEQ.
  if (!from.empty() && format != "seq") {
    cli_error_print(path + ": --from " + from + " is not a format; give seq, json or bvh (see movara inspect --help)");
    return CLI_EXIT_USAGE;
  }
  // A SEQ file, and as before any file whose name tells no other format.
  return json_output ? cli_inspect_seq_json_run_f(path) : cli_inspect_run_f(path);
}
