/*
 * Gives the benchmarks a host that loads both plug-ins, builds keyed animations, and provides the
 * raw SEQ read and write floors. The host's constructor turns the journal off, resets, and loads
 * Orlune and then Vestan. Its destructor sends Vestan 'LIBD', unloads both plug-ins and resets
 * again. Callers check load_error_get_f before sending export or import requests. The animation
 * builders all go through figure_keys_set, whose frame stepping stock_male_key_count_get_f counts
 * again. SEQ content is parsed through a bounds-checked reader that takes the most significant
 * byte first. It is written by first sizing every field, then filling one malloc'd buffer through
 * an unchecked writer.
 */
#include "benchmark_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Used in place of motion.joint_count whenever the figure is on the stock male.
constexpr short STOCK_MALE_JOINT_COUNT = 19;
// The x, y and z translation and the heading: one key each per keyed frame.
constexpr long long ROOT_CHANNEL_COUNT = 4;

// A quaternion that turns with the frame and the joint; unnormalised keys are
// kept as set, so only the direction matters.
quaternion joint_quaternion_get_f(MOVARA_LONG_TYPE frame, short joint) {
  // Frame 370 on joint 2 gives phase 10 × 0.01745 + 2 = 2.1745, so x = 0.21745, y = 0.1 and z =
  // 0.043.
  const float phase = static_cast<float>(frame % 360) * 0.01745f + static_cast<float>(joint);
  quaternion q;
  q.w = 1.0f;
  q.x = 0.1f * phase;
  q.y = 0.05f * static_cast<float>(joint);
  q.z = 0.02f * phase;
  return q;
}

}  // namespace

// Stops at the first plug-in that fails, so when Orlune fails Vestan is never loaded and
// vestan_loaded stays false.
BENCHMARK_HOST_TYPE::BENCHMARK_HOST_TYPE() {
  // The journal would grow by one entry per call; a benchmark makes millions.
  mvh_journal_enable(false);
  mvh_reset();
  std::string error;
  if (!mvh_plugin_load_f(ORLUNE_MODULE_PATH, &orlune_plugin, &error)) {
    load_error = "Orlune: " + error;
    return;
  }
  if (!mvh_plugin_load_f(VESTAN_MODULE_PATH, &vestan_plugin, &error)) {
    load_error = "Vestan: " + error;
    return;
  }
  // Set only when both loads succeeded; the destructor sends 'LIBD' only then.
  vestan_loaded = true;
}

BENCHMARK_HOST_TYPE::~BENCHMARK_HOST_TYPE() {
  if (vestan_loaded) {
    // Vestan's library object lives until 'LIBD', which Movara sends before
    // it unloads a plug-in.
    mvh_plugin_request_f(vestan_plugin, MSG_LIBD);
  }
  // Unloads in the reverse of load order and resets last.
  mvh_plugin_unload(&vestan_plugin);
  mvh_plugin_unload(&orlune_plugin);
  mvh_reset();
}

// When no identifier can be made for the path, answers ANSWER_FAILED without calling Orlune.
long BENCHMARK_HOST_TYPE::animation_export_f(void* animation, long start_frame, long end_frame,
                                             const std::string& path) {
  FM_FILE_IDENTIFIER_TYPE destination = {};
  if (!mvh_file_identifier_make_f(&destination, path)) {
    return ANSWER_FAILED;
  }
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  mvh_export_options_set(list, start_frame, end_frame);
  const long answer = mvh_plugin_request_f(orlune_plugin, MSG_EXPORT, list, animation, &destination);
  // The list is disposed of whatever Orlune answered.
  mvh_filter_data_list_dispose(list);
  return answer;
}

long BENCHMARK_HOST_TYPE::animation_import_f(const std::string& path, void** animation) {
  *animation = nullptr;
  FM_FILE_IDENTIFIER_TYPE identifier = {};
  if (!mvh_file_identifier_make_f(&identifier, path)) {
    return ANSWER_FAILED;
  }
  return mvh_plugin_request_f(vestan_plugin, MSG_IMPA, nullptr, &identifier, animation);
}

