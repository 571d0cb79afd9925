// The movara program as a user runs it: every case starts the built program
// as a subprocess and checks its exit status, its report on standard output
// and its one-line failures on standard error.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bvh_reader.h"
#include "bvh_writer.h"
#include "seq_bytes.h"

#include <fcntl.h>
#include <spawn.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment as an explicit argument. Passing this process's own environ
// lets each spawned run see the same variables the test process sees.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Holds the outcome of one finished run. status is the exit code when the program exited normally,
// and stays -1 when it was ended by a signal or could not be started. out and err hold the bytes
// it wrote to standard output and standard error.
struct CLI_RUN_TYPE {
  // The default of -1 keeps a run that never started from looking like success (0) or like a
  // refusal (1 or 2).
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes, with no newline translation, so CRLF text and binary SEQ files
// compare exactly. A file that cannot be opened yields an empty string instead of an error, so
// polling a log that does not exist yet simply finds nothing.
std::string cli_file_text_get_f(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Truncates and writes the text as raw bytes. A name that is a symbolic link is written through to
// the link's target. Failures are not reported here; later assertions on the run show them.
void cli_file_text_put(const fs::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
}

// Wraps the argument in single quotes so /bin/sh treats every character inside as literal. Each
// embedded quote becomes the four characters quote, backslash, quote, quote: the quoted part is
// closed, an escaped quote is added, and quoting starts again. Example: it's becomes 'it'\''s'.
std::string cli_argument_quoted_get_f(const std::string& argument) {
  std::string quoted = "'";
  for (const char character : argument) {
    quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  }
  return quoted + "'";
}

// Runs the program with its output in files beside the scratch folder. The
// files carry this process's id: ctest runs the cases of this program in
// parallel processes, each counting its runs from 0.
// `shell_prefix` runs before the program in the same shell ("ulimit -f 2;").
CLI_RUN_TYPE cli_run_f(const std::vector<std::string>& arguments, const std::string& shell_prefix = "") {
  // A per-process counter, so each run gets its own pair of output files and a later read never
  // picks up an earlier run's text.
  static int run_count = 0;
  const fs::path output_folder =
      fs::path(TEST_SCRATCH_DIRECTORY) / ("runs_" + std::to_string(static_cast<long>(getpid())));
  // Creating the directory when it already exists is harmless, so every run can call this.
  fs::create_directories(output_folder);
  const fs::path out_path = output_folder / ("run_" + std::to_string(run_count) + ".out");
  const fs::path err_path = output_folder / ("run_" + std::to_string(run_count) + ".err");
  ++run_count;
  // The prefix goes in unquoted, so it can hold shell syntax such as "TMPDIR=... " or "ulimit -f
  // 1; ". Only the program path and its arguments are quoted, one word at a time.
  std::string command = shell_prefix + cli_argument_quoted_get_f(MOVARA_PROGRAM_PATH);
  for (const std::string& argument : arguments) {
    command += " " + cli_argument_quoted_get_f(argument);
  }
  // Standard input comes from /dev/null, so a program that tried to read it would see end of file
  // at once and never wait on the test.
  command += " >" + cli_argument_quoted_get_f(out_path.string()) + " 2>" +
             cli_argument_quoted_get_f(err_path.string()) + " </dev/null";
  // std::system runs the line through the shell and blocks until it ends. The value it returns is
  // a wait status, decoded below with the POSIX macros.
  const int raw_status = std::system(command.c_str());
  CLI_RUN_TYPE run;
  // A run ended by a signal shows up here only as -1. Tests that must tell signals apart use
  // cli_background_wait_f instead.
  run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  run.out = cli_file_text_get_f(out_path);
  run.err = cli_file_text_get_f(err_path);
  return run;
}

// Runs the program with standard error on a pseudo-terminal, as in a
// terminal window; answers what the terminal received.
CLI_RUN_TYPE cli_terminal_run_f(const std::vector<std::string>& arguments, const std::string& out_path) {
  // On any setup failure this run is returned as it stands: status -1 and empty texts. The
  // caller's status assertion then fails.
  CLI_RUN_TYPE run;
  // O_NOCTTY opens the master side without making it this process's controlling terminal. grantpt
  // and unlockpt must both succeed before the slave side named by ptsname can be opened.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    return run;
  }
  const std::string terminal = ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard error is the terminal. Standard input is /dev/null and standard output is a
  // file, so the status-line checks see exactly what reached a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child opens the slave by name as its descriptor 2. O_NOCTTY keeps the pseudo-terminal from
  // becoming the child's controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  std::vector<std::string> words{MOVARA_PROGRAM_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // &word[0] gives a writable char* into each string, which is what argv needs. words must stay
  // alive and unchanged until posix_spawn returns.
  for (std::string& word : words) {
    argv.push_back(&word[0]);
  }
  // argv must end in a null pointer.
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn runs the program by its exact path, with no PATH search. A nonzero result means no
  // child exists to read from or wait for.
  const int spawned = posix_spawn(&child, MOVARA_PROGRAM_PATH, &actions, nullptr, argv.data(), environ);
  // The file actions are only needed by the spawn itself, so they are destroyed on both the
  // success and the failure path.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // Closing the master on this path keeps a failed spawn from leaking the descriptor.
    close(master);
    return run;
  }
  // Read until the child has closed the terminal (read then fails with EIO).
  char buffer[4096];
  // The master must be drained while the child runs. A pseudo-terminal buffers only a limited
  // amount, so a child writing more than that would block with nobody reading. A count of 0 or -1
  // ends the loop once the child's side is closed.
  for (;;) {
    const ssize_t count = read(master, buffer, sizeof(buffer));
    if (count <= 0) {
      break;
    }
    run.err.append(buffer, static_cast<std::size_t>(count));
  }
  int raw_status = 0;
  // Waiting only after the drain keeps the child from being stuck on a full terminal while this
  // process waits for it.
  waitpid(child, &raw_status, 0);
  close(master);
  run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  // Standard output went to a file, which is complete only now that the child has exited.
  run.out = cli_file_text_get_f(out_path);
  return run;
}

// Counts newline characters, not lines. "x\n" counts 1 and "x" counts 0, so a check for exactly
// one line also requires that line to end in a newline.
std::size_t cli_line_count_get_f(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A refused run: the exit status, and one line on standard error that starts
// "error: " and holds `message`.
void cli_error_line_check(const CLI_RUN_TYPE& run, int status, const std::string& message) {
  // On failure, standard output is printed too, since it may explain an unexpected status.
  EXPECT_EQ(run.status, status) << run.out;
  EXPECT_EQ(cli_line_count_get_f(run.err), 1u) << run.err;
  // rfind with a start position of 0 can match only at position 0, so this is a starts-with test.
  // It passes only when the whole of standard error begins with "error: ".
  EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
  // The message may appear anywhere on the line. This lets cases quote just the telling part of a
  // long error.
  EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
}

// The refusal of a frame option beyond Movara's 32-bit frame numbers; where
// `long` has 32 bits the command line cannot even carry the number.
std::string cli_frame_beyond_message_get_f(const std::string& option, const std::string& value) {
  // The expected text depends on how wide long is on this platform. With a 64-bit long, --start
  // 4294967296 gives "--start 4294967296 is above 2147483647". With a 32-bit long, the same value
  // is instead refused as "--start 4294967296: expected a whole number".
  return sizeof(long) >= 8 ? option + " " + value + " is above 2147483647" : option + " " + value + ": expected a whole number";
}

// Fixtures are read from the folder the build passes in as CLI_FIXTURE_DIRECTORY. They are never
// written to.
std::string cli_fixture_get_f(const std::string& name) {
  return (fs::path(CLI_FIXTURE_DIRECTORY) / name).string();
}

// The names in a folder, sorted, with the contents of each file.
std::map<std::string, std::string> cli_folder_get_f(const fs::path& folder) {
  // A std::map keeps the names sorted, so two snapshots of a folder are equal exactly when the
  // same names hold the same bytes. That equality is the "left as it was" check used throughout
  // this file.
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // is_regular_file follows links. A link to a file is therefore recorded with the target's
    // bytes. A folder, FIFO, device or dangling link is recorded as the marker "<folder>", with
    // nothing read from it.
    entries[entry.path().filename().string()] =
        entry.is_regular_file() ? cli_file_text_get_f(entry.path()) : std::string("<folder>");
  }
  return entries;
}

// Gives each test its own scratch folder under TEST_SCRATCH_DIRECTORY, named after the suite and
// the test. The folder is emptied before the test starts. No teardown removes it, so it is still
// there after the test.
class CLI_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised suites and tests have names such as "ROUTES/CLI_BVH_ROUTE_TEST" and "name/0".
    // Replacing '/' keeps each test's scratch folder a single level deep.
    std::replace(name.begin(), name.end(), '/', '_');
    scratch_ = fs::path(TEST_SCRATCH_DIRECTORY) / name;
    // Removing first means files left by an earlier run of the same test cannot change the folder
    // snapshots that many cases compare.
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }

  // Returns a plain string, because cli_run_f arguments are strings.
  std::string scratch_path_get_f(const std::string& name) const { return (scratch_ / name).string(); }

  // Set in SetUp. Every path a test writes is built from it.
  fs::path scratch_;
};

// A well-formed file: stock male skeleton, joints "hip" and "lShin".
SEQ_BYTES_TYPE cli_valid_seq_get_f() {
  // The byte layout, in the order of the calls: a 4-byte magic, a 2-byte frame count of 10, a
  // 4-byte joint count of 2, then the skeleton name and the root name. Each joint follows as its
  // name and its orientation track. After those comes a track count of 4 with three float tracks
  // and one quaternion track.
  SEQ_BYTES_TYPE file;
  file.u32(0x7F7F7F7A).u16(10).i32(2).text("male").text("hip");
  // Joint "hip" has keys at frame numbers 1 and 5, and "lShin" has one at 3. The frame count is
  // 10, so every key lies within it.
  file.text("hip").track_quaternion({{1, {1, 0, 0, 0}}, {5, {0, 1, 0, 0}}});
  file.text("lShin").track_quaternion({{3, {1, 0, 0, 0}}});
  // Of the four trailing tracks, only the first two hold a key, both at frame number 1.
  file.i32(4).track_float({{1, 2.5f}}).track_float({{1, 0.0f}}).track_float({}).track_quaternion({});
  return file;
}

// Quaternions as rotations: normalised, q and -q alike.
double cli_rotation_difference_get_f(const std::vector<double>& a, const std::vector<double>& b) {
  // Sums the squares of each vector's four components. The square roots of these sums are used
  // below to normalise each vector.
  double length_a = 0.0;
  double length_b = 0.0;
  for (int index = 0; index < 4; ++index) {
    length_a += a[static_cast<std::size_t>(index)] * a[static_cast<std::size_t>(index)];
    length_b += b[static_cast<std::size_t>(index)] * b[static_cast<std::size_t>(index)];
  }
  // Both running maxima start at 0. same tracks the largest component gap between a and b, and
  // opposite tracks the largest gap between a and -b.
  double same = 0.0;
  double opposite = 0.0;
  for (std::size_t index = 0; index < 4; ++index) {
    const double first = a[index] / std::sqrt(length_a);
    const double second = b[index] / std::sqrt(length_b);
    same = std::max(same, std::fabs(first - second));
    // The sum first + second is the difference between a and -b, so q and -q, which are one
    // rotation, score 0 on this side.
    opposite = std::max(opposite, std::fabs(first + second));
  }
  // Example: a = (1,0,0,0) and b = (-2,0,0,0) normalise to (1,0,0,0) and (-1,0,0,0). same is 2 and
  // opposite is 0, so the answer is 0.
  return std::min(same, opposite);
}

// Compares the keys of a fixture figure with the figure that came back from
// a SEQ file. `aliases` maps a joint name used by the fixture to the name the
// import writes; `frame_shift` is subtracted from fixture frames and only
// keys in [first, last] are expected.
void cli_figure_keys_expect(const json& expected, const json& actual,
                            const std::map<std::string, std::string>& aliases, long first, long last) {
  // Expected orientation tracks, keyed by the name the import writes. Each keeps only its keys in
  // [first, last], with frames moved down by first. A track with no keys left is not expected at
  // all.
  std::map<std::string, json> expected_tracks;
  for (auto track = expected["orientation_keys"].begin(); track != expected["orientation_keys"].end(); ++track) {
    // An alias maps a fixture joint name to the name the import gives it, for example "rShin" to
    // "Right Shin". Tracks without an alias keep their own name.
    const auto alias = aliases.find(track.key());
    json keys = json::array();
    for (const json& key : track.value()) {
      const long frame = key[0].get<long>();
      // Example with first 10 and last 20: a key at frame 15 is expected at frame 5, and a key at
      // frame 25 is dropped.
      if (frame >= first && frame <= last) {
        json moved = key;
        moved[0] = frame - first;
        keys.push_back(moved);
      }
    }
    if (!keys.empty()) {
      expected_tracks[alias == aliases.end() ? track.key() : alias->second] = keys;
    }
  }
  // The sizes must match exactly, so an import that invents an orientation track fails here even
  // when every expected track is present.
  ASSERT_EQ(actual["orientation_keys"].size(), expected_tracks.size()) << actual["orientation_keys"].dump();
  for (const auto& track : expected_tracks) {
    ASSERT_TRUE(actual["orientation_keys"].contains(track.first)) << track.first;
    const json& keys = actual["orientation_keys"][track.first];
    ASSERT_EQ(keys.size(), track.second.size()) << track.first;
    for (std::size_t index = 0; index < keys.size(); ++index) {
      // Frames are compared exactly. Rotations are compared with a tolerance of 1e-6 after
      // normalising, with the sign ignored.
      EXPECT_EQ(keys[index][0], track.second[index][0]) << track.first;
      const std::vector<double> a{track.second[index][1], track.second[index][2], track.second[index][3],
                                  track.second[index][4]};
      const std::vector<double> b{keys[index][1], keys[index][2], keys[index][3], keys[index][4]};
      EXPECT_LE(cli_rotation_difference_get_f(a, b), 1e-6) << track.first << " key " << index;
    }
  }
  // Counts the channel tracks that keep at least one key in range. The count is compared with the
  // import's channel count at the end, which catches extra channels.
  std::size_t expected_channels = 0;
  for (auto track = expected["channel_keys"].begin(); track != expected["channel_keys"].end(); ++track) {
    std::vector<json> keys;
    for (const json& key : track.value()) {
      const long frame = key[0].get<long>();
      if (frame >= first && frame <= last) {
        // The key is kept with its original frame. The shift by first is applied when frames are
        // compared below.
        keys.push_back(key);
      }
    }
    if (keys.empty()) {
      continue;
    }
    ++expected_channels;
    // Channel ids are not aliased: the import must write the same ids the fixture uses.
    ASSERT_TRUE(actual["channel_keys"].contains(track.key())) << "channel " << track.key();
    const json& actual_keys = actual["channel_keys"][track.key()];
    ASSERT_EQ(actual_keys.size(), keys.size()) << "channel " << track.key();
    for (std::size_t index = 0; index < keys.size(); ++index) {
      // The actual frame must equal the fixture frame minus first, the same shift used for
      // orientation keys.
      EXPECT_EQ(actual_keys[index][0].get<long>(), keys[index][0].get<long>() - first);
      const double want = keys[index][1].get<double>();
      double difference = std::fabs(actual_keys[index][1].get<double>() - want);
      // Values of channel "1000000" are compared as angles modulo 360. Example: want 350 and got
      // -10 differ by 360, which fmod makes 0. Want 359 and got 1 differ by 358, which becomes
      // min(358, 2) = 2.
      if (track.key() == "1000000") {
        difference = std::fmod(difference, 360.0);
        difference = std::min(difference, 360.0 - difference);
      }
      // The tolerance is relative: 1e-5 of the expected value, and never less than 1e-5. Example:
      // for want 200 the gap may be up to 0.002.
      EXPECT_LE(difference, 1e-5 * std::max(1.0, std::fabs(want)))
          << "channel " << track.key() << " key " << index;
    }
  }
  // Every channel the import wrote must have been counted above.
  EXPECT_EQ(actual["channel_keys"].size(), expected_channels) << actual["channel_keys"].dump();
}

}  // namespace

// ---------------------------------------------------------------------------
// demo

TEST_F(CLI_TEST, demo_exports_two_files_and_imports_them_back_within_float_precision) {
  // A named folder makes the demo write there, and it is not removed afterwards. Later lines list
  // it and inspect one of its files.
  const fs::path folder = scratch_ / "demo";
  const CLI_RUN_TYPE run = cli_run_f({"demo", folder.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // Standard error is a file here: no progress bar, no message.
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("demo succeeded"), std::string::npos) << run.out;
  std::size_t within = 0;
  // Each search restarts one character past the last match, so every occurrence is counted once.
  for (std::size_t at = run.out.find("within float precision"); at != std::string::npos;
       at = run.out.find("within float precision", at + 1)) {
    ++within;
  }
  EXPECT_EQ(within, 3u) << run.out;  // each figure's round trip and the closing line
  EXPECT_NE(run.out.find("(Movara's stock male figure)"), std::string::npos) << run.out;
  // The whole sentence is matched, including the folder and the two file names in order, so a
  // wrong listing or separator fails here.
  EXPECT_NE(run.out.find("exported through Orlune into " + folder.string() +
                         ", one file per figure: walk_0.seq, walk_1.seq\n"),
            std::string::npos)
      << run.out;
  const std::map<std::string, std::string> files = cli_folder_get_f(folder);
  // Exactly two entries: the demo leaves nothing else in the folder.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.count("walk_0.seq"), 1u);
  EXPECT_EQ(files.count("walk_1.seq"), 1u);
  // A zero status from inspect shows the demo's file is well formed, not merely present.
  EXPECT_EQ(cli_run_f({"inspect", (folder / "walk_0.seq").string()}).status, 0);
}

// Without a folder the demo works in a fresh temporary one, which goes at
// the end unless --keep: runs never pile up in the temporary folder.
TEST_F(CLI_TEST, demo_without_a_folder_leaves_nothing_behind_unless_asked) {
  // The same run is made twice, first without --keep and then with it. Each time it gets its own
  // temporary folder, so the two results do not mix.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "--keep" : "no --keep");
    const fs::path temporary = scratch_ / (keep ? "tmp_keep" : "tmp");
    fs::create_directories(temporary);
    std::vector<std::string> arguments = {"demo"};
    if (keep) arguments.push_back("--keep");
    // TMPDIR is set for this one command through the shell prefix. The demo's temporary folder
    // therefore lands inside this test's scratch, where it can be listed.
    const CLI_RUN_TYPE run = cli_run_f(arguments, "TMPDIR=" + cli_argument_quoted_get_f(temporary.string()) + " ");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("demo succeeded"), std::string::npos) << run.out;
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) left.push_back(entry.path());
    if (!keep) {
      // gtest evaluates the streamed message only when the expectation fails, which is when left
      // is not empty. So left.front() is never taken from an empty vector.
      EXPECT_TRUE(left.empty()) << left.front();
      EXPECT_NE(run.out.find("are removed"), std::string::npos) << run.out;
    } else {
      // With --keep, exactly one folder stays: the demo's own. Its path must appear in the report.
      ASSERT_EQ(left.size(), 1u);
      EXPECT_NE(run.out.find("the files stay in " + left.front().string()), std::string::npos) << run.out;
      EXPECT_EQ(cli_folder_get_f(left.front()).size(), 2u);
    }
  }
}

TEST_F(CLI_TEST, status_window_is_drawn_on_a_terminal_only) {
  // The import needs a well-formed SEQ file to run long enough to draw its status.
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(scratch_path_get_f("walk.seq")));
  // Standard error is a pseudo-terminal here, and standard output goes to out.txt.
  const CLI_RUN_TYPE run = cli_terminal_run_f({"import", scratch_path_get_f("walk.seq")}, scratch_path_get_f("out.txt"));
  ASSERT_EQ(run.status, 0) << run.err;
  // Each redraw starts with a carriage return. This match needs the title at the start of a
  // redraw, not just somewhere in the output.
  EXPECT_NE(run.err.find("\rImport Animation"), std::string::npos) << run.err;
  // The object name sits right before the bar's opening bracket.
  EXPECT_NE(run.err.find("walk.seq ["), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("] 100%"), std::string::npos) << run.err;
  // Closing the window blanks the line again.
  ASSERT_GE(run.err.size(), 2u);
  EXPECT_EQ(run.err.back(), '\r');
  // The status window goes only to the terminal. The report on standard output holds no carriage
  // return.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_NE(run.out.find("imported "), std::string::npos);
}

// ---------------------------------------------------------------------------
// export and import --json

