// The BVH reader and writer on a motion-capture sized file: 60 joints
// (a root with six channels, 59 joints with three) over 30,000 frames, about
// 71 MB of text (angles with eight decimals, tabs in the hierarchy). A small
// file of 1,000 frames serves the smoke test.
// Each case reports bytes/s, numbers/s and the file's size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "bvh_reader.h"
#include "bvh_writer.h"

namespace {

constexpr int BVH_JOINT_COUNT = 60;

// The text of a file of `frames` frames, made once per size.
const std::string& bvh_text_get_f(std::int64_t frames) {
  static std::map<std::int64_t, std::string> texts;
  std::string& text = texts[frames];
  if (!text.empty()) return text;
  // Five chains of twelve joints hanging from the root.
  text = "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0.000000 0.000000 0.000000\n"
         "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n";
  std::string closing = "}\n";
  int joint = 1;
  for (int chain = 0; chain < 5; ++chain) {
    std::string indent = "\t";
    std::string chain_closing;
    for (int link = 0; link < (chain == 0 ? 11 : 12) && joint < BVH_JOINT_COUNT; ++link, ++joint) {
      text += indent + "JOINT Joint" + std::to_string(joint) + "\n" + indent + "{\n" + indent +
              "\tOFFSET 1.250000 -3.500000 0.750000\n" + indent + "\tCHANNELS 3 Zrotation Xrotation Yrotation\n";
      chain_closing = indent + "}\n" + chain_closing;
      indent += '\t';
    }
    text += indent + "End Site\n" + indent + "{\n" + indent + "\tOFFSET 0.000000 -2.000000 0.000000\n" + indent + "}\n";
    text += chain_closing;
  }
  text += closing + "MOTION\nFrames: " + std::to_string(frames) + "\nFrame Time: 0.008333\n";
  std::mt19937 generator(14);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  char number[32];
  const int channels = 6 + 3 * (BVH_JOINT_COUNT - 1);
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      const int length = std::snprintf(number, sizeof(number), channel == 0 ? "%.8f" : " %.8f", angle(generator));
      text.append(number, static_cast<std::size_t>(length));
    }
    text += '\n';
  }
  return text;
}

std::string bvh_file_get_f(std::int64_t frames) {
  const std::filesystem::path folder(BENCHMARK_SCRATCH_DIRECTORY);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / ("motion_" + std::to_string(frames) + ".bvh")).string();
  const std::string& text = bvh_text_get_f(frames);
  std::error_code error;
  if (std::filesystem::file_size(path, error) != text.size() || error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
  }
  return path;
}

void bvh_counters_set(benchmark::State& state, std::size_t bytes, std::size_t numbers) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers));
  state.counters["file_bytes"] = benchmark::Counter(static_cast<double>(bytes));
}

// The file read in chunks from the disk (the page cache after the first run).
void bvh_read_file(benchmark::State& state) {
  const std::string path = bvh_file_get_f(state.range(0));
  const std::size_t bytes = bvh_text_get_f(state.range(0)).size();
  std::size_t numbers = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      state.SkipWithError("the benchmark file cannot be opened");
      return;
    }
    BVH_DOCUMENT_TYPE document;
    std::string error;
    const bool read = bvh_file_read_f(file, &document, &error);
    std::fclose(file);
    if (!read) {
      state.SkipWithError(error.c_str());
      return;
    }
    numbers = document.values.size();
    benchmark::DoNotOptimize(document.values.data());
  }
  bvh_counters_set(state, bytes, numbers);
}

// The same text from memory: the parser alone.
void bvh_read_buffer(benchmark::State& state) {
  const std::string& text = bvh_text_get_f(state.range(0));
  std::size_t numbers = 0;
  for (auto _ : state) {
    BVH_DOCUMENT_TYPE document;
    std::string error;
    if (!bvh_buffer_read_f(text.data(), text.size(), &document, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    numbers = document.values.size();
    benchmark::DoNotOptimize(document.values.data());
  }
  bvh_counters_set(state, text.size(), numbers);
}

// Writing the document back as text, into memory.
void bvh_write_buffer(benchmark::State& state) {
  const std::string& source = bvh_text_get_f(state.range(0));
  BVH_DOCUMENT_TYPE document;
  std::string error;
  if (!bvh_buffer_read_f(source.data(), source.size(), &document, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    text.reserve(source.size());
    if (!bvh_document_write_f(document, bvh_string_sink_f, &text)) {
      state.SkipWithError("the write failed");
      return;
    }
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  bvh_counters_set(state, bytes, document.values.size());
}

}  // namespace

BENCHMARK(bvh_read_file)->Name("bvh_read/file")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(bvh_read_buffer)->Name("bvh_read/buffer")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(bvh_write_buffer)->Name("bvh_write/buffer")->Arg(30000)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