namespace {

// Keys `figure` on `joint_count` joints and the four root channels.
void figure_keys_set(void* figure, short joint_count, MOVARA_LONG_TYPE frame_count,
                     MOVARA_LONG_TYPE key_step, MOVARA_LONG_TYPE variant) {
  // Keys frames 0, key_step, 2 × key_step and so on: frame_count 10 with key_step 4 keys 0, 4 and
  // 8. A key_step of zero never ends the loop.
  for (MOVARA_LONG_TYPE frame = 0; frame < frame_count; frame += key_step) {
    for (short joint = 0; joint < joint_count; ++joint) {
      // variant shifts the frame fed to the quaternion, so figures added with different variants
      // carry different keys.
      quaternion q = joint_quaternion_get_f(frame + variant, joint);
      fgf_frame_joint_orientation_set(figure, frame, joint, &q);
    }
    // Root values repeat every 1000 frames. Frame 1234 gives step 234: x 117, y hip height + 2.34,
    // z −58.5, heading −26.6.
    const float step = static_cast<float>(frame % 1000);
    (void)fgf_frame_value_set_f(figure, frame, CHANNEL_TRANSLATION_X, 0.5f * step);
    (void)fgf_frame_value_set_f(figure, frame, CHANNEL_TRANSLATION_Y,
                                MVH_STOCK_MALE_HIP_HEIGHT + 0.01f * step);
    (void)fgf_frame_value_set_f(figure, frame, CHANNEL_TRANSLATION_Z, -0.25f * step);
    (void)fgf_frame_value_set_f(figure, frame, CHANNEL_HEADING, 0.1f * step - 50.0f);
  }
}

// A completed skeleton of `joint_count` joints made from the model file
// models/rig<joint_count>.obj.
void* rig_skeleton_create_f(short joint_count) {
  const std::string name = "rig" + std::to_string(joint_count);
  // Copied into a writable, zero-terminated buffer because the create call takes a non-const char
  // pointer.
  std::vector<char> text(name.begin(), name.end());
  text.push_back('\0');
  void* skeleton = skl_skeleton_skel_create_f(text.data());
  if (skeleton == nullptr) {
    return nullptr;
  }
  for (short joint = 0; joint < joint_count; ++joint) {
    char joint_name[32];
    // Names run joint_00, joint_01 and so on, in creation order.
    std::snprintf(joint_name, sizeof(joint_name), "joint_%02d", static_cast<int>(joint));
    (void)skl_skeleton_joint_create_f(skeleton, joint_name);
  }
  char empty[] = "";
  (void)skl_skeleton_skel_completed_f(skeleton, empty);
  // A 60-joint rig gets models/rig60.obj, so the exported file names the skeleton an import builds
  // again.
  mvh_skeleton_model_set(skeleton, fourcc_f("RIG1"), "models/" + name + ".obj");
  return skeleton;
}

}  // namespace

// Any key_step other than 1 is "sparse". The frame rate is truncated, so 29.97 gives "29fps".
std::string motion_name_get_f(const MOTION_TYPE& motion) {
  const std::string skeleton =
      motion.stock_male ? std::string("stock_male") : "rig" + std::to_string(motion.joint_count);
  return skeleton + "_" + std::to_string(motion.frame_count) + "/" +
         (motion.key_step == 1 ? "dense" : "sparse") + "/" +
         std::to_string(static_cast<int>(motion.frame_rate)) + "fps";
}

void* motion_animation_create_f(const MOTION_TYPE& motion) {
  void* animation = anm_animation_create_f();
  anm_animation_frame_rate_set(animation, motion.frame_rate);
  // The stock male passes a null skeleton, and its keys then go on 19 joints.
  void* skeleton = motion.stock_male ? nullptr : rig_skeleton_create_f(motion.joint_count);
  void* figure = anm_animation_figure_add_f(animation, skeleton, 0);
  // When no figure could be added, the animation is returned without keys.
  if (figure != nullptr) {
    figure_keys_set(figure, motion.stock_male ? STOCK_MALE_JOINT_COUNT : motion.joint_count,
                    motion.frame_count, motion.key_step, 0);
  }
  return animation;
}

void* stock_male_animation_create_f(MOVARA_LONG_TYPE frame_count, MOVARA_LONG_TYPE key_step,
                                    MOVARA_LONG_TYPE figure_count) {
  void* animation = anm_animation_create_f();
  anm_animation_frame_rate_set(animation, 30.0f);
  for (MOVARA_LONG_TYPE figure_index = 0; figure_index < figure_count; ++figure_index) {
    void* figure = anm_animation_figure_add_f(animation, nullptr, 0);
    if (figure != nullptr) {
      // figure_index doubles as the variant, so no two figures share keys.
      figure_keys_set(figure, STOCK_MALE_JOINT_COUNT, frame_count, key_step, figure_index);
    }
  }
  return animation;
}