TEST_F(CLI_TEST, export_then_import_json_gives_back_the_fixture_keys) {
  // The two_figures.json fixture has one figure on the stock skeleton and one on a built "crane"
  // skeleton. The checks below rely on both.
  const std::string fixture = cli_fixture_get_f("two_figures.json");
  const CLI_RUN_TYPE exported = cli_run_f({"export", fixture, scratch_path_get_f("pair.seq")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "");
  // Two figures give two files, suffixed _0 and _1. Any third entry would be something the export
  // left behind.
  EXPECT_EQ(cli_folder_get_f(scratch_).size(), 2u);  // pair_0.seq and pair_1.seq, nothing else

  const json document = json::parse(cli_file_text_get_f(fixture));
  // Each figure's SEQ file is imported back on its own. Its document holds one figure, compared
  // against figure N of the fixture.
  for (std::size_t figure = 0; figure < 2; ++figure) {
    SCOPED_TRACE("figure " + std::to_string(figure));
    const std::string seq = scratch_path_get_f("pair_" + std::to_string(figure) + ".seq");
    const std::string written = scratch_path_get_f("pair_" + std::to_string(figure) + ".json");
    const CLI_RUN_TYPE imported = cli_run_f({"import", seq, "--json", written});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const json back = json::parse(cli_file_text_get_f(written));
    ASSERT_EQ(back["figures"].size(), 1u);
    // The window 0..1000 with first 0 leaves the fixture frames unchanged. It only limits which
    // keys are expected.
    cli_figure_keys_expect(document["figures"][figure], back["figures"][0], {{"rShin", "Right Shin"}}, 0, 1000);
  }
  const json stock = json::parse(cli_file_text_get_f(scratch_path_get_f("pair_0.json")))["figures"][0];
  // The stock figure comes back as the bare {"stock": true} marker and pinned to the floor. The
  // built one comes back named, with its three joints, and not pinned.
  EXPECT_EQ(stock["skeleton"], json({{"stock", true}}));
  EXPECT_EQ(stock["pinned_to_floor"], true);
  const json built = json::parse(cli_file_text_get_f(scratch_path_get_f("pair_1.json")))["figures"][0];
  EXPECT_EQ(built["skeleton"]["name"], "crane");
  EXPECT_EQ(built["skeleton"]["joints"], json::parse(R"([{"name": "mast"}, {"name": "boom"}, {"name": "hook"}])"));
  EXPECT_EQ(built["pinned_to_floor"], false);
}

TEST_F(CLI_TEST, a_built_skeleton_keeps_its_name_and_joints_through_import_json_and_export) {
  // A two-joint file for skeleton "crate" with root "lid". lid has keys at frame numbers 1 and 5,
  // and latch has one at 3.
  SEQ_BYTES_TYPE built = seq_header_get_f(10, 2, "crate", "lid");
  built.text("lid").track_quaternion({{1, {1, 0, 0, 0}}, {5, {0, 1, 0, 0}}});
  built.text("latch").track_quaternion({{3, {0, 0, 1, 0}}});
  // Appends the root tracks with a single key at frame number 1, then writes the file.
  ASSERT_TRUE(seq_root_tracks_append(built, {{1, 2.0f}}).file_write_f(scratch_path_get_f("crate.seq")));
  ASSERT_EQ(cli_run_f({"import", scratch_path_get_f("crate.seq"), "--json", scratch_path_get_f("crate.json")}).status,
            0);
  const CLI_RUN_TYPE exported =
      cli_run_f({"export", scratch_path_get_f("crate.json"), scratch_path_get_f("again.seq")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "");  // no warning about a skeleton stored as "male"
  // Three orientation keys: two on lid and one on latch. The numbers in the summary come from the
  // document that import --json wrote.
  EXPECT_NE(exported.out.find("skeleton \"crate\", 2 joints, 3 orientation keys"), std::string::npos) << exported.out;
  const CLI_RUN_TYPE imported = cli_run_f({"import", scratch_path_get_f("again.seq")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // Both joint sections of the re-exported file are matched on import again. The skeleton's joint
  // list survived the trip.
  EXPECT_NE(imported.out.find("2 of 2 file sections matched, 0 skipped"), std::string::npos) << imported.out;
}

// One SEQ file has one document: import --json and convert write the same
// text, at the file's 30 fps, while the import's summary still tells the
// 60-fps animation Vestan built.
// A built skeleton without "model_file" is stored under its own name and
// comes back as itself, never as the stock male; only one named "male" is
// warned about.
TEST_F(CLI_TEST, a_built_skeleton_without_a_model_file_is_stored_under_its_own_name) {
  // One case per skeleton name: the name written into the JSON, the name the SEQ file must hold,
  // and whether a warning is expected.
  struct NAME_CASE_TYPE {
    const char* name;
    const char* stored;  // the skeleton name the SEQ file holds
    bool warned;
  };
  // "crate.v2" has a dot, so a name that looks like a file name is still stored as given. Only
  // "male" is both stored as male and warned about.
  for (const NAME_CASE_TYPE& name_case : {NAME_CASE_TYPE{"crate", "crate", false},
                                          NAME_CASE_TYPE{"crate.v2", "crate.v2", false},
                                          NAME_CASE_TYPE{"male", "male", true}}) {
    SCOPED_TRACE(name_case.name);
    const std::string json_path = scratch_path_get_f(std::string(name_case.name) + ".json");
    // Two joints, with keys only on latch at frames 0 and 6. The document has no "model_file"
    // member, which is the condition these cases cover.
    cli_file_text_put(json_path, std::string(R"({"frame_rate": 30, "figures": [{"skeleton": {"name": ")") +
                                     name_case.name + R"(", "joints": [{"name": "lid"}, {"name": "latch"}]},
      "orientation_keys": {"latch": [[0, 1, 0, 0, 0], [6, 0, 1, 0, 0]]}}]})");
    const std::string seq_path = scratch_path_get_f(std::string(name_case.name) + ".seq");
    const CLI_RUN_TYPE exported = cli_run_f({"export", json_path, seq_path});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The warning is expected exactly when warned is true. A missing warning and an unwanted one
    // both fail.
    EXPECT_EQ(exported.err.find("stored as male") != std::string::npos, name_case.warned) << exported.err;
    const CLI_RUN_TYPE inspected = cli_run_f({"inspect", seq_path});
    // inspect prints the stored skeleton name in double quotes. Searching for the quoted name
    // avoids matching it inside a longer one.
    EXPECT_NE(inspected.out.find(std::string("\"") + name_case.stored + "\""), std::string::npos) << inspected.out;
    const CLI_RUN_TYPE imported = cli_run_f({"import", seq_path});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Only the file stored as "male" is reported as the stock male on import.
    EXPECT_EQ(imported.out.find("stock male") != std::string::npos, name_case.warned) << imported.out;
  }
}

// Counts read as English: one joint, one key.
TEST_F(CLI_TEST, summaries_count_one_thing_in_the_singular) {
  const std::string json_path = scratch_path_get_f("one.json");
  // One joint with one key, so each count in the summary is 1 or 0.
  cli_file_text_put(json_path, R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "pole",
      "joints": [{"name": "base"}]}, "orientation_keys": {"base": [[0, 1, 0, 0, 0]]}}]})");
  const CLI_RUN_TYPE exported = cli_run_f({"export", json_path, scratch_path_get_f("one.seq")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // The zero root keys are written in the plural ("0 root keys"). Only a count of exactly 1 takes
  // the singular.
  EXPECT_NE(exported.out.find("skeleton \"pole\", 1 joint, 1 orientation key, 0 root keys"), std::string::npos)
      << exported.out;
  const CLI_RUN_TYPE imported = cli_run_f({"import", scratch_path_get_f("one.seq")});
  EXPECT_NE(imported.out.find("root \"base\", 1 joint\n"), std::string::npos) << imported.out;
  const CLI_RUN_TYPE inspected = cli_run_f({"inspect", scratch_path_get_f("one.seq")});
  // Five key tracks: inspect counts the 1 joint's orientation track and the 4 root tracks, as
  // pair_1.seq's 3 joints and 4 tracks give 7 further down.
  EXPECT_NE(inspected.out.find("  5 key tracks, 1 key: well formed"), std::string::npos) << inspected.out;
}

// An export range beyond the last key writes held poses, and says so.
TEST_F(CLI_TEST, an_export_range_beyond_the_keys_is_said_in_a_warning) {
  const std::string json_path = scratch_path_get_f("short.json");
  // The only keys are at frames 0 and 6. Any range reaching past frame 6 writes held poses.
  cli_file_text_put(json_path, R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "pole",
      "joints": [{"name": "base"}]}, "orientation_keys": {"base": [[0, 1, 0, 0, 0], [6, 0, 1, 0, 0]]}}]})");
  struct RANGE_CASE_TYPE {
    std::vector<std::string> range;
    std::string warning;  // "" for none
  };
  // A range ending at 6 or starting inside 0..6 gives no warning. Start 20 or end 40 each warn
  // once.
  for (const RANGE_CASE_TYPE& range_case :
       {RANGE_CASE_TYPE{{"--start", "0", "--end", "6"}, ""}, RANGE_CASE_TYPE{{"--start", "3"}, ""},
        RANGE_CASE_TYPE{{"--start", "20"}, "--start 20 lies beyond the last key (frame 6, 0.2 s)"},
        RANGE_CASE_TYPE{{"--end", "40"}, "--end 40 lies beyond the last key (frame 6, 0.2 s)"}}) {
    std::vector<std::string> arguments = {"export", json_path, scratch_path_get_f("short.seq")};
    arguments.insert(arguments.end(), range_case.range.begin(), range_case.range.end());
    // arguments[3] is the first range option, which is enough to tell the four cases apart.
    SCOPED_TRACE(arguments[3]);
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    if (range_case.warning.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(range_case.warning), std::string::npos) << run.err;
      // Exactly one line: the warning is given once even though the range goes far beyond the
      // keys.
      EXPECT_EQ(cli_line_count_get_f(run.err), 1u) << run.err;
    }
  }
}

TEST_F(CLI_TEST, import_json_and_convert_write_one_document_at_the_files_rate) {
  // 49 frames. lid has keys at frame numbers 1, 25 and 49. latch has one at 7, and the root's
  // first track has keys at 1 and 49.
  SEQ_BYTES_TYPE file = seq_header_get_f(49, 2, "crate", "lid");
  file.text("lid").track_quaternion({{1, {1, 0, 0, 0}}, {25, {0, 1, 0, 0}}, {49, {0, 0, 1, 0}}});
  file.text("latch").track_quaternion({{7, {0, 0, 1, 0}}});
  ASSERT_TRUE(seq_root_tracks_append(file, {{1, 2.0f}, {49, 4.0f}}).file_write_f(scratch_path_get_f("crate.seq")));
  const CLI_RUN_TYPE imported =
      cli_run_f({"import", scratch_path_get_f("crate.seq"), "--json", scratch_path_get_f("imported.json")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The summary line gives 60 frames per second, while the document written beside it below holds
  // 30.
  EXPECT_NE(imported.out.find("at 60 frames per second"), std::string::npos) << imported.out;
  const CLI_RUN_TYPE converted =
      cli_run_f({"convert", scratch_path_get_f("crate.seq"), scratch_path_get_f("converted.json")});
  ASSERT_EQ(converted.status, 0) << converted.err;
  // Byte-for-byte equal: import --json and convert write the same document for the same file.
  EXPECT_EQ(cli_file_text_get_f(scratch_path_get_f("imported.json")),
            cli_file_text_get_f(scratch_path_get_f("converted.json")));
  const json document = json::parse(cli_file_text_get_f(scratch_path_get_f("imported.json")));
  // The document's frame rate is 30.0, regardless of the rate in the import summary.
  EXPECT_EQ(document["frame_rate"], 30.0);
  // Export after export keeps the timing: the last key stays at frame 48.
  std::string previous = scratch_path_get_f("imported.json");
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const std::string seq = scratch_path_get_f("pass_" + std::to_string(pass) + ".seq");
    const std::string next = scratch_path_get_f("pass_" + std::to_string(pass) + ".json");
    ASSERT_EQ(cli_run_f({"export", previous, seq}).status, 0);
    ASSERT_EQ(cli_run_f({"import", seq, "--json", next}).status, 0);
    const json again = json::parse(cli_file_text_get_f(next));
    // Frame number 49, the file's last, is frame 48 in the document, because SEQ frame numbers
    // start at 1: inspect shows numbers 1..16 as 0 s to 0.5 s. Each of the three passes must keep
    // it at 48, so no round trip drifts by a frame.
    EXPECT_EQ(again["figures"][0]["orientation_keys"]["lid"].back()[0], 48);
    EXPECT_EQ(again["figures"][0]["channel_keys"]["1"].back()[0], 48);
    previous = next;
  }
  // The third export is byte-identical to the first, so exporting an import is stable.
  EXPECT_EQ(cli_file_text_get_f(scratch_path_get_f("pass_2.seq")), cli_file_text_get_f(scratch_path_get_f("pass_0.seq")));
}

TEST_F(CLI_TEST, export_range_writes_only_its_frames_counted_from_its_start) {
  const std::string fixture = cli_fixture_get_f("two_figures.json");
  // The range 10..20 covers 11 frames. Only the first figure's file is checked below.
  ASSERT_EQ(cli_run_f({"export", fixture, scratch_path_get_f("part.seq"), "--start", "10", "--end", "20"}).status, 0);
  const CLI_RUN_TYPE imported =
      cli_run_f({"import", scratch_path_get_f("part_0.seq"), "--json", scratch_path_get_f("part_0.json")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The part file starts its frames at 0: frames 10..20 of the source become 0..10.
  EXPECT_NE(imported.out.find("frames      0..10"), std::string::npos) << imported.out;
  const json document = json::parse(cli_file_text_get_f(fixture));
  const json back = json::parse(cli_file_text_get_f(scratch_path_get_f("part_0.json")));
  // first = 10 and last = 20, so expected keys are limited to the range and shifted down by 10.
  cli_figure_keys_expect(document["figures"][0], back["figures"][0], {{"rShin", "Right Shin"}}, 10, 20);
}

TEST_F(CLI_TEST, export_of_one_figure_writes_exactly_the_given_name) {
  // One figure on the stock skeleton at 24 frames per second, with a single channel keyed at
  // frames 0 and 48.
  cli_file_text_put(scratch_ / "one.json", R"({"frame_rate": 24, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"3": [[0, 0], [48, 100]]}}]})");
  const CLI_RUN_TYPE run = cli_run_f({"export", scratch_path_get_f("one.json"), scratch_path_get_f("one.seq")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> files = cli_folder_get_f(scratch_);
  // Two entries, one.json and one.seq. A single figure is written under the exact given name, with
  // no _0 suffix.
  EXPECT_EQ(files.size(), 2u);
  // The 61 comes from the timing: frames 0..48 at 24 frames per second span 2 s, which at 30
  // frames per second is 60 intervals and so 61 frames.
  EXPECT_EQ(files.count("one.seq"), 1u);
  // 49 frames at 24 frames per second are 61 frames at 30.
  EXPECT_NE(run.out.find("frame count 61"), std::string::npos) << run.out;
}

TEST_F(CLI_TEST, refused_or_failed_exports_leave_the_folder_as_it_was) {
  // The text breaks off inside the figures array, so parsing fails.
  cli_file_text_put(scratch_ / "broken.json", "{\"frame_rate\": 30, \"figures\": [");
  // A key at frame -1 is well-formed JSON. It must be refused as a negative frame.
  cli_file_text_put(scratch_ / "bad_key.json", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"2": [[-1, 5]]}}]})");
  // Frame rate 1 with a key at frame 80,000,000: at 30 frames per second that is frame
  // 2,400,000,000 counted from 0, frame number 2,400,000,001 counted from 1. That is past
  // 2147483647, as the expected message states.
  cli_file_text_put(scratch_ / "fr1.json", R"({"frame_rate": 1, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"1": [[0, 1], [80000000, 2]]}}]})");
  // Ten frames at 1e-7 frames per second last 100,000,000 s. At 30 frames per second that is
  // 3,000,000,000 frames, more than a 32-bit frame number holds.
  cli_file_text_put(scratch_ / "slow.json", R"({"frame_rate": 1e-7, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"1": [[0, 1], [10, 2]]}}]})");
  // A key at frame 100,000,000 at 30 frames per second: the range to it spans 100,000,001 frames,
  // above the 1,000,000 written without --end.
  cli_file_text_put(scratch_ / "far.json", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"1": [[0, 1], [100000000, 2]]}}]})");
  // Documents that are JSON but not an animation, each with the member at fault.
  const std::vector<std::pair<std::string, std::string>> documents = {
      {R"({"frame_rate": 30, "figures": [], "figure": []})", "unknown member \"figure\""},
      {R"({"frame_rate": 0, "figures": []})", "frame_rate: 0 is not a frame rate above 0"},
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "box", "model_creator": "BOX",
          "joints": [{"name": "lid"}]}}]})", "figures[0].skeleton.model_creator: a creator code is four characters"},
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "box", "joints": []}}]})",
       "figures[0].skeleton.joints: expected an array of at least one joint"},
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
          "orientation_keys": {"Hip": [[0, 0, 0, 0, 0]]}}]})", "figures[0].orientation_keys.Hip[0]: a rotation cannot be 0, 0, 0, 0"},
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true}, "channel_keys": {"x": []}}]})",
       "figures[0].channel_keys.x: a channel id is a whole number"},
      // A member given twice is refused, not one of the two taken.
      {R"({"frame_rate": 30, "frame_rate": 60, "figures": []})", "frame_rate: the member is given twice"},
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
          "orientation_keys": {"Hip": [[0, 1, 0, 0, 0]], "Hip": [[5, 1, 0, 0, 0]]}}]})",
       "figures[0].orientation_keys.Hip: the member is given twice"},
      // Joints are found by name: no two may answer to one.
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "box", "joints": [{"name": "lid"}, {"name": "hinge"},
          {"name": "lid"}]}}]})", "figures[0].skeleton.joints[2]: \"lid\" names joint 0 too"},
      {R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "box", "joints": [{"name": "lid"},
          {"name": "hinge", "internal_name": "lid"}]}}]})", "figures[0].skeleton.joints[1]: \"lid\" names joint 0 too"},
      // Control characters in a name are shown escaped, on one line.
      {"{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"stock\": true}, \"orientation_keys\": "
       "{\"a\\u001b[2Jb\\nc\": [[0, 1, 0, 0, 0]]}}]}",
       "the skeleton has no joint 'a\\x1B[2Jb\\x0Ac'"},
      {"{\"frame_rate\": 30, \"figures\": [], \"bell\\u0007\\r\": 1}", "unknown member \"bell\\x07\\x0D\""},
      // A rate Movara's float holds as 0.
      {R"({"frame_rate": 1e-300, "figures": []})", "frame_rate: 1e-300 is below"},
      // A name in bytes (after \u0000) that is not written as the format says.
      {"{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"name\": \"\\u0000\\\\q\", \"joints\": [{\"name\": \"a\"}]}}]}",
       "figures[0].skeleton.name: a string that starts with \\u0000 is a name in bytes"},
      // One joint's keys under its plain name and its byte form: given twice.
      {"{\"frame_rate\": 30, \"figures\": [{\"skeleton\": {\"stock\": true}, \"orientation_keys\": "
       "{\"hip\": [[0, 1, 0, 0, 0]], \"\\u0000hip\": [[5, 1, 0, 0, 0]]}}]}",
       "given twice (two spellings of one joint name)"},
  };
  // Each bad document goes into its own file, so each case names its input by index.
  for (std::size_t index = 0; index < documents.size(); ++index) {
    cli_file_text_put(scratch_ / ("document_" + std::to_string(index) + ".json"), documents[index].first);
  }
  // fixture is the valid two-figure document used by the cases whose fault is in the options or an
  // injected failure.
  const std::string fixture = cli_fixture_get_f("two_figures.json");
  struct CASE_TYPE {
    std::string title;
    std::vector<std::string> arguments;
    std::string message;
    // Status 2 is for a wrong command line. Every other refusal here expects 1.
    int status = 1;  // 2: the command line itself is wrong
  };
  // The output argument is left out of each case. It is added below, just after the input, so
  // every case writes to the same watched folder.
  std::vector<CASE_TYPE> cases = {
      {"not JSON", {"export", scratch_path_get_f("broken.json")}, "not valid JSON: parse error"},
      {"negative frame", {"export", scratch_path_get_f("bad_key.json")}, "figures[0].channel_keys.2[0]: frame -1 is negative"},
      {"unknown joint", {"export", cli_fixture_get_f("unknown_joint.json")}, "the skeleton has no joint 'Tail'"},
      {"backward range", {"export", fixture, "--start", "5", "--end", "3"}, "the range 5..3 ends before it starts", 2},
      {"write fails", {"--fault", "fm_file_write_f:30", "export", fixture}, "injected"},
      {"second file fails", {"--fault", "fm_file_create_e:2", "export", fixture}, "injected"},
      // Frames Movara's 32-bit frame numbers cannot hold: refused, not wrapped.
      {"start beyond 32 bits", {"export", fixture, "--start", "4294967296", "--end", "4294967306"},
       cli_frame_beyond_message_get_f("--start", "4294967296"), 2},
      {"end far beyond 32 bits", {"export", fixture, "--end", "9223372036854775807"},
       cli_frame_beyond_message_get_f("--end", "9223372036854775807"), 2},
      {"end just beyond 32 bits", {"export", fixture, "--start", "2147483647", "--end", "2147483650"},
       cli_frame_beyond_message_get_f("--end", "2147483650"), 2},
      // Ranges Orlune would write nothing for, refused before the export.
      {"frame numbers beyond 32 bits at 1 fps", {"export", scratch_path_get_f("fr1.json"), "--end", "80000000"},
       "reach frame number 2400000001 at 30 frames per second, beyond the 2147483647"},
      {"frame numbers beyond 32 bits at 1e-7 fps", {"export", scratch_path_get_f("slow.json"), "--end", "10"},
       "beyond the 2147483647 a SEQ file's 32-bit frame numbers hold"},
      // A range to a key far away needs --end.
      {"one key far away", {"export", scratch_path_get_f("fr1.json")}, "without --end at most 1000000 are written"},
      {"one key at frame 100000000", {"export", scratch_path_get_f("far.json")},
       "spans 100000001 frames; without --end at most 1000000"},
  };
  // The bad documents become export cases with their expected messages. They use the default
  // status of 1.
  for (std::size_t index = 0; index < documents.size(); ++index) {
    cases.push_back({"document " + std::to_string(index),
                     {"export", scratch_path_get_f("document_" + std::to_string(index) + ".json")},
                     documents[index].second});
  }
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    // A fresh "out" folder per case, so one case's leftovers cannot hide another's.
    fs::remove_all(scratch_ / "out");
    fs::create_directories(scratch_ / "out");
    // keep_0.seq and keep_1.seq are exactly the names a two-figure export to keep.seq writes. A
    // refused run that wrote or replaced anything would change them.
    cli_file_text_put(scratch_ / "out" / "keep_0.seq", "earlier file 0");
    cli_file_text_put(scratch_ / "out" / "keep_1.seq", "earlier file 1");
    const std::map<std::string, std::string> before = cli_folder_get_f(scratch_ / "out");
    std::vector<std::string> arguments = test_case.arguments;
    // Looking for "export" puts the target right after the export's input, even when "--fault
    // NAME" comes before the verb.
    const auto verb = std::find(arguments.begin(), arguments.end(), "export");
    // verb + 2 is the slot after the verb and its input. Example: {"export", fixture, "--start",
    // "5"} becomes {"export", fixture, ".../keep.seq", "--start", "5"}.
    arguments.insert(verb + 2, (scratch_ / "out" / "keep.seq").string());
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    cli_error_line_check(run, test_case.status, test_case.message);
    // The whole folder, names and bytes, must be as before: refusals and failures leave no partial
    // output.
    EXPECT_EQ(cli_folder_get_f(scratch_ / "out"), before);
  }
}

// ---------------------------------------------------------------------------
// import

