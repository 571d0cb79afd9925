/*
 * Connects glTF files to the animation core for conversion, in both directions. Loading reads the
 * whole file under a size limit and passes its bytes to gltf_motion_read_f, with a URI loader that
 * resolves external buffers inside the document's folder. It then clears position keys below the
 * root, scales metres to centimetres, chooses a stock or built skeleton and builds the animation.
 * Saving takes each figure's motion from the animation and writes it to a scratch file of an
 * output set. The set is committed only after every write succeeds.
 */
#include "cli_gltf.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli_motion.h"
#include "cli_output.h"
#include "cli_platform.h"
#include "gltf_motion.h"

namespace fs = std::filesystem;

namespace {

// A relative URI of a buffer, read from the folder of the document: no
// scheme, no absolute path, no way out of the folder.
struct CLI_GLTF_FOLDER_TYPE {
  // Folder that buffer URIs are joined to: the document's parent directory, or "." when the
  // document's path has none.
  fs::path folder;
};

// Value 0 to 15 of one hex digit in either case, or -1 for any other character, so a '%' without
// two hex digits after it is kept as it is.
int cli_hex_digit_get_f(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// Percent-decodes the URI, refuses any name that could leave the folder, and reads at most
// byte_limit bytes of the file. For example, "a%20b.bin" becomes the file "a b.bin" beside the
// document.
bool cli_gltf_uri_load_f(const std::string& uri, std::uint64_t byte_limit, std::string* bytes, std::string* error,
                         void* user_data) {
  const CLI_GLTF_FOLDER_TYPE* folder = static_cast<const CLI_GLTF_FOLDER_TYPE*>(user_data);
  std::string name;
  for (std::size_t index = 0; index < uri.size(); ++index) {
    // A '%' needs two more characters after it: in "x%2" the '%' and the '2' are copied literally.
    if (uri[index] == '%' && index + 2 < uri.size() && cli_hex_digit_get_f(uri[index + 1]) >= 0 &&
        cli_hex_digit_get_f(uri[index + 2]) >= 0) {
      name += static_cast<char>(cli_hex_digit_get_f(uri[index + 1]) * 16 + cli_hex_digit_get_f(uri[index + 2]));
      index += 2;
    } else {
      name += uri[index];
    }
  }
  // The checks run on the decoded name, so "%2E%2E/x" is refused as "../x". A ':' rules out
  // schemes and drive letters, and a decoded "%00" is refused as an embedded NUL.
  const fs::path relative(name);
  if (name.empty() || name.find(':') != std::string::npos || relative.is_absolute() || relative.has_root_path() ||
      name.find('\0') != std::string::npos) {
    *error = "\"" + uri.substr(0, 80) + "\" is not a file name beside the document";
    return false;
  }
  // Any ".." component, not only a leading one, is refused; "." components pass.
  for (const fs::path& part : relative) {
    if (part == "..") {
      *error = "\"" + uri.substr(0, 80) + "\" leads out of the document's folder";
      return false;
    }
  }
  const fs::path path = folder->folder / relative;
  std::string check_error;
  if (!cli_input_file_check_f(path.string(), &check_error)) {
    *error = path.string() + ": " + check_error;
    return false;
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    *error = path.string() + ": cannot be opened";
    return false;
  }
  // Only what the buffer's byteLength asks for, so that a huge file named
  // by a small buffer costs nothing.
  bytes->assign(static_cast<std::size_t>(byte_limit), '\0');
  stream.read(&(*bytes)[0], static_cast<std::streamsize>(byte_limit));
  bytes->resize(static_cast<std::size_t>(stream.gcount()));
  return true;
}

// Reads the whole file or fails. The size is checked against GLTF_FILE_SIZE_LIMIT before any
// buffer is allocated, and a short read counts as an error.
bool cli_gltf_file_read_f(const std::string& path, std::string* bytes, std::string* error) {
  std::error_code size_error;
  const std::uintmax_t size = fs::file_size(path, size_error);
  if (size_error) {
    *error = "cannot be read (" + size_error.message() + ")";
    return false;
  }
  if (size > GLTF_FILE_SIZE_LIMIT) {
    *error = "is larger than the 2 GB this program reads";
    return false;
  }
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    *error = "cannot be opened";
    return false;
  }
  bytes->assign(static_cast<std::size_t>(size), '\0');
  // An empty file skips the read, and gcount of 0 then matches size 0.
  if (size > 0) stream.read(&(*bytes)[0], static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(stream.gcount()) != size) {
    *error = "cannot be read whole";
    return false;
  }
  return true;
}

// Multiplies every length (joint offsets, end offsets and position keys) by scale; rotations have
// no length and stay untouched.
void cli_motion_scale(kinematics::MOTION_TYPE* motion, double scale) {
  for (kinematics::SKELETON_JOINT_TYPE& joint : motion->skeleton.joints) {
    joint.offset *= scale;
    joint.end_offset *= scale;
  }
  for (kinematics::MOTION_TRACK_TYPE& track : motion->tracks) {
    for (kinematics::VECTOR_KEY_TYPE& key : track.positions) key.value *= scale;
  }
}

}  // namespace

bool cli_gltf_format_f(const std::string& format) { return format == "gltf" || format == "glb"; }

