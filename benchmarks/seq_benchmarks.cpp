// Orlune's export and Vestan's import, each beside its raw floor, over
// animations of 300 to 30,000 frames, and the stand-in's key tracks. Each
// benchmark reports its throughput and, as counters, the peak of live memory
// blocks that the plug-ins held through Movara (the stand-in's ledger) and
// the size of the SEQ file(s); the import and export cases also their ratio
// to the floor and the stand-in's heap bytes per key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "benchmark_support.h"

namespace {

constexpr MOVARA_LONG_TYPE FRAME_COUNT = 30000;
constexpr MOVARA_LONG_TYPE DENSE_KEY_STEP = 1;
constexpr MOVARA_LONG_TYPE SPARSE_KEY_STEP = 4;
constexpr short STOCK_MALE_JOINT_COUNT = 19;

const MOVARA_LONG_TYPE root_channels[] = {CHANNEL_TRANSLATION_X, CHANNEL_TRANSLATION_Y,
                                          CHANNEL_TRANSLATION_Z, CHANNEL_HEADING};

void host_counters_set(benchmark::State& state, std::int64_t file_bytes) {
  state.counters["peak_live_block_bytes"] =
      benchmark::Counter(static_cast<double>(mvh_live_block_bytes_peak_get_f()));
  state.counters["file_bytes"] = benchmark::Counter(static_cast<double>(file_bytes));
}

// Skips the benchmark, with Movara's message, when a request did not succeed.
bool request_failed_f(benchmark::State& state, long answer, const char* what) {
  if (answer == 0) {
    return false;
  }
  const std::string message = std::string(what) + " answered " + std::to_string(answer) + ": " +
                              mvh_error_message_get_f();
  state.SkipWithError(message.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Import and export beside their floors, over the motion matrix: the stock
// male at 300, 3,000 and 30,000 frames and a built 60-joint skeleton at
// 30,000 frames; keys at every frame (dense) or every 4th (sparse); the
// animation at 30 or 60 frames per second.
//
// Each iteration times the floor and the case back to back, so both see the
// same machine; the counters give the medians, their ratio, the keys per
// second, the peak of the plug-ins' live memory blocks beside the largest
// single track, and the heap bytes per key of the animation the stand-in holds.

// Median of a list of seconds.
double median_get_f(std::vector<double> seconds) {
  if (seconds.empty()) {
    return 0.0;
  }
  std::sort(seconds.begin(), seconds.end());
  const std::size_t middle = seconds.size() / 2;
  return seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2.0;
}

double seconds_since_f(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ratio_counters_set(benchmark::State& state, const std::vector<double>& case_seconds,
                        const std::vector<double>& floor_seconds, long long key_count,
                        long long largest_track_bytes, double model_bytes_per_key,
                        std::int64_t file_bytes) {
  const double case_median = median_get_f(case_seconds);
  const double floor_median = median_get_f(floor_seconds);
  state.counters["median_ms"] = benchmark::Counter(case_median * 1e3);
  state.counters["floor_ms"] = benchmark::Counter(floor_median * 1e3);
  state.counters["ratio"] = benchmark::Counter(floor_median > 0.0 ? case_median / floor_median : 0.0);
  state.counters["keys"] = benchmark::Counter(static_cast<double>(key_count));
  state.counters["keys_per_second"] =
      benchmark::Counter(case_median > 0.0 ? static_cast<double>(key_count) / case_median : 0.0);
  state.counters["peak_live_block_bytes"] =
      benchmark::Counter(static_cast<double>(mvh_live_block_bytes_peak_get_f()));
  state.counters["largest_track_bytes"] = benchmark::Counter(static_cast<double>(largest_track_bytes));
  state.counters["model_bytes_per_key"] = benchmark::Counter(model_bytes_per_key);
  state.counters["file_bytes"] = benchmark::Counter(static_cast<double>(file_bytes));
}

// Writes the motion's SEQ file through Orlune on a host of its own (so that
// the caller's host starts with an empty ledger) and reads it back as content.
bool motion_file_write_f(benchmark::State& state, const MOTION_TYPE& motion, const std::string& path,
                         SEQ_CONTENT_TYPE* content) {
  {
    BENCHMARK_HOST_TYPE writer;
    if (!writer.load_error_get_f().empty()) {
      state.SkipWithError(writer.load_error_get_f().c_str());
      return false;
    }
    void* animation = motion_animation_create_f(motion);
    if (request_failed_f(state, writer.animation_export_f(animation, 0, motion.frame_count - 1, path),
                         "export")) {
      return false;
    }
    anm_animation_dispose(animation);
  }
  if (!seq_content_parse_f(file_bytes_get_f(path), content)) {
    state.SkipWithError(("cannot read back " + path).c_str());
    return false;
  }
  return true;
}

// The motion's file imported through Vestan into a new animation each time,
// beside one read of the same file and a byte swap of every word. With
// `journal`, the stand-in's journal records every call, as it does unless a
// host turns it off (the journal is emptied between runs, untimed).
void vestan_import_benchmark(benchmark::State& state, MOTION_TYPE motion, bool journal) {
  std::string file_name = motion_name_get_f(motion);
  std::replace(file_name.begin(), file_name.end(), '/', '_');
  const std::string path = scratch_path_get_f(file_name + ".seq");
  SEQ_CONTENT_TYPE content;
  if (!motion_file_write_f(state, motion, path, &content)) {
    return;
  }
  BENCHMARK_HOST_TYPE host;
  if (!host.load_error_get_f().empty()) {
    state.SkipWithError(host.load_error_get_f().c_str());
    return;
  }
  const long long key_count = seq_content_key_count_get_f(content);
  double model_bytes_per_key = 0.0;
  std::vector<double> case_seconds;
  std::vector<double> floor_seconds;
  std::uint32_t checksum = 0;
  mvh_journal_enable(journal);
  for (auto _ : state) {
    mvh_journal_clear();
    auto start = std::chrono::steady_clock::now();
    checksum += file_read_and_swap_f(path);
    floor_seconds.push_back(seconds_since_f(start));

    const long long heap_before = heap_bytes_in_use_get_f();
    void* animation = nullptr;
    start = std::chrono::steady_clock::now();
    const long answer = host.animation_import_f(path, &animation);
    const double seconds = seconds_since_f(start);
    case_seconds.push_back(seconds);
    state.SetIterationTime(seconds);
    if (request_failed_f(state, answer, "import")) {
      return;
    }
    void* figure = anm_animation_figure_get_by_index_f(animation, 0);
    const long imported_keys = figure == nullptr ? 0 : mvh_figure_key_count_get_f(figure);
    model_bytes_per_key = imported_keys > 0 ? static_cast<double>(heap_bytes_in_use_get_f() - heap_before) /
                                                  static_cast<double>(imported_keys)
                                            : 0.0;
    anm_animation_dispose(animation);
    // An import that gives back nothing, or more keys than the file holds,
    // measures nothing of use. Records on one frame (at 60 fps, two frames
    // share a frame number) leave one key.
    if (imported_keys <= 0 || imported_keys > key_count) {
      state.SkipWithError(("import gave " + std::to_string(imported_keys) + " keys from a file of " +
                           std::to_string(key_count))
                              .c_str());
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  const std::int64_t file_bytes = file_size_get_f(path);
  state.SetBytesProcessed(state.iterations() * file_bytes);
  state.SetItemsProcessed(state.iterations() * key_count);
  ratio_counters_set(state, case_seconds, floor_seconds, key_count,
                     seq_content_largest_track_bytes_get_f(content), model_bytes_per_key, file_bytes);
}

// The motion exported whole through Orlune, beside the same records built
// from keys in memory and written with one write.
void orlune_export_benchmark(benchmark::State& state, MOTION_TYPE motion) {
  std::string file_name = motion_name_get_f(motion);
  std::replace(file_name.begin(), file_name.end(), '/', '_');
  const std::string path = scratch_path_get_f("export_" + file_name + ".seq");
  const std::string floor_path = scratch_path_get_f("floor_" + file_name + ".seq");
  BENCHMARK_HOST_TYPE host;
  if (!host.load_error_get_f().empty()) {
    state.SkipWithError(host.load_error_get_f().c_str());
    return;
  }
  const long long heap_before = heap_bytes_in_use_get_f();
  void* animation = motion_animation_create_f(motion);
  const long long model_bytes = heap_bytes_in_use_get_f() - heap_before;
  void* figure = anm_animation_figure_get_by_index_f(animation, 0);
  const long model_keys = figure == nullptr ? 0 : mvh_figure_key_count_get_f(figure);
  // One export first: its file gives the records the floor builds, and the
  // floor must build exactly these bytes.
  if (request_failed_f(state, host.animation_export_f(animation, 0, motion.frame_count - 1, path),
                       "export")) {
    return;
  }
  SEQ_CONTENT_TYPE content;
  const std::vector<unsigned char> exported = file_bytes_get_f(path);
  std::vector<unsigned char> image;
  if (!seq_content_parse_f(exported, &content) || seq_content_write_f(content, floor_path, &image) == 0 ||
      image != exported) {
    state.SkipWithError("the floor does not build the exported file's bytes");
    return;
  }
  const long long key_count = seq_content_key_count_get_f(content);
  std::vector<double> case_seconds;
  std::vector<double> floor_seconds;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::size_t floor_bytes = seq_content_write_f(content, floor_path);
    floor_seconds.push_back(seconds_since_f(start));
    benchmark::DoNotOptimize(floor_bytes);

    start = std::chrono::steady_clock::now();
    const long answer = host.animation_export_f(animation, 0, motion.frame_count - 1, path);
    const double seconds = seconds_since_f(start);
    case_seconds.push_back(seconds);
    state.SetIterationTime(seconds);
    if (request_failed_f(state, answer, "export")) {
      return;
    }
  }
  const std::int64_t file_bytes = file_size_get_f(path);
  state.SetBytesProcessed(state.iterations() * file_bytes);
  state.SetItemsProcessed(state.iterations() * key_count);
  // The import cases keep their files for the peer; these two are done with.
  std::remove(path.c_str());
  std::remove(floor_path.c_str());
  // Orlune holds one buffer per track sized for a key at every frame.
  const long long largest_track_bytes = static_cast<long long>(motion.frame_count) * 20;
  ratio_counters_set(state, case_seconds, floor_seconds, key_count, largest_track_bytes,
                     model_keys > 0 ? static_cast<double>(model_bytes) / static_cast<double>(model_keys) : 0.0,
                     file_bytes);
}

void motion_benchmarks_register() {
  // What the journal costs when it is on: the dense stock-male import again.
  const MOTION_TYPE journalled = {true, STOCK_MALE_JOINT_COUNT, FRAME_COUNT, DENSE_KEY_STEP, 30.0f};
  benchmark::RegisterBenchmark(("vestan_import_journal_on/" + motion_name_get_f(journalled)).c_str(),
                               vestan_import_benchmark, journalled, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  struct SKELETON_SIZE_TYPE {
    bool stock_male;
    short joint_count;
    MOVARA_LONG_TYPE frame_count;
  };
  const SKELETON_SIZE_TYPE sizes[] = {
      {true, STOCK_MALE_JOINT_COUNT, 300},
      {true, STOCK_MALE_JOINT_COUNT, 3000},
      {true, STOCK_MALE_JOINT_COUNT, 30000},
      {false, 60, 30000},
  };
  for (const SKELETON_SIZE_TYPE& size : sizes) {
    for (const MOVARA_LONG_TYPE key_step : {DENSE_KEY_STEP, SPARSE_KEY_STEP}) {
      for (const float frame_rate : {30.0f, 60.0f}) {
        const MOTION_TYPE motion = {size.stock_male, size.joint_count, size.frame_count, key_step, frame_rate};
        const std::string name = motion_name_get_f(motion);
        benchmark::RegisterBenchmark(("vestan_import/" + name).c_str(), vestan_import_benchmark, motion, false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("orlune_export/" + name).c_str(), orlune_export_benchmark, motion)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

// The stand-in's tracks: a new animation keyed on every joint and root
// channel at every frame, then disposed of.
void movara_key_set_benchmark(benchmark::State& state) {
  BENCHMARK_HOST_TYPE host;
  for (auto _ : state) {
    void* animation = stock_male_animation_create_f(FRAME_COUNT, DENSE_KEY_STEP, 1);
    anm_animation_dispose(animation);
  }
  state.SetItemsProcessed(state.iterations() *
                          stock_male_key_count_get_f(FRAME_COUNT, DENSE_KEY_STEP, 1));
  host_counters_set(state, 0);
}
BENCHMARK(movara_key_set_benchmark)->Unit(benchmark::kMillisecond);

// Keys that arrive out of frame order: every joint and root channel of the
// stock male keyed at every frame in descending order, or scattered (a
// stride prime to the frame count), then read once, which merges them.
// Keys in any order cost n log n: a few times the in-order case, not n^2.
void movara_key_set_any_order_benchmark(benchmark::State& state, bool descending) {
  BENCHMARK_HOST_TYPE host;
  std::vector<MOVARA_LONG_TYPE> frames(static_cast<std::size_t>(FRAME_COUNT));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const long long index = static_cast<long long>(i);
    frames[i] = static_cast<MOVARA_LONG_TYPE>(descending ? FRAME_COUNT - 1 - index : (index * 7919) % FRAME_COUNT);
  }
  for (auto _ : state) {
    void* animation = anm_animation_create_f();
    void* figure = anm_animation_figure_add_f(animation, nullptr, 0);
    for (const MOVARA_LONG_TYPE frame : frames) {
      for (short joint = 0; joint < STOCK_MALE_JOINT_COUNT; ++joint) {
        quaternion q = {1.0f, 0.0f, 0.0f, 0.0f};
        fgf_frame_joint_orientation_set(figure, frame, joint, &q);
      }
      for (const MOVARA_LONG_TYPE channel : root_channels) {
        fgf_frame_value_set_f(figure, frame, channel, static_cast<float>(frame));
      }
    }
    long keyed = 0;
    for (short joint = 0; joint < STOCK_MALE_JOINT_COUNT; ++joint) {
      keyed += fgf_frame_joint_orientation_key_f(figure, 0, joint, 0);
    }
    for (const MOVARA_LONG_TYPE channel : root_channels) {
      keyed += fgf_frame_value_key_f(figure, 0, channel);
    }
    benchmark::DoNotOptimize(keyed);
    anm_animation_dispose(animation);
  }
  state.SetItemsProcessed(state.iterations() * FRAME_COUNT *
                          (STOCK_MALE_JOINT_COUNT + static_cast<long long>(std::size(root_channels))));
  host_counters_set(state, 0);
}
BENCHMARK_CAPTURE(movara_key_set_any_order_benchmark, descending, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(movara_key_set_any_order_benchmark, scattered, false)->Unit(benchmark::kMillisecond);

// Every joint orientation and root channel read at every frame, from tracks
// keyed every `key_step` frames (sparse: most reads interpolate).
void movara_key_get_benchmark(benchmark::State& state, MOVARA_LONG_TYPE key_step) {
  BENCHMARK_HOST_TYPE host;
  void* animation = stock_male_animation_create_f(FRAME_COUNT, key_step, 1);
  void* figure = anm_animation_figure_get_by_index_f(animation, 0);
  for (auto _ : state) {
    float sum = 0.0f;
    for (MOVARA_LONG_TYPE frame = 0; frame < FRAME_COUNT; ++frame) {
      for (short joint = 0; joint < STOCK_MALE_JOINT_COUNT; ++joint) {
        quaternion q = {};
        fgf_frame_joint_orientation_get(figure, frame, joint, &q, 0);
        sum += q.x;
      }
      for (MOVARA_LONG_TYPE channel : root_channels) {
        sum += fgf_frame_value_get_f(figure, frame, channel);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * FRAME_COUNT *
                          (STOCK_MALE_JOINT_COUNT + static_cast<long long>(std::size(root_channels))));
  host_counters_set(state, 0);
}
BENCHMARK_CAPTURE(movara_key_get_benchmark, keyed, DENSE_KEY_STEP)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(movara_key_get_benchmark, interpolated, SPARSE_KEY_STEP)
    ->Unit(benchmark::kMillisecond);

// Two stock-male figures keyed at every frame: Orlune writes one file per
// figure (name_0.seq, name_1.seq).
void orlune_export_two_figures_benchmark(benchmark::State& state) {
  BENCHMARK_HOST_TYPE host;
  if (!host.load_error_get_f().empty()) {
    state.SkipWithError(host.load_error_get_f().c_str());
    return;
  }
  void* animation = stock_male_animation_create_f(FRAME_COUNT, DENSE_KEY_STEP, 2);
  const std::string path = scratch_path_get_f("two_figures.seq");
  for (auto _ : state) {
    if (request_failed_f(state, host.animation_export_f(animation, 0, FRAME_COUNT - 1, path),
                         "export")) {
      return;
    }
  }
  const std::int64_t file_bytes = file_size_get_f(scratch_path_get_f("two_figures_0.seq")) +
                                  file_size_get_f(scratch_path_get_f("two_figures_1.seq"));
  state.SetBytesProcessed(state.iterations() * file_bytes);
  state.SetItemsProcessed(state.iterations() *
                          stock_male_key_count_get_f(FRAME_COUNT, DENSE_KEY_STEP, 2));
  host_counters_set(state, file_bytes);
}
BENCHMARK(orlune_export_two_figures_benchmark)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  motion_benchmarks_register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
