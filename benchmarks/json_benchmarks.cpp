// The JSON document of `movara import --json`, `export` and `convert` on a
// motion-capture sized animation: a built skeleton of 60 joints keyed on
// every joint at each of 30,000 frames, with three root channels (about
// 330 MB of text). Beside each, the raw floor: the same bytes written with
// one write, and read into one buffer. A small case of 1,000 frames serves
// the smoke test. Each case reports bytes/s, the file's size and the peak of
// heap bytes in use while it ran, also as a share of the file.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "cli_animation.h"
#include "cli_json.h"

namespace {

constexpr int JSON_JOINT_COUNT = 60;

// Heap bytes the program's own allocations hold, and their peak since the
// last reset.
std::atomic<long long> json_heap_bytes{0};
std::atomic<long long> json_heap_peak{0};

void json_heap_add(void* block) {
  if (block == nullptr) return;
  const long long now = json_heap_bytes += static_cast<long long>(malloc_usable_size(block));
  long long peak = json_heap_peak.load();
  while (now > peak && !json_heap_peak.compare_exchange_weak(peak, now)) {
  }
}

void json_heap_remove(void* block) {
  if (block != nullptr) json_heap_bytes -= static_cast<long long>(malloc_usable_size(block));
}

void json_heap_peak_reset() { json_heap_peak = json_heap_bytes.load(); }

}  // namespace

// The replaced operators below pair malloc with free themselves; GCC, seeing
// the library's inlined new and delete beside them, takes them for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  json_heap_add(block);
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
  json_heap_remove(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

// The animation of `frames` frames, made once per size.
const CLI_ANIMATION_TYPE& json_animation_get_f(std::int64_t frames) {
  static std::map<std::int64_t, CLI_ANIMATION_TYPE> animations;
  CLI_ANIMATION_TYPE& animation = animations[frames];
  if (!animation.figures.empty()) return animation;
  animation.frame_rate = 30.0;
  CLI_FIGURE_TYPE figure;
  figure.skeleton.name = "rig60";
  std::mt19937 generator(22);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int joint = 0; joint < JSON_JOINT_COUNT; ++joint) {
    CLI_JOINT_TYPE record;
    record.name = "Joint" + std::to_string(joint);
    if (joint > 0) record.parent = "Joint" + std::to_string(joint % 12 == 1 ? 0 : joint - 1);
    record.offset = {1.25f, -3.5f, 0.75f};
    figure.skeleton.joints.push_back(record);
    CLI_ORIENTATION_TRACK_TYPE track;
    track.joint = record.name;
    track.keys.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t frame = 0; frame < frames; ++frame) {
      quaternion q{unit(generator), unit(generator), unit(generator), unit(generator)};
      const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
      q = {q.w / length, q.x / length, q.y / length, q.z / length};
      track.keys.push_back({static_cast<long>(frame), q});
    }
    figure.orientation_tracks.push_back(std::move(track));
  }
  for (long channel = 1; channel <= 3; ++channel) {
    CLI_CHANNEL_TRACK_TYPE track;
    track.channel = channel;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
      track.keys.push_back({static_cast<long>(frame), unit(generator) * 100.0f});
    }
    figure.channel_tracks.push_back(std::move(track));
  }
  animation.figures.push_back(std::move(figure));
  return animation;
}

std::string json_path_get_f(const std::string& name) {
  const std::filesystem::path folder(BENCHMARK_SCRATCH_DIRECTORY);
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

// The document's file, written once per size by the program itself.
std::string json_file_get_f(std::int64_t frames, std::string* error) {
  const std::string path = json_path_get_f("motion_" + std::to_string(frames) + ".json");
  std::error_code size_error;
  if (std::filesystem::file_size(path, size_error) == 0 || size_error) {
    if (!cli_animation_json_file_write_f(path, json_animation_get_f(frames), error)) return std::string();
  }
  return path;
}

std::int64_t json_file_size_get_f(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

void json_counters_set(benchmark::State& state, std::int64_t bytes, long long peak) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_bytes"] = benchmark::Counter(static_cast<double>(bytes));
  state.counters["peak_heap_bytes"] = benchmark::Counter(static_cast<double>(peak));
  state.counters["peak_per_file"] = benchmark::Counter(bytes > 0 ? static_cast<double>(peak) / static_cast<double>(bytes) : 0.0);
}

// The animation written as a document (scratch file, moved into place). The
// animation itself is not counted in the peak: the caller holds it already.
void json_write_file(benchmark::State& state) {
  const CLI_ANIMATION_TYPE& animation = json_animation_get_f(state.range(0));
  const std::string path = json_path_get_f("written_" + std::to_string(state.range(0)) + ".json");
  long long peak = 0;
  for (auto _ : state) {
    const long long before = json_heap_bytes.load();
    json_heap_peak_reset();
    std::string error;
    if (!cli_animation_json_file_write_f(path, animation, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    peak = json_heap_peak.load() - before;
  }
  json_counters_set(state, json_file_size_get_f(path), peak);
}

// The floor: the same bytes, held in memory, written with one write.
void raw_write_file(benchmark::State& state) {
  std::string error;
  const std::string source = json_file_get_f(state.range(0), &error);
  if (source.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::int64_t bytes = json_file_size_get_f(source);
  std::vector<char> text(static_cast<std::size_t>(bytes));
  std::FILE* input = std::fopen(source.c_str(), "rb");
  const bool read = input != nullptr && std::fread(text.data(), 1, text.size(), input) == text.size();
  if (input != nullptr) std::fclose(input);
  if (!read) {
    state.SkipWithError("the benchmark file cannot be read");
    return;
  }
  const std::string path = json_path_get_f("raw_" + std::to_string(state.range(0)) + ".json");
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
      if (file != nullptr) std::fclose(file);
      state.SkipWithError("the floor's file cannot be written");
      return;
    }
    std::fclose(file);
  }
  json_counters_set(state, bytes, 0);
}

// The document read into an animation.
void json_read_file(benchmark::State& state) {
  std::string error;
  const std::string path = json_file_get_f(state.range(0), &error);
  if (path.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  long long peak = 0;
  for (auto _ : state) {
    const long long before = json_heap_bytes.load();
    json_heap_peak_reset();
    CLI_ANIMATION_TYPE animation;
    if (!cli_animation_json_file_read_f(path, &animation, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    peak = json_heap_peak.load() - before;
    benchmark::DoNotOptimize(animation.figures.data());
  }
  json_counters_set(state, json_file_size_get_f(path), peak);
}

// The floor: the whole file read into one buffer.
void raw_read_file(benchmark::State& state) {
  std::string error;
  const std::string path = json_file_get_f(state.range(0), &error);
  if (path.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::int64_t bytes = json_file_size_get_f(path);
  long long peak = 0;
  for (auto _ : state) {
    const long long before = json_heap_bytes.load();
    json_heap_peak_reset();
    std::vector<char> text(static_cast<std::size_t>(bytes));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    const bool read = file != nullptr && std::fread(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr) std::fclose(file);
    if (!read) {
      state.SkipWithError("the benchmark file cannot be read");
      return;
    }
    peak = json_heap_peak.load() - before;
    benchmark::DoNotOptimize(text.data());
  }
  json_counters_set(state, bytes, peak);
}

}  // namespace

BENCHMARK(json_write_file)->Name("json_write/file")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(raw_write_file)->Name("json_write/raw_floor")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(json_read_file)->Name("json_read/file")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(raw_read_file)->Name("json_read/raw_floor")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