long long stock_male_key_count_get_f(MOVARA_LONG_TYPE frame_count, MOVARA_LONG_TYPE key_step,
                                     MOVARA_LONG_TYPE figure_count) {
  // Rounds up, as the keying loop does: 10 frames at step 4 give 3 keyed frames. Each carries 23
  // keys per figure.
  const long long keyed_frames = (static_cast<long long>(frame_count) + key_step - 1) / key_step;
  return keyed_frames * (STOCK_MALE_JOINT_COUNT + ROOT_CHANNEL_COUNT) * figure_count;
}

std::string scratch_path_get_f(const std::string& file_name) {
  const std::string folder = BENCHMARK_SCRATCH_DIRECTORY;
  std::error_code error;
  // Runs on every call; a failure is ignored, and the path is returned regardless.
  std::filesystem::create_directories(folder, error);
  return folder + "/" + file_name;
}

std::int64_t file_size_get_f(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // Any error answers 0, the same as an empty file.
  return error ? 0 : static_cast<std::int64_t>(size);
}

std::vector<unsigned char> file_bytes_get_f(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// SEQ content.

namespace {

std::uint32_t u32_swap_f(std::uint32_t value) {
  // Reverses the four bytes: 0x11223344 becomes 0x44332211.
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

// A cursor over the file's bytes; every take fails past the end.
class BYTE_READER_TYPE {
 public:
  // Holds a reference, so the vector must outlive the reader.
  explicit BYTE_READER_TYPE(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  bool u16_f(std::uint16_t* value) {
    if (!room_f(2)) return false;
    *value = static_cast<std::uint16_t>((bytes_[at_] << 8) | bytes_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool u32_f(std::uint32_t* value) {
    if (!room_f(4)) return false;
    *value = (std::uint32_t{bytes_[at_]} << 24) | (std::uint32_t{bytes_[at_ + 1]} << 16) |
             (std::uint32_t{bytes_[at_ + 2]} << 8) | std::uint32_t{bytes_[at_ + 3]};
    at_ += 4;
    return true;
  }
  bool i32_f(std::int32_t* value) {
    std::uint32_t pattern = 0;
    if (!u32_f(&pattern)) return false;
    std::memcpy(value, &pattern, sizeof(*value));
    return true;
  }
  bool f32_f(float* value) {
    std::uint32_t pattern = 0;
    if (!u32_f(&pattern)) return false;
    std::memcpy(value, &pattern, sizeof(*value));
    return true;
  }
  bool text_f(std::string* text) {
    std::uint16_t count = 0;
    // The u16 count includes the terminating zero: "hip" is stored as 4, h, i, p, 0, and 3
    // characters are kept. A count of 0, over 1024, past the end, or without a final zero fails.
    if (!u16_f(&count) || count == 0 || count > 1024 || !room_f(count) || bytes_[at_ + count - 1] != 0) {
      return false;
    }
    text->assign(reinterpret_cast<const char*>(&bytes_[at_]), count - 1u);
    at_ += count;
    return true;
  }
  bool track_f(std::int32_t floats_per_key, SEQ_TRACK_CONTENT_TYPE* track) {
    std::int32_t count = 0;
    // Room for every key record (4 bytes of frame plus 4 per float) is checked once up front. Ten
    // 4-float keys need 200 bytes, so the per-key reads below cannot fail and their results are
    // ignored.
    if (!i32_f(&track->value_size) || !i32_f(&count) || count < 0 ||
        !room_f(static_cast<std::size_t>(count) * (4u + 4u * static_cast<std::size_t>(floats_per_key)))) {
      return false;
    }
    track->frame_numbers.resize(static_cast<std::size_t>(count));
    track->values.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(floats_per_key));
    for (std::size_t k = 0; k < track->frame_numbers.size(); ++k) {
      (void)i32_f(&track->frame_numbers[k]);
      for (std::int32_t v = 0; v < floats_per_key; ++v) {
        (void)f32_f(&track->values[k * static_cast<std::size_t>(floats_per_key) + static_cast<std::size_t>(v)]);
      }
    }
    return true;
  }
  // Lets the parser reject bytes left over after the last track.
  bool at_end_f() const { return at_ == bytes_.size(); }

 private:
  // Cannot underflow, because at_ only advances after a room check.
  bool room_f(std::size_t count) const { return bytes_.size() - at_ >= count; }
  const std::vector<unsigned char>& bytes_;
  std::size_t at_ = 0;
};

// Puts fields in file order into a buffer.
class BYTE_WRITER_TYPE {
 public:
  // Checks no bounds: the caller must size the buffer for every field written, as
  // seq_content_write_f does.
  explicit BYTE_WRITER_TYPE(unsigned char* buffer) : at_(buffer) {}
  void u16(std::uint16_t value) {
    at_[0] = static_cast<unsigned char>(value >> 8);
    at_[1] = static_cast<unsigned char>(value);
    at_ += 2;
  }
  void u32(std::uint32_t value) {
    // On a little-endian host, the swap puts the most significant byte first, as u16 does and the
    // reader expects.
    value = u32_swap_f(value);
    std::memcpy(at_, &value, 4);
    at_ += 4;
  }
  void i32(std::int32_t value) {
    std::uint32_t pattern = 0;
    std::memcpy(&pattern, &value, 4);
    u32(pattern);
  }
  void f32(float value) {
    std::uint32_t pattern = 0;
    std::memcpy(&pattern, &value, 4);
    u32(pattern);
  }
  void text(const std::string& value) {
    // The length counts the terminating zero, mirroring text_f.
    u16(static_cast<std::uint16_t>(value.size() + 1));
    std::memcpy(at_, value.data(), value.size());
    at_[value.size()] = 0;
    at_ += value.size() + 1;
  }
  void track(const SEQ_TRACK_CONTENT_TYPE& keys, std::size_t floats_per_key) {
    i32(keys.value_size);
    i32(static_cast<std::int32_t>(keys.frame_numbers.size()));
    // Walks values in order, so values must hold frame_numbers.size() × floats_per_key floats.
    const float* value = keys.values.data();
    for (const std::int32_t frame_number : keys.frame_numbers) {
      i32(frame_number);
      for (std::size_t v = 0; v < floats_per_key; ++v) f32(*value++);
    }
  }

 private:
  unsigned char* at_;
};

std::size_t track_bytes_get_f(const SEQ_TRACK_CONTENT_TYPE& track, std::size_t floats_per_key) {
  // 8 bytes cover value_size and the count. Ten 4-float keys give 8 + 10 × 20 = 208.
  return 8 + track.frame_numbers.size() * (4 + 4 * floats_per_key);
}

}  // namespace

// On failure, content may hold whatever fields were read before the failing one.
bool seq_content_parse_f(const std::vector<unsigned char>& bytes, SEQ_CONTENT_TYPE* content) {
  BYTE_READER_TYPE reader(bytes);
  std::int32_t joint_count = 0;
  if (!reader.u32_f(&content->magic) || !reader.u16_f(&content->frame_count) ||
      !reader.i32_f(&joint_count) || joint_count < 0 || !reader.text_f(&content->skeleton_name) ||
      !reader.text_f(&content->root_name)) {
    return false;
  }
  content->joint_names.resize(static_cast<std::size_t>(joint_count));
  content->joint_tracks.resize(static_cast<std::size_t>(joint_count));
  for (std::size_t joint = 0; joint < content->joint_names.size(); ++joint) {
    if (!reader.text_f(&content->joint_names[joint]) || !reader.track_f(4, &content->joint_tracks[joint])) {
      return false;
    }
  }
  // Three one-float translation tracks, then a four-float heading track, and then the file must
  // end exactly.
  content->root_tracks.resize(4);
  return reader.i32_f(&content->track_count) && reader.track_f(1, &content->root_tracks[0]) &&
         reader.track_f(1, &content->root_tracks[1]) && reader.track_f(1, &content->root_tracks[2]) &&
         reader.track_f(4, &content->root_tracks[3]) && reader.at_end_f();
}

long long seq_content_key_count_get_f(const SEQ_CONTENT_TYPE& content) {
  long long count = 0;
  for (const SEQ_TRACK_CONTENT_TYPE& track : content.joint_tracks) {
    count += static_cast<long long>(track.frame_numbers.size());
  }
  for (const SEQ_TRACK_CONTENT_TYPE& track : content.root_tracks) {
    count += static_cast<long long>(track.frame_numbers.size());
  }
  return count;
}

long long seq_content_largest_track_bytes_get_f(const SEQ_CONTENT_TYPE& content) {
  long long largest = 0;
  for (const SEQ_TRACK_CONTENT_TYPE& track : content.joint_tracks) {
    // 20 bytes per key: a 4-byte frame number and four 4-byte floats. A one-float root track takes
    // 8.
    largest = std::max<long long>(largest, static_cast<long long>(track.frame_numbers.size()) * 20);
  }
  for (std::size_t i = 0; i < content.root_tracks.size(); ++i) {
    const long long record = i == 3 ? 20 : 8;
    largest = std::max<long long>(largest,
                                  static_cast<long long>(content.root_tracks[i].frame_numbers.size()) * record);
  }
  return largest;
}

std::size_t seq_content_write_f(const SEQ_CONTENT_TYPE& content, const std::string& path,
                                std::vector<unsigned char>* image) {
  // Magic 4, frame count 2, joint count 4, each name's 2-byte length, its text and its zero, and
  // track_count 4.
  std::size_t size = 4 + 2 + 4 + 2 + content.skeleton_name.size() + 1 + 2 + content.root_name.size() + 1 + 4;
  for (std::size_t joint = 0; joint < content.joint_names.size(); ++joint) {
    size += 2 + content.joint_names[joint].size() + 1 + track_bytes_get_f(content.joint_tracks[joint], 4);
  }
  for (std::size_t i = 0; i < content.root_tracks.size(); ++i) {
    // Root track 3 carries four floats and the others one, as the parser reads them.
    size += track_bytes_get_f(content.root_tracks[i], i == 3 ? 4 : 1);
  }
  unsigned char* const buffer = static_cast<unsigned char*>(std::malloc(size));
  if (buffer == nullptr) {
    // A failed allocation answers 0 without touching the file.
    return 0;
  }
  BYTE_WRITER_TYPE writer(buffer);
  writer.u32(content.magic);
  writer.u16(content.frame_count);
  writer.i32(static_cast<std::int32_t>(content.joint_names.size()));
  writer.text(content.skeleton_name);
  writer.text(content.root_name);
  for (std::size_t joint = 0; joint < content.joint_names.size(); ++joint) {
    writer.text(content.joint_names[joint]);
    writer.track(content.joint_tracks[joint], 4);
  }
  writer.i32(content.track_count);
  for (std::size_t i = 0; i < content.root_tracks.size(); ++i) {
    writer.track(content.root_tracks[i], i == 3 ? 4 : 1);
  }
  std::size_t written = 0;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    written = std::fwrite(buffer, 1, size, file);
    // A failed close counts as nothing written.
    if (std::fclose(file) != 0) {
      written = 0;
    }
  }
  // Filled even when the file could not be opened.
  if (image != nullptr) {
    image->assign(buffer, buffer + size);
  }
  std::free(buffer);
  return written;
}

std::uint32_t file_read_and_swap_f(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return 0;
  }
  std::uint32_t checksum = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    std::rewind(file);
    if (size > 0) {
      const std::size_t bytes = static_cast<std::size_t>(size);
      unsigned char* const buffer = static_cast<unsigned char*>(std::malloc(bytes));
      if (buffer != nullptr && std::fread(buffer, 1, bytes, file) == bytes) {
        // Only whole words are swapped and summed. A 10-byte file converts the words at 0 and 4,
        // and its last 2 bytes stay as read.
        for (std::size_t at = 0; at + 4 <= bytes; at += 4) {
          std::uint32_t word = 0;
          std::memcpy(&word, buffer + at, 4);
          word = u32_swap_f(word);
          std::memcpy(buffer + at, &word, 4);
          // The sum wraps modulo 2^32.
          checksum += word;
        }
      }
      std::free(buffer);
    }
  }
  std::fclose(file);
  return checksum;
}

long long heap_bytes_in_use_get_f() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  // glibc's allocated ordinary-block bytes plus its mmapped-block bytes. mallinfo2 exists from
  // glibc 2.33, and builds before that answer 0.
  return static_cast<long long>(info.uordblks + info.hblkhd);
#else
  return 0;
#endif
}