TEST_F(CLI_TEST, import_summary_tells_the_skeleton_origin_and_skipped_joints) {
  SEQ_BYTES_TYPE stock;
  // Three joint sections. "wing" is not a stock male joint and is expected to be skipped.
  stock.u32(0x7F7F7F7A).u16(10).i32(3).text("male").text("hip");
  stock.text("hip").track_quaternion({{1, {1, 0, 0, 0}}, {5, {0, 1, 0, 0}}});
  stock.text("wing").track_quaternion({{2, {1, 0, 0, 0}}});
  stock.text("lShin").track_quaternion({{3, {1, 0, 0, 0}}});
  // The root has one key, on its first track. The other root tracks are empty.
  stock.i32(4).track_float({{1, 2.5f}}).track_float({}).track_float({}).track_quaternion({});
  ASSERT_TRUE(stock.file_write_f(scratch_path_get_f("stock.seq")));
  const CLI_RUN_TYPE stock_run = cli_run_f({"import", scratch_path_get_f("stock.seq")});
  ASSERT_EQ(stock_run.status, 0) << stock_run.err;
  // The stock skeleton is reported with its own root name "Hip" and 19 joints, not the file's
  // lowercase "hip".
  EXPECT_NE(stock_run.out.find("\"male\" (Movara's stock male figure), root \"Hip\", 19 joints"), std::string::npos)
      << stock_run.out;
  // The skipped joint is named in the summary.
  EXPECT_NE(stock_run.out.find("2 of 3 file sections matched, 1 skipped ('wing'"), std::string::npos)
      << stock_run.out;
  EXPECT_NE(stock_run.out.find("pinned      yes"), std::string::npos);
  // frames 0..4: the last key is at frame number 5, which is frame 4 counted from 0.
  EXPECT_NE(stock_run.out.find("frames      0..4"), std::string::npos);
  // 4 keys in 3 tracks: hip's 2, lShin's 1 and the root's 1. The skipped joint's key is not
  // counted.
  EXPECT_NE(stock_run.out.find("keys        4 in 3 tracks"), std::string::npos) << stock_run.out;

  SEQ_BYTES_TYPE built;
  // The other magic, a skeleton named "crate" and root "lid". latch has an empty track but still
  // counts as a matched section.
  built.u32(0x7F7F7F79).u16(10).i32(2).text("crate").text("lid");
  built.text("lid").track_quaternion({{1, {1, 0, 0, 0}}});
  built.text("latch").track_quaternion({});
  // The one root key sits on the second track. The stock file above used the first.
  built.i32(4).track_float({}).track_float({{2, 7.0f}}).track_float({}).track_quaternion({});
  ASSERT_TRUE(built.file_write_f(scratch_path_get_f("crate.seq")));
  const CLI_RUN_TYPE built_run = cli_run_f({"import", scratch_path_get_f("crate.seq")});
  ASSERT_EQ(built_run.status, 0) << built_run.err;
  EXPECT_NE(built_run.out.find("\"crate\" (built from the file's joint names), root \"lid\", 2 joints"),
            std::string::npos)
      << built_run.out;
  EXPECT_NE(built_run.out.find("2 of 2 file sections matched, 0 skipped"), std::string::npos);
  // Unlike the stock male, the built skeleton is not pinned to the floor.
  EXPECT_NE(built_run.out.find("pinned      no"), std::string::npos);
}

TEST_F(CLI_TEST, refused_imports_say_why_in_one_line_and_write_nothing) {
  const SEQ_BYTES_TYPE valid = cli_valid_seq_get_f();
  // The same valid bytes under a .txt name, for the refusal that depends only on the extension.
  ASSERT_TRUE(valid.file_write_f(scratch_path_get_f("walk.txt")));
  ASSERT_TRUE(valid.file_write_f(scratch_path_get_f("walk.seq")));
  // prefix_get_f(3) keeps 3 bytes, shorter than the 4-byte magic. prefix_get_f(30) breaks off
  // inside the data.
  ASSERT_TRUE(valid.prefix_get_f(3).file_write_f(scratch_path_get_f("short.seq")));
  ASSERT_TRUE(valid.prefix_get_f(30).file_write_f(scratch_path_get_f("cut.seq")));
  SEQ_BYTES_TYPE placeholder;
  // The same bytes as the valid file, except that the 4-byte magic is zeroed.
  placeholder.u32(0).raw(std::vector<std::uint8_t>(valid.bytes_get_f().begin() + 4, valid.bytes_get_f().end()));
  ASSERT_TRUE(placeholder.file_write_f(scratch_path_get_f("unfinished.seq")));
  SEQ_BYTES_TYPE no_frames;
  // Frame count 0 and no joints, with the four empty root tracks. The file is otherwise complete,
  // so the refusal can only be for the frame count.
  no_frames.u32(0x7F7F7F7A).u16(0).i32(0).text("male").text("hip").i32(4);
  no_frames.track_float({}).track_float({}).track_float({}).track_quaternion({});
  ASSERT_TRUE(no_frames.file_write_f(scratch_path_get_f("empty.seq")));

  struct CASE_TYPE {
    const char* file;
    const char* fault;
    const char* message;
  };
  // Each message is matched right after the path. Some begin with ": " and some with " is not".
  const std::vector<CASE_TYPE> cases = {
      {"walk.txt", "", ": Movara offers only files ending in .seq to the SEQ import"},
      {"short.seq", "", " is not a SEQ file (3 bytes, shorter than the 4-byte magic)"},
      {"unfinished.seq", "", " is not a SEQ file (its magic is 00 00 00 00"},
      {"cut.seq", "", ": file ended after "},
      {"empty.seq", "", ": frame count 0"},
      {"missing.seq", "", ": no such file"},
      {"walk.seq", "fm_file_read_f:4", ": fm_file_read_f failed (injected fault)"},
  };
  // keep.json is the --json target of every case. Its content must survive each refusal, which the
  // folder snapshot checks.
  cli_file_text_put(scratch_ / "keep.json", "earlier document");
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.file);
    const std::map<std::string, std::string> before = cli_folder_get_f(scratch_);
    std::vector<std::string> arguments;
    // An empty fault string means no --fault option for that case.
    if (test_case.fault[0] != 0) {
      arguments = {"--fault", test_case.fault};
    }
    const std::string path = scratch_path_get_f(test_case.file);
    arguments.insert(arguments.end(), {"import", path, "--json", scratch_path_get_f("keep.json")});
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(cli_line_count_get_f(run.err), 1u) << run.err;
    // The line must start with "error: ", the path and the message together. This fixes where in
    // the line the path appears.
    EXPECT_EQ(run.err.rfind("error: " + path + test_case.message, 0), 0u) << run.err;
    // The snapshot includes keep.json and every input file, so nothing may be written, replaced or
    // left beside them.
    EXPECT_EQ(cli_folder_get_f(scratch_), before);
  }
}

// ---------------------------------------------------------------------------
// inspect

TEST_F(CLI_TEST, inspect_walks_a_file_written_through_the_export) {
  // pair.seq becomes pair_0.seq and pair_1.seq. pair_1 is the built "crane" figure, whose exact
  // layout is listed below.
  ASSERT_EQ(cli_run_f({"export", cli_fixture_get_f("two_figures.json"), scratch_path_get_f("pair.seq")}).status, 0);
  const CLI_RUN_TYPE run = cli_run_f({"inspect", scratch_path_get_f("pair_1.seq")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Times are (frame number - 1) / 30 s. Numbers 1..16 give 0 s to 0.5 s, and number 4 gives 0.1
  // s. The seven key tracks are the 3 joints' tracks plus the 4 root tracks.
  for (const char* line : {"  magic          0x7F7F7F7A\n", "  frame count    21 (at 30 frames per second: 0.7 s)\n",
                           "  joint count    3\n", "  skeleton       \"crane\"\n", "  root joint     \"mast\"\n",
                           "  joint 0 'mast'               value size 16  keys     0\n",
                           "  joint 1 'boom'               value size 16  keys     2  frame numbers 1..16 (0 s to 0.5 s)\n",
                           "  joint 2 'hook'               value size 16  keys     1  frame numbers 4..4 (0.1 s to 0.1 s)\n",
                           "  track count    4\n",
                           "  translation x                value size  4  keys     2  frame numbers 1..16 (0 s to 0.5 s)\n",
                           "  translation z                value size  4  keys     0\n",
                           "  heading                      value size 16  keys     2  frame numbers 1..16 (0 s to 0.5 s)\n",
                           "  7 key tracks, 9 keys: well formed\n"}) {
    // Each line is searched on its own, so lines that are not listed, or come in another order, do
    // not matter.
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line << run.out;
  }
}

TEST_F(CLI_TEST, inspect_names_the_offset_and_field_where_a_malformed_file_goes_wrong) {
  // One case per malformed file: the bytes, the byte offset the error must name, and the message
  // after it.
  struct CASE_TYPE {
    const char* title;
    SEQ_BYTES_TYPE bytes;
    std::size_t offset;
    std::string message;
  };
  std::vector<CASE_TYPE> cases;
  // Magic, frame count 10, the given joint count, skeleton "male" and root "hip". The string
  // counts include a trailing NUL, so "male" takes 2 + 5 bytes and the header ends at byte 23.
  const auto header = [](std::int32_t joints) {
    SEQ_BYTES_TYPE file;
    file.u32(0x7F7F7F7A).u16(10).i32(joints).text("male").text("hip");
    return file;
  };
  // Appends the root section: a track count of 4 with every track empty.
  const auto roots = [](SEQ_BYTES_TYPE file) {
    return file.i32(4).track_float({}).track_float({}).track_float({}).track_quaternion({});
  };
  {
    SEQ_BYTES_TYPE file;
    file.u32(0x7A7F7F7F).u16(10);
    // The four magic bytes of a SEQ file in reverse order.
    cases.push_back({"bad magic", file, 0, "magic 7A 7F 7F 7F is not a SEQ magic"});
  }
  {
    SEQ_BYTES_TYPE file;
    file.u32(0).u16(10);
    cases.push_back({"placeholder magic", file, 0, "magic 00 00 00 00: the placeholder"});
  }
  {
    SEQ_BYTES_TYPE file;
    // Two bytes, so the file ends before a 4-byte magic is complete.
    file.raw({0x7F, 0x7F});
    cases.push_back({"shorter than the magic", file, 0, "file ends inside the magic (needs 4 bytes, 2 left)"});
  }
  {
    SEQ_BYTES_TYPE file = header(2);
    // lShin's track claims 2 keys: a value size of 16, then a count of 2. Each key takes 4 bytes
    // of frame number plus 16 of value, so 40 bytes are needed and only 17 follow.
    file.text("hip").track_quaternion({}).text("lShin").i32(16).i32(2);
    const std::size_t records = file.size_get_f();
    file.raw(std::vector<std::uint8_t>(17, 0));
    cases.push_back({"cut inside key records", file, records,
                     "file ends inside the key records of the orientation track of joint 1 'lShin' "
                     "(needs 40 bytes, 17 left)"});
  }
  {
    SEQ_BYTES_TYPE file = header(4);
    file.text("hip").track_quaternion({}).text("abdomen").track_quaternion({});
    // chest has one key, and lShin, joint 3, declares a key count of -5. The offset is taken just
    // before that count.
    file.text("chest").track_quaternion({{1, {1, 0, 0, 0}}}).text("lShin").i32(16);
    const std::size_t count = file.size_get_f();
    file.i32(-5);
    cases.push_back({"negative key count", file, count,
                     "key count -5 in the orientation track of joint 3 'lShin'"});
  }
  {
    SEQ_BYTES_TYPE file = header(1);
    file.text("hip").i32(16);
    const std::size_t count = file.size_get_f();
    // 200,000,000 keys of 20 bytes each need 4,000,000,000 bytes, more than 2147483647.
    file.i32(200000000);
    cases.push_back({"key records beyond 32 bits", file, count,
                     "key count 200000000 in the orientation track of joint 0 'hip' needs 4000000000 bytes"});
  }
  {
    SEQ_BYTES_TYPE file;
    file.u32(0x7F7F7F7A).u16(10).i32(1).i16(2000);
    // Joint count 1, then a string count of 2000 where the skeleton name starts, at byte 10 (4 of
    // magic, 2 of frame count, 4 of joint count).
    cases.push_back({"oversized string count", file, 10,
                     "string count 2000 in the skeleton name is above 1024"});
  }
  {
    SEQ_BYTES_TYPE file;
    file.u32(0x7F7F7F7A).u16(10).i32(1).text("male").i16(0);
    // Byte 17 is 10 + 2 + 5, just after "male" with its count and NUL, where the root name's count
    // of 0 stands.
    cases.push_back({"zero string count", file, 17, "string count 0 in the root joint name"});
  }
  {
    SEQ_BYTES_TYPE file = header(1);
    const std::size_t count = file.size_get_f();
    // A negative string count at the start of joint 0's name.
    file.i16(-3).raw({'h', 'i', 'p'});
    cases.push_back({"negative string count", file, count, "string count -3 in the name of joint 0"});
  }
  {
    SEQ_BYTES_TYPE file = header(1);
    const std::size_t name = file.size_get_f();
    file.i16(4).raw({'h', 'i', 'p', 'x'}).track_quaternion({});
    // The count says 4 bytes, but the last of "hipx" is 'x' instead of NUL. The error names that
    // byte: the 2-byte count plus 3 bytes past the start.
    cases.push_back({"name without NUL", file, name + 5, "the name of joint 0 has no NUL as its last byte"});
  }
  {
    // Three empty float tracks. The heading track then gives a value size of 16, but only 2 bytes
    // of its key count follow.
    SEQ_BYTES_TYPE file = header(0).i32(4).track_float({}).track_float({}).track_float({}).i32(16);
    const std::size_t count = file.size_get_f();
    file.raw({0, 0});
    cases.push_back({"cut inside the heading track", file, count,
                     "file ends inside the key count of the heading track (needs 4 bytes, 2 left)"});
  }
  {
    SEQ_BYTES_TYPE file = roots(header(0));
    const std::size_t end = file.size_get_f();
    file.raw({1, 2, 3});
    // The structure is complete. Three extra bytes after the last track are refused and counted
    // from where they start.
    cases.push_back({"trailing bytes", file, end, "3 bytes after the heading track, which ends the file"});
  }
  {
    SEQ_BYTES_TYPE file;
    file.u32(0x7F7F7F7A).u16(0).i32(0).text("male").text("hip");
    // Byte 4 is the frame count, right after the magic.
    cases.push_back({"frame count 0", roots(file), 4, "frame count 0: the import refuses a file without frames"});
  }
  {
    // Track count 4, then the first track's value size 4 and key count 1. Its one key has frame
    // number 0, which numbers starting at 1 do not allow.
    SEQ_BYTES_TYPE file = header(0).i32(4).i32(4).i32(1);
    const std::size_t record = file.size_get_f();
    file.i32(0).f32(1.0f).track_float({}).track_float({}).track_quaternion({});
    cases.push_back({"frame number 0", file, record,
                     "frame number 0 in key 0 of the translation track of channel 1 (x)"});
  }
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    // One path for all cases. Each case overwrites the file before inspecting it.
    const std::string path = scratch_path_get_f("malformed.seq");
    ASSERT_TRUE(test_case.bytes.file_write_f(path));
    const CLI_RUN_TYPE run = cli_run_f({"inspect", path});
    // On failure, the file's bytes are printed in hex, so the case can be read without a hex
    // editor.
    EXPECT_EQ(run.status, 1) << bytes_hex_get_f(test_case.bytes.bytes_get_f());
    EXPECT_EQ(cli_line_count_get_f(run.err), 1u) << run.err;
    // The exact prefix fixes the path, the byte offset and the message. Anything after the
    // message, such as an explanation in parentheses, is allowed.
    const std::string expected = "error: " + path + ": byte " + std::to_string(test_case.offset) + ": " + test_case.message;
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err << bytes_hex_get_f(test_case.bytes.bytes_get_f());
  }
}

// ---------------------------------------------------------------------------
// what the program writes and reads: regular files only

// The type of what stands at `path` itself (a link is not followed).
fs::file_type cli_entry_type_get_f(const std::string& path) {
  // The error code is ignored on purpose. A name that cannot be examined then yields the type of
  // the returned status and does not throw.
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type();
}

// What the program must never replace, made in `folder`: a FIFO, a link to
// it and, where the test may make one (root), a character device like
// /dev/null. Each with the type that must still stand at its name afterwards.
struct CLI_SPECIAL_TARGET_TYPE {
  // The name of the entry in the folder, and the type it must still have after each refused run.
  const char* name;
  fs::file_type type;
};

// Fills targets with what this call made. The character device is added only when mknod succeeds,
// which needs privilege, so unprivileged runs test two targets.
void cli_special_targets_make(const fs::path& folder, std::vector<CLI_SPECIAL_TARGET_TYPE>* targets) {
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
  targets->push_back({"fifo", fs::file_type::fifo});
  // The link's content is the relative name "fifo", so it resolves inside the same folder.
  fs::create_symlink("fifo", folder / "fifo_link");
  targets->push_back({"fifo_link", fs::file_type::symlink});
  if (mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    targets->push_back({"null", fs::file_type::character});
  }
}

// A run that wrote to such a target: refused with one error line naming it,
// and the target left as it was.
void cli_special_target_refusal_check(const CLI_RUN_TYPE& run, const std::string& path, fs::file_type type) {
  // Status 1 with one line about the target. The expected type must still stand at the path, so a
  // refused run that had replaced the FIFO or the link with a regular file fails.
  cli_error_line_check(run, 1, "not a regular file");
  EXPECT_EQ(run.err.rfind("error: " + path + ": ", 0), 0u) << run.err;
  EXPECT_EQ(cli_entry_type_get_f(path), type);
}

TEST_F(CLI_TEST, targets_that_are_not_regular_files_are_refused_and_never_replaced) {
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(scratch_path_get_f("walk.seq")));
  const std::string document = scratch_path_get_f("one.json");
  // one.json is a valid document for the export half of the loop, written by import from a
  // well-formed file.
  ASSERT_EQ(cli_run_f({"import", scratch_path_get_f("walk.seq"), "--json", document}).status, 0);

  std::vector<CLI_SPECIAL_TARGET_TYPE> targets;
  ASSERT_NO_FATAL_FAILURE(cli_special_targets_make(scratch_, &targets));
  for (const CLI_SPECIAL_TARGET_TYPE& target : targets) {
    const std::string path = scratch_path_get_f(target.name);
    // Each target is tried as the --json output of an import and as the output of an export.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"import", scratch_path_get_f("walk.seq"), "--json", path},
          std::vector<std::string>{"export", document, path}}) {
      SCOPED_TRACE(arguments[0] + " to " + target.name);
      const CLI_RUN_TYPE run = cli_run_f(arguments);
      cli_special_target_refusal_check(run, path, target.type);
    }
  }
  // After all six or nine refusals, the FIFO is still a FIFO.
  EXPECT_EQ(cli_entry_type_get_f(scratch_path_get_f("fifo")), fs::file_type::fifo);
  // Nothing was left beside the targets.
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch_)) {
    // Neither ".tmp-" nor ".movara-export-" names may remain, so a refused run left no scratch
    // file beside its target.
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(".movara-export-"), std::string::npos) << entry.path();
  }
}

TEST_F(CLI_TEST, a_symbolic_link_target_stays_a_link_to_the_replaced_file) {
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(scratch_path_get_f("walk.seq")));
  const std::string document = scratch_path_get_f("one.json");
  ASSERT_EQ(cli_run_f({"import", scratch_path_get_f("walk.seq"), "--json", document}).status, 0);
  // A real folder holding stale files. The links below point into it and its files must be
  // replaced.
  fs::create_directories(scratch_ / "real");
  cli_file_text_put(scratch_ / "real" / "real.json", "stale");
  cli_file_text_put(scratch_ / "real" / "real.seq", "stale");
  struct CASE_TYPE {
    const char* link;
    // The link's own text is checked to be unchanged after the run, so replacing the link itself
    // with a file fails.
    const char* names;  // what the link holds, relative to its folder
    const char* file;   // the file that must receive the output
  };
  // chain.json points to link.json, which points to the real file, so the whole chain must be
  // followed. dangling.seq names a file that does not exist yet, which the run must create.
  for (const CASE_TYPE& link : {CASE_TYPE{"link.json", "real/real.json", "real/real.json"},
                                CASE_TYPE{"link.seq", "real/real.seq", "real/real.seq"},
                                CASE_TYPE{"chain.json", "link.json", "real/real.json"},
                                CASE_TYPE{"dangling.seq", "real/new.seq", "real/new.seq"}}) {
    SCOPED_TRACE(link.link);
    const std::string path = scratch_path_get_f(link.link);
    fs::create_symlink(link.names, path);
    // The extension picks the verb: .seq targets come from export, and the rest from import
    // --json.
    const bool seq = fs::path(link.link).extension() == ".seq";
    const CLI_RUN_TYPE run =
        seq ? cli_run_f({"export", document, path})
            : cli_run_f({"import", scratch_path_get_f("walk.seq"), "--json", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cli_entry_type_get_f(path), fs::file_type::symlink);
    // read_symlink returns the stored text, which must be exactly what was given, not a resolved
    // or rewritten path.
    EXPECT_EQ(fs::read_symlink(path), fs::path(link.names));
    const std::string written = cli_file_text_get_f(scratch_ / link.file);
    if (seq) {
      // The file that received the export begins with a SEQ magic.
      EXPECT_EQ(written.substr(0, 4), std::string("\x7F\x7F\x7F\x7A"));
    } else {
      // The import of walk.seq writes the same bytes as one.json, which was made from the same
      // file, so equality shows the output went through the link in full.
      EXPECT_EQ(written, cli_file_text_get_f(document));
    }
  }
}

// convert, from and to each format: an input or target that is not a
// regular file is refused and left alone; a symbolic link target stays a
// link to the file that receives the output.
TEST_F(CLI_TEST, convert_reads_and_replaces_regular_files_only) {
  const std::string input = cli_fixture_get_f("stock_walk.bvh");
  // The format is in the FIFO's extension, so the input format comes from the name and no --from
  // is given.
  for (const std::string format : {"seq", "json", "bvh"}) {
    SCOPED_TRACE(format);
    const std::string fifo = scratch_path_get_f("input_fifo." + format);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const CLI_RUN_TYPE run = cli_run_f({"convert", fifo, scratch_path_get_f("out.json")});
    EXPECT_EQ(run.status, 1);
    // The exact whole of standard error: one line naming the FIFO and its type.
    EXPECT_EQ(run.err, "error: " + fifo + ": is a FIFO, not a regular file\n");
    // A refused input must not create the output.
    EXPECT_FALSE(fs::exists(scratch_path_get_f("out.json")));
  }

  std::vector<CLI_SPECIAL_TARGET_TYPE> targets;
  ASSERT_NO_FATAL_FAILURE(cli_special_targets_make(scratch_, &targets));
  for (const CLI_SPECIAL_TARGET_TYPE& target : targets) {
    for (const std::string format : {"seq", "json", "bvh"}) {
      SCOPED_TRACE(std::string(target.name) + " as " + format);
      const std::string path = scratch_path_get_f(target.name);
      // The targets have no extension, so --to names the format. Each target is tried with all
      // three formats.
      const CLI_RUN_TYPE run = cli_run_f({"convert", "--to", format, input, path});
      cli_special_target_refusal_check(run, path, target.type);
    }
  }
  EXPECT_EQ(cli_entry_type_get_f(scratch_path_get_f("fifo")), fs::file_type::fifo);

  fs::create_directories(scratch_ / "real");
  struct LINK_TYPE {
    const char* link;
    const char* names;  // what the link holds, relative to its folder
    const char* file;   // the file that must receive the output
    const char* start;  // how that file begins
  };
  // One case per output format, each with the bytes its file must begin with. chain.bvh and
  // dangling.bvh repeat the .bvh cases through a chain and to a new file.
  for (const LINK_TYPE& link : {LINK_TYPE{"link.seq", "real/real.seq", "real/real.seq", "\x7F\x7F\x7F\x7A"},
                                LINK_TYPE{"link.json", "real/real.json", "real/real.json", "{"},
                                LINK_TYPE{"link.bvh", "real/real.bvh", "real/real.bvh", "HIERARCHY\n"},
                                LINK_TYPE{"chain.bvh", "link.bvh", "real/real.bvh", "HIERARCHY\n"},
                                LINK_TYPE{"dangling.bvh", "real/new.bvh", "real/new.bvh", "HIERARCHY\n"}}) {
    SCOPED_TRACE(link.link);
    // Written before the link exists. For chain.bvh this rewrites real/real.bvh to "stale", so its
    // check shows that this run replaced it.
    cli_file_text_put(scratch_ / link.file, "stale");
    const std::string path = scratch_path_get_f(link.link);
    fs::create_symlink(link.names, path);
    // With the file removed, the link dangles and the run must create the file it names.
    if (std::string(link.link) == "dangling.bvh") fs::remove(scratch_ / link.file);
    const CLI_RUN_TYPE run = cli_run_f({"convert", input, path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cli_entry_type_get_f(path), fs::file_type::symlink);
    EXPECT_EQ(fs::read_symlink(path), fs::path(link.names));
    // rfind at position 0 is a starts-with test on the file the link leads to.
    EXPECT_EQ(cli_file_text_get_f(scratch_ / link.file).rfind(link.start, 0), 0u);
  }
  // Nothing was left beside the targets.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(".movara-export-"), std::string::npos) << entry.path();
  }
}

