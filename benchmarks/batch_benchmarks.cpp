// Many small files per command: `movara convert LIB -o OUT --to seq -j N` on
// a library of generated BVH takes (a 20-joint figure, 120 frames at 30 fps,
// about 10 kB each), run as a user runs it (the built program, a process of
// its own), with -j 1 and -j 2. Beside them the floor: the same bytes in one
// file (one take of all the frames) converted by one `movara convert IN OUT`.
// Counters: files/s and bytes/s of each case; for -j 2 the speed-up over
// -j 1, and for -j 1 the per-file overhead over a take's share of the one
// file, in milliseconds of wall time and of processor time (the processor
// time of every process, workers included: on a shared machine the wall
// time also holds the waits for a core); the machine's load average while
// the case ran. With the BVH
// corpus beside the repository (../shared/corpus/bvh) a case converts it
// repeated to the library's size as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int BATCH_TAKE_FRAMES = 120;
// The most takes in the one file: 60,000 frames, below the 65,535 of a SEQ file.
constexpr int BATCH_ONE_FILE_TAKES = 500;

const char* const BATCH_JOINTS[][2] = {
    // name, parent
    {"hip", ""},          {"abdomen", "hip"},     {"chest", "abdomen"},   {"neck", "chest"},
    {"head", "neck"},     {"lCollar", "chest"},   {"lShldr", "lCollar"},  {"lForeArm", "lShldr"},
    {"lHand", "lForeArm"}, {"rCollar", "chest"},  {"rShldr", "rCollar"},  {"rForeArm", "rShldr"},
    {"rHand", "rForeArm"}, {"lThigh", "hip"},     {"lShin", "lThigh"},    {"lFoot", "lShin"},
    {"rThigh", "hip"},    {"rShin", "rThigh"},    {"rFoot", "rShin"},     {"tail", "hip"},
};
constexpr int BATCH_JOINT_COUNT = sizeof(BATCH_JOINTS) / sizeof(BATCH_JOINTS[0]);

void batch_joint_write(std::string* text, int joint, int depth) {
  const std::string indent(static_cast<std::size_t>(depth), '\t');
  *text += indent + (joint == 0 ? "ROOT " : "JOINT ") + BATCH_JOINTS[joint][0] + "\n" + indent + "{\n";
  *text += indent + "\tOFFSET " + (joint == 0 ? "0 95 0" : std::to_string(joint % 5) + " 8 " + std::to_string(joint % 3)) + "\n";
  *text += indent + (joint == 0 ? "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
                                : "\tCHANNELS 3 Zrotation Xrotation Yrotation\n");
  bool leaf = true;
  for (int child = 1; child < BATCH_JOINT_COUNT; ++child) {
    if (std::string(BATCH_JOINTS[child][1]) == BATCH_JOINTS[joint][0]) {
      batch_joint_write(text, child, depth + 1);
      leaf = false;
    }
  }
  if (leaf) *text += indent + "\tEnd Site\n" + indent + "\t{\n" + indent + "\t\tOFFSET 0 3 0\n" + indent + "\t}\n";
  *text += indent + "}\n";
}

// The frames of take `seed`: smooth turns on every joint, the root walking.
std::string batch_frames_get_f(int seed, int frames, int first_frame) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::uniform_real_distribution<double> phase(0.0, 6.28);
  std::vector<double> phases(BATCH_JOINT_COUNT * 3 + 3);
  for (double& value : phases) value = phase(random);
  std::string text;
  char number[32];
  for (int frame = first_frame; frame < first_frame + frames; ++frame) {
    const double time = frame / 30.0;
    std::snprintf(number, sizeof(number), "%.4f %.4f %.4f", time * 40.0, 95.0 + std::sin(time * 6.0), 0.0);
    text += number;
    for (int channel = 0; channel < BATCH_JOINT_COUNT * 3; ++channel) {
      std::snprintf(number, sizeof(number), " %.4f", 20.0 * std::sin(time * 3.0 + phases[static_cast<std::size_t>(channel)]));
      text += number;
    }
    text += "\n";
  }
  return text;
}

