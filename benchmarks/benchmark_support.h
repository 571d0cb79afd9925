// What the benchmarks share: a fresh stand-in Movara with both plug-ins
// loaded and the journal off, animations keyed over many frames on the stock
// male or on a built skeleton, the export and import requests as Movara sends
// them, and the raw floors each import and export is set against: the same
// bytes read and byte-swapped, the same records built and written.
#ifndef BENCHMARKS_BENCHMARK_SUPPORT_H
#define BENCHMARKS_BENCHMARK_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "movara_api.h"
#include "movara_host.h"

// The stand-in for the length of one benchmark: reset, journal off, Orlune
// and Vestan loaded; everything unloaded and reset again at the end.
class BENCHMARK_HOST_TYPE {
 public:
  BENCHMARK_HOST_TYPE();
  ~BENCHMARK_HOST_TYPE();
  BENCHMARK_HOST_TYPE(const BENCHMARK_HOST_TYPE&) = delete;
  BENCHMARK_HOST_TYPE& operator=(const BENCHMARK_HOST_TYPE&) = delete;

  // Empty when both plug-ins loaded; otherwise why not.
  const std::string& load_error_get_f() const { return load_error; }

  // Message 6 through Orlune: the range in the export options, the animation
  // and an identifier of `path`. Answers Orlune's answer (0: done).
  long animation_export_f(void* animation, long start_frame, long end_frame,
                          const std::string& path);
  // 'IMPA' through Vestan into a new animation (null when it fails).
  // Answers Vestan's answer (0: done).
  long animation_import_f(const std::string& path, void** animation);

 private:
  MVH_PLUGIN_TYPE orlune_plugin;
  MVH_PLUGIN_TYPE vestan_plugin;
  bool vestan_loaded = false;
  std::string load_error;
};

// One benchmark motion: a figure on the stock male (19 joints) or on a built
// skeleton of `joint_count` joints (named after a model file, so that its
// file names the skeleton and an import builds it again), keyed on every
// joint and the four root channels at frames 0, key_step, 2 x key_step, ...
// below frame_count, in an animation running at frame_rate.
struct MOTION_TYPE {
  bool stock_male;
  short joint_count;
  MOVARA_LONG_TYPE frame_count;
  MOVARA_LONG_TYPE key_step;
  float frame_rate;
};

// "stock_male_300/dense/30fps", "rig60_30000/sparse/60fps": the case's name
// after the operation.
std::string motion_name_get_f(const MOTION_TYPE& motion);
// The motion as a new animation with one figure.
void* motion_animation_create_f(const MOTION_TYPE& motion);

// A 30 fps animation of `figure_count` stock-male figures, each keyed on every
// joint and on the four root channels (x, y, z translation and heading) at
// frames 0, key_step, 2 * key_step, ... below frame_count. Values vary with
// the frame so that no two keys are alike.
void* stock_male_animation_create_f(MOVARA_LONG_TYPE frame_count, MOVARA_LONG_TYPE key_step,
                                    MOVARA_LONG_TYPE figure_count);

// Keys one such animation holds: (19 joints + 4 channels) per keyed frame per figure.
long long stock_male_key_count_get_f(MOVARA_LONG_TYPE frame_count, MOVARA_LONG_TYPE key_step,
                                     MOVARA_LONG_TYPE figure_count);

// A path in the benchmarks' scratch folder (created on first use).
std::string scratch_path_get_f(const std::string& file_name);

// Size of a file in bytes; 0 when it cannot be read.
std::int64_t file_size_get_f(const std::string& path);
// The whole file; empty when it cannot be read.
std::vector<unsigned char> file_bytes_get_f(const std::string& path);

// ---------------------------------------------------------------------------
// The content of a SEQ file in memory order, as a program that holds motion
// keys of its own would keep it.

struct SEQ_TRACK_CONTENT_TYPE {
  std::int32_t value_size = 0;
  std::vector<std::int32_t> frame_numbers;
  std::vector<float> values;  // value_size / 4 floats per key
};

struct SEQ_CONTENT_TYPE {
  std::uint32_t magic = 0;
  std::uint16_t frame_count = 0;
  std::string skeleton_name;
  std::string root_name;
  std::vector<std::string> joint_names;
  std::vector<SEQ_TRACK_CONTENT_TYPE> joint_tracks;
  std::int32_t track_count = 0;
  std::vector<SEQ_TRACK_CONTENT_TYPE> root_tracks;  // x, y, z translation, heading
};

// Reads a whole well-formed SEQ file; false for anything else.
bool seq_content_parse_f(const std::vector<unsigned char>& bytes, SEQ_CONTENT_TYPE* content);
// Key records of every track.
long long seq_content_key_count_get_f(const SEQ_CONTENT_TYPE& content);
// Bytes of the largest track's key records: what a reader holds at most.
long long seq_content_largest_track_bytes_get_f(const SEQ_CONTENT_TYPE& content);

// The export's floor: builds the file's bytes from `content` in one fresh
// buffer (every field converted to file order) and writes them with one
// write. Answers the bytes written (0 when the file could not be written).
// With `image`, the built bytes are also copied there (to check them).
std::size_t seq_content_write_f(const SEQ_CONTENT_TYPE& content, const std::string& path,
                                std::vector<unsigned char>* image = nullptr);

// The import's floor: reads the whole file into one fresh buffer with one
// read and converts every whole 32-bit word from file order. Answers a
// checksum of the converted words, so that nothing is optimised away.
std::uint32_t file_read_and_swap_f(const std::string& path);

// Heap bytes in use by the process now (glibc's count); 0 where unknown.
long long heap_bytes_in_use_get_f();

#endif  // BENCHMARKS_BENCHMARK_SUPPORT_H