// A plug-in that relies on leniency Movara does not promise (here: a null
// pointer disposed of and file handle 0 closed) is named on standard error.
TEST_F(CLI_TEST, misuse_of_movaras_calls_is_reported_in_one_warning_line) {
  // A valid SEQ file. The runs still fail here: the first error line says the input is not a SEQ
  // file, and these checks rest on the misuse warning that follows it.
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(scratch_path_get_f("walk.seq")));
  const std::string warning =
      "warning: Movara's calls were misused 2 times (memory blocks 1, handles 1, arguments 0, status window 0): "
      "a plug-in or this program relies on leniency that Movara does not promise\n";
  // import and convert, each with the misuse plug-in folder, so both verbs must report the misuse
  // the same way.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--plugins", CLI_MISUSE_PLUGIN_FOLDER, "import", scratch_path_get_f("walk.seq")},
        std::vector<std::string>{"--plugins", CLI_MISUSE_PLUGIN_FOLDER, "convert", scratch_path_get_f("walk.seq"),
                                 scratch_path_get_f("walk.json")}}) {
    SCOPED_TRACE(arguments[2]);
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    EXPECT_EQ(run.status, 1);
    // Exactly two lines: the error, then the warning. ASSERT keeps the substring checks below from
    // running on other output.
    ASSERT_EQ(cli_line_count_get_f(run.err), 2u) << run.err;
    EXPECT_EQ(run.err.rfind("error: " + scratch_path_get_f("walk.seq") + " is not a SEQ file", 0), 0u) << run.err;
    // Everything after the first newline must be exactly the warning, so it appears once and last.
    EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), warning);
  }
}

TEST_F(CLI_TEST, inputs_that_are_not_regular_files_are_refused_at_once) {
  // A FIFO without a writer: opening it to read would wait for ever.
  const std::string fifo = scratch_path_get_f("input.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Each verb that reads an input is tried with the FIFO. A run that opened the FIFO to read it
  // would hang, because nothing writes to it.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"import", fifo}, std::vector<std::string>{"inspect", fifo},
        std::vector<std::string>{"export", fifo, scratch_path_get_f("out.seq")}}) {
    SCOPED_TRACE(arguments[0]);
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is one exact line, so the refusal comes before anything else is
    // reported.
    EXPECT_EQ(run.err, "error: " + fifo + ": is a FIFO, not a regular file\n");
  }
}

// ---------------------------------------------------------------------------
// the command line

TEST_F(CLI_TEST, wrong_command_lines_and_missing_files_fail_with_one_line) {
  const std::string valid = scratch_path_get_f("valid.seq");
  // A valid input, so that in cases naming it only the command line is at fault.
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(valid));
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Status 2 for a wrong command line, and 1 for a missing or wrong file or plug-in folder.
  const std::vector<CASE_TYPE> cases = {
      {{}, 2, "a verb is required: demo, import, export, convert, map, preview or inspect"},
      {{"frobnicate"}, 2, "unknown verb 'frobnicate'"},
      {{"import"}, 2, "FILE.seq is required"},
      {{"export", "a.json"}, 2, "OUT.seq is required"},
      {{"export", "a.json", "b.seq", "--start", "ten"}, 2, "--start"},
      {{"inspect", valid, "extra"}, 2, "extra"},
      {{"import", valid, "--bogus"}, 2, "--bogus"},
      {{"--fault", "fm_file_read_f", "import", valid}, 2, "--fault"},
      {{"--plugins", scratch_path_get_f("nowhere"), "import", valid}, 1, "no such plug-in"},
      {{"inspect", scratch_path_get_f("missing.seq")}, 1, "missing.seq: no such file"},
      {{"inspect", scratch_.string()}, 1, "is a folder"},
      {{"export", scratch_path_get_f("missing.json"), scratch_path_get_f("x.seq")}, 1, "missing.json: no such file"},
      {{"export", cli_fixture_get_f("two_figures.json"), scratch_path_get_f("nowhere/x.seq")}, 1, "does not exist"},
  };
  for (const CASE_TYPE& test_case : cases) {
    // The arguments joined by spaces label each case in failure output.
    std::string title;
    for (const std::string& argument : test_case.arguments) {
      title += argument + " ";
    }
    SCOPED_TRACE(title);
    const CLI_RUN_TYPE run = cli_run_f(test_case.arguments);
    cli_error_line_check(run, test_case.status, test_case.message);
  }
}

// What a newcomer meets first: help for a verb in either spelling, readable
// defaults, and formats named in any case.
TEST_F(CLI_TEST, help_reads_well_and_formats_are_named_in_any_case) {
  const CLI_RUN_TYPE help = cli_run_f({"help", "convert"});
  EXPECT_EQ(help.status, 0) << help.err;
  // "help convert" and "convert --help" must print the same text.
  EXPECT_EQ(help.out, cli_run_f({"convert", "--help"}).out);
  EXPECT_NE(help.out.find("convert"), std::string::npos) << help.out;
  EXPECT_EQ(cli_run_f({"help"}).out, cli_run_f({"--help"}).out);
  // Help for an unknown verb is refused like the verb itself, with status 2.
  cli_error_line_check(cli_run_f({"help", "frobnicate"}), 2, "unknown verb 'frobnicate'");
  const CLI_RUN_TYPE top = cli_run_f({"--help"});
  EXPECT_NE(top.out.find("--plugins DIR"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("(default: plugins/ beside the program"), std::string::npos) << top.out;
  // The top-level help must not contain "TEXT=".
  EXPECT_EQ(top.out.find("TEXT="), std::string::npos) << top.out;
  for (const char* format : {"BVH", "Bvh", "bvh"}) {
    SCOPED_TRACE(format);
    const std::string out = scratch_path_get_f(std::string("upper_") + format + ".out");
    // The same name is given to --to and --from in each spelling, so both options accept any case.
    const CLI_RUN_TYPE run = cli_run_f({"convert", cli_fixture_get_f("crane_xyz.bvh"), out, "--to", format, "--from",
                                        format});
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST_F(CLI_TEST, version_and_help_of_each_verb_succeed) {
  const CLI_RUN_TYPE version = cli_run_f({"--version"});
  EXPECT_EQ(version.status, 0);
  // Starts with "movara ". What follows is not checked.
  EXPECT_EQ(version.out.rfind("movara ", 0), 0u) << version.out;
  const std::vector<std::pair<std::string, std::string>> verbs = {
      {"demo", "DIR"}, {"import", "--json"}, {"export", "--start"}, {"inspect", "FILE.seq"}, {"convert", "--from"}};
  for (const auto& verb : verbs) {
    SCOPED_TRACE(verb.first);
    const CLI_RUN_TYPE help = cli_run_f({verb.first, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(verb.second), std::string::npos) << help.out;
    // Help writes nothing to standard error.
    EXPECT_EQ(help.err, "");
  }
}

// ---------------------------------------------------------------------------
// messages

TEST_F(CLI_TEST, messages_say_what_is_true_once_and_in_one_style) {
  const std::string valid = scratch_path_get_f("valid.seq");
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(valid));
  // Valid SEQ bytes under a .bin name, for the message telling the user to rename it.
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(scratch_path_get_f("walk0.bin")));
  // A plain text file. Its first four bytes are quoted in hex in the expected message.
  cli_file_text_put(scratch_ / "notes.txt", "hello, world");
  SEQ_BYTES_TYPE bad_magic;
  bad_magic.u32(0x7A7F7F7F).u16(10).i32(0).text("male").text("hip");
  // A file that is valid except for its magic, for import and inspect.
  ASSERT_TRUE(seq_root_tracks_append(bad_magic).file_write_f(scratch_path_get_f("bad.seq")));
  cli_file_text_put(scratch_ / "plain_file", "not a folder");
  // Frame count 4; joint 0 has keys at frame numbers 1, 5, 3 (bytes 37, 57,
  // 77); translation x has one at 6.
  SEQ_BYTES_TYPE odd;
  odd.u32(0x7F7F7F7A).u16(4).i32(1).text("male").text("hip");
  // Key records start at byte 37: 10 bytes of header, 7 for "male", 6 for the root "hip", 6 for
  // the joint name "hip", and 8 for value size and key count. At 20 bytes per key, keys 1 and 2
  // are at 57 and 77.
  odd.text("hip").track_quaternion({{1, {1, 0, 0, 0}}, {5, {1, 0, 0, 0}}, {3, {1, 0, 0, 0}}});
  // The root's one key is at frame number 6, past the frame count of 4. With hip's key at 5, 2 of
  // the 5 tracks (1 joint, 4 root) reach beyond the count.
  ASSERT_TRUE(seq_root_tracks_append(odd, {{6, 1.0f}}).file_write_f(scratch_path_get_f("odd.seq")));
  const std::string fixture = cli_fixture_get_f("two_figures.json");
  // Both SEQ magics, in the order every message lists them.
  const std::string magics = "7F 7F 7F 7A or 7F 7F 7F 79";
  const std::string offered = "Movara offers only files ending in .seq to the SEQ import";

  struct CASE_TYPE {
    std::string title;
    std::vector<std::string> arguments;
    int status;
    std::string err;        // the whole of standard error
    std::string out_lacks;  // text standard output must not hold ("" for none)
  };
  // Each case gives the whole of standard error, and optionally a text standard output must not
  // contain.
  const std::vector<CASE_TYPE> cases = {
      {"a SEQ file not named .seq", {"import", scratch_path_get_f("walk0.bin")}, 1,
       "error: " + scratch_path_get_f("walk0.bin") + ": " + offered +
           "; the file holds a SEQ magic, so rename it to walk0.seq and import that\n",
       ""},
      {"neither named nor made as a SEQ file", {"import", scratch_path_get_f("notes.txt")}, 1,
       "error: " + scratch_path_get_f("notes.txt") + " is not a SEQ file (it begins with 68 65 6C 6C, not a SEQ magic: " +
           magics + "); besides, " + offered + "\n",
       ""},
      {"import names both magics", {"import", scratch_path_get_f("bad.seq")}, 1,
       "error: " + scratch_path_get_f("bad.seq") + " is not a SEQ file (it begins with 7A 7F 7F 7F, not a SEQ magic: " +
           magics + ")\n",
       ""},
      {"inspect tells a fault once", {"inspect", scratch_path_get_f("bad.seq")}, 1,
       "error: " + scratch_path_get_f("bad.seq") + ": byte 0: magic 7A 7F 7F 7F is not a SEQ magic (" + magics + ")\n",
       "not a SEQ magic"},
      {"inspect warns and succeeds", {"inspect", scratch_path_get_f("odd.seq")}, 0,
       "warning: " + scratch_path_get_f("odd.seq") +
           ": byte 77: frame number 3 in key 2 of the orientation track of joint 0 'hip' comes after 5 "
           "(a writer never lets them decrease)\n"
           "warning: " + scratch_path_get_f("odd.seq") +
           ": byte 57: frame number 5 in the orientation track of joint 0 'hip' exceeds the frame count 4 "
           "(2 of 5 tracks hold keys beyond it, up to frame number 6)\n",
       "warning"},
      {"json into a missing folder", {"import", valid, "--json", scratch_path_get_f("missing/out.json")}, 1,
       "error: " + scratch_path_get_f("missing/out.json") + ": the folder " + scratch_path_get_f("missing") +
           " does not exist\n",
       "imported"},
      {"json into a file taken for a folder", {"import", valid, "--json", scratch_path_get_f("plain_file/out.json")}, 1,
       "error: " + scratch_path_get_f("plain_file/out.json") + ": " + scratch_path_get_f("plain_file") +
           " is not a folder\n",
       "imported"},
      {"negative start", {"export", fixture, scratch_path_get_f("x.seq"), "--start", "-3"}, 2,
       "error: --start -3 is negative; frames count from 0 (see movara export --help)\n", "exported"},
      {"backward range", {"export", fixture, scratch_path_get_f("x.seq"), "--start", "10", "--end", "5"}, 2,
       "error: the range 10..5 ends before it starts (see movara export --help)\n", "exported"},
      {"end before the default start", {"export", fixture, scratch_path_get_f("x.seq"), "--end", "-1"}, 2,
       "error: the range 0..-1 ends before it starts (see movara export --help)\n", "exported"},
      {"no verb", {}, 2, "error: a verb is required: demo, import, export, convert, map, preview or inspect (see movara --help)\n", ""},
      {"unknown option", {"-x"}, 2, "error: unknown option '-x' (see movara --help)\n", ""},
      {"missing operand", {"import"}, 2, "error: FILE.seq is required (see movara import --help)\n", ""},
      {"not a number", {"export", fixture, scratch_path_get_f("x.seq"), "--start", "ten"}, 2,
       "error: --start ten: expected a whole number (see movara export --help)\n", ""},
      {"option given twice", {"export", fixture, scratch_path_get_f("x.seq"), "--end", "1", "--end", "2"}, 2,
       "error: --end is given 2 times; give it once (see movara export --help)\n", ""},
      {"extra operand", {"inspect", valid, "extra"}, 2,
       "error: the following argument was not expected: extra (see movara inspect --help)\n", ""},
      {"option without its value", {"import", valid, "--json"}, 2, "error: --json needs a value (see movara import --help)\n",
       ""},
      {"hidden option without its value", {"--fault"}, 2, "error: --fault needs a value (see movara --help)\n", ""},
  };
  // Every case must leave the scratch folder unchanged, including the input files and plain_file.
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    const std::map<std::string, std::string> before = cli_folder_get_f(scratch_);
    const CLI_RUN_TYPE run = cli_run_f(test_case.arguments);
    EXPECT_EQ(run.status, test_case.status);
    EXPECT_EQ(run.err, test_case.err);
    if (!test_case.out_lacks.empty()) {
      EXPECT_EQ(run.out.find(test_case.out_lacks), std::string::npos) << run.out;
    }
    // Neither a successful inspect nor any refusal may write into the folder.
    EXPECT_EQ(cli_folder_get_f(scratch_), before);
  }
}

// ---------------------------------------------------------------------------
// convert

namespace {

// Parses a BVH file with the library's reader. A failed parse records a test failure and returns
// the document as the reader left it.
BVH_DOCUMENT_TYPE cli_bvh_document_get_f(const std::string& path) {
  const std::string text = cli_file_text_get_f(path);
  BVH_DOCUMENT_TYPE document;
  std::string error;
  EXPECT_TRUE(bvh_buffer_read_f(text.data(), text.size(), &document, &error)) << path << ": " << error;
  return document;
}

// A joint's rotation at a frame, composed from its rotation channels in
// their order (w, x, y, z), and its position channels over its OFFSET.
std::vector<double> cli_bvh_rotation_get_f(const BVH_DOCUMENT_TYPE& document, std::size_t joint, std::size_t frame,
                                           double position[3]) {
  // The joint's BVH description: its channels, its OFFSET and the index of its first value in each
  // frame line.
  const BVH_JOINT_TYPE& description = document.joints[joint];
  std::vector<double> q{1.0, 0.0, 0.0, 0.0};
  // The position starts at the OFFSET. Position channels then overwrite it axis by axis, so a
  // joint without them stays at its OFFSET.
  for (int axis = 0; axis < 3; ++axis) position[axis] = static_cast<double>(description.offset[axis]);
  for (std::size_t at = 0; at < description.channels.size(); ++at) {
    // A frame's values are frame * channel_count long into values. This joint's own values start
    // at channel_first within that frame.
    const double value =
        static_cast<double>(document.values[frame * document.channel_count + description.channel_first + at]);
    const int axis = bvh_channel_axis_get_f(description.channels[at]);
    if (!bvh_channel_rotation_f(description.channels[at])) {
      position[axis] = value;
      continue;
    }
    // Half the angle in radians: degrees times pi over 360. Example: 90 degrees gives 45 degrees,
    // so r becomes (cos 45, sin 45) on the channel's axis.
    const double half = value * std::acos(-1.0) / 360.0;
    std::vector<double> r{std::cos(half), 0.0, 0.0, 0.0};
    r[static_cast<std::size_t>(axis) + 1] = std::sin(half);
    // Hamilton product q * r. Rotations are composed in the order the channels are listed, each on
    // the right of the ones before it.
    q = {q[0] * r[0] - q[1] * r[1] - q[2] * r[2] - q[3] * r[3], q[0] * r[1] + q[1] * r[0] + q[2] * r[3] - q[3] * r[2],
         q[0] * r[2] - q[1] * r[3] + q[2] * r[0] + q[3] * r[1], q[0] * r[3] + q[1] * r[2] - q[2] * r[1] + q[3] * r[0]};
  }
  return q;
}

// The motion of two BVH files matches: the same joints in the same order,
// every joint's rotation within a thousandth of a degree, the root's position
// within float rounding. With `tree`, parents and offsets match too.
void cli_bvh_motion_expect(const BVH_DOCUMENT_TYPE& expected, const BVH_DOCUMENT_TYPE& actual, bool tree) {
  // The joint count must match before joints are compared by index.
  ASSERT_EQ(actual.joints.size(), expected.joints.size());
  for (std::size_t joint = 0; joint < expected.joints.size(); ++joint) {
    EXPECT_EQ(actual.joints[joint].name, expected.joints[joint].name);
    if (tree) {
      // Only with tree are parents and offsets compared, exactly. SEQ routes lose the tree, as
      // their warnings say.
      EXPECT_EQ(actual.joints[joint].parent, expected.joints[joint].parent) << expected.joints[joint].name;
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(actual.joints[joint].offset[axis], expected.joints[joint].offset[axis]) << expected.joints[joint].name;
      }
    }
  }
  // Frame counts must be equal, since frames are compared one to one below.
  ASSERT_EQ(actual.frame_count, expected.frame_count);
  // A rate within 0.01% of a whole number is taken as that number
  // (".033333" is 30 frames per second), and written exactly.
  EXPECT_NEAR(actual.frame_time, expected.frame_time, 1e-4 * expected.frame_time);
  double largest_angle = 0.0;
  for (std::size_t frame = 0; frame < expected.frame_count; ++frame) {
    for (std::size_t joint = 0; joint < expected.joints.size(); ++joint) {
      double expected_position[3];
      double actual_position[3];
      const std::vector<double> a = cli_bvh_rotation_get_f(expected, joint, frame, expected_position);
      const std::vector<double> b = cli_bvh_rotation_get_f(actual, joint, frame, actual_position);
      // The absolute value of the dot product ignores sign, because q and -q are one rotation.
      const double dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
      // The angle between two unit quaternions is 2 acos(|dot|), in degrees here. min(1, dot)
      // keeps rounding just above 1 from turning acos into NaN.
      const double angle = 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / std::acos(-1.0);
      largest_angle = std::max(largest_angle, angle);
      // One thousandth of a degree per joint and frame.
      EXPECT_LE(angle, 1e-3) << expected.joints[joint].name << " frame " << frame;
      // The loop condition runs the position check for the root (joint 0) only. Other joints'
      // positions are not compared.
      for (int axis = 0; joint == 0 && axis < 3; ++axis) {
        EXPECT_NEAR(actual_position[axis], expected_position[axis], 1e-5 * std::max(1.0, std::fabs(expected_position[axis])))
            << "root position, frame " << frame << " axis " << axis;
      }
    }
  }
  ::testing::Test::RecordProperty("largest_angle_difference", std::to_string(largest_angle));
}

struct CLI_BVH_ROUTE_CASE_TYPE {
  // Used as the case's name in test listings and in the generated test name.
  const char* name;
  const char* fixture;
  const char* via;  // the format of the file in between
  // False where the file in between is SEQ: SEQ keeps no joint tree or offsets, so only names and
  // motion are compared.
  bool tree;        // the joint tree comes back
  // Empty means standard error must be empty for both conversions. Otherwise the text must appear
  // and the first line must be a warning.
  const char* warning;  // what standard error says; "" for nothing
};

// Cases print as their names in test listings.
void PrintTo(const CLI_BVH_ROUTE_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

// Derives from CLI_TEST, so each route gets its own scratch folder.
class CLI_BVH_ROUTE_TEST : public CLI_TEST, public ::testing::WithParamInterface<CLI_BVH_ROUTE_CASE_TYPE> {};

}  // namespace

TEST_P(CLI_BVH_ROUTE_TEST, bvh_comes_back_through_another_format) {
  const CLI_BVH_ROUTE_CASE_TYPE& route = GetParam();
  const std::string fixture = cli_fixture_get_f(route.fixture);
  const std::string between = scratch_path_get_f(std::string("between.") + route.via);
  const std::string back = scratch_path_get_f("back.bvh");
  // First leg: the fixture to the in-between format, named only by the extension.
  const CLI_RUN_TYPE there = cli_run_f({"convert", fixture, between});
  ASSERT_EQ(there.status, 0) << there.err;
  // Second leg: back to BVH from the in-between file.
  const CLI_RUN_TYPE again = cli_run_f({"convert", between, back});
  ASSERT_EQ(again.status, 0) << again.err;
  // Both legs' standard error is joined, so a warning from either leg counts.
  const std::string warnings = there.err + again.err;
  if (route.warning[0] == 0) {
    EXPECT_EQ(warnings, "");
  } else {
    EXPECT_NE(warnings.find(route.warning), std::string::npos) << warnings;
    // Standard error must start with "warning: ", so no error line comes before the warning.
    EXPECT_EQ(warnings.rfind("warning: ", 0), 0u) << warnings;
  }
  cli_bvh_motion_expect(cli_bvh_document_get_f(fixture), cli_bvh_document_get_f(back), route.tree);
  // Exactly the in-between file and back.bvh: neither conversion leaves scratch files.
  EXPECT_EQ(cli_folder_get_f(scratch_).size(), 2u) << "no scratch files are left";
}

// The routes take the stock-male walk and two built cranes through SEQ, JSON and BVH. The tree is
// expected back except through SEQ.
INSTANTIATE_TEST_SUITE_P(
    ROUTES, CLI_BVH_ROUTE_TEST,
    ::testing::Values(
        CLI_BVH_ROUTE_CASE_TYPE{"stock_male_zxy_via_seq", "stock_walk.bvh", "seq", true, ""},
        CLI_BVH_ROUTE_CASE_TYPE{"stock_male_zxy_via_json", "stock_walk.bvh", "json", true, ""},
        CLI_BVH_ROUTE_CASE_TYPE{"stock_male_zxy_via_bvh", "stock_walk.bvh", "bvh", true, ""},
        CLI_BVH_ROUTE_CASE_TYPE{"built_xyz_crlf_via_json", "crane_xyz.bvh", "json", true, ""},
        CLI_BVH_ROUTE_CASE_TYPE{"built_xyz_crlf_via_seq", "crane_xyz.bvh", "seq", false,
                                "holds no joint tree and no offsets"},
        CLI_BVH_ROUTE_CASE_TYPE{"built_yxz_positions_on_joints_via_bvh", "crane_yxz_positions.bvh", "bvh", true,
                                "so that motion is dropped: 'boom', 'cable', 'counterweight'; the largest is 0.75 "
                                "file units on 'boom', 4.8"},
        CLI_BVH_ROUTE_CASE_TYPE{"built_yxz_positions_on_joints_via_seq", "crane_yxz_positions.bvh", "seq", false,
                                "holds no joint tree and no offsets"}),
    [](const ::testing::TestParamInfo<CLI_BVH_ROUTE_CASE_TYPE>& test_case) { return test_case.param.name; });

TEST_F(CLI_TEST, convert_draws_its_bvh_progress_on_a_terminal_only) {
  const std::string fixture = cli_fixture_get_f("stock_walk.bvh");
  const CLI_RUN_TYPE terminal =
      cli_terminal_run_f({"convert", fixture, scratch_path_get_f("walk.bvh")}, scratch_path_get_f("out.txt"));
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  // A BVH convert draws two phases, read and write, each titled with its phase and the file it
  // works on.
  EXPECT_NE(terminal.err.find("\rConvert (Read BVH) stock_walk.bvh ["), std::string::npos) << terminal.err;
  EXPECT_NE(terminal.err.find("\rConvert (Write BVH) walk.bvh ["), std::string::npos) << terminal.err;
  EXPECT_NE(terminal.err.find("] 100%"), std::string::npos) << terminal.err;
  // The same conversion with standard error in a file draws nothing.
  const CLI_RUN_TYPE pipe = cli_run_f({"convert", fixture, scratch_path_get_f("walk.bvh")});
  ASSERT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.err, "");
}

