#include "seq_import_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli_inspect.h"
#include "seq_format.h"

namespace {

constexpr std::uint8_t SEQ_FAULT_CHOICE_LOWEST = 0xC0;
constexpr std::uint8_t SEQ_FAULT_CHOICE_SILENT = 0x20;
constexpr std::uint8_t SEQ_FAULT_CHOICE_HIGH_BITS = 0x1F;
constexpr long long SEQ_IMPORT_MEMORY_SPARE = 65536;

void* seq_animation_none_get_f() { return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }

// A value no import stores: shows that the animation argument was left alone.
int seq_marker_storage = 0;
void* seq_marker_get_f() { return &seq_marker_storage; }

bool seq_file_put_f(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // A new file rather than the old one truncated: some file systems write a
  // truncated and rewritten file through to the disk when it is closed,
  // which would make every import wait for the disk.
  (void)std::remove(path.c_str());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

const char* seq_verdict_text_get_f(SEQ_VERDICT_TYPE verdict) {
  switch (verdict) {
    case SEQ_VERDICT_IMPORTED:
      return "imported";
    case SEQ_VERDICT_REFUSED:
      return "refused";
    case SEQ_VERDICT_NOT_SEQ:
      return "not SEQ";
  }
  return "?";
}

// Big-endian fields of the file, as the walk found them in place.
std::uint32_t seq_u32_at_f(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}
float seq_f32_at_f(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  const std::uint32_t bits = seq_u32_at_f(bytes, at);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}
bool seq_same_bits_f(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
bool seq_same_bits_f(const quaternion& a, const quaternion& b) {
  return seq_same_bits_f(a.w, b.w) && seq_same_bits_f(a.x, b.x) && seq_same_bits_f(a.y, b.y) &&
         seq_same_bits_f(a.z, b.z);
}

// The keys a track of the file gives Movara: frame number n >= 1 becomes
// frame n - 1, a later record on a frame replaces an earlier one. Each frame
// maps to the offset of its record's fields.
using SEQ_FILE_KEYS_TYPE = std::map<long, std::size_t>;
void seq_file_keys_collect(const std::vector<std::uint8_t>& bytes, const CLI_SEQ_TRACK_TYPE& track,
                           std::size_t record_size, SEQ_FILE_KEYS_TYPE* keys) {
  std::size_t at = track.offset + 8;  // past the value size and the key count
  for (std::int32_t key = 0; key < track.key_count; ++key, at += record_size) {
    const auto frame_number = static_cast<std::int32_t>(seq_u32_at_f(bytes, at));
    if (frame_number >= 1) {
      (*keys)[static_cast<long>(frame_number) - 1] = at + 4;
    }
  }
}

quaternion seq_file_quaternion_get_f(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  quaternion q{seq_f32_at_f(bytes, at), seq_f32_at_f(bytes, at + 4), seq_f32_at_f(bytes, at + 8),
               seq_f32_at_f(bytes, at + 12)};
  qt_normalize(&q);
  return q;
}

// A frame of a key read back: from 0 to 2^31 - 2, so it fits Movara's long.
MOVARA_LONG_TYPE seq_frame_f(long frame) { return static_cast<MOVARA_LONG_TYPE>(frame); }

// A channel read back, every key and the track's value at every key frame
// and half-way to the next, against the file's keys; values compared when
// `values_known` (the heading and a pinned figure's height are converted).
std::string seq_channel_compare_f(const std::vector<std::uint8_t>& bytes, void* figure, MOVARA_LONG_TYPE channel,
                                  const SEQ_FILE_KEYS_TYPE& expected, bool values_known) {
  const std::string where = "channel " + std::to_string(channel);
  const std::vector<MVH_VALUE_KEY_TYPE> keys = mvh_figure_value_keys_get_f(figure, channel);
  if (keys.size() != expected.size()) {
    return where + " holds " + std::to_string(keys.size()) + " keys, the file gives " +
           std::to_string(expected.size());
  }
  std::size_t index = 0;
  for (const auto& key : expected) {
    const MVH_VALUE_KEY_TYPE& found = keys[index++];
    if (found.frame != key.first) {
      return where + " has a key at frame " + std::to_string(found.frame) + " where the file gives frame " +
             std::to_string(key.first);
    }
    if (values_known && !seq_same_bits_f(found.value, seq_f32_at_f(bytes, key.second))) {
      return where + " frame " + std::to_string(key.first) + " holds another value than the file's";
    }
    if (!seq_same_bits_f(fgf_frame_value_get_f(figure, seq_frame_f(found.frame), channel), found.value)) {
      return where + " frame " + std::to_string(key.first) + " reads otherwise than its key";
    }
    if (index < keys.size()) {
      (void)fgf_frame_value_get_f(figure, seq_frame_f(found.frame + (keys[index].frame - found.frame) / 2), channel);
    }
  }
  return "";
}

// Every key of an imported figure read back (which runs every lazy path of
// Movara's key store) and compared with the file's own records, found by
// the walk: the same frames in every track, the same values where the
// import stores them unconverted. Joints are found by the section's name,
// as the import finds them; a later section of one joint adds to it.
std::string seq_keys_compare_f(const std::vector<std::uint8_t>& bytes, const CLI_SEQ_WALK_TYPE& walk,
                               void* animation) {
  void* const figure = anm_animation_figure_get_by_index_f(animation, 0);
  void* const skeleton = fig_figure_get_skel(figure);
  const short joint_count = skl_skeleton_joint_count_get_f(skeleton);
  std::map<short, SEQ_FILE_KEYS_TYPE> joint_keys;
  for (const CLI_SEQ_JOINT_SECTION_TYPE& section : walk.joints) {
    std::vector<char> name(section.name.begin(), section.name.end());
    name.push_back('\0');
    const short joint = skl_skeleton_joint_id_get_f(skeleton, name.data());
    if (joint >= 0) {
      seq_file_keys_collect(bytes, section.track, SEQ_QUATERNION_RECORD_SIZE, &joint_keys[joint]);
    }
  }
  for (short joint = 0; joint < joint_count; ++joint) {
    const SEQ_FILE_KEYS_TYPE& expected = joint_keys[joint];
    const std::string where = "joint " + std::to_string(joint);
    const std::vector<MVH_ORIENTATION_KEY_TYPE> keys = mvh_figure_orientation_keys_get_f(figure, joint);
    if (keys.size() != expected.size()) {
      return where + " holds " + std::to_string(keys.size()) + " keys, the file gives " +
             std::to_string(expected.size());
    }
    std::size_t index = 0;
    for (const auto& key : expected) {
      const MVH_ORIENTATION_KEY_TYPE& found = keys[index++];
      if (found.frame != key.first) {
        return where + " has a key at frame " + std::to_string(found.frame) + " where the file gives frame " +
               std::to_string(key.first);
      }
      if (!seq_same_bits_f(found.q, seq_file_quaternion_get_f(bytes, key.second))) {
        return where + " frame " + std::to_string(key.first) + " holds another orientation than the file's";
      }
      quaternion q{};
      fgf_frame_joint_orientation_get(figure, seq_frame_f(found.frame), joint, &q, 0);
      if (!seq_same_bits_f(q, found.q)) {
        return where + " frame " + std::to_string(key.first) + " reads otherwise than its key";
      }
      if (index < keys.size()) {
        fgf_frame_joint_orientation_get(figure, seq_frame_f(found.frame + (keys[index].frame - found.frame) / 2),
                                        joint, &q, 0);
      }
    }
  }
  if (walk.root_tracks.size() != 4) {
    return "the walk found " + std::to_string(walk.root_tracks.size()) + " root tracks of an imported file";
  }
  const MOVARA_LONG_TYPE channels[] = {CHANNEL_TRANSLATION_X, CHANNEL_TRANSLATION_Y, CHANNEL_TRANSLATION_Z, CHANNEL_HEADING};
  const std::size_t record_sizes[] = {SEQ_FLOAT_RECORD_SIZE, SEQ_FLOAT_RECORD_SIZE, SEQ_FLOAT_RECORD_SIZE,
                                      SEQ_QUATERNION_RECORD_SIZE};
  std::vector<long> keyed_expected;
  for (std::size_t i = 0; i < 4; ++i) {
    SEQ_FILE_KEYS_TYPE expected;
    seq_file_keys_collect(bytes, walk.root_tracks[i], record_sizes[i], &expected);
    const bool values_known = channels[i] == CHANNEL_TRANSLATION_X || channels[i] == CHANNEL_TRANSLATION_Z ||
                              (channels[i] == CHANNEL_TRANSLATION_Y && fig_figure_pin_to_floor_get_f(figure) == 0);
    const std::string finding = seq_channel_compare_f(bytes, figure, channels[i], expected, values_known);
    if (!finding.empty()) {
      return finding;
    }
    if (!expected.empty()) {
      keyed_expected.push_back(channels[i]);
    }
  }
  std::sort(keyed_expected.begin(), keyed_expected.end());
  if (mvh_figure_keyed_channels_get_f(figure) != keyed_expected) {
    return "the keyed channels differ from the file's tracks with keys";
  }
  return "";
}

}  // namespace

SEQ_FAULT_CHOICE_TYPE seq_fault_choice_get_f(const std::uint8_t* data, std::size_t size) {
  SEQ_FAULT_CHOICE_TYPE choice;
  if (size < 2 || data[0] < SEQ_FAULT_CHOICE_LOWEST) {
    return choice;
  }
  choice.armed = true;
  choice.call = ((static_cast<long>(data[0] & SEQ_FAULT_CHOICE_HIGH_BITS) << 8) | data[1]) + 1;
  choice.mode = (data[0] & SEQ_FAULT_CHOICE_SILENT) != 0 ? MVH_FAULT_SILENT : MVH_FAULT_WITH_ERROR;
  choice.prefix_size = 2;
  return choice;
}

SEQ_VERDICT_TYPE seq_walk_verdict_get_f(const std::vector<std::uint8_t>& bytes, std::string* why) {
  const CLI_SEQ_WALK_TYPE walk = cli_seq_walk_f(bytes);
  if (!walk.magic_read || !seq_magic_check_f(walk.magic)) {
    *why = walk.fault;
    return SEQ_VERDICT_NOT_SEQ;
  }
  // Only bytes after the heading track leave a fault once all four root
  // tracks were read; the import never reads that far.
  const bool walked = walk.fault.empty() || walk.root_tracks.size() == 4;
  if (!walked) {
    *why = walk.fault;
    return SEQ_VERDICT_REFUSED;
  }
  if (walk.frame_count == 0) {
    *why = "frame count 0";
    return SEQ_VERDICT_REFUSED;
  }
  if (walk.skeleton_name != "male" && walk.joint_count <= 0) {
    *why = "a built skeleton without joints cannot be completed";
    return SEQ_VERDICT_REFUSED;
  }
  *why = walk.fault.empty() ? "well formed" : "well formed up to " + walk.fault;
  return SEQ_VERDICT_IMPORTED;
}

SEQ_IMPORT_CHECKER_TYPE::~SEQ_IMPORT_CHECKER_TYPE() { close(); }

bool SEQ_IMPORT_CHECKER_TYPE::open_f(const std::string& module_path, const std::string& file_path,
                                     std::string* error) {
  close();
  if (!mvh_plugin_load_f(module_path, &plugin_, error)) {
    return false;
  }
  file_path_ = file_path;
  open_ = true;
  // The journal is not read; call counts are kept without it.
  mvh_journal_enable(false);
  return true;
}

void SEQ_IMPORT_CHECKER_TYPE::close() {
  if (!open_) {
    return;
  }
  mvh_reset();
  (void)mvh_plugin_request_f(plugin_, MSG_LIBD);
  mvh_plugin_unload(&plugin_);
  (void)std::remove(file_path_.c_str());
  open_ = false;
}

std::string SEQ_IMPORT_CHECKER_TYPE::input_check_f(const std::uint8_t* data, std::size_t size) {
  const SEQ_FAULT_CHOICE_TYPE fault = seq_fault_choice_get_f(data, size);
  return import_check_f(data + fault.prefix_size, size - fault.prefix_size, fault);
}

std::string SEQ_IMPORT_CHECKER_TYPE::file_check_f(const std::vector<std::uint8_t>& bytes) {
  return import_check_f(bytes.data(), bytes.size(), SEQ_FAULT_CHOICE_TYPE());
}

std::string SEQ_IMPORT_CHECKER_TYPE::import_check_f(const std::uint8_t* file, std::size_t size,
                                                    const SEQ_FAULT_CHOICE_TYPE& fault) {
  if (!open_) {
    return "the checker has no Vestan module";
  }
  mvh_reset();
  if (!seq_file_put_f(file_path_, file, size)) {
    return "cannot write " + file_path_;
  }
  FM_FILE_IDENTIFIER_TYPE identifier{};
  if (!mvh_file_identifier_make_f(&identifier, file_path_)) {
    return "the path " + file_path_ + " does not fit in a file identifier";
  }
  // A file of n bytes holds at most n bytes of key records, so Movara lends
  // the import no more memory than that (and a little for itself): a larger
  // key buffer is asked for on a claim the file cannot back, and fails as on
  // a real shortage. This keeps every input as cheap as its size.
  mvh_memory_limit_set(static_cast<long long>(size) + SEQ_IMPORT_MEMORY_SPARE);
  if (fault.armed) {
    mvh_fault_any_fail(fault.call, fault.mode);
  }
  void* animation = seq_marker_get_f();
  const long answer = mvh_plugin_request_f(plugin_, MSG_IMPA, nullptr, &identifier, &animation);
  const bool fired = mvh_fault_fired_f();
  const bool error = em_error_occurred_f() != 0;
  const bool handed_over = answer == ANSWER_HANDLED && animation != seq_animation_none_get_f();

  std::string finding;
  auto check = [&finding](bool holds, const std::string& text) {
    if (!holds && finding.empty()) {
      finding = text;
    }
  };
  check(answer == ANSWER_HANDLED || answer == ANSWER_NOT_OF_FORMAT || answer == ANSWER_FAILED,
        "answer " + std::to_string(answer) + " is none of 0, 2, 4");
  check(answer == ANSWER_HANDLED ? animation != seq_marker_get_f() : animation == seq_marker_get_f(),
        "answer " + std::to_string(answer) + " and the animation argument disagree");
  check(error == (answer == ANSWER_FAILED),
        "answer " + std::to_string(answer) + " with the error state " + (error ? "set" : "clear"));
  if (handed_over) {
    check(mvh_animation_live_f(animation), "the animation handed over is not live");
    check(anm_animation_figure_count_get_f(animation) == 1,
          "the animation handed over does not hold one figure");
  }
  check(mvh_open_file_count_get_f() == 0, "a file is left open");
  check(!mvh_status_get_f().open, "the status window is left open");
  check(mvh_live_block_count_get_f() == 0, "a memory block is not given back");
  check(mvh_animation_count_get_f() == (handed_over ? 1 : 0), "an animation is left behind");
  check(mvh_skeleton_loose_count_get_f() == 0, "a skeleton is left behind");
  // The import does not read stw_status_initialize_e's result: a status
  // window that failed to open sees the later status calls while closed.
  const bool status_failed = mvh_journal_call_count_get_f("stw_status_initialize_e") > 0 &&
                             mvh_status_get_f().open_count == 0;
  check(mvh_misuse_count_get_f() == (status_failed ? mvh_status_get_f().misuse_count : 0),
        "Movara's calls were misused (" + std::to_string(mvh_misuse_count_get_f()) + " times)");

  if (finding.empty() && !fired) {
    std::string why;
    const SEQ_VERDICT_TYPE expected =
        seq_walk_verdict_get_f(std::vector<std::uint8_t>(file, file + size), &why);
    const SEQ_VERDICT_TYPE found = answer == ANSWER_NOT_OF_FORMAT ? SEQ_VERDICT_NOT_SEQ
                                   : handed_over                  ? SEQ_VERDICT_IMPORTED
                                                                  : SEQ_VERDICT_REFUSED;
    check(found == expected, std::string("the import ") + seq_verdict_text_get_f(found) +
                                 " the file (answer " + std::to_string(answer) + ") but the walk says " +
                                 seq_verdict_text_get_f(expected) + ": " + why);
    if (finding.empty() && handed_over) {
      const std::vector<std::uint8_t> bytes(file, file + size);
      const std::string keys_finding = seq_keys_compare_f(bytes, cli_seq_walk_f(bytes), animation);
      check(keys_finding.empty(), "read back after the import: " + keys_finding);
      check(!em_error_occurred_f() && mvh_misuse_count_get_f() == 0,
            "reading the imported keys back set Movara's error state or misused a call");
    }
  }
  if (!finding.empty()) {
    finding += fault.armed ? " (fallible call " + std::to_string(fault.call) +
                                 (fault.mode == MVH_FAULT_SILENT ? " failed silently" : " failed") +
                                 (fired ? ")" : ", never reached)")
                           : "";
    const std::string message = mvh_error_message_get_f();
    if (!message.empty()) {
      finding += "; Movara says: " + message;
    }
  }
  mvh_reset();
  return finding;
}