bool cli_gltf_animation_load_f(const CLI_OPTIONS_TYPE& options, const std::string& path, void** animation,
                               std::vector<std::string>* notes) {
  std::string bytes, error;
  if (!cli_input_file_check_f(path, &error) || !cli_gltf_file_read_f(path, &bytes, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  CLI_GLTF_FOLDER_TYPE folder;
  // The folder lives until the function returns, so the pointer stored in uri_user_data stays
  // valid through gltf_motion_read_f.
  folder.folder = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
  GLTF_READ_OPTIONS_TYPE read_options;
  read_options.animation = options.gltf_animation;
  read_options.uri_load = cli_gltf_uri_load_f;
  read_options.uri_user_data = &folder;
  GLTF_READ_RESULT_TYPE result;
  if (!gltf_motion_read_f(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), read_options, &result,
                          &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  // Swapping with an empty string frees the file's bytes before the animation is built.
  std::string().swap(bytes);
  for (const std::string& warning : result.warnings) cli_warning_print(path, warning);
  kinematics::MOTION_TYPE& motion = result.motion;
  // Only the root's path reaches Movara: a joint below it that the file moves
  // keeps its rest offset there.
  for (std::size_t joint = 1; joint < motion.tracks.size(); ++joint) {
    const kinematics::VECTOR_TYPE& offset = motion.skeleton.joints[joint].offset;
    for (const kinematics::VECTOR_KEY_TYPE& key : motion.tracks[joint].positions) {
      // The tolerance is 1e-5 times the offset length, or 1e-5 when the offset is shorter than 1.
      // This comparison runs in file units, before scaling. Example: an offset of length 3 allows
      // keys up to 3e-5 away.
      if ((key.value - offset).norm() > 1e-5 * std::max(1.0, offset.norm())) {
        cli_warning_print(path, "the joint \"" + motion.skeleton.joints[joint].name +
                                    "\" moves away from its rest offset; Movara keeps the root's path only");
        break;
      }
    }
    motion.tracks[joint].positions.clear();
  }
  // 1 / 0.01 = 100, so 1.75 metres becomes 175 centimetres.
  cli_motion_scale(&motion, 1.0 / CLI_GLTF_METRES_PER_UNIT);
  // The name falls back from the skin's name to the file's stem, then to "figure" when both are
  // empty.
  std::string name = result.skin_name.empty() ? fs::path(path).stem().string() : result.skin_name;
  if (name.empty()) name = "figure";
  CLI_ANIMATION_TYPE description;
  description.frame_rate = motion.frame_rate;
  // The stock male's joints make the stock male; any other skeleton is built
  // after the file, which is its model file (so a SEQ file names it so).
  CLI_SKELETON_TYPE skeleton;
  if (cli_skeleton_stock_male_f(motion.skeleton)) {
    skeleton.stock = true;
  } else {
    skeleton = cli_motion_skeleton_get_f(motion.skeleton, name, cli_model_file_path_get_f(path));
  }
  description.figures.push_back(cli_motion_figure_get_f(motion, skeleton));
  if (!cli_animation_build_f(description, animation, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  // snprintf truncates the note at 199 characters, and the animation name is limited to 60 of
  // them.
  char line[200];
  std::snprintf(line, sizeof(line), "read the glTF animation \"%s\": %zu joints, %ld frames at %g frames per second",
                result.animation_name.substr(0, 60).c_str(), motion.skeleton.joints.size(), motion.frame_count,
                motion.frame_rate);
  notes->push_back(line);
  notes->insert(notes->end(), result.notes.begin(), result.notes.end());
  return true;
}

// On any failure the output set is closed without commit, nothing is moved into place, and written
// is left unchanged.
bool cli_gltf_animation_save_f(void* animation, const std::string& path, const std::string& format, long start_frame,
                               long end_frame, std::vector<std::string>* written) {
  std::vector<kinematics::MOTION_TYPE> motions;
  std::string error;
  if (!cli_animation_motions_get_f(animation, &motions, &error)) {
    cli_error_print(path + ": " + error);
    return false;
  }
  const std::vector<std::string> targets = cli_output_bvh_figure_paths_get_f(path, motions.size());
  CLI_OUTPUT_SET_TYPE set;
  if (!cli_output_set_open_f(&set, targets, &error)) {
    cli_error_print(error);
    return false;
  }
  GLTF_WRITE_OPTIONS_TYPE write_options;
  write_options.binary = format == "glb";
  // 0.01 turns centimetres into metres on the way out, the inverse of the factor used in loading.
  write_options.scale = CLI_GLTF_METRES_PER_UNIT;
  write_options.source_units = "cm";
  write_options.start_frame = start_frame;
  write_options.end_frame = end_frame;
  for (std::size_t index = 0; index < motions.size(); ++index) {
    std::string bytes;
    if (!gltf_motion_write_f(motions[index], write_options, &bytes, &error) ||
        !cli_output_text_write_f(set.files[index].scratch, bytes, &error)) {
      cli_output_set_close(&set);
      cli_error_print(targets[index] + ": " + error);
      return false;
    }
  }
  // The set is closed whether or not the commit moved the files.
  const bool moved = cli_output_set_commit_f(&set, &error);
  cli_output_set_close(&set);
  if (!moved) {
    cli_error_print(error);
    return false;
  }
  *written = targets;
  return true;
}