std::string batch_hierarchy_get_f(int frames) {
  std::string text = "HIERARCHY\n";
  batch_joint_write(&text, 0, 0);
  text += "MOTION\nFrames: " + std::to_string(frames) + "\nFrame Time: 0.0333333\n";
  return text;
}

void batch_file_put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The library of `count` takes in folders of 100, and the one file of all
// their frames; made once per count. Answers the library's bytes.
std::uintmax_t batch_library_make_f(int count, fs::path* library, fs::path* single) {
  static std::map<int, std::uintmax_t> made;
  const fs::path root = fs::path(BENCHMARK_SCRATCH_DIRECTORY) / ("batch_" + std::to_string(count));
  *library = root / "library";
  *single = root / "single.bvh";
  if (made.count(count) != 0) return made[count];
  fs::remove_all(root);
  std::uintmax_t bytes = 0;
  std::string all_frames;
  for (int take = 0; take < count; ++take) {
    const std::string frames = batch_frames_get_f(take, BATCH_TAKE_FRAMES, 0);
    const std::string text = batch_hierarchy_get_f(BATCH_TAKE_FRAMES) + frames;
    char name[64];
    std::snprintf(name, sizeof(name), "session_%02d/take_%05d.bvh", take / 100, take);
    batch_file_put(*library / name, text);
    bytes += text.size();
    all_frames += frames;
  }
  batch_file_put(*single, batch_hierarchy_get_f(count * BATCH_TAKE_FRAMES) + all_frames);
  made[count] = bytes;
  return bytes;
}

// The corpus repeated in folders until it holds `count` files; 0 bytes
// when there is no corpus.
std::uintmax_t batch_corpus_make_f(int count, fs::path* library) {
  const fs::path corpus = fs::path(BENCHMARK_CORPUS_DIRECTORY);
  *library = fs::path(BENCHMARK_SCRATCH_DIRECTORY) / ("batch_corpus_" + std::to_string(count));
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entries(corpus, error), end; !error && entries != end; entries.increment(error)) {
    if (entries->path().extension() == ".bvh") files.push_back(entries->path());
  }
  if (files.empty()) return 0;
  fs::remove_all(*library);
  std::uintmax_t bytes = 0;
  for (int index = 0; index < count; ++index) {
    const fs::path& source = files[static_cast<std::size_t>(index) % files.size()];
    const fs::path target = *library / ("copy_" + std::to_string(static_cast<std::size_t>(index) / files.size())) / source.filename();
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    bytes += fs::file_size(target);
  }
  return bytes;
}