TEST_F(CLI_TEST, json_files_show_their_progress_on_a_terminal_only) {
  const std::string fixture = cli_fixture_get_f("stock_walk.bvh");
  const struct {
    std::vector<std::string> arguments;
    std::string bar;
  } cases[] = {
      {{"convert", fixture, scratch_path_get_f("walk.json")}, "\rJSON (Write) walk.json ["},
      {{"convert", scratch_path_get_f("walk.json"), scratch_path_get_f("back.bvh")}, "\rJSON (Read) walk.json ["},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.bar);
    const CLI_RUN_TYPE terminal = cli_terminal_run_f(test_case.arguments, scratch_path_get_f("out.txt"));
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_NE(terminal.err.find(test_case.bar), std::string::npos) << terminal.err;
    EXPECT_NE(terminal.err.find("] 100%"), std::string::npos) << terminal.err;
    std::vector<std::string> again = test_case.arguments;
    // The second run writes to the target the first run already produced.
    again.push_back("--force");
    const CLI_RUN_TYPE pipe = cli_run_f(again);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    // With standard error in a file, no bar is drawn.
    EXPECT_EQ(pipe.err, "");
  }
}

TEST_F(CLI_TEST, convert_reads_the_stock_male_and_a_built_skeleton_with_its_tree) {
  const std::string stock = scratch_path_get_f("stock.json");
  ASSERT_EQ(cli_run_f({"convert", cli_fixture_get_f("stock_walk.bvh"), stock}).status, 0);
  const json stock_document = json::parse(cli_file_text_get_f(stock));
  EXPECT_EQ(stock_document["frame_rate"], 30.0);  // Frame Time .0333333
  // A BVH figure with the stock male's joints becomes the stock skeleton, given by the marker
  // alone.
  EXPECT_EQ(stock_document["figures"][0]["skeleton"], json({{"stock", true}}));
  // Keys on every frame of every joint and of the root channels.
  EXPECT_EQ(stock_document["figures"][0]["orientation_keys"].size(), 19u);
  EXPECT_EQ(stock_document["figures"][0]["orientation_keys"]["Left Thigh"].size(), 5u);
  EXPECT_EQ(stock_document["figures"][0]["channel_keys"].size(), 4u);
  // The second key of channel 2 is at frame 1 with value 96.2622, exactly as the JSON holds it.
  EXPECT_EQ(stock_document["figures"][0]["channel_keys"]["2"][1], json::parse("[1, 96.2622]"));

  const std::string built = scratch_path_get_f("built.json");
  ASSERT_EQ(cli_run_f({"convert", cli_fixture_get_f("crane_xyz.bvh"), built}).status, 0);
  const json skeleton = json::parse(cli_file_text_get_f(built))["figures"][0]["skeleton"];
  // A built skeleton is named after the file's stem, and model_file records the input path.
  EXPECT_EQ(skeleton["name"], "crane_xyz");
  EXPECT_EQ(skeleton["model_file"], cli_fixture_get_f("crane_xyz.bvh"));
  EXPECT_EQ(skeleton["joints"], json::parse(R"([{"name": "mast"}, {"name": "boom", "offset": [0.0, 12.0, 0.0]},
      {"name": "cable", "parent": "boom", "offset": [8.0, 0.0, 0.0]},
      {"name": "counterweight", "offset": [0.0, 10.0, -2.0]}])"));
}

// Every format to every other: the output holds the input's figures with
// their skeletons, and keys up to the last frame they should reach.
TEST_F(CLI_TEST, convert_takes_every_pair_of_formats) {
  // Makes pair_0.seq (stock) and pair_1.seq (built crane), two of the four inputs.
  ASSERT_EQ(cli_run_f({"export", cli_fixture_get_f("two_figures.json"), scratch_path_get_f("pair.seq")}).status, 0);
  // The SEQ inputs: the stock male's file and a built skeleton's, which
  // keeps its name through every format.
  const std::vector<std::string> inputs = {cli_fixture_get_f("stock_walk.bvh"), cli_fixture_get_f("two_figures.json"),
                                           scratch_path_get_f("pair_0.seq"), scratch_path_get_f("pair_1.seq")};
  for (const std::string& input : inputs) {
    // For each input, a JSON reference is written first. It gives the figure count and the last
    // keyed frame that every output is checked against.
    const std::string reference = scratch_path_get_f("reference.json");
    ASSERT_EQ(cli_run_f({"convert", input, reference}).status, 0) << input;
    const json expected = json::parse(cli_file_text_get_f(reference));
    // One range for all figures: 0 to the last keyed frame of any.
    long last = -1;
    for (const json& figure_json : expected["figures"]) {
      for (const auto& track : figure_json["channel_keys"].items()) last = std::max(last, track.value().back()[0].get<long>());
    }
    for (const std::string format : {"seq", "json", "bvh"}) {
      SCOPED_TRACE(input + " to " + format);
      const fs::path folder = scratch_ / ("to_" + format);
      // A fresh folder per format, so the file count checks only this run's output.
      fs::remove_all(folder);
      fs::create_directories(folder);
      const std::string output = (folder / ("out." + format)).string();
      const CLI_RUN_TYPE run = cli_run_f({"convert", input, output});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::map<std::string, std::string> files = cli_folder_get_f(folder);
      // JSON writes one document holding every figure. SEQ and BVH write one file per figure.
      ASSERT_EQ(files.size(), format == "json" ? 1u : expected["figures"].size()) << "one file per figure";
      std::size_t figure = 0;
      // The map lists files sorted by name, so _0 comes before _1 and figure indexes line up with
      // the reference.
      for (const auto& file : files) {
        const std::string back = scratch_path_get_f("back.json");
        ASSERT_EQ(cli_run_f({"convert", (folder / file.first).string(), back}).status, 0) << file.first;
        const json actual = json::parse(cli_file_text_get_f(back));
        for (const json& figure_json : actual["figures"]) {
          const json& source = expected["figures"][figure++];
          // The stock marker must survive: a stock figure stays stock, and a built one stays
          // built.
          EXPECT_EQ(figure_json["skeleton"].contains("stock"), source["skeleton"].contains("stock")) << file.first;
          // SEQ and JSON keep the keys; BVH has a frame line for every
          // frame of the range, and each of them becomes a key.
          long figure_last = -1;
          for (const auto& track : source["channel_keys"].items()) {
            figure_last = std::max(figure_last, track.value().back()[0].get<long>());
          }
          long back_last = -1;
          for (const auto& track : figure_json["channel_keys"].items()) {
            back_last = std::max(back_last, track.value().back()[0].get<long>());
          }
          // SEQ and JSON keep each figure's own last key. BVH writes a frame line for every frame
          // of the shared range, so each figure ends at the overall last frame.
          EXPECT_EQ(back_last, format == "bvh" ? last : figure_last) << file.first;
        }
      }
      // Every reference figure must have been met across the output files, no more and no fewer.
      EXPECT_EQ(figure, expected["figures"].size());
    }
  }
}

// SEQ to BVH to SEQ: both SEQ files hold the same motion, so BVH files
// written from them match frame for frame; the joints stay in their order.
TEST_F(CLI_TEST, seq_comes_back_through_bvh) {
  ASSERT_EQ(cli_run_f({"export", cli_fixture_get_f("two_figures.json"), scratch_path_get_f("walk.seq")}).status, 0);
  // The stock figure and the built crane, each through BVH and back to SEQ.
  for (const std::string figure : {"walk_0", "walk_1"}) {
    SCOPED_TRACE(figure);
    const std::string seq = scratch_path_get_f(figure + ".seq");
    // A SEQ file names a built skeleton by its model file: the BVH file in
    // between carries the skeleton's name.
    const std::string first = scratch_path_get_f(figure == "walk_0" ? "first.bvh" : "crane.bvh");
    const CLI_RUN_TYPE to_bvh = cli_run_f({"convert", seq, first});
    ASSERT_EQ(to_bvh.status, 0) << to_bvh.err;
    const std::string back = scratch_path_get_f(figure + "_back.seq");
    // -v makes the run report more on standard output, which the next line checks.
    const CLI_RUN_TYPE to_seq = cli_run_f({"-v", "convert", first, back});
    ASSERT_EQ(to_seq.status, 0) << to_seq.err;
    EXPECT_NE(to_seq.out.find("orlune: request 6 answered 0"), std::string::npos) << to_seq.out;
    const std::string second = scratch_path_get_f(figure + "_second.bvh");
    ASSERT_EQ(cli_run_f({"convert", back, second}).status, 0);
    // The BVH written from the original SEQ file and the one written from the re-made SEQ file
    // must match joint for joint, tree and offsets included.
    cli_bvh_motion_expect(cli_bvh_document_get_f(first), cli_bvh_document_get_f(second), true);

    ASSERT_EQ(cli_run_f({"convert", seq, scratch_path_get_f(figure + ".json")}).status, 0);
    ASSERT_EQ(cli_run_f({"convert", back, scratch_path_get_f(figure + "_back.json")}).status, 0);
    const json before = json::parse(cli_file_text_get_f(scratch_path_get_f(figure + ".json")))["figures"][0];
    const json after = json::parse(cli_file_text_get_f(scratch_path_get_f(figure + "_back.json")))["figures"][0];
    // The skeleton and the floor pinning survive the SEQ to BVH to SEQ trip, as the JSON of each
    // file shows.
    EXPECT_EQ(after["skeleton"], before["skeleton"]);
    EXPECT_EQ(after["pinned_to_floor"], before["pinned_to_floor"]);
  }
}