// Runs the program; answers its exit status.
int batch_program_run_f(std::vector<std::string> words) {
  words.insert(words.begin(), MOVARA_PROGRAM_PATH);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, MOVARA_PROGRAM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processor seconds (user and system) of every child process waited for so
// far, the workers of each `movara` included.
double batch_children_cpu_get_f() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double batch_load_get_f() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// Seconds per iteration of each case, for the ratios of later cases.
std::map<std::string, double> batch_seconds;

std::string batch_key_get_f(const char* kind, int count, int jobs) {
  return std::string(kind) + "/" + std::to_string(count) + "/" + std::to_string(jobs);
}

// One file of all the frames: the floor of the per-file overhead.
void BM_batch_one_file(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fs::path library;
  fs::path single;
  const std::uintmax_t bytes = batch_library_make_f(count, &library, &single);
  const fs::path output = single.parent_path() / "single.seq";
  double seconds = 0.0;
  const double cpu_before = batch_children_cpu_get_f();
  for (auto _ : state) {
    fs::remove(output);
    const auto start = std::chrono::steady_clock::now();
    if (batch_program_run_f({"convert", single.string(), output.string()}) != 0) {
      state.SkipWithError("movara convert failed on the one file");
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  const double iterations = static_cast<double>(state.iterations());
  batch_seconds[batch_key_get_f("one", count, 1)] = seconds / iterations / count;
  batch_seconds[batch_key_get_f("one_cpu", count, 1)] = (batch_children_cpu_get_f() - cpu_before) / iterations / count;
  state.counters["ms_per_take"] = seconds / iterations / count * 1000.0;
  state.counters["cpu_ms_per_take"] = batch_seconds[batch_key_get_f("one_cpu", count, 1)] * 1000.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["load"] = batch_load_get_f();
}

void batch_library_run(benchmark::State& state, const char* kind, const fs::path& library, std::uintmax_t bytes,
                       int count) {
  const int jobs = static_cast<int>(state.range(1));
  const fs::path output = library.parent_path() / (library.filename().string() + "_out");
  double seconds = 0.0;
  const double cpu_before = batch_children_cpu_get_f();
  for (auto _ : state) {
    fs::remove_all(output);
    const auto start = std::chrono::steady_clock::now();
    // The corpus holds malformed files on purpose: their failures (status 1) are part of the run.
    const int status = batch_program_run_f(
        {"convert", library.string(), "-o", output.string(), "--to", "seq", "-q", "-j", std::to_string(jobs)});
    if (status != 0 && !(status == 1 && std::string(kind) == "corpus")) {
      state.SkipWithError("movara convert failed on the library");
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  const double per_run = seconds / static_cast<double>(state.iterations());
  const double cpu_per_run = (batch_children_cpu_get_f() - cpu_before) / static_cast<double>(state.iterations());
  batch_seconds[batch_key_get_f(kind, count, jobs)] = per_run;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["files/s"] = count / per_run;
  state.counters["cpu_ms_per_file"] = cpu_per_run * 1000.0 / count;
  state.counters["load"] = batch_load_get_f();
  const auto single = batch_seconds.find(batch_key_get_f(kind, count, 1));
  if (jobs > 1 && single != batch_seconds.end()) state.counters["speed_up"] = single->second / per_run;
  // The floor: a take's share of the one file of the most takes that a SEQ
  // file holds (BATCH_ONE_FILE_TAKES), in wall time and in processor time.
  const int floor_takes = std::min(count, BATCH_ONE_FILE_TAKES);
  const auto one = batch_seconds.find(batch_key_get_f("one", floor_takes, 1));
  const auto one_cpu = batch_seconds.find(batch_key_get_f("one_cpu", floor_takes, 1));
  if (jobs == 1 && std::string(kind) == "takes" && one != batch_seconds.end()) {
    state.counters["ms_per_file_over_one_file"] = (per_run / count - one->second) * 1000.0;
    state.counters["cpu_ms_per_file_over_one_file"] = (cpu_per_run / count - one_cpu->second) * 1000.0;
  }
}

void BM_batch_takes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fs::path library;
  fs::path single;
  const std::uintmax_t bytes = batch_library_make_f(count, &library, &single);
  batch_library_run(state, "takes", library, bytes, count);
}

void BM_batch_corpus(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fs::path library;
  const std::uintmax_t bytes = batch_corpus_make_f(count, &library);
  if (bytes == 0) {
    state.SkipWithError("no BVH corpus beside the repository");
    for (auto _ : state) {
    }
    return;
  }
  batch_library_run(state, "corpus", library, bytes, count);
}

}  // namespace

// The one file first: the per-file overhead of -j 1 is set against it.
BENCHMARK(BM_batch_one_file)->ArgNames({"files"})->Arg(40)->Arg(BATCH_ONE_FILE_TAKES)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_takes)
    ->ArgNames({"files", "jobs"})
    ->Args({40, 1})
    ->Args({40, 2})
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_batch_corpus)
    ->ArgNames({"files", "jobs"})
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