TEST_F(CLI_TEST, convert_refuses_a_malformed_bvh_with_line_and_column_and_writes_nothing) {
  // Two frames declared. The second frame line has 'x' where a number belongs.
  cli_file_text_put(scratch_ / "bad.bvh", "HIERARCHY\nROOT a\n{\n\tOFFSET 0 0 0\n\tCHANNELS 3 Xrotation Yrotation Zrotation\n"
                                          "}\nMOTION\nFrames: 2\nFrame Time: 0.1\n1 2 3\n1 2 x\n");
  // The same malformed input is refused the same way for every output format.
  for (const char* output : {"bad.seq", "bad.json", "out.bvh"}) {
    const CLI_RUN_TYPE run = cli_run_f({"convert", scratch_path_get_f("bad.bvh"), scratch_path_get_f(output)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: " + scratch_path_get_f("bad.bvh") + ": line 11, column 5: not a finite number: 'x'\n");
    // Only bad.bvh is left, so no partial output was written.
    EXPECT_EQ(cli_folder_get_f(scratch_).size(), 1u) << output;
  }
}

TEST_F(CLI_TEST, convert_reads_the_declared_frames_and_warns_about_more) {
  const std::string text = cli_file_text_get_f(cli_fixture_get_f("crane_xyz.bvh"));
  // Appends a fifth frame line after the 4 declared frames, with CRLF like the rest of the
  // fixture.
  cli_file_text_put(scratch_ / "long.bvh", text + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\r\n");
  const CLI_RUN_TYPE run = cli_run_f({"convert", scratch_path_get_f("long.bvh"), scratch_path_get_f("long.json")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "warning: " + scratch_path_get_f("long.bvh") +
                         ": line 37: 1 line follows the 4 frames that 'Frames:' declares; it was not read\n");
  const json document = json::parse(cli_file_text_get_f(scratch_path_get_f("long.json")));
  // Only the 4 declared frames give keys.
  EXPECT_EQ(document["figures"][0]["orientation_keys"]["mast"].size(), 4u);
}

// A file as some exporters write it (byte-order mark, "Root", a line of
// their own in a joint, no MOTION, no "Frame Time:", fewer frame lines than
// declared) converts with one warning line for each repair.
TEST_F(CLI_TEST, convert_repairs_a_bvh_file_as_other_readers_do_with_one_warning_per_repair) {
  std::string text;
  for (const char character : cli_file_text_get_f(cli_fixture_get_f("crane_xyz.bvh"))) {
    if (character != '\r') text += character;  // the fixture's CRLF as LF
  }
  // Each replacement brings in one repair: a byte-order mark, "Root" instead of "ROOT", an unknown
  // line in a joint, and the MOTION and Frame Time lines dropped while 6 frames are declared.
  for (const auto& change : std::vector<std::pair<std::string, std::string>>{
           {"HIERARCHY", "\xEF\xBB\xBFHIERARCHY"},
           {"ROOT mast", "Root mast"},
           {"    OFFSET 0 12 0\n", "    OFFSET 0 12 0\n    ROT 1 0 0 0\n"},
           {"MOTION\nFrames: 4\nFrame Time: 0.033333\n", "Frames: 6\n"}}) {
    const std::size_t at = text.find(change.first);
    // Every pattern must be found. A fixture that changed its text would otherwise silently skip a
    // repair.
    ASSERT_NE(at, std::string::npos) << change.first;
    text.replace(at, change.first.size(), change.second);
  }
  cli_file_text_put(scratch_ / "repaired.bvh", text);
  const CLI_RUN_TYPE run =
      cli_run_f({"convert", scratch_path_get_f("repaired.bvh"), scratch_path_get_f("repaired.json")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string warning = "warning: " + scratch_path_get_f("repaired.bvh") + ": ";
  // Exactly one warning per repair, in the order they occur in the file. The byte-order mark gives
  // no warning.
  EXPECT_EQ(run.err,
            warning + "line 2: keywords in another case than usual are read as the usual ones ('Root' as ROOT; 1 in all)\n" +
                warning + "line 9: 1 line of an unknown kind in the hierarchy was skipped: 'ROT' (from line 9, 1 line)\n" +
                warning + "line 31: 'Frames:' without a MOTION line before it; read as if MOTION were there\n" +
                warning + "line 32: no 'Frame Time:' line; 30 frames per second taken (a frame time of 1/30 s)\n" +
                warning + "line 36: the file ends after 4 of the 6 frames that 'Frames:' declares; the 4 present were read\n");
  const json document = json::parse(cli_file_text_get_f(scratch_path_get_f("repaired.json")));
  EXPECT_EQ(document["frame_rate"], 30.0);
  // The frame rate defaults to 30, and only the 4 frame lines present give keys.
  EXPECT_EQ(document["figures"][0]["orientation_keys"]["mast"].size(), 4u);
}

TEST_F(CLI_TEST, convert_writes_a_file_per_figure_over_the_range) {
  const CLI_RUN_TYPE run = cli_run_f(
      {"convert", cli_fixture_get_f("two_figures.json"), scratch_path_get_f("pair.bvh"), "--start", "5", "--end", "12"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> files = cli_folder_get_f(scratch_);
  ASSERT_EQ(files.size(), 2u);
  const BVH_DOCUMENT_TYPE stock = cli_bvh_document_get_f(scratch_path_get_f("pair_0.bvh"));
  const BVH_DOCUMENT_TYPE crane = cli_bvh_document_get_f(scratch_path_get_f("pair_1.bvh"));
  // 12 - 5 + 1 = 8 frame lines.
  EXPECT_EQ(stock.frame_count, 8u);
  EXPECT_EQ(stock.joints.size(), 19u);
  // The stock figure's BVH root is named "hip".
  EXPECT_EQ(stock.joints[0].name, "hip");
  EXPECT_EQ(crane.joints.size(), 3u);
  // Channel 3 runs 0 to 31.25 over frames 0..10 of the fixture: at frame 5, 15.625.
  EXPECT_EQ(stock.values[2], 15.625f);
}

TEST_F(CLI_TEST, convert_command_lines_that_are_wrong) {
  const std::string fixture = cli_fixture_get_f("crane_xyz.bvh");
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Status 2 for option and name problems. Status 1 for a missing input, an empty range and a
  // missing folder, which the run finds only after parsing.
  const std::vector<CASE_TYPE> cases = {
      {{"convert", fixture}, 2, "OUT is required"},
      {{"convert", fixture, scratch_path_get_f("out.txt")}, 2, "give --to seq, json, bvh, gltf or glb"},
      {{"convert", fixture, scratch_path_get_f("out.json"), "--from", "fbx"}, 2, "--from fbx is not a format"},
      {{"convert", fixture, scratch_path_get_f("out.json"), "--start", "3"}, 2, "a JSON output holds every key"},
      {{"convert", scratch_path_get_f("missing.bvh"), scratch_path_get_f("out.json")}, 1, "missing.bvh: no such file"},
      {{"convert", fixture, scratch_path_get_f("out.bvh"), "--start", "3", "--end", "2"}, 1, "ends before it starts"},
      {{"convert", fixture, scratch_path_get_f("nowhere/out.bvh")}, 1, "does not exist"},
      {{"convert", fixture, scratch_.string() + "/"}, 2, "cannot tell the format"},
  };
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& argument : test_case.arguments) title += argument + " ";
    SCOPED_TRACE(title);
    const CLI_RUN_TYPE run = cli_run_f(test_case.arguments);
    cli_error_line_check(run, test_case.status, test_case.message);
    // No case may leave anything in the scratch folder.
    EXPECT_TRUE(cli_folder_get_f(scratch_).empty());
  }
  // --from and --to name the formats of files with other extensions.
  fs::copy_file(fixture, scratch_ / "crane.txt");
  const CLI_RUN_TYPE run =
      cli_run_f({"convert", "--from", "bvh", "--to", "json", scratch_path_get_f("crane.txt"), scratch_path_get_f("out")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The output parses as JSON.
  EXPECT_NO_THROW(json::parse(cli_file_text_get_f(scratch_ / "out")));
}

namespace {

// Conversions under a failing Movara call: every fallible function, failed
// at its 1st, 2nd, 3rd, 5th, 8th, ... call, until one is past its last call.
struct CLI_CONVERT_FAULT_CASE_TYPE {
  const char* name;
  const char* input;  // a fixture, or a SEQ file that the case exports first
  const char* output;
};

// Used as the case's name in test listings and in the generated test name.
void PrintTo(const CLI_CONVERT_FAULT_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

// Derives from CLI_TEST for a scratch folder per route.
class CLI_CONVERT_FAULT_TEST : public CLI_TEST, public ::testing::WithParamInterface<CLI_CONVERT_FAULT_CASE_TYPE> {};

}  // namespace

TEST_P(CLI_CONVERT_FAULT_TEST, a_failed_call_fails_the_conversion_cleanly) {
  const CLI_CONVERT_FAULT_CASE_TYPE& fault_case = GetParam();
  const fs::path input_folder = scratch_ / "input";
  const fs::path output_folder = scratch_ / "output";
  fs::create_directories(input_folder);
  fs::create_directories(output_folder);
  std::string input = cli_fixture_get_f(fault_case.input);
  // A .seq input is made first: exporting the fixture to walk.seq writes walk_0.seq and walk_1.seq
  // into the input folder, and the case names one of them.
  if (fs::path(input).extension() == ".seq") {
    const fs::path stem = input_folder / "walk.seq";
    ASSERT_EQ(cli_run_f({"export", cli_fixture_get_f("two_figures.json"), stem.string()}).status, 0);
    input = (input_folder / fault_case.input).string();
  }
  const std::string output = (output_folder / fault_case.output).string();
  // Each of these calls is failed in turn, at growing call numbers.
  const char* const functions[] = {
      "fm_file_create_e",           "fm_file_open_f",          "fm_file_read_f",
      "fm_file_write_f",            "fm_file_position_set_e",  "fm_file_type_and_creator_set_e",
      "mm_pointer_create",          "anm_animation_create_f",  "anm_animation_figure_add_f",
      "skl_skeleton_skel_create_f", "skl_skeleton_joint_create_f", "skl_skeleton_part_object_attach_f",
      "skl_skeleton_skel_completed_f", "pob_part_object_obj_create_f", "pob_part_object_cube_add",
      "fdt_filter_data_add_f",      "fgf_frame_value_set_f",   "fgf_frame_joint_orientation_set",
      "stw_status_initialize_e"};
  int failures = 0;
  for (const char* function : functions) {
    // The call numbers grow as 1, 2, 3, 5, 8, 13 and so on: each next pair is (call + previous,
    // call). The loop ends at the first call number the conversion never reaches, shown by a
    // successful run.
    for (int call = 1, previous = 1;; std::tie(call, previous) = std::make_tuple(call + previous, call)) {
      const std::string fault = std::string(function) + ":" + std::to_string(call);
      SCOPED_TRACE(fault);
      const CLI_RUN_TYPE run = cli_run_f({"--fault", fault, "convert", input, output});
      // Success means the failure was past the function's last call. The output must exist, and
      // the folder is reset for the next function.
      if (run.status == 0) {
        EXPECT_TRUE(fs::exists(output));
        fs::remove_all(output_folder);
        fs::create_directories(output_folder);
        break;
      }
      ++failures;
      EXPECT_EQ(run.status, 1) << run.err;
      // Warnings about the figure may come first; one error line ends it.
      const std::size_t last_line = run.err.rfind('\n', run.err.size() >= 2 ? run.err.size() - 2 : 0);
      const std::string error_line = run.err.substr(last_line == std::string::npos ? 0 : last_line + 1);
      EXPECT_EQ(error_line.rfind("error: ", 0), 0u) << run.err;
      // The first "error: " must be where the last line starts. So there is exactly one error
      // line, and it comes last.
      EXPECT_EQ(run.err.find("error: "), run.err.size() - error_line.size()) << run.err;
      EXPECT_TRUE(cli_folder_get_f(output_folder).empty()) << "nothing is left of a failed conversion";
      // A function still failing past call 200 would make the loop run on for a long time, so the
      // case stops and fails instead.
      if (call > 200) {
        ADD_FAILURE() << "still failing";
        break;
      }
    }
  }
  // More than 3 failing runs across all functions, so the injection reached the conversion at all.
  EXPECT_GT(failures, 3);
}

INSTANTIATE_TEST_SUITE_P(
    ROUTES, CLI_CONVERT_FAULT_TEST,
    ::testing::Values(CLI_CONVERT_FAULT_CASE_TYPE{"stock_bvh_to_seq", "stock_walk.bvh", "walk.seq"},
                      CLI_CONVERT_FAULT_CASE_TYPE{"built_seq_to_bvh", "walk_1.seq", "crane.bvh"},
                      CLI_CONVERT_FAULT_CASE_TYPE{"built_bvh_to_json", "crane_xyz.bvh", "crane.json"}),
    [](const ::testing::TestParamInfo<CLI_CONVERT_FAULT_CASE_TYPE>& test_case) { return test_case.param.name; });

// ---------------------------------------------------------------------------
// outputs: never the input, all or nothing, kept whole through signals,
// concurrent runs and names at the limit

namespace {

// A run of the program in the background, its output in files.
struct CLI_BACKGROUND_RUN_TYPE {
  // -1 when the spawn failed. The wait and pause helpers check for it.
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

// Starts the program without waiting. Standard output and standard error go to log_stem.out and
// log_stem.err, which tests poll while it runs.
CLI_BACKGROUND_RUN_TYPE cli_background_run_f(const std::vector<std::string>& arguments, const fs::path& log_stem) {
  CLI_BACKGROUND_RUN_TYPE run;
  run.out_path = log_stem.string() + ".out";
  run.err_path = log_stem.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, run.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, run.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words{MOVARA_PROGRAM_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  // On failure, pid is set back to -1, since posix_spawn leaves it undefined then.
  if (posix_spawn(&run.pid, MOVARA_PROGRAM_PATH, &actions, nullptr, argv.data(), environ) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// The run's exit status, or 128 plus the number of the signal that ended it.
int cli_background_wait_f(const CLI_BACKGROUND_RUN_TYPE& run) {
  int raw_status = 0;
  // Answers -1 for a run that never started or could not be waited for.
  if (run.pid <= 0 || waitpid(run.pid, &raw_status, 0) != run.pid) return -1;
  return WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : WIFSIGNALED(raw_status) ? 128 + WTERMSIG(raw_status) : -1;
}

// Waits until a run started with --pause-before-move has written every
// output and holds its lock; false (the run killed) when it never does.
bool cli_background_pause_wait_f(const CLI_BACKGROUND_RUN_TYPE& run) {
  // Polls every 20 ms for up to 3000 attempts, about 60 seconds in all.
  for (int attempt = 0; attempt < 3000 && run.pid > 0; ++attempt) {
    if (cli_file_text_get_f(run.out_path).find("paused before moving") != std::string::npos) return true;
    int raw_status = 0;
    // WNOHANG checks, without blocking, whether the run exited before pausing. That waitpid reaps
    // the child, so it is not waited for again.
    if (waitpid(run.pid, &raw_status, WNOHANG) == run.pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (run.pid > 0) {
    // A run that never paused is killed and reaped, so it does not outlive the test.
    kill(run.pid, SIGKILL);
    cli_background_wait_f(run);
  }
  return false;
}

// The last line of a run's standard error, where its one error line goes
// (warnings about the figures may come first).
std::string cli_last_line_get_f(const std::string& text) {
  // Starting at size - 2 skips a final newline. Example: "a\nb\n" gives "b\n". A text with no
  // newline before that point is returned whole.
  const std::size_t end = text.size() >= 2 ? text.size() - 2 : 0;
  const std::size_t start = text.rfind('\n', end);
  return start == std::string::npos ? text : text.substr(start + 1);
}

// The scratch entries of the program in a folder.
std::vector<std::string> cli_scratch_entries_get_f(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Names starting ".movara-" and names containing ".tmp-" count as scratch. The list is sorted
    // so it can be compared as a whole.
    if (name.rfind(".movara-", 0) == 0 || name.find(".tmp-") != std::string::npos) entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

unsigned cli_mode_get_f(const fs::path& path) {
  struct stat status;
  // Permission and special bits only, without the file type. 0 when stat fails.
  return stat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0u;
}

// Writes of each kind into a folder `out`: what a case runs, with {OUT}
// standing for the target as the user names it.
struct CLI_OUTPUT_ROUTE_TYPE {
  const char* title;
  std::vector<std::string> arguments;
  // The output files the run writes, given by their names inside the folder.
  std::vector<std::string> files;  // what the run writes, beside the target
};

std::vector<std::string> cli_route_arguments_get_f(const CLI_OUTPUT_ROUTE_TYPE& route, const std::string& target) {
  std::vector<std::string> arguments = route.arguments;
  for (std::string& argument : arguments) {
    // Only whole arguments equal to "{OUT}" are replaced.
    if (argument == "{OUT}") argument = target;
  }
  return arguments;
}

}  // namespace

TEST_F(CLI_TEST, outputs_that_are_the_input_or_name_another_format_are_refused) {
  const std::string walk = scratch_path_get_f("walk.seq");
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(walk));
  const std::string one = scratch_path_get_f("one.json");
  ASSERT_EQ(cli_run_f({"import", walk, "--json", one}).status, 0);
  fs::copy_file(cli_fixture_get_f("two_figures.json"), scratch_ / "two.json");
  fs::copy_file(cli_fixture_get_f("crane_xyz.bvh"), scratch_ / "crane.bvh");
  // A link with a .json name that leads to the .seq input.
  fs::create_symlink("walk.seq", scratch_ / "walk_link.json");
  // A hard link is a second name for the input's own file.
  fs::create_hard_link(walk, scratch_ / "walk_hard.json");
  fs::create_symlink("one.json", scratch_ / "one_link.seq");
  // An export of two.json to pair.seq would write pair_1.seq, which leads back to two.json, the
  // input.
  fs::create_symlink("two.json", scratch_ / "pair_1.seq");
  // A convert of two.json to cranes.bvh would write cranes_0.bvh, a link to the input.
  fs::create_symlink("two.json", scratch_ / "cranes_0.bvh");
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const std::vector<CASE_TYPE> cases = {
      {{"import", walk, "--json", walk}, 2, "the name says seq but the output is json"},
      {{"import", walk, "--json", scratch_path_get_f("y.seq")}, 2, "give a name ending in .json"},
      {{"import", walk, "--json", scratch_path_get_f("walk_link.json")}, 1, "is the input " + walk + " (through a link)"},
      {{"import", walk, "--json", scratch_path_get_f("walk_hard.json")}, 1, "is the input " + walk},
      {{"import", walk, "--json", ""}, 2, "--json is an empty file name"},
      {{"export", one, one}, 2, "the name says json but the output is seq"},
      {{"export", one, scratch_path_get_f("one_link.seq")}, 1, "is the input " + one},
      {{"export", scratch_path_get_f("two.json"), scratch_path_get_f("pair.seq")}, 1, "pair_1.seq: is the input"},
      {{"export", one, ""}, 2, "OUT.seq is an empty file name"},
      {{"convert", one, one}, 1, "is the input " + one},
      {{"convert", scratch_path_get_f("crane.bvh"), scratch_path_get_f("crane.bvh")}, 1, "is the input"},
      {{"convert", scratch_path_get_f("two.json"), scratch_path_get_f("cranes.bvh")}, 1, "cranes_0.bvh: is the input"},
      {{"convert", one, scratch_path_get_f("x.seq"), "--to", "json"}, 2, "the name says seq but --to asks for json"},
      {{"convert", one, ""}, 2, "OUT is an empty file name"},
  };
  // One snapshot for all cases. None may change anything in the folder, the links included.
  const std::map<std::string, std::string> before = cli_folder_get_f(scratch_);
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& argument : test_case.arguments) title += argument + " ";
    SCOPED_TRACE(title);
    const CLI_RUN_TYPE run = cli_run_f(test_case.arguments);
    cli_error_line_check(run, test_case.status, test_case.message);
    EXPECT_EQ(cli_folder_get_f(scratch_), before);
  }
}

namespace {

// Multi-figure writes: SEQ files through Orlune, BVH files.
const std::vector<CLI_OUTPUT_ROUTE_TYPE>& cli_pair_routes_get_f() {
  // Built once, the first time it is needed. The fixture paths inside do not change during a run.
  static const std::vector<CLI_OUTPUT_ROUTE_TYPE> routes = {
      {"seq", {"export", cli_fixture_get_f("two_figures.json"), "{OUT}"}, {"o_0.seq", "o_1.seq"}},
      {"bvh", {"convert", cli_fixture_get_f("two_figures.json"), "{OUT}"}, {"o_0.bvh", "o_1.bvh"}},
  };
  return routes;
}

}  // namespace

TEST_F(CLI_TEST, a_multi_figure_write_that_fails_leaves_every_target_as_it_was) {
  for (const CLI_OUTPUT_ROUTE_TYPE& route : cli_pair_routes_get_f()) {
    SCOPED_TRACE(route.title);
    const fs::path folder = scratch_ / route.title;
    fs::create_directories(folder);
    // The user names o.seq or o.bvh. With two figures, the run writes o_0 and o_1 under that
    // extension.
    const std::string target = (folder / (std::string("o.") + route.title)).string();
    // The second figure's file a link into a folder that does not exist:
    // refused before the first is replaced.
    cli_file_text_put(folder / route.files[0], "earlier 0");
    // The second figure's name is a link into a folder that does not exist, so that file cannot be
    // written. The whole run must be refused before the first file is replaced.
    fs::create_symlink("missing/" + route.files[1], folder / route.files[1]);
    std::map<std::string, std::string> before = cli_folder_get_f(folder);
    const CLI_RUN_TYPE refused = cli_run_f(cli_route_arguments_get_f(route, target));
    cli_error_line_check(refused, 1, route.files[1] + ": the folder");
    EXPECT_EQ(cli_folder_get_f(folder), before);
    // The link is removed so the second half of the case starts with a name that can be written.
    fs::remove(folder / route.files[1]);

    // The second move fails (a folder took the name while the run waited to
    // move): the first target is put back as it was.
    before = cli_folder_get_f(folder);
    std::vector<std::string> arguments = cli_route_arguments_get_f(route, target);
    // With --pause-before-move, the run stops once every output is written to scratch, before any
    // is moved into place.
    arguments.insert(arguments.begin(), "--pause-before-move");
    const CLI_BACKGROUND_RUN_TYPE run = cli_background_run_f(arguments, folder.string() + "_run");
    ASSERT_TRUE(cli_background_pause_wait_f(run));
    // A folder now holds the second file's name, so the second move must fail after the first has
    // been made.
    fs::create_directories(folder / route.files[1] / "inside");
    // SIGUSR1 resumes the paused run.
    kill(run.pid, SIGUSR1);
    EXPECT_EQ(cli_background_wait_f(run), 1);
    const std::string error = cli_last_line_get_f(cli_file_text_get_f(run.err_path));
    EXPECT_EQ(error.rfind("error: " + (folder / route.files[1]).string() + ": cannot be put in place", 0), 0u)
        << error;
    // The first target is back as it was, even though it had already been replaced.
    EXPECT_EQ(cli_file_text_get_f(folder / route.files[0]), "earlier 0");
    EXPECT_TRUE(fs::is_directory(folder / route.files[1] / "inside"));
    // No scratch file of the run remains in the folder.
    EXPECT_EQ(cli_scratch_entries_get_f(folder), std::vector<std::string>());
  }
}

TEST_F(CLI_TEST, two_runs_writing_one_target_set_never_mix_their_figures) {
  json second = json::parse(cli_file_text_get_f(cli_fixture_get_f("two_figures.json")));
  // At 24 frames per second, the second document's SEQ files differ from the fixture's, so
  // whichever run wrote them shows in the result.
  second["frame_rate"] = 24;
  cli_file_text_put(scratch_ / "second.json", second.dump());
  fs::create_directories(scratch_ / "reference");
  fs::create_directories(scratch_ / "out");
  // The files the second document gives on its own, for comparison at the end.
  ASSERT_EQ(cli_run_f({"export", scratch_path_get_f("second.json"), scratch_path_get_f("reference/o.seq")}).status, 0);
  const std::string target = scratch_path_get_f("out/o.seq");
  // The first run holds its lock; the second must wait for it, then
  // replace both figures' files.
  const CLI_BACKGROUND_RUN_TYPE first = cli_background_run_f(
      {"--pause-before-move", "export", cli_fixture_get_f("two_figures.json"), target}, scratch_ / "first");
  ASSERT_TRUE(cli_background_pause_wait_f(first));
  // The second run says when it comes to the lock; past it, it would pause
  // at once, so a pause while the first holds the lock is a missing lock.
  const CLI_BACKGROUND_RUN_TYPE later = cli_background_run_f(
      {"--pause-before-move", "export", scratch_path_get_f("second.json"), target}, scratch_ / "later");
  bool at_lock = false;
  // Polls every 20 ms, up to about 60 seconds, for the second run to report that it is waiting for
  // the lock.
  for (int attempt = 0; attempt < 3000 && !at_lock; ++attempt) {
    at_lock = cli_file_text_get_f(later.out_path).find("waiting for the lock") != std::string::npos;
    if (!at_lock) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(at_lock) << cli_file_text_get_f(later.err_path);
  // 300 ms gives a second run that skipped the lock time to reach its pause, which the next check
  // would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(cli_file_text_get_f(later.out_path).find("paused before moving"), std::string::npos)
      << "the second run did not wait for the lock";
  // Releasing the first run lets it move its files and end. Only then may the second take the
  // lock.
  kill(first.pid, SIGUSR1);
  EXPECT_EQ(cli_background_wait_f(first), 0) << cli_file_text_get_f(first.err_path);
  ASSERT_TRUE(cli_background_pause_wait_f(later));
  kill(later.pid, SIGUSR1);
  EXPECT_EQ(cli_background_wait_f(later), 0) << cli_file_text_get_f(later.err_path);
  for (const char* figure : {"o_0.seq", "o_1.seq"}) {
    SCOPED_TRACE(figure);
    // Both figures' files are the second run's, byte for byte. None of the first run's files
    // survive next to them.
    EXPECT_EQ(cli_file_text_get_f(scratch_ / "out" / figure), cli_file_text_get_f(scratch_ / "reference" / figure));
  }
  EXPECT_EQ(cli_scratch_entries_get_f(scratch_ / "out"), std::vector<std::string>());
}

TEST_F(CLI_TEST, signals_remove_the_scratch_and_leave_the_targets_as_they_were) {
  std::vector<CLI_OUTPUT_ROUTE_TYPE> routes = cli_pair_routes_get_f();
  // JSON adds a single-file route beside the two multi-figure ones.
  routes.push_back({"json", {"convert", cli_fixture_get_f("two_figures.json"), "{OUT}"}, {"o.json"}});
  struct SIGNAL_TYPE {
    int number;
    const char* name;
  };
  for (const SIGNAL_TYPE signal_case : {SIGNAL_TYPE{SIGINT, "SIGINT"}, SIGNAL_TYPE{SIGTERM, "SIGTERM"}}) {
    for (const CLI_OUTPUT_ROUTE_TYPE& route : routes) {
      SCOPED_TRACE(std::string(signal_case.name) + " " + route.title);
      const fs::path folder = scratch_ / (std::string(route.title) + "_" + signal_case.name);
      fs::create_directories(folder);
      // Each target already exists with known content, so a partial move would show.
      for (const std::string& file : route.files) cli_file_text_put(folder / file, "earlier " + file);
      const std::map<std::string, std::string> before = cli_folder_get_f(folder);
      std::vector<std::string> arguments =
          cli_route_arguments_get_f(route, (folder / (std::string("o.") + route.title)).string());
      arguments.insert(arguments.begin(), "--pause-before-move");
      const CLI_BACKGROUND_RUN_TYPE run = cli_background_run_f(arguments, folder.string() + "_run");
      ASSERT_TRUE(cli_background_pause_wait_f(run));
      // While paused, the outputs sit in scratch files in the target folder.
      EXPECT_FALSE(cli_scratch_entries_get_f(folder).empty()) << "the outputs wait in scratch files";
      kill(run.pid, signal_case.number);
      // 128 plus the signal number: the run must end by the signal itself, not by an exit.
      EXPECT_EQ(cli_background_wait_f(run), 128 + signal_case.number);
      const std::string error = cli_last_line_get_f(cli_file_text_get_f(run.err_path));
      // The last line of standard error states the interruption and the cleanup.
      EXPECT_EQ(error, std::string("error: interrupted by ") + signal_case.name +
                           "; this run's scratch files were removed\n");
      // The folder is exactly as before the run: targets untouched and scratch removed.
      EXPECT_EQ(cli_folder_get_f(folder), before);
    }
  }

  // A run killed outright leaves its scratch; the next run into the folder
  // removes it, and only it: not a live process's, not another name.
  for (const CLI_OUTPUT_ROUTE_TYPE& route : routes) {
    SCOPED_TRACE(std::string("SIGKILL ") + route.title);
    const fs::path folder = scratch_ / (std::string(route.title) + "_SIGKILL");
    fs::create_directories(folder);
    const std::string target = (folder / (std::string("o.") + route.title)).string();
    std::vector<std::string> arguments = cli_route_arguments_get_f(route, target);
    arguments.insert(arguments.begin(), "--pause-before-move");
    const CLI_BACKGROUND_RUN_TYPE run = cli_background_run_f(arguments, folder.string() + "_run");
    ASSERT_TRUE(cli_background_pause_wait_f(run));
    // SIGKILL cannot be caught, so the run's scratch files stay behind.
    kill(run.pid, SIGKILL);
    EXPECT_EQ(cli_background_wait_f(run), 128 + SIGKILL);
    EXPECT_FALSE(cli_scratch_entries_get_f(folder).empty());
    // A scratch name that carries this test process's id. This process is alive, so the next run
    // must keep the file.
    const std::string live = ".movara-" + std::to_string(static_cast<long>(getpid())) + "-0.tmp";
    cli_file_text_put(folder / live, "a live run's");
    // Names that only resemble scratch names: they must be kept.
    cli_file_text_put(folder / "notes.tmp-99999999", "not scratch");
    cli_file_text_put(folder / ".movara-99999999-notes", "not scratch");
    // Scratch names of earlier versions, left by dead processes, go too.
    cli_file_text_put(folder / ".o.bvh.tmp-99999999", "earlier version's scratch");
    cli_file_text_put(folder / "o.json.tmp-99999999", "earlier version's scratch");
    // The next run into the folder, without a pause, must succeed and clean up.
    const CLI_RUN_TYPE next = cli_run_f(cli_route_arguments_get_f(route, target));
    EXPECT_EQ(next.status, 0) << next.err;
    // Only the resembling names and the live process's file remain. The killed run's scratch and
    // the two dead scratch names are gone.
    std::vector<std::string> kept{".movara-99999999-notes", live, "notes.tmp-99999999"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(cli_scratch_entries_get_f(folder), kept);
    // The next run wrote every target as a regular file.
    for (const std::string& file : route.files) EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
}

TEST_F(CLI_TEST, a_replaced_file_keeps_its_permissions_and_a_read_only_one_needs_force) {
  const std::string walk = scratch_path_get_f("walk.seq");
  ASSERT_TRUE(cli_valid_seq_get_f().file_write_f(walk));
  const std::string one = scratch_path_get_f("one.json");
  ASSERT_EQ(cli_run_f({"import", walk, "--json", one}).status, 0);
  const std::vector<CLI_OUTPUT_ROUTE_TYPE> routes = {
      {"import json", {"import", walk, "--json", "{OUT}"}, {"out.json"}},
      {"export seq", {"export", one, "{OUT}"}, {"out.seq"}},
      {"convert bvh", {"convert", cli_fixture_get_f("crane_xyz.bvh"), "{OUT}"}, {"out.bvh"}},
      {"convert json", {"convert", cli_fixture_get_f("crane_xyz.bvh"), "{OUT}"}, {"out.json"}},
  };
  for (const CLI_OUTPUT_ROUTE_TYPE& route : routes) {
    const fs::path target = scratch_ / "out" / route.files[0];
    fs::create_directories(target.parent_path());
    // Three writable modes, each kept exactly by the replacing file.
    for (const unsigned mode : {0600u, 0640u, 0664u}) {
      SCOPED_TRACE(std::string(route.title) + " mode " + std::to_string(mode));
      cli_file_text_put(target, "earlier");
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(mode)), 0);
      const CLI_RUN_TYPE run = cli_run_f(cli_route_arguments_get_f(route, target.string()));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(cli_file_text_get_f(target), "earlier");
      // The replaced file keeps the mode the earlier one had.
      EXPECT_EQ(cli_mode_get_f(target), mode);
    }
    SCOPED_TRACE(std::string(route.title) + " read-only");
    cli_file_text_put(target, "earlier");
    // 0444 makes the target read-only, which must be refused without --force.
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    const CLI_RUN_TYPE refused = cli_run_f(cli_route_arguments_get_f(route, target.string()));
    // The refusal names the target and the way out.
    cli_error_line_check(refused, 1, target.string() + ": is read-only; give --force to replace it");
    EXPECT_EQ(cli_file_text_get_f(target), "earlier");
    std::vector<std::string> forced = cli_route_arguments_get_f(route, target.string());
    forced.push_back("--force");
    const CLI_RUN_TYPE run = cli_run_f(forced);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(cli_file_text_get_f(target), "earlier");
    // A forced replacement still keeps the read-only mode.
    EXPECT_EQ(cli_mode_get_f(target), 0444u);
    // The folder is removed, so the next route starts without the read-only file.
    fs::remove_all(target.parent_path());
  }
}

TEST_F(CLI_TEST, names_at_the_file_name_limit_are_written_whole_or_refused) {
  const std::string pair = cli_fixture_get_f("two_figures.json");
  const std::string crane = cli_fixture_get_f("crane_xyz.bvh");
  struct CASE_TYPE {
    std::vector<std::string> arguments;  // {OUT} is the target
    const char* extension;
    std::size_t length;  // of the target's name
    std::size_t figures;  // 0: a single file of exactly the given name
    bool written;
  };
  // A length of 253 with 2 figures becomes 255 once "_0" is added, which still fits. 254 and 255
  // would reach 256 and 257. Single-file outputs use the name as given, so 255 fits.
  const std::vector<CASE_TYPE> cases = {
      {{"export", pair, "{OUT}"}, ".seq", 253, 2, true},
      {{"export", pair, "{OUT}"}, ".seq", 254, 2, false},
      {{"export", pair, "{OUT}"}, ".seq", 255, 2, false},
      {{"convert", pair, "{OUT}"}, ".bvh", 253, 2, true},
      {{"convert", pair, "{OUT}"}, ".bvh", 255, 2, false},
      {{"convert", pair, "{OUT}"}, ".json", 255, 0, true},
      {{"convert", pair, "{OUT}"}, ".json", 245, 0, true},
      {{"convert", crane, "{OUT}"}, ".bvh", 255, 0, true},
      {{"convert", crane, "{OUT}"}, ".seq", 255, 0, true},
  };
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(std::string(test_case.extension) + " " + std::to_string(test_case.length) + " bytes, " +
                 std::to_string(test_case.figures) + " figures");
    const fs::path folder = scratch_ / "out";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The stem fills the name up to length with the extension. Example: 253 with ".seq" gives 249
    // 'n's, and the figure files are 249 + 2 + 4 = 255 bytes.
    const std::string stem(test_case.length - std::strlen(test_case.extension), 'n');
    const std::string target = (folder / (stem + test_case.extension)).string();
    std::vector<std::string> arguments = test_case.arguments;
    for (std::string& argument : arguments) {
      if (argument == "{OUT}") argument = target;
    }
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    if (!test_case.written) {
      // A name over the limit is refused before anything is written.
      cli_error_line_check(run, 1, "more than the 255 a file name may have");
      EXPECT_TRUE(cli_folder_get_f(folder).empty());
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> expected;
    if (test_case.figures == 0) {
      // operator[] adds the name with an empty value. Only names are compared, so file contents do
      // not matter here.
      expected[stem + test_case.extension];
    }
    for (std::size_t figure = 0; figure < test_case.figures; ++figure) {
      expected[stem + "_" + std::to_string(figure) + test_case.extension];
    }
    std::map<std::string, std::string> names;
    // The folder's names are copied with empty values, to match expected.
    for (const auto& entry : cli_folder_get_f(folder)) names[entry.first];
    EXPECT_EQ(names, expected);
  }
}

TEST_F(CLI_TEST, write_errors_name_their_cause_and_leave_nothing) {
  // The file size limit (1 kB or 512 bytes, by the shell) fails every write
  // past it; the outputs are larger.
  for (const char* output : {"pair.json", "pair.bvh"}) {
    SCOPED_TRACE(output);
    const fs::path folder = scratch_ / "out";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const CLI_RUN_TYPE run =
        cli_run_f({"convert", cli_fixture_get_f("two_figures.json"), (folder / output).string()}, "ulimit -f 1; ");
    // The system's reason for the failed write appears in parentheses.
    cli_error_line_check(run, 1, "cannot be written (File too large)");
    // The partly written output does not remain.
    EXPECT_TRUE(cli_folder_get_f(folder).empty());
  }
}

TEST_F(CLI_TEST, an_export_that_writes_no_file_is_no_success) {
  // Frame rate 1 and a key at frame 80,000,000: no 30-fps frame count the
  // file can hold.
  cli_file_text_put(scratch_ / "far.json", R"({"frame_rate": 1, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"1": [[0, 1], [80000000, 2]]}}]})");
  fs::create_directories(scratch_ / "out");
  // The export must fail with one error line, and the folder must stay empty.
  const CLI_RUN_TYPE run = cli_run_f({"export", scratch_path_get_f("far.json"), scratch_path_get_f("out/far.seq")});
  cli_error_line_check(run, 1, "error: ");
  EXPECT_TRUE(cli_folder_get_f(scratch_ / "out").empty());
}

// ---------------------------------------------------------------------------
// names, limits and what the program reads back

namespace {

// The joint names of a SEQ file, in file order, read from its bytes.
std::vector<std::string> cli_seq_joint_names_get_f(const std::string& path) {
  const std::string bytes = cli_file_text_get_f(path);
  std::vector<std::string> names;
  // A 16-bit big-endian number at `at` (the low half of a 32-bit one at at - 2).
  const auto u16_get_f = [&bytes](std::size_t at) {
    // Big-endian: the byte at `at` is the high byte. Example: bytes 00 05 read as 5.
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) * 256u +
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1]));
  };
  // Joint and key counts are read through their low 16 bits. That is enough for the small files
  // the tests here write.
  std::size_t at = 10;  // magic, frame count, joint count
  const auto text_take = [&bytes, &at, &u16_get_f]() {
    const std::size_t count = u16_get_f(at);
    // count includes the trailing NUL, so count - 1 bytes are the name. Example: count 4 over
    // "hip" plus NUL gives "hip" and moves 6 bytes on.
    const std::string text = bytes.substr(at + 2, count - 1);
    at += 2 + count;
    return text;
  };
  // The 32-bit joint count occupies bytes 6 to 9. Its low half is at 8.
  const std::size_t joint_count = u16_get_f(8);
  text_take();  // the skeleton
  text_take();  // the root
  for (std::size_t joint = 0; joint < joint_count; ++joint) {
    names.push_back(text_take());
    // After each name come a 4-byte value size and a 4-byte key count. at + 6 is the low half of
    // the count.
    const std::size_t keys = u16_get_f(at + 6);
    // Skips the value size, the count and 20 bytes per key, which is the size of a frame number
    // and a quaternion.
    at += 8 + keys * 20;
  }
  return names;
}

// A name of a JSON document as bytes: a string that starts with NUL holds
// \xNN for a byte and \\ for a backslash.
std::string cli_json_name_decoded_get_f(const std::string& text) {
  // A string not starting with NUL is a plain name and is returned unchanged.
  if (text.empty() || text[0] != '\0') return text;
  std::string name;
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (text[at] == '\\' && text[at + 1] == 'x') {
      // "\xNN" becomes one byte. Together with the loop's ++, at += 3 skips all four characters.
      // Example: the JSON name NUL, "b\xE4r" decodes to b, byte E4, r.
      name += static_cast<char>(std::stoi(text.substr(at + 2, 2), nullptr, 16));
      at += 3;
    } else {
      name += text[at];
      // A backslash not followed by 'x' starts a pair that stands for one backslash, so the second
      // character is skipped.
      at += text[at] == '\\' ? 1u : 0u;
    }
  }
  return name;
}

std::string cli_bvh_chain_get_f(const std::vector<std::string>& names, const std::string& frame_time = "0.0333333") {
  // Builds a chain: each name is a JOINT nested in the one before, the root has 6 channels, and
  // every other joint has 3.
  std::string text = "HIERARCHY\nROOT " + names[0] + "\n{\nOFFSET 0 0 0\nCHANNELS 6 Xposition Yposition Zposition "
                     "Zrotation Xrotation Yrotation\n";
  for (std::size_t index = 1; index < names.size(); ++index) {
    text += "JOINT " + names[index] + "\n{\nOFFSET 0 1 0\nCHANNELS 3 Zrotation Xrotation Yrotation\n";
  }
  text += "End Site\n{\nOFFSET 0 1 0\n}\n";
  // One closing brace per joint, since each is nested inside the last.
  for (std::size_t index = 0; index < names.size(); ++index) text += "}\n";
  text += "MOTION\nFrames: 2\nFrame Time: " + frame_time + "\n";
  for (int frame = 0; frame < 2; ++frame) {
    text += "1 2 3 10 20 30";
    // Root values 1 2 3 10 20 30 in both frames. Every other joint gets 5, the frame index and 0.
    for (std::size_t index = 1; index < names.size(); ++index) text += " 5 " + std::to_string(frame) + " 0";
    text += "\n";
  }
  return text;
}

}  // namespace

TEST_F(CLI_TEST, names_that_are_not_utf8_keep_their_bytes_through_json) {
  std::string long_utf8;
  // 150 two-byte characters: 300 bytes, beyond the 255 kept.
  for (int index = 0; index < 150; ++index) long_utf8 += "\xC3\xA9";  // 300 bytes
  // The literal is split after \xFC because a hex escape would otherwise take the following 'f'
  // and 'e' as further hex digits.
  cli_file_text_put(scratch_ / "latin1.bvh", cli_bvh_chain_get_f({"mast", "H\xFC" "fte", "cable"}));
  SEQ_BYTES_TYPE latin1 = seq_header_get_f(10, 2, "r\xE9gie", "a");
  latin1.text("a").track_quaternion({{1, {1, 0, 0, 0}}});
  latin1.text("b\xE4r").track_quaternion({{2, {0, 1, 0, 0}}});
  ASSERT_TRUE(seq_root_tracks_append(latin1, {{1, 2.0f}}).file_write_f(scratch_path_get_f("latin1.seq")));
  SEQ_BYTES_TYPE long_name = seq_header_get_f(10, 2, "rig", "a");
  long_name.text("a").track_quaternion({{1, {1, 0, 0, 0}}});
  // The second joint's name is the 300-byte UTF-8 string.
  long_name.text(long_utf8).track_quaternion({{2, {0, 1, 0, 0}}});
  ASSERT_TRUE(seq_root_tracks_append(long_name, {{1, 2.0f}}).file_write_f(scratch_path_get_f("long.seq")));
  struct CASE_TYPE {
    std::string input;
    std::vector<std::string> to_json;  // the command that writes out.json
    std::vector<std::string> names;    // the joint names the document holds, as bytes
    std::string back;                  // the file the document is converted back to
  };
  const std::vector<CASE_TYPE> cases = {
      {"latin1.bvh", {"convert", scratch_path_get_f("latin1.bvh"), scratch_path_get_f("out.json")},
       {"mast", "H\xFC" "fte", "cable"}, "back.bvh"},
      {"latin1.seq", {"import", scratch_path_get_f("latin1.seq"), "--json", scratch_path_get_f("out.json")},
       {"a", "b\xE4r"}, "back.seq"},
      {"latin1.seq", {"convert", scratch_path_get_f("latin1.seq"), scratch_path_get_f("out.json")}, {"a", "b\xE4r"},
       "back.bvh"},
      // Movara keeps 255 bytes of a name: cut before the character that does not fit.
      {"long.seq", {"import", scratch_path_get_f("long.seq"), "--json", scratch_path_get_f("out.json")},
       {"a", long_utf8.substr(0, 254)}, "back.seq"},
  };
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.to_json[0] + " " + test_case.input);
    // Removes the previous case's document, so a run that writes nothing cannot pass on old
    // output.
    fs::remove(scratch_ / "out.json");
    const CLI_RUN_TYPE run = cli_run_f(test_case.to_json);
    ASSERT_EQ(run.status, 0) << run.err;
    const json document = json::parse(cli_file_text_get_f(scratch_ / "out.json"));  // UTF-8 throughout
    std::vector<std::string> names;
    // Joint names are decoded from their JSON form, so the bytes are compared, not the escaped
    // text.
    for (const json& joint : document["figures"][0]["skeleton"]["joints"]) {
      names.push_back(cli_json_name_decoded_get_f(joint["name"].get<std::string>()));
    }
    EXPECT_EQ(names, test_case.names);
    for (auto track = document["figures"][0]["orientation_keys"].begin();
         track != document["figures"][0]["orientation_keys"].end(); ++track) {
      const std::string name = cli_json_name_decoded_get_f(track.key());
      // Every orientation track's key, once decoded, must be one of the joint names.
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "keys of an unknown joint";
    }
    const std::string back = scratch_path_get_f(test_case.back);
    const CLI_RUN_TYPE again = cli_run_f({"convert", scratch_path_get_f("out.json"), back});
    ASSERT_EQ(again.status, 0) << again.err;
    std::vector<std::string> back_names;
    // The names written back are read with the BVH reader, or straight from the SEQ bytes, to
    // match the input's bytes.
    if (fs::path(back).extension() == ".bvh") {
      for (const BVH_JOINT_TYPE& joint : cli_bvh_document_get_f(back).joints) back_names.push_back(joint.name);
    } else {
      back_names = cli_seq_joint_names_get_f(back);
    }
    EXPECT_EQ(back_names, test_case.names);
  }
}

TEST_F(CLI_TEST, convert_refuses_before_writing_what_cannot_be_written_or_read_back) {
  SEQ_BYTES_TYPE far_key = seq_header_get_f(10, 1, "male", "hip");
  // The second key is at the largest 32-bit frame number, 2147483647.
  far_key.text("hip").track_quaternion({{1, {1, 0, 0, 0}}, {2147483647, {0, 1, 0, 0}}});
  ASSERT_TRUE(seq_root_tracks_append(far_key).file_write_f(scratch_path_get_f("farkey.seq")));
  SEQ_BYTES_TYPE twins = seq_header_get_f(10, 3, "twins", "a");
  twins.text("a").track_quaternion({{1, {1, 0, 0, 0}}});
  twins.text("b").track_quaternion({{1, {1, 0, 0, 0}}});
  // Joints 1 and 2 are both named "b".
  twins.text("b").track_quaternion({{2, {0, 1, 0, 0}}});
  ASSERT_TRUE(seq_root_tracks_append(twins).file_write_f(scratch_path_get_f("twins.seq")));
  cli_file_text_put(scratch_ / "far.json", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"1": [[0, 1], [2000000000, 2]]}}]})");
  // A 300-joint chain: each joint's parent is the one before, so j256 lies 257 deep counting the
  // root as 1.
  json chain = json::parse(R"({"frame_rate": 30, "figures": [{"skeleton": {"name": "rope", "joints": []}}]})");
  for (int index = 0; index < 300; ++index) {
    json joint = {{"name", "j" + std::to_string(index)}};
    if (index > 0) joint["parent"] = "j" + std::to_string(index - 1);
    chain["figures"][0]["skeleton"]["joints"].push_back(joint);
  }
  cli_file_text_put(scratch_ / "rope.json", chain.dump());
  // A frame time of 1e300 seconds makes the rate 1e-300 frames per second.
  cli_file_text_put(scratch_ / "slow.bvh", cli_bvh_chain_get_f({"root", "arm"}, "1e300"));
  // Two joints share a name that holds an escape character. The message must show it escaped.
  cli_file_text_put(scratch_ / "escape.bvh", cli_bvh_chain_get_f({"root", "a\x1B[2J", "a\x1B[2J"}));
  struct CASE_TYPE {
    std::string input;
    std::vector<std::string> options;
    std::string output;
    int status;
    std::string message;
  };
  const std::vector<CASE_TYPE> cases = {
      {"far.json", {}, "out.bvh", 1, "spans 2000000001 frames; without --end at most 1000000 are written"},
      {"farkey.seq", {}, "out.bvh", 1, "spans 2147483647 frames; without --end at most 1000000 are written"},
      {"farkey.seq", {}, "out.seq", 1, "without --end at most 1000000 are written"},
      {"far.json", {"--start", "4294967296"}, "out.bvh", 2, cli_frame_beyond_message_get_f("--start", "4294967296")},
      {"far.json", {"--end", "2147483648"}, "out.seq", 2, cli_frame_beyond_message_get_f("--end", "2147483648")},
      {"rope.json", {}, "out.bvh", 1, "joint 256 'j256' lies 257 joints deep; a BVH file holds at most 256"},
      {"twins.seq", {}, "out.bvh", 1, "joints 1 and 2 are both named 'b'"},
      {"twins.seq", {}, "out.json", 1, "figure 0: joints 1 and 2 are both named 'b'"},
      {"slow.bvh", {}, "out.json", 1, "Frame Time 1e+300 makes 1e-300 frames per second; at least"},
      {"escape.bvh", {}, "out.json", 1, "two joints are named 'a\\x1B[2J'"},
  };
  // Each case must be refused with one line and leave the folder unchanged.
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.input + " to " + test_case.output);
    const std::map<std::string, std::string> before = cli_folder_get_f(scratch_);
    std::vector<std::string> arguments = {"convert", scratch_path_get_f(test_case.input),
                                          scratch_path_get_f(test_case.output)};
    arguments.insert(arguments.end(), test_case.options.begin(), test_case.options.end());
    const CLI_RUN_TYPE run = cli_run_f(arguments);
    cli_error_line_check(run, test_case.status, test_case.message);
    EXPECT_EQ(cli_folder_get_f(scratch_), before);
  }
  // import --json writes the same document as convert, so it refuses the same.
  const std::map<std::string, std::string> before = cli_folder_get_f(scratch_);
  const CLI_RUN_TYPE imported =
      cli_run_f({"import", scratch_path_get_f("twins.seq"), "--json", scratch_path_get_f("out.json")});
  EXPECT_EQ(imported.status, 1);
  EXPECT_NE(imported.err.find("figure 0: joints 1 and 2 are both named 'b'"), std::string::npos) << imported.err;
  EXPECT_EQ(cli_folder_get_f(scratch_), before);
}

TEST_F(CLI_TEST, channels_a_seq_or_bvh_file_cannot_keep_are_named_in_a_warning) {
  cli_file_text_put(scratch_ / "extra.json", R"({"frame_rate": 30, "figures": [{"skeleton": {"stock": true},
      "channel_keys": {"1": [[0, 1], [10, 2]], "7": [[0, 1], [5, 3]], "42": [[2, 0]]}}]})");
  const std::string warning = "figure 0: the keys of channels 7, 42 (3 keys) are left out: a ";
  const struct {
    std::vector<std::string> arguments;
    std::string warning;  // "" for none
  } cases[] = {
      {{"export", scratch_path_get_f("extra.json"), scratch_path_get_f("out.seq")}, warning + "SEQ file"},
      {{"convert", scratch_path_get_f("extra.json"), scratch_path_get_f("out.bvh")}, warning + "BVH file"},
      {{"convert", scratch_path_get_f("extra.json"), scratch_path_get_f("out.json")}, ""},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.arguments[2]);
    const CLI_RUN_TYPE run = cli_run_f(test_case.arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    if (test_case.warning.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(cli_line_count_get_f(run.err), 1u) << run.err;
      // The warning starts with the output file's name, and it is one line.
      EXPECT_EQ(run.err.rfind("warning: " + test_case.arguments[2] + ": ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(test_case.warning), std::string::npos) << run.err;
    }
  }
}

TEST_F(CLI_TEST, joints_without_rotation_channels_cost_no_keys_and_come_back_without_channels) {
  // The root has 6 channels and the arm 3. Twenty more joints follow with CHANNELS 0.
  std::string text = "HIERARCHY\nROOT root\n{\nOFFSET 0 0 0\nCHANNELS 6 Xposition Yposition Zposition "
                     "Zrotation Xrotation Yrotation\nJOINT arm\n{\nOFFSET 0 1 0\nCHANNELS 3 Zrotation Xrotation "
                     "Yrotation\nEnd Site\n{\nOFFSET 0 1 0\n}\n}\n";
  for (int index = 0; index < 20; ++index) {
    text += "JOINT still" + std::to_string(index) + "\n{\nOFFSET 1 0 0\nCHANNELS 0\nEnd Site\n{\nOFFSET 0 1 0\n}\n}\n";
  }
  text += "}\nMOTION\nFrames: 50\nFrame Time: 0.0333333\n";
  // Each frame line has 9 values: the root's 6, then the arm's 3, with the arm turning 1 degree
  // per frame on its first rotation channel.
  for (int frame = 0; frame < 50; ++frame) text += "0 0 0 0 0 " + std::to_string(frame) + " 10 0 0\n";
  cli_file_text_put(scratch_ / "still.bvh", text);
  ASSERT_EQ(cli_run_f({"convert", scratch_path_get_f("still.bvh"), scratch_path_get_f("still.json")}).status, 0);
  const json document = json::parse(cli_file_text_get_f(scratch_ / "still.json"));
  // Only the root and the arm hold keys. The 20 still joints cost none.
  EXPECT_EQ(document["figures"][0]["orientation_keys"].size(), 2u) << "only root and arm hold keys";
  // All 22 joints remain in the skeleton.
  EXPECT_EQ(document["figures"][0]["skeleton"]["joints"].size(), 22u);
  const CLI_RUN_TYPE run = cli_run_f({"convert", scratch_path_get_f("still.bvh"), scratch_path_get_f("back.bvh")});
  ASSERT_EQ(run.status, 0) << run.err;
  const BVH_DOCUMENT_TYPE back = cli_bvh_document_get_f(scratch_path_get_f("back.bvh"));
  // The BVH written back gives the still joints no channels: 6 + 3 = 9.
  EXPECT_EQ(back.channel_count, 9u) << "the root's six and the arm's three";
  cli_bvh_motion_expect(cli_bvh_document_get_f(scratch_path_get_f("still.bvh")), back, true);
}

TEST_F(CLI_TEST, inspect_and_import_agree_on_the_joints_a_skeleton_holds) {
  const struct {
    std::int32_t joints;
    int status;  // of both
  } cases[] = {{32767, 0}, {32768, 1}};
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.joints);
    SEQ_BYTES_TYPE file = seq_header_get_f(10, test_case.joints, "crowd", "j0");
    for (std::int32_t joint = 0; joint < test_case.joints; ++joint) {
      // Every joint has an empty track. Only the count matters here.
      file.text("j" + std::to_string(joint)).track_quaternion({});
    }
    ASSERT_TRUE(seq_root_tracks_append(file, {{1, 1.0f}}).file_write_f(scratch_path_get_f("crowd.seq")));
    const CLI_RUN_TYPE inspected = cli_run_f({"inspect", scratch_path_get_f("crowd.seq")});
    const CLI_RUN_TYPE imported = cli_run_f({"import", scratch_path_get_f("crowd.seq")});
    EXPECT_EQ(inspected.status, test_case.status) << inspected.err;
    EXPECT_EQ(imported.status, test_case.status) << imported.err;
    if (test_case.status != 0) {
      // The inspect refusal states the count and the limit.
      cli_error_line_check(inspected, 1, "joint count 32768: a skeleton holds at most 32767 joints");
    }
  }
}

// ------------------------------------------------ BVH axes, lengths and travel

namespace {

// Forward kinematics of a BVH document written here, independent of the
// program's: each joint's world position at a frame, by name, and each end
// site's under "NAME/end".
std::map<std::string, std::vector<double>> cli_bvh_world_get_f(const BVH_DOCUMENT_TYPE& document, std::size_t frame) {
  // Rotates v by the unit quaternion q with the cross-product form. This avoids building a matrix.
  const auto turn = [](const std::vector<double>& q, const std::vector<double>& v) {
    // v + 2 w (u x v) + 2 u x (u x v), with u the vector part of q.
    const double ux = q[1], uy = q[2], uz = q[3], w = q[0];
    const double cx = uy * v[2] - uz * v[1], cy = uz * v[0] - ux * v[2], cz = ux * v[1] - uy * v[0];
    return std::vector<double>{v[0] + 2.0 * (w * cx + uy * cz - uz * cy), v[1] + 2.0 * (w * cy + uz * cx - ux * cz),
                               v[2] + 2.0 * (w * cz + ux * cy - uy * cx)};
  };
  // Hamilton product a * b: a parent's rotation composed with a child's local one.
  const auto product = [](const std::vector<double>& a, const std::vector<double>& b) {
    return std::vector<double>{a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
                               a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
                               a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
                               a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
  };
  std::map<std::string, std::vector<double>> world;
  std::vector<std::vector<double>> positions(document.joints.size()), rotations(document.joints.size());
  // Joints are visited in document order, which puts each parent before its children, so the
  // parent's position and rotation are ready when a child needs them.
  for (std::size_t joint = 0; joint < document.joints.size(); ++joint) {
    double local[3];
    const std::vector<double> rotation = cli_bvh_rotation_get_f(document, joint, frame, local);
    const std::vector<double> offset{local[0], local[1], local[2]};
    const int parent = document.joints[joint].parent;
    if (parent < 0) {
      // The root's position is its local position: its OFFSET, or its position channels where it
      // has them.
      positions[joint] = offset;
      rotations[joint] = rotation;
    } else {
      const std::size_t above = static_cast<std::size_t>(parent);
      // A child's local position is turned by its parent's world rotation and added to the
      // parent's world position.
      const std::vector<double> moved = turn(rotations[above], offset);
      positions[joint] = {positions[above][0] + moved[0], positions[above][1] + moved[1], positions[above][2] + moved[2]};
      rotations[joint] = product(rotations[above], rotation);
    }
    world[document.joints[joint].name] = positions[joint];
    // End sites are placed from their joint with that joint's own rotation, under the name
    // "NAME/end".
    if (document.joints[joint].end_site) {
      const float* end = document.joints[joint].end_site_offset;
      const std::vector<double> moved =
          turn(rotations[joint], {static_cast<double>(end[0]), static_cast<double>(end[1]), static_cast<double>(end[2])});
      world[document.joints[joint].name + "/end"] = {positions[joint][0] + moved[0], positions[joint][1] + moved[1],
                                                     positions[joint][2] + moved[2]};
    }
  }
  return world;
}

// The lowest and highest world coordinate along `axis` over the points of a frame.
std::pair<double, double> cli_bvh_span_get_f(const BVH_DOCUMENT_TYPE& document, std::size_t frame, int axis) {
  // Extreme starting values, so the first point sets both bounds.
  double low = 1e300, high = -1e300;
  for (const auto& point : cli_bvh_world_get_f(document, frame)) {
    low = std::min(low, point.second[static_cast<std::size_t>(axis)]);
    high = std::max(high, point.second[static_cast<std::size_t>(axis)]);
  }
  return {low, high};
}

// The figure's rest pose: every channel 0 but the root's position at its OFFSET.
BVH_DOCUMENT_TYPE cli_bvh_rest_get_f(BVH_DOCUMENT_TYPE document) {
  // A single frame with every value 0, and then the root's position channels at its OFFSET: the
  // rest pose standing where the file puts it.
  document.frame_count = 1;
  document.values.assign(document.channel_count, 0.0f);
  for (std::size_t at = 0; at < document.joints.front().channels.size(); ++at) {
    const BVH_CHANNEL_TYPE channel = document.joints.front().channels[at];
    if (!bvh_channel_rotation_f(channel)) {
      document.values[at] = document.joints.front().offset[bvh_channel_axis_get_f(channel)];
    }
  }
  return document;
}

// Every joint the output keeps is where the input put it, frame by frame,
// within `tolerance`; answers the largest difference.
double cli_bvh_world_difference_get_f(const BVH_DOCUMENT_TYPE& source, const BVH_DOCUMENT_TYPE& output) {
  double largest = 0.0;
  // The frame counts must match. Only frames present in both are compared.
  EXPECT_EQ(output.frame_count, source.frame_count);
  for (std::size_t frame = 0; frame < std::min(source.frame_count, output.frame_count); ++frame) {
    const auto expected = cli_bvh_world_get_f(source, frame);
    for (const auto& point : cli_bvh_world_get_f(output, frame)) {
      const auto found = expected.find(point.first);
      // A point only the output has is a failure. Points only the input has are not checked, since
      // the output may drop joints.
      if (found == expected.end()) {
        ADD_FAILURE() << "the output has a point the input has not: " << point.first;
        continue;
      }
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // Returns the largest absolute coordinate difference over all points and frames. The
        // caller sets the bound.
        largest = std::max(largest, std::fabs(point.second[axis] - found->second[axis]));
      }
    }
  }
  return largest;
}

std::string cli_bvh_text_get_f(const BVH_DOCUMENT_TYPE& document) {
  std::string text;
  // Writes the document with the library's writer into a string, recording a failure if writing
  // fails.
  EXPECT_TRUE(bvh_document_write_f(document, bvh_string_sink_f, &text));
  return text;
}

// A carrier root that never moves (turned 90 degrees about y and set 5
// along x) above hips that walk 30 along their own z: in the world the walk
// goes along x.
const char* const CLI_STATIC_ROOT_WALK_BVH =
    "HIERARCHY\nROOT carrier\n{\n OFFSET 5 0 0\n CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
    "Yrotation\n JOINT hips\n {\n  OFFSET 0 10 0\n  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
    "Yrotation\n  JOINT leg\n  {\n   OFFSET 2 -5 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n   End Site\n   {\n"
    "    OFFSET 0 -5 0\n   }\n  }\n  JOINT spine\n  {\n   OFFSET 0 5 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n"
    "   End Site\n   {\n    OFFSET 0 5 0\n   }\n  }\n }\n}\nMOTION\nFrames: 3\nFrame Time: 0.0333333\n"
    "5 0 0 0 0 90 0 10 0 0 0 0 10 0 0 0 0 0\n"
    "5 0 0 0 0 90 0 10 15 0 5 0 -10 0 0 0 0 0\n"
    "5 0 0 0 0 90 0 10 30 0 10 0 10 0 0 3 0 0\n";

// A figure 20 high whose arm and leg have position channels: `arm` and
// `leg` are the displacements of the second frame (x), the first frame
// being at the OFFSETs.
std::string cli_moving_joints_bvh_get_f(const std::string& arm, const std::string& leg) {
  // Both arm and leg have position channels. The second frame's x positions are the given strings,
  // and every other value matches the first frame.
  return "HIERARCHY\nROOT hips\n{\n OFFSET 0 10 0\n CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
         "Yrotation\n JOINT arm\n {\n  OFFSET 0 10 0\n  CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
         "Yrotation\n  End Site\n  {\n   OFFSET 1 0 0\n  }\n }\n JOINT leg\n {\n  OFFSET 0 -5 0\n  CHANNELS 6 Xposition "
         "Yposition Zposition Zrotation Xrotation Yrotation\n  End Site\n  {\n   OFFSET 0 -5 0\n  }\n }\n}\nMOTION\n"
         "Frames: 2\nFrame Time: 0.0333333\n"
         "0 10 0 0 0 0 0 10 0 0 0 0 0 -5 0 0 0 0\n"
         "1 10 0 0 0 0 " + arm + " 10 0 0 0 0 " + leg + " -5 0 0 0 0\n";
}

struct CLI_BVH_MOTION_CASE_TYPE {
  const char* name;
  std::string text;     // the BVH input
  const char* out;      // in the summary; "" for nothing to look for
  // Empty means standard error must be empty.
  const char* warning;  // in standard error; "" for a run without warnings
  // When true, every point in the output must lie where the input had it.
  bool world_kept;      // every joint the output keeps is where the input had it
};

// Used as the case's name in test listings and in the generated test name.
void PrintTo(const CLI_BVH_MOTION_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

// Derives from CLI_TEST for a scratch folder per case.
class CLI_BVH_MOTION_TEST : public CLI_TEST, public ::testing::WithParamInterface<CLI_BVH_MOTION_CASE_TYPE> {};

}  // namespace

TEST_P(CLI_BVH_MOTION_TEST, keeps_what_moves_and_warns_once_for_what_cannot) {
  const CLI_BVH_MOTION_CASE_TYPE& test_case = GetParam();
  const std::string input = scratch_path_get_f("in.bvh");
  const std::string output = scratch_path_get_f("out.bvh");
  cli_file_text_put(input, test_case.text);
  const CLI_RUN_TYPE run = cli_run_f({"convert", input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  if (test_case.warning[0] == 0) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(test_case.warning), std::string::npos) << run.err;
    // One newline in standard error: all dropped joint motion is reported in a single warning.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one warning per file: " << run.err;
  }
  // An empty out matches at position 0, so cases without a summary text always pass this check.
  EXPECT_NE(run.out.find(test_case.out), std::string::npos) << run.out;
  if (test_case.world_kept) {
    // Within rounding: 1e-4 of the height (20 or 21 here).
    EXPECT_LE(cli_bvh_world_difference_get_f(cli_bvh_document_get_f(input), cli_bvh_document_get_f(output)), 2e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CASES, CLI_BVH_MOTION_TEST,
    ::testing::Values(
        CLI_BVH_MOTION_CASE_TYPE{"static_root_walk_keeps_its_travel", CLI_STATIC_ROOT_WALK_BVH,
                                 "the root 'carrier' never moves and 'hips' below it carries the travel", "", true},
        CLI_BVH_MOTION_CASE_TYPE{"rounding_on_joints_is_no_warning", cli_moving_joints_bvh_get_f("0.0001", "0.0015"),
                                 "figure: height 20 file units", "", true},
        CLI_BVH_MOTION_CASE_TYPE{"moving_joints_are_one_warning", cli_moving_joints_bvh_get_f("2", "0.5"), "",
                                 "so that motion is dropped: 'arm', 'leg'; the largest is 2 file units on 'arm', "
                                 "10% of the figure's height",
                                 false},
        CLI_BVH_MOTION_CASE_TYPE{"one_moving_joint_among_rounding", cli_moving_joints_bvh_get_f("0.0001", "-3"), "",
                                 "so that motion is dropped: 'leg'; the largest is 3 file units on 'leg'", false}),
    [](const ::testing::TestParamInfo<CLI_BVH_MOTION_CASE_TYPE>& test_case) { return test_case.param.name; });

namespace {

// A Z-up figure: legs down to z = 0, a head at z = 20, arms along x.
const char* const CLI_Z_UP_BVH =
    "HIERARCHY\nROOT hips\n{\n OFFSET 0 0 10\n CHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation "
    "Yrotation\n JOINT lleg\n {\n  OFFSET 2 0 0\n  CHANNELS 3 Zrotation Xrotation Yrotation\n  End Site\n  {\n"
    "   OFFSET 0 1 -10\n  }\n }\n JOINT rleg\n {\n  OFFSET -2 0 0\n  CHANNELS 3 Zrotation Xrotation Yrotation\n"
    "  End Site\n  {\n   OFFSET 0 1 -10\n  }\n }\n JOINT spine\n {\n  OFFSET 0 0 6\n  CHANNELS 3 Zrotation Xrotation "
    "Yrotation\n  JOINT larm\n  {\n   OFFSET 3 0 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n   End Site\n   {\n"
    "    OFFSET 5 0 0\n   }\n  }\n  JOINT rarm\n  {\n   OFFSET -3 0 0\n   CHANNELS 3 Zrotation Xrotation Yrotation\n"
    "   End Site\n   {\n    OFFSET -5 0 0\n   }\n  }\n  JOINT head\n  {\n   OFFSET 0 0 1\n   CHANNELS 3 Zrotation "
    "Xrotation Yrotation\n   End Site\n   {\n    OFFSET 0 0 3\n   }\n  }\n }\n}\nMOTION\nFrames: 2\n"
    "Frame Time: 0.0333333\n0 0 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "0 4 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

// One case per set of options: the scale, whether z becomes y, and the summary text.
struct CLI_BVH_SHAPE_CASE_TYPE {
  const char* name;
  std::vector<std::string> options;
  double scale;     // lengths times this
  bool up_z;        // z turned into y
  const char* out;  // in the summary
};

// Used as the case's name in test listings and in the generated test name.
void PrintTo(const CLI_BVH_SHAPE_CASE_TYPE& test_case, std::ostream* stream) { *stream << test_case.name; }

// Derives from CLI_TEST for a scratch folder per case.
class CLI_BVH_SHAPE_TEST : public CLI_TEST, public ::testing::WithParamInterface<CLI_BVH_SHAPE_CASE_TYPE> {};

}  // namespace

TEST_P(CLI_BVH_SHAPE_TEST, turns_and_scales_only_when_asked) {
  const CLI_BVH_SHAPE_CASE_TYPE& test_case = GetParam();
  const std::string input = scratch_path_get_f("in.bvh");
  const std::string output = scratch_path_get_f("out.bvh");
  cli_file_text_put(input, CLI_Z_UP_BVH);
  std::vector<std::string> arguments{"convert", input, output};
  arguments.insert(arguments.end(), test_case.options.begin(), test_case.options.end());
  const CLI_RUN_TYPE run = cli_run_f(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  // None of these runs warns.
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(test_case.out), std::string::npos) << run.out;
  const BVH_DOCUMENT_TYPE source = cli_bvh_document_get_f(input);
  const BVH_DOCUMENT_TYPE written = cli_bvh_document_get_f(output);
  // Every point of every frame where the input had it, turned and scaled.
  for (std::size_t frame = 0; frame < source.frame_count; ++frame) {
    const auto expected = cli_bvh_world_get_f(source, frame);
    for (const auto& point : cli_bvh_world_get_f(written, frame)) {
      const std::vector<double>& from = expected.at(point.first);
      // Turning z up into y up maps (x, y, z) to (x, z, -y), which keeps the axes right-handed.
      const std::vector<double> to = test_case.up_z ? std::vector<double>{from[0], from[2], -from[1]} : from;
      for (std::size_t axis = 0; axis < 3; ++axis) {
        // The tolerance grows with the scale: 1e-4 of a unit, times the scale.
        EXPECT_NEAR(point.second[axis], test_case.scale * to[axis], 1e-4 * test_case.scale)
            << point.first << " frame " << frame << " axis " << axis;
      }
    }
  }
  // The height lies along y once turned: 20 file units from the feet to the head's tip.
  const std::pair<double, double> span = cli_bvh_span_get_f(written, 0, test_case.up_z ? 1 : 2);
  EXPECT_NEAR(span.second - span.first, 20.0 * test_case.scale, 1e-3 * test_case.scale);
  // The lowest point stays at 0: scaling and turning keep the feet on the floor.
  EXPECT_NEAR(span.first, 0.0, 1e-3 * test_case.scale) << "the feet stay on the floor";
}

INSTANTIATE_TEST_SUITE_P(
    CASES, CLI_BVH_SHAPE_TEST,
    ::testing::Values(
        CLI_BVH_SHAPE_CASE_TYPE{"as_the_file_is", {}, 1.0, false, "up +z, units look like no human's; looks Z-up: try --up z"},
        CLI_BVH_SHAPE_CASE_TYPE{"up_z_made_y_up", {"--up", "z"}, 1.0, true, "Z-up made y-up, height 20"},
        CLI_BVH_SHAPE_CASE_TYPE{"scaled", {"--scale", "2.5"}, 2.5, false, "lengths times 2.5, height 50"},
        CLI_BVH_SHAPE_CASE_TYPE{"metres_to_centimetres", {"--units", "m", "--up", "z"}, 100.0, true,
                                "Z-up made y-up, lengths times 100, height 2000"},
        CLI_BVH_SHAPE_CASE_TYPE{"inches_and_scale", {"--units", "in", "--scale", "2"}, 5.08, false, "lengths times 5.08"},
        CLI_BVH_SHAPE_CASE_TYPE{"centimetres_as_they_are", {"--units", "cm"}, 1.0, false, "figure: height 20"}),
    [](const ::testing::TestParamInfo<CLI_BVH_SHAPE_CASE_TYPE>& test_case) { return test_case.param.name; });

TEST_F(CLI_TEST, convert_refuses_options_for_inputs_they_do_not_apply_to_and_scales_that_are_none) {
  const std::string bvh = scratch_path_get_f("in.bvh");
  cli_file_text_put(bvh, CLI_Z_UP_BVH);
  const std::string json_input = cli_fixture_get_f("two_figures.json");
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    const char* error;
  };
  // Each case is a command line at fault, refused with status 2 and no output written.
  for (const CASE_TYPE& test_case :
       {CASE_TYPE{{"convert", json_input, scratch_path_get_f("out.bvh"), "--up", "z"}, "apply to a BVH input"},
        CASE_TYPE{{"convert", json_input, scratch_path_get_f("out.bvh"), "--units", "m"}, "apply to a BVH input"},
        CASE_TYPE{{"convert", bvh, scratch_path_get_f("out.bvh"), "--scale", "0"}, "--scale 0 is not a scale"},
        CASE_TYPE{{"convert", bvh, scratch_path_get_f("out.bvh"), "--scale", "-1"}, "--scale -1 is not a scale"},
        CASE_TYPE{{"convert", bvh, scratch_path_get_f("out.bvh"), "--units", "ft"}, "--units"},
        CASE_TYPE{{"convert", bvh, scratch_path_get_f("out.bvh"), "--up", "x"}, "--up"},
        CASE_TYPE{{"convert", bvh, scratch_path_get_f("out.bvh"), "--animation", "1"},
                  "--animation 1 chooses the animation of a .gltf or .glb input"}}) {
    const CLI_RUN_TYPE run = cli_run_f(test_case.arguments);
    EXPECT_EQ(run.status, 2) << test_case.arguments.back() << ": " << run.err;
    EXPECT_NE(run.err.find(test_case.error), std::string::npos) << run.err;
    // No case may create the output.
    EXPECT_FALSE(fs::exists(scratch_path_get_f("out.bvh")));
  }
}

// A figure with the stock male's joint names but half its size becomes the
// stock male: its root translation doubles, so the feet stay on the floor.
TEST_F(CLI_TEST, convert_keeps_a_smaller_stock_named_figure_on_its_feet) {
  BVH_DOCUMENT_TYPE half = cli_bvh_document_get_f(cli_fixture_get_f("stock_walk.bvh"));
  for (BVH_JOINT_TYPE& joint : half.joints) {
    for (int axis = 0; axis < 3; ++axis) {
      // Offsets and end sites are halved, which halves the figure.
      joint.offset[axis] *= 0.5f;
      joint.end_site_offset[axis] *= 0.5f;
    }
  }
  for (std::size_t frame = 0; frame < half.frame_count; ++frame) {
    // The first three values of each frame, the root's position channels in this fixture, are
    // halved too, so the half-sized figure walks the same path at half scale.
    for (std::size_t axis = 0; axis < 3; ++axis) half.values[frame * half.channel_count + axis] *= 0.5f;
  }
  const std::string input = scratch_path_get_f("half.bvh");
  const std::string output = scratch_path_get_f("out.bvh");
  // The half-size document is written with the library's writer and becomes the input.
  cli_file_text_put(input, cli_bvh_text_get_f(half));
  const CLI_RUN_TYPE run = cli_run_f({"convert", input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary must state the factor of 2 applied to the root translation.
  EXPECT_NE(run.out.find("the root translation is scaled by 2 "), std::string::npos) << run.out;
  const BVH_DOCUMENT_TYPE source = cli_bvh_document_get_f(input);
  const BVH_DOCUMENT_TYPE written = cli_bvh_document_get_f(output);
  // Rest poses give each figure's standing height along y, used to scale the lowest point of each
  // frame.
  const std::pair<double, double> source_rest = cli_bvh_span_get_f(cli_bvh_rest_get_f(source), 0, 1);
  const std::pair<double, double> written_rest = cli_bvh_span_get_f(cli_bvh_rest_get_f(written), 0, 1);
  for (std::size_t frame = 0; frame < source.frame_count; ++frame) {
    const double source_low = cli_bvh_span_get_f(source, frame, 1).first / (source_rest.second - source_rest.first);
    const double written_low = cli_bvh_span_get_f(written, frame, 1).first / (written_rest.second - written_rest.first);
    // The lowest point relative to the figure's height must match within 0.01 on every frame, so
    // the feet stay where they were.
    EXPECT_NEAR(written_low, source_low, 0.01) << "frame " << frame;
  }
}

// Real takes, where ../shared/corpus/bvh is beside the source.
TEST_F(CLI_TEST, convert_keeps_real_takes_walking_and_standing) {
  const fs::path folder(CLI_CORPUS_DIRECTORY);
  // The corpus is optional. Without it the test is skipped, not failed.
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no BVH corpus at " << folder.string();
  // The walk under a static root: the hips' world path is kept, and travels.
  {
    const std::string input = (folder / "bandai1_walk_normal_001.bvh").string();
    const std::string output = scratch_path_get_f("walk.bvh");
    const CLI_RUN_TYPE run = cli_run_f({"convert", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    // An empty standard error: the file's joint positions differ only by rounding.
    EXPECT_EQ(run.err, "") << "the file's joint positions differ by rounding only";
    const BVH_DOCUMENT_TYPE source = cli_bvh_document_get_f(input);
    const BVH_DOCUMENT_TYPE written = cli_bvh_document_get_f(output);
    const std::pair<double, double> standing = cli_bvh_span_get_f(source, 0, 1);
    // Every point within 1e-4 of the figure's standing height on the first frame.
    EXPECT_LE(cli_bvh_world_difference_get_f(source, written), 1e-4 * (standing.second - standing.first));
    double low = 1e300, high = -1e300;
    for (std::size_t frame = 0; frame < written.frame_count; ++frame) {
      // The root's world z, frame by frame: how far the walk carries it.
      const double z = cli_bvh_world_get_f(written, frame).at(written.joints.front().name)[2];
      low = std::min(low, z);
      high = std::max(high, z);
    }
    // More than 700 file units of travel along z, so the travel was kept.
    EXPECT_GT(high - low, 700.0) << "the root travels";
  }
  // The stock-named take: its lowest foot where the source's is, relative to the figure.
  {
    const std::string input = (folder / "sl_tavimator_female_walk_stocknames.bvh").string();
    const std::string output = scratch_path_get_f("stock.bvh");
    const CLI_RUN_TYPE run = cli_run_f({"convert", input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    const BVH_DOCUMENT_TYPE source = cli_bvh_document_get_f(input);
    const BVH_DOCUMENT_TYPE written = cli_bvh_document_get_f(output);
    // Heights of the first frame, where the figure stands; the floor is y = 0.
    const std::pair<double, double> source_standing = cli_bvh_span_get_f(source, 0, 1);
    const std::pair<double, double> written_standing = cli_bvh_span_get_f(written, 0, 1);
    // Heights of the first frame, used to compare each frame's lowest point relative to its
    // figure.
    const double source_height = source_standing.second - source_standing.first;
    const double written_height = written_standing.second - written_standing.first;
    for (std::size_t frame = 0; frame < source.frame_count; ++frame) {
      const double source_low = cli_bvh_span_get_f(source, frame, 1).first / source_height;
      const double written_low = cli_bvh_span_get_f(written, frame, 1).first / written_height;
      // Within 0.01 of the height on every frame, for a figure whose size the conversion may
      // change.
      EXPECT_NEAR(written_low, source_low, 0.01) << "frame " << frame;
    }
  }
}
