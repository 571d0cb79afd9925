// `movara convert IN... -o OUTDIR`: many files in one command, run as a user
// runs it (the built program as a subprocess) on a folder tree made here,
// plus the pieces a batch is built from (globs, shards, the progress line).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "batch_inputs.h"
#include "batch_outputs.h"
#include "cli_batch.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// environ is handed to posix_spawn so the spawned program inherits this process's environment as
// it stands, including a TMPDIR set by a test just before the spawn.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Outcome of one run: the exit code, or -1 when the program did not exit normally (for example
// when a signal ended it), plus everything it wrote to standard output and standard error.
struct BATCH_RUN_TYPE {
  // Starts at -1 so a result never filled in cannot pass for any real exit code.
  int status = -1;
  std::string out;
  std::string err;
};

std::string batch_file_text_get_f(const fs::path& path) {
  // Binary mode keeps the bytes exact, so whole outputs can be compared with equality; a file that
  // cannot be opened yields an empty string rather than an exception.
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

void batch_file_text_put(const fs::path& path, const std::string& text) {
  // Parent folders are made first so a fixture can be put anywhere in a tree; truncation means
  // writing over an existing file, as when a bad input is mended, replaces all of its old text.
  fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream << text;
}

std::string batch_quoted_get_f(const std::string& argument) {
  // Wraps the argument in single quotes for the POSIX shell, where nothing inside is special; each
  // embedded quote becomes '\'' (close, escaped quote, reopen), so "it's" turns into 'it'\''s'.
  std::string quoted = "'";
  for (const char character : argument) quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return quoted + "'";
}

// Runs the program through the shell, `input` on its standard input.
// `folder`, when given, is the working folder.
BATCH_RUN_TYPE batch_run_f(const std::vector<std::string>& arguments, const std::string& input = "/dev/null",
                           const std::string& folder_in = "") {
  // Runs one command line through std::system with standard output and error sent to files, then
  // reads those files back. The counter gives each run in this process its own pair of files, and
  // the folder name carries the process id, so two test processes never share capture files.
  static int run_count = 0;
  const fs::path folder = fs::path(TEST_SCRATCH_DIRECTORY) / ("batch_runs_" + std::to_string(static_cast<long>(getpid())));
  fs::create_directories(folder);
  const fs::path out_path = folder / ("run_" + std::to_string(run_count) + ".out");
  const fs::path err_path = folder / ("run_" + std::to_string(run_count) + ".err");
  ++run_count;
  // The cd is part of the shell command, so only the child shell changes folder and the test
  // process keeps its own working folder.
  std::string command = (folder_in.empty() ? std::string() : "cd " + batch_quoted_get_f(folder_in) + " && ") +
                        batch_quoted_get_f(MOVARA_PROGRAM_PATH);
  for (const std::string& argument : arguments) command += " " + batch_quoted_get_f(argument);
  // Standard input defaults to /dev/null, so a program that reads standard input sees end of file
  // at once instead of waiting on the terminal.
  command += " >" + batch_quoted_get_f(out_path.string()) + " 2>" + batch_quoted_get_f(err_path.string()) + " <" +
             batch_quoted_get_f(input);
  const int raw_status = std::system(command.c_str());
  BATCH_RUN_TYPE run;
  // std::system returns a wait status: WIFEXITED is false when a signal ended the shell, and such
  // a run is reported as -1.
  run.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  run.out = batch_file_text_get_f(out_path);
  run.err = batch_file_text_get_f(err_path);
  return run;
}

// The report's records by input.
std::map<std::string, json> batch_report_read_f(const fs::path& path) {
  // Reads a JSON Lines report, one object per line, keyed by its "input" field. A later line with
  // the same input replaces an earlier one, and a report that does not exist gives an empty map
  // because the read text is empty.
  std::map<std::string, json> records;
  std::istringstream lines(batch_file_text_get_f(path));
  std::string line;
  while (std::getline(lines, line)) {
    // json::parse throws on a line that is not JSON, so a malformed report fails the test with an
    // exception rather than being skipped.
    const json record = json::parse(line);
    records[record["input"].get<std::string>()] = record;
  }
  return records;
}

// Every file under `folder`, relative, '/'-separated.
std::set<std::string> batch_tree_get_f(const fs::path& folder) {
  // Relative names make the result independent of where the scratch folder sits, so it can be
  // compared with literal sets such as {"a/walk.seq"}.
  std::set<std::string> files;
  std::error_code error;
  // The error_code overloads turn a missing folder into an empty set instead of an exception; any
  // error ends the walk early. is_directory follows links, so a link to a folder is neither listed
  // nor descended, while a link to a file is listed.
  for (fs::recursive_directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    if (!entries->is_directory()) files.insert(entries->path().lexically_relative(folder).generic_string());
  }
  return files;
}

// Fixtures come from the folder named by CLI_FIXTURE_DIRECTORY, fixed when the tests are built.
std::string batch_fixture_get_f(const std::string& name) { return batch_file_text_get_f(fs::path(CLI_FIXTURE_DIRECTORY) / name); }

// The walk with two more frames declared than it holds: read with a warning.
std::string batch_warned_text_get_f() {
  // Raises the declared frame count from 5 to 7 while the frames themselves stay as they are. The
  // 9 is the length of "Frames: 5"; if the fixture lacked that text, find would return npos and
  // replace would throw std::out_of_range.
  std::string text = batch_fixture_get_f("stock_walk.bvh");
  const std::size_t at = text.find("Frames: 5");
  text.replace(at, 9, "Frames: 7");
  return text;
}

// Fixture for the tests that run the program: each test gets a fresh scratch folder named after
// its suite and test, and tree_make builds the shared input tree.
class BATCH_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Slashes appear in the names of parameterised tests; replacing them keeps the name one folder
    // deep.
    std::replace(name.begin(), name.end(), '/', '_');
    scratch_ = fs::path(TEST_SCRATCH_DIRECTORY) / name;
    // Permissions are given back before removal because an earlier run may leave the locked file
    // with no permissions at all, which remove_all may not be able to clear. Errors go to ignored_
    // because on a first run none of these paths exist.
    fs::permissions(scratch_, fs::perms::owner_all, fs::perm_options::add, ignored_);
    // Passing no perm_options replaces the permissions outright, so the locked file becomes
    // readable and writable again for its owner.
    if (fs::exists(scratch_ / "lib/c")) fs::permissions(scratch_ / "lib/c/locked.bvh", fs::perms::owner_all, ignored_);
    // Removing then re-creating the folder means no file from an earlier run can affect the
    // outcome.
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }

  // lib/a/walk.bvh and lib/b/crane.bvh (good), lib/b/bad.bvh (malformed),
  // lib/c/locked.bvh (unreadable; left out, with a note, when running as
  // root, which reads it anyway), lib/notes.txt (not an input).
  void tree_make() {
    // Only the .bvh files are inputs, so the good and bad takes sit in different folders to test
    // that the output tree mirrors the input tree.
    batch_file_text_put(lib() / "a/walk.bvh", batch_fixture_get_f("stock_walk.bvh"));
    batch_file_text_put(lib() / "b/crane.bvh", batch_fixture_get_f("crane_xyz.bvh"));
    batch_file_text_put(lib() / "b/bad.bvh", "HIERARCHY\nROOT hip\n{\n\tOFFSET 0 0\n");
    batch_file_text_put(lib() / "notes.txt", "not motion\n");
    // Root reads any file whatever its permissions, so the unreadable case is made only for other
    // users, and unreadable_ tells the tests to expect one more failure.
    if (geteuid() != 0) {
      batch_file_text_put(lib() / "c/locked.bvh", batch_fixture_get_f("stock_walk.bvh"));
      // perms::none takes every permission away, so opening the file for reading fails.
      fs::permissions(lib() / "c/locked.bvh", fs::perms::none);
      unreadable_ = true;
    } else {
      std::printf("note: running as root, which reads any file: the unreadable input is left out\n");
    }
  }

  fs::path lib() const { return scratch_ / "lib"; }
  fs::path out() const { return scratch_ / "out"; }
  std::string path_get_f(const std::string& name) const { return (scratch_ / name).string(); }

  // Per-test scratch folder, set in SetUp; every path the test makes lies under it.
  fs::path scratch_;
  // Receives errors from calls whose failure does not matter, such as fixing permissions on paths
  // that may not exist.
  std::error_code ignored_;
  // True only when the locked file was made and should fail; every count that includes it depends
  // on this flag.
  bool unreadable_ = false;
};

TEST_F(BATCH_TEST, tree_converts_skips_and_reports) {
  // With -j 2 two files are converted at a time, and exit code 1 means at least one input failed
  // while the others were still converted.
  tree_make();
  const std::string report = path_get_f("report.jsonl");
  const BATCH_RUN_TYPE first = batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "seq", "-j", "2",
                                            "--report", report});
  EXPECT_EQ(first.status, 1) << first.err;
  // The tree mirrored, the failures named, no scratch left.
  EXPECT_EQ(batch_tree_get_f(out()), (std::set<std::string>{"a/walk.seq", "b/crane.seq"}));
  // Each failure is named on standard error by its file name.
  EXPECT_NE(first.err.find("bad.bvh"), std::string::npos) << first.err;
  // The summary counts failures: 1 for bad.bvh, or 2 when locked.bvh also fails.
  EXPECT_NE(first.out.find("converted 2, skipped 0 (up to date), failed " + std::string(unreadable_ ? "2" : "1")),
            std::string::npos)
      << first.out;
  std::map<std::string, json> records = batch_report_read_f(report);
  // notes.txt is not an input and gets no record, so there are 3 records, or 4 with the locked
  // file.
  ASSERT_EQ(records.size(), unreadable_ ? 4u : 3u);
  struct EXPECTED_TYPE {
    std::string input;
    std::string status;
  };
  std::vector<EXPECTED_TYPE> expected = {{"a/walk.bvh", "converted"}, {"b/crane.bvh", "converted"}, {"b/bad.bvh", "failed"}};
  if (unreadable_) expected.push_back({"c/locked.bvh", "failed"});
  for (const EXPECTED_TYPE& entry : expected) {
    SCOPED_TRACE(entry.input);
    // The report's "input" is the path as the program found it under the folder it was given, so
    // the key is lib() joined with the relative name.
    const json& record = records.at((lib() / entry.input).string());
    EXPECT_EQ(record["status"], entry.status);
    EXPECT_EQ(record["relative"], entry.input);
    EXPECT_TRUE(record["seconds"].is_number());
    if (entry.status == "converted") {
      EXPECT_EQ(record["outputs"].size(), 1u);
      EXPECT_GT(record["keys"].get<long>(), 0);
      EXPECT_TRUE(record["errors"].empty());
    } else {
      EXPECT_TRUE(record["outputs"].empty());
      ASSERT_FALSE(record["errors"].empty());
      // substr(2) drops the one-letter folder and slash, so "b/bad.bvh" becomes "bad.bvh" and
      // "c/locked.bvh" becomes "locked.bvh", which must appear in the first error.
      EXPECT_NE(record["errors"][0].get<std::string>().find(entry.input.substr(2)), std::string::npos);
    }
  }

  // A second run leaves what is up to date and tries the failures again.
  const BATCH_RUN_TYPE second = batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "seq", "--report", report});
  // The failures are still there on this second run, so the exit code stays 1.
  EXPECT_EQ(second.status, 1);
  records = batch_report_read_f(report);
  EXPECT_EQ(records.at((lib() / "a/walk.bvh").string())["status"], "skipped");
  EXPECT_EQ(records.at((lib() / "b/bad.bvh").string())["status"], "failed");
  // An input newer than its output is converted again; --force redoes all.
  fs::last_write_time(lib() / "b/crane.bvh", fs::file_time_type::clock::now() + std::chrono::hours(1));
  // A modification time an hour ahead makes the input newer than its output, which makes the
  // program convert it again even though the output exists.
  batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "seq", "--report", report});
  records = batch_report_read_f(report);
  EXPECT_EQ(records.at((lib() / "a/walk.bvh").string())["status"], "skipped");
  EXPECT_EQ(records.at((lib() / "b/crane.bvh").string())["status"], "converted");
  batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "seq", "--force", "--report", report});
  // After --force every input is converted again, whatever the times of its output.
  records = batch_report_read_f(report);
  EXPECT_EQ(records.at((lib() / "a/walk.bvh").string())["status"], "converted");
  EXPECT_EQ(records.at((lib() / "b/crane.bvh").string())["status"], "converted");

  // --retry-failed runs only what failed: once mended, the bad file.
  batch_file_text_put(lib() / "b/bad.bvh", batch_fixture_get_f("stock_walk.bvh"));
  // bad.bvh has just been mended with a good take, so the retry converts it; the locked file, when
  // it exists, fails again and keeps the exit code at 1.
  const std::string retry = path_get_f("retry.jsonl");
  const BATCH_RUN_TYPE retried =
      batch_run_f({"convert", "--retry-failed", report, "-o", out().string(), "--to", "seq", "--report", retry});
  records = batch_report_read_f(retry);
  // The retry report holds only the inputs named as failed in the first report: 1 record, or 2
  // with the locked file.
  EXPECT_EQ(records.size(), unreadable_ ? 2u : 1u);
  EXPECT_EQ(records.at((lib() / "b/bad.bvh").string())["status"], "converted");
  EXPECT_EQ(retried.status, unreadable_ ? 1 : 0) << retried.err;
  EXPECT_TRUE(fs::exists(out() / "b/bad.seq"));
}

TEST_F(BATCH_TEST, fail_fast_stops_at_the_first_failure) {
  tree_make();
  const std::string report = path_get_f("report.jsonl");
  const BATCH_RUN_TYPE run =
      batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "bvh", "-j", "1", "--fail-fast", "--report", report});
  EXPECT_EQ(run.status, 1);
  // Inputs in order: a/walk, b/bad, b/crane, c/locked.
  const std::map<std::string, json> records = batch_report_read_f(report);
  // a/walk comes first and is converted, b/bad fails, and everything after it is recorded as "not
  // run" and gets no output.
  EXPECT_EQ(records.at((lib() / "a/walk.bvh").string())["status"], "converted");
  EXPECT_EQ(records.at((lib() / "b/bad.bvh").string())["status"], "failed");
  EXPECT_EQ(records.at((lib() / "b/crane.bvh").string())["status"], "not run");
  EXPECT_EQ(batch_tree_get_f(out()), (std::set<std::string>{"a/walk.bvh"}));
}

// One worker converting many files tells each file's own error, not only the first's.
TEST_F(BATCH_TEST, each_failure_keeps_its_own_error) {
  // Four copies of the same malformed take; each error must begin with its own file's path, so an
  // error message kept from an earlier file would fail the check.
  for (int index = 0; index < 4; ++index) {
    batch_file_text_put(lib() / ("bad_" + std::to_string(index) + ".bvh"), "HIERARCHY\nROOT hip\n{\n\tOFFSET 0 0\n");
  }
  const std::string report = path_get_f("report.jsonl");
  const BATCH_RUN_TYPE run = batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "seq", "-j", "1", "--report", report});
  EXPECT_EQ(run.status, 1);
  for (const auto& entry : batch_report_read_f(report)) {
    SCOPED_TRACE(entry.first);
    ASSERT_EQ(entry.second["errors"].size(), 1u);
    EXPECT_EQ(entry.second["errors"][0].get<std::string>().rfind(entry.first + ": line 4", 0), 0u) << entry.second["errors"][0];
  }
}

TEST_F(BATCH_TEST, command_lines_and_exit_codes) {
  // Two takes share the name walk.bvh in different folders, so converting both into one output
  // folder makes two outputs with the same name.
  batch_file_text_put(lib() / "a/walk.bvh", batch_fixture_get_f("stock_walk.bvh"));
  batch_file_text_put(lib() / "b/walk.bvh", batch_fixture_get_f("stock_walk.bvh"));
  batch_file_text_put(lib() / "b/bad.bvh", "HIERARCHY\n");
  // walk.bvh and walk.json differ only in extension, so both map to walk.seq and the folder is
  // refused.
  batch_file_text_put(scratch_ / "clash/walk.bvh", batch_fixture_get_f("stock_walk.bvh"));
  batch_file_text_put(scratch_ / "clash/walk.json", batch_fixture_get_f("two_figures.json"));
  const std::string a = (lib() / "a").string();
  const std::string o = out().string();
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // in standard error; "" for none
  };
  // Exit code 2 marks a refused command line, where nothing is converted, and 1 marks a conversion
  // that failed; the message is searched for as a substring of standard error.
  const std::vector<CASE_TYPE> cases = {
      {{"convert", a, "-o", o, "--to", "seq"}, 0, ""},
      {{"convert", lib().string(), "-o", o, "--to", "json"}, 1, "bad.bvh"},
      // The program expands a glob itself, and places by the part below it.
      {{"convert", (lib() / "*" / "walk.bvh").string(), "-o", o, "--to", "bvh"}, 0, ""},
      {{"convert", (scratch_ / "clash").string(), "-o", o, "--to", "seq"}, 2, "would be written here"},
      // Two files named alike from two folders land on one output.
      {{"convert", (lib() / "a/walk.bvh").string(), (lib() / "b/walk.bvh").string(), "-o", o, "--to", "seq"}, 2,
       "would be written here"},
      {{"convert", a, "-o", o}, 2, "--to"},
      {{"convert", a, "-o", o, "--to", "fbx"}, 2, "--to fbx is not a format"},
      {{"convert", "-o", o, "--to", "seq"}, 2, "give the files"},
      {{"convert", path_get_f("nothing"), "-o", o, "--to", "seq"}, 2, "no such file or folder"},
      {{"convert", path_get_f("*.none"), "-o", o, "--to", "seq"}, 2, "no file matches"},
      {{"convert", a, "-o", o, "--to", "seq", "--shard", "3/2"}, 2, "--shard 3/2"},
      {{"convert", a, "-o", o, "--to", "seq", "-j", "0"}, 2, "-j"},
      {{"convert", a, "-o", (lib() / "a/walk.bvh").string(), "--to", "seq"}, 2, "is not a folder"},
      {{"convert", a, "-o", o, "--to", "seq", "--retry-failed", path_get_f("none.jsonl")}, 2, "none.jsonl"},
      {{"convert", (lib() / "a/walk.bvh").string(), path_get_f("x.seq"), "-j", "2"}, 2, "-j applies to many files"},
      {{"convert", (lib() / "a/walk.bvh").string()}, 2, "OUT is required"},
      // The output folder is the input's: every output is its input, refused.
      {{"convert", a, "-o", a, "--to", "bvh", "--force"}, 1, "is the input"},
  };
  // Each case is titled by its arguments so a failing expectation names the command line.
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& argument : test_case.arguments) title += argument + " ";
    SCOPED_TRACE(title);
    // The output folder is removed before each case so outputs from an earlier case cannot hide a
    // write in this one.
    fs::remove_all(out());
    const BATCH_RUN_TYPE run = batch_run_f(test_case.arguments);
    EXPECT_EQ(run.status, test_case.status) << run.err;
    if (test_case.message.empty()) {
      // A case with no message must leave standard error completely empty, with no warnings
      // either.
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(test_case.message), std::string::npos) << run.err;
    }
    // A refused command writes nothing: the output folder either does not exist or is empty, and
    // both read as an empty set.
    if (test_case.status == 2) {
      EXPECT_TRUE(batch_tree_get_f(out()).empty());
    }
  }
  // After every case, including converting a folder onto itself with --force, the input still has
  // the fixture's bytes.
  EXPECT_EQ(batch_file_text_get_f(lib() / "a/walk.bvh"), batch_fixture_get_f("stock_walk.bvh"));
}

// Outputs that are one file though their names differ: case (one file on
// Windows and macOS, so refused everywhere), a link in the output folder,
// an output that is another input through a link. Nothing is written then;
// an output that is its own input fails as that file's conversion.
TEST_F(BATCH_TEST, outputs_that_are_one_file_are_refused) {
  // Each case is built in its own folder named after its title and run from there with relative
  // arguments, so messages such as "is the input lib/two.bvh" carry short, fixed paths.
  struct CASE_TYPE {
    std::string title;
    std::vector<std::string> files;                                  // made with a take in them
    std::vector<std::pair<std::string, std::string>> symbolic_links;  // link, what it holds
    std::vector<std::pair<std::string, std::string>> hard_links;      // link, file
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const std::vector<CASE_TYPE> cases = {
      {"names that differ in case", {"a/Walk.bvh", "b/walk.bvh"}, {}, {},
       {"convert", "a/Walk.bvh", "b/walk.bvh", "-o", "out", "--to", "seq"}, 2, "differs only in case"},
      {"folders that differ in case", {"lib/take/walk.bvh", "lib/Take/walk.bvh"}, {}, {},
       {"convert", "lib", "-o", "out", "--to", "seq"}, 2, "differs only in case"},
      {"letters beyond ASCII", {"lib/\xc3\x84rger.bvh", "lib/\xc3\xa4rger.json"}, {}, {},
       {"convert", "lib", "-o", "out", "--to", "seq"}, 2, "differs only in case"},
      {"a folder linked to another", {"lib/a/walk.bvh", "lib/b/walk.bvh", "out/a/notes.txt"}, {{"out/b", "a"}}, {},
       {"convert", "lib", "-o", "out", "--to", "seq"}, 2, "the same file through a link"},
      {"an output linked to another input", {"lib/one.bvh", "lib/two.bvh"}, {{"out/one.bvh", "../lib/two.bvh"}}, {},
       {"convert", "lib", "-o", "out", "--to", "bvh", "--force"}, 2, "is the input lib/two.bvh (through a link)"},
      {"an output hard-linked to another input", {"lib/one.bvh", "lib/two.bvh", "out/notes.txt"}, {},
       {{"out/one.bvh", "lib/two.bvh"}}, {"convert", "lib", "-o", "out", "--to", "bvh", "--force"}, 2,
       "is the input lib/two.bvh (through a link)"},
      {"an output linked to another output", {"lib/one.bvh", "lib/two.bvh", "out/one.seq"}, {{"out/two.seq", "one.seq"}},
       {}, {"convert", "lib", "-o", "out", "--to", "seq", "--force"}, 2, "the same file through a link"},
      // The write follows a link to a file not there yet, so the check does.
      {"an output linked to another output not yet written", {"lib/one.bvh", "lib/two.bvh"},
       {{"out/two.seq", "one.seq"}}, {}, {"convert", "lib", "-o", "out", "--to", "seq"}, 2,
       "the same file through a link"},
      // Its own input through a link: that file fails, as `convert IN OUT` does.
      {"an output linked to its own input", {"lib/walk.bvh"}, {{"out/walk.bvh", "../lib/walk.bvh"}}, {},
       {"convert", "lib", "-o", "out", "--to", "bvh", "--force"}, 1, "is the input"},
  };
  // Every listed file is given the same take, so a later comparison against it shows whether any
  // input was written over.
  const std::string walk = batch_fixture_get_f("stock_walk.bvh");
  // Snapshot of a folder as name to content; a link to a file is recorded as "-> target", so
  // replacing a link with a file, or changing its target, shows up as a change.
  const auto files_get_f = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : batch_tree_get_f(folder)) {
      std::error_code error;
      const fs::path path = folder / name;
      files[name] = fs::is_symlink(fs::symlink_status(path, error)) ? "-> " + fs::read_symlink(path).string()
                                                                     : batch_file_text_get_f(path);
    }
    return files;
  };
  for (const CASE_TYPE& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    const fs::path folder = scratch_ / test_case.title;
    // Files under out/ are made before the run, so some cases start with outputs already in place.
    for (const std::string& file : test_case.files) batch_file_text_put(folder / file, walk);
    for (const auto& link : test_case.symbolic_links) {
      fs::create_directories((folder / link.first).parent_path());
      // A symbolic link's target is read relative to the link's own folder: out/one.bvh pointing
      // at ../lib/two.bvh reaches lib/two.bvh.
      fs::create_symlink(link.second, folder / link.first);
    }
    for (const auto& link : test_case.hard_links) {
      fs::create_directories((folder / link.first).parent_path());
      // A hard link shares the other file's data, so the two names are one file although neither
      // is a symbolic link.
      fs::create_hard_link(folder / link.second, folder / link.first);
    }
    // Taken before the run so that, for refused cases, any created, changed or removed file can be
    // found.
    const std::map<std::string, std::string> before = files_get_f(folder);
    // The case folder is the working folder, which makes the relative arguments and messages work.
    const BATCH_RUN_TYPE run = batch_run_f(test_case.arguments, "/dev/null", folder.string());
    EXPECT_EQ(run.status, test_case.status) << run.err;
    EXPECT_NE(run.err.find(test_case.message), std::string::npos) << run.err;
    if (test_case.status == 2) {
      // Nothing written: the same files with the same bytes.
      const std::map<std::string, std::string> after = files_get_f(folder);
      std::string changed;
      for (const auto& file : after) {
        if (before.count(file.first) == 0 || before.at(file.first) != file.second) changed += " " + file.first;
      }
      for (const auto& file : before) {
        if (after.count(file.first) == 0) changed += " " + file.first;
      }
      EXPECT_EQ(changed, "");
    }
    // Checked for every case, including the one that exits with 1: no .bvh input has been written
    // over.
    for (const std::string& file : test_case.files) {
      if (fs::path(file).extension() == ".bvh") {
        EXPECT_TRUE(batch_file_text_get_f(folder / file) == walk) << file << " was written over";
      }
    }
  }
}

TEST_F(BATCH_TEST, shards_cover_every_input_once) {
  // 23 takes spread over three folders by index modulo 3, so s0 holds 8 and s1 and s2 hold 7 each.
  for (int index = 0; index < 23; ++index) {
    batch_file_text_put(lib() / ("s" + std::to_string(index % 3)) / ("take_" + std::to_string(index) + ".bvh"),
                        batch_fixture_get_f("crane_xyz.bvh"));
  }
  // Counts of 1, 2, 3 and 5 include counts that do not divide 23, so the shares are uneven.
  for (const int count : {1, 2, 3, 5}) {
    SCOPED_TRACE(count);
    fs::remove_all(out());
    std::string merged;
    for (int shard = 1; shard <= count; ++shard) {
      // Each shard writes its own report, and the reports are joined by plain concatenation.
      const std::string report = path_get_f("shard_" + std::to_string(shard) + ".jsonl");
      const BATCH_RUN_TYPE run = batch_run_f({"convert", lib().string(), "-o", out().string(), "--to", "json", "-j", "2",
                                              "--shard", std::to_string(shard) + "/" + std::to_string(count), "--report", report});
      EXPECT_EQ(run.status, 0) << run.err;
      merged += batch_file_text_get_f(report);
    }
    // The reports merge by concatenation: one record per input, all there.
    std::multiset<std::string> inputs;
    // A multiset keeps duplicates: 23 entries that are also 23 distinct names means every input
    // appears exactly once across the shards.
    std::istringstream lines(merged);
    std::string line;
    while (std::getline(lines, line)) inputs.insert(json::parse(line)["relative"].get<std::string>());
    EXPECT_EQ(inputs.size(), 23u);
    EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()).size(), 23u);
    // Shards share one output folder, and together they write one output per input.
    EXPECT_EQ(batch_tree_get_f(out()).size(), 23u);
  }
}

TEST_F(BATCH_TEST, warnings_under_strict_and_quiet) {
  // warned.bvh declares two more frames than it holds, so reading it warns, while clean.bvh reads
  // without a warning.
  batch_file_text_put(lib() / "warned.bvh", batch_warned_text_get_f());
  batch_file_text_put(lib() / "clean.bvh", batch_fixture_get_f("stock_walk.bvh"));
  struct CASE_TYPE {
    std::vector<std::string> flags;
    int status;
    bool warned_output;  // warned.seq is there afterwards
    bool out_empty;      // nothing on standard output
    std::string err;     // in standard error; "" for nothing there
  };
  // In a batch the warning shows only as a count in the summary ("warned 1"), so standard error
  // stays empty unless --strict turns the warning into a failure.
  const std::vector<CASE_TYPE> cases = {
      {{}, 0, true, false, ""},
      {{"--strict"}, 1, false, false, "warned under --strict"},
      {{"-q"}, 0, true, true, ""},
      {{"-q", "--strict"}, 1, false, true, "warned under --strict"},
  };
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& flag : test_case.flags) title += flag + " ";
    SCOPED_TRACE(title);
    fs::remove_all(out());
    std::vector<std::string> arguments = {"convert", lib().string(), "-o", out().string(), "--to", "seq"};
    arguments.insert(arguments.end(), test_case.flags.begin(), test_case.flags.end());
    const BATCH_RUN_TYPE run = batch_run_f(arguments);
    EXPECT_EQ(run.status, test_case.status) << run.err;
    // Under --strict the warned file is not converted, while the clean one always is.
    EXPECT_EQ(fs::exists(out() / "warned.seq"), test_case.warned_output);
    EXPECT_TRUE(fs::exists(out() / "clean.seq"));
    EXPECT_EQ(run.out.empty(), test_case.out_empty) << run.out;
    if (!test_case.out_empty) {
      EXPECT_NE(run.out.find("warned 1"), std::string::npos) << run.out;
    }
    if (test_case.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(test_case.err), std::string::npos) << run.err;
    }
  }
}

// A batch ended by a signal midway leaves whole outputs and no scratch.
TEST_F(BATCH_TEST, interrupted_batch_leaves_only_whole_files) {
  // A large number of takes keeps the batch running long enough to be interrupted partway through.
  constexpr int take_count = 400;
  const std::string walk = batch_fixture_get_f("stock_walk.bvh");
  for (int index = 0; index < take_count; ++index) batch_file_text_put(lib() / ("take_" + std::to_string(index) + ".bvh"), walk);
  const std::string report = path_get_f("interrupted.jsonl");
  // Both signals are sent to the same library; the output folder and report are cleared each time
  // so each run starts empty.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    fs::remove_all(out());
    fs::remove(report);
    // posix_spawn is used instead of the shell so that the pid is the program itself and the
    // signal reaches it directly.
    std::vector<std::string> words = {MOVARA_PROGRAM_PATH, "convert", lib().string(), "-o", out().string(),
                                      "--to", "seq", "-j", "2", "--report", report};
    std::vector<char*> argv;
    // argv needs mutable char pointers; &word[0] gives one into each string, and the strings
    // outlive the spawn.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions open descriptors 1 and 2 in the child onto files, so its standard output and
    // error can be read after it ends.
    posix_spawn_file_actions_addopen(&actions, 1, path_get_f("interrupted.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, path_get_f("interrupted.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, MOVARA_PROGRAM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Wait for some outputs, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 5 ms until 20 outputs exist, or until 20 seconds pass, so the signal arrives
    // after some files are done but likely before all.
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      if (fs::exists(out(), error) && batch_tree_get_f(out()).size() >= 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The signal is sent even when the deadline passes, so a slow machine still ends the child.
    kill(child, signal_number);
    int raw_status = 0;
    ASSERT_EQ(waitpid(child, &raw_status, 0), child);
    const std::set<std::string> outputs = batch_tree_get_f(out());
    // A batch that finished before the signal arrived exits with 0; the checks after this still
    // hold for its outputs.
    if (WIFEXITED(raw_status) && WEXITSTATUS(raw_status) == 0) {
      std::printf("note: the batch finished before the signal came; only its outputs are checked\n");
    } else {
      // The program must exit on its own with 128 plus the signal number, the shell's convention,
      // instead of being killed by the signal.
      EXPECT_TRUE(WIFEXITED(raw_status) && WEXITSTATUS(raw_status) == 128 + signal_number);
      EXPECT_NE(batch_file_text_get_f(path_get_f("interrupted.err")).find("interrupted by"), std::string::npos);
      const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
      // Standard output must begin with a summary naming the signal.
      EXPECT_EQ(batch_file_text_get_f(path_get_f("interrupted.out")).rfind("interrupted by " + name + ": converted ", 0), 0u)
          << batch_file_text_get_f(path_get_f("interrupted.out"));
    }
    // The report, written even so: a record per input, the finished ones
    // with their outputs in place, the others marked undone.
    const std::map<std::string, json> records = batch_report_read_f(report);
    // Every input has a record, done or not.
    EXPECT_EQ(records.size(), static_cast<std::size_t>(take_count));
    std::size_t converted = 0;
    for (const auto& entry : records) {
      const std::string status = entry.second["status"].get<std::string>();
      SCOPED_TRACE(entry.first + " " + status);
      // Only these three states may appear; any other value fails the test.
      EXPECT_TRUE(status == "converted" || status == "interrupted" || status == "not run");
      if (status != "converted") continue;
      ++converted;
      ASSERT_EQ(entry.second["outputs"].size(), 1u);
      // Each converted record's single output path, made relative to the output folder, must be
      // one of the files actually present.
      EXPECT_TRUE(outputs.count(fs::path(entry.second["outputs"][0].get<std::string>()).lexically_relative(out()).generic_string()));
    }
    // Outputs may outnumber converted records, but each converted record has its file.
    EXPECT_LE(converted, outputs.size());
    // No scratch, and every output read back whole by inspect.
    for (const std::string& output : outputs) {
      SCOPED_TRACE(output);
      // Every file left is a take_*.seq output: anything else would be scratch left behind by the
      // interruption.
      ASSERT_EQ(output.rfind("take_", 0), 0u);
      ASSERT_EQ(fs::path(output).extension(), ".seq");
    }
    // Converting every output back to JSON proves each one reads whole; the count of results must
    // match the count of outputs.
    const BATCH_RUN_TYPE check = batch_run_f({"convert", out().string(), "-o", path_get_f("back"), "--to", "json", "-q"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(batch_tree_get_f(path_get_f("back")).size(), outputs.size());
    fs::remove_all(path_get_f("back"));
    // The report's undone inputs are what --retry-failed converts: the
    // library is whole after it (once: the report is the same for either signal).
    if (signal_number == SIGINT) {
      const BATCH_RUN_TYPE retry = batch_run_f({"convert", "--retry-failed", report, "-o", out().string(), "--to", "seq", "-q"});
      EXPECT_EQ(retry.status, 0) << retry.err;
      EXPECT_EQ(batch_tree_get_f(out()).size(), static_cast<std::size_t>(take_count));
    }
  }
}

// "-" for standard input and output, a pipe read as it comes.
TEST_F(BATCH_TEST, standard_input_and_output) {
  // The reference files are made through named files first, so the pipe results have something to
  // be compared with.
  const std::string walk = (fs::path(CLI_FIXTURE_DIRECTORY) / "stock_walk.bvh").string();
  const std::string program = batch_quoted_get_f(MOVARA_PROGRAM_PATH);
  ASSERT_EQ(batch_run_f({"convert", walk, path_get_f("direct.json")}).status, 0);
  ASSERT_EQ(batch_run_f({"convert", path_get_f("direct.json"), path_get_f("direct.bvh")}).status, 0);
  // BVH in, JSON out, JSON in, BVH out: one pipeline, the same bytes as through files.
  const std::string pipeline = "cat " + batch_quoted_get_f(walk) + " | " + program +
                               " convert - - --from bvh --to json 2>/dev/null | tee " +
                               batch_quoted_get_f(path_get_f("piped.json")) + " | " + program +
                               " convert - - --from json --to bvh >" + batch_quoted_get_f(path_get_f("piped.bvh")) +
                               " 2>/dev/null";
  // The shell's status for a pipeline is that of its last command, the JSON-to-BVH conversion.
  ASSERT_EQ(std::system(pipeline.c_str()), 0);
  // The JSON sent down the pipe, captured with tee, must equal the one written to a named file.
  EXPECT_EQ(batch_file_text_get_f(path_get_f("piped.json")), batch_file_text_get_f(path_get_f("direct.json")));
  EXPECT_EQ(batch_file_text_get_f(path_get_f("piped.bvh")), batch_file_text_get_f(path_get_f("direct.bvh")));

  // A FIFO on standard input is read as it comes; named as the input it is
  // still refused (no writer would keep the program waiting for ever).
  const std::string fifo = path_get_f("motion.fifo");
  // A named pipe: opening it for writing blocks until a reader opens it, and the reader sees end
  // of file once the writer closes.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer runs on its own thread because its open blocks until the program, through the
  // shell's redirect, opens the read end.
  std::thread writer([&]() {
    std::ofstream stream(fifo, std::ios::binary);
    stream << batch_fixture_get_f("stock_walk.bvh");
  });
  // The FIFO is given as the run's standard input, so the shell opens it and the program reads it
  // as a stream.
  const BATCH_RUN_TYPE fed = batch_run_f({"convert", "-", path_get_f("fed.json"), "--from", "bvh"}, fifo);
  // Joined only after the run, when the read end has been opened and the writer has finished.
  writer.join();
  EXPECT_EQ(fed.status, 0) << fed.err;
  EXPECT_EQ(batch_file_text_get_f(path_get_f("fed.json")), batch_file_text_get_f(path_get_f("direct.json")));
  EXPECT_NE(fed.out.find("converted - (bvh)"), std::string::npos) << fed.out;
  // Named as an input, the FIFO is refused with exit code 1 and a message that mentions FIFO.
  const BATCH_RUN_TYPE named = batch_run_f({"convert", fifo, path_get_f("named.json"), "--from", "bvh"});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("FIFO"), std::string::npos) << named.err;

  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // A "-" input has no extension to tell its format, so --from must be bvh or json; a "-" output
  // needs --to bvh or --to json.
  const std::vector<CASE_TYPE> cases = {
      {{"convert", "-", path_get_f("x.json")}, 2, "give --from bvh or --from json"},
      {{"convert", "-", path_get_f("x.json"), "--from", "seq"}, 2, "give --from bvh or --from json"},
      {{"convert", walk, "-", "--to", "seq"}, 2, "give --to bvh or --to json"},
      {{"convert", (fs::path(CLI_FIXTURE_DIRECTORY) / "two_figures.json").string(), "-", "--to", "bvh"}, 1,
       "standard output takes one"},
      {{"convert", "-", "-", "--from", "bvh", "--to", "json"}, 1, "-: "},  // empty input
  };
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& argument : test_case.arguments) title += argument + " ";
    SCOPED_TRACE(title);
    const BATCH_RUN_TYPE run = batch_run_f(test_case.arguments);
    EXPECT_EQ(run.status, test_case.status) << run.err;
    EXPECT_NE(run.err.find(test_case.message), std::string::npos) << run.err;
    // Whenever the run fails, nothing at all reaches standard output.
    if (test_case.status != 0) {
      EXPECT_EQ(run.out, "");
    }
  }
  // No case left x.json behind, not even as a partial file.
  EXPECT_FALSE(fs::exists(path_get_f("x.json")));
}

// Standard input is kept in a temporary folder, which no way out leaves
// behind: a signal while a pipe is still being read, or a failed conversion.
TEST_F(BATCH_TEST, standard_input_leaves_no_temporary_folder) {
  // TMPDIR points at a folder under scratch, so anything the program keeps there can be seen and
  // must be gone afterwards.
  const fs::path temporary = scratch_ / "tmp";
  fs::create_directories(temporary);
  // TMPDIR is given back however the test ends (an ASSERT returns early).
  struct TMPDIR_RESTORE_TYPE {
    // Saves TMPDIR when the object is made, before setenv; the destructor runs however the test
    // leaves its scope, including an ASSERT's early return, and puts the old value back or unsets
    // it.
    const char* saved = std::getenv("TMPDIR");
    std::string saved_text = saved != nullptr ? saved : "";
    ~TMPDIR_RESTORE_TYPE() {
      if (saved != nullptr) {
        setenv("TMPDIR", saved_text.c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
    }
  } restore;
  // Changes this process's environment, which spawned children and std::system runs inherit.
  setenv("TMPDIR", temporary.c_str(), 1);
  // What is left in the temporary folder, folders included.
  const auto left_f = [&temporary]() {
    // Lists everything left, folders included, for the failure message.
    std::string text;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temporary)) {
      text += entry.path().lexically_relative(temporary).string() + " ";
    }
    return text;
  };
  const std::string walk = batch_fixture_get_f("stock_walk.bvh");
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    int feed[2];
    // feed[0] is the read end and feed[1] the write end.
    ASSERT_EQ(pipe(feed), 0);
    std::vector<std::string> words = {MOVARA_PROGRAM_PATH, "convert", "-", path_get_f("piped.json"), "--from", "bvh"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the pipe as its standard input; both original descriptors are then closed in
    // the child so that only the test holds the write end and closing it gives the child end of
    // file.
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    posix_spawn_file_actions_addclose(&actions, feed[0]);
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, path_get_f("piped.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, MOVARA_PROGRAM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test's copy of the read end is closed, since only the child reads.
    close(feed[0]);
    // Half the take, then the pipe stays open: the program waits for the rest.
    ASSERT_EQ(write(feed[1], walk.data(), walk.size() / 2), static_cast<ssize_t>(walk.size() / 2));
    // Waits until standard_input.bvh appears anywhere under the temporary folder, so the signal
    // arrives while the program is still keeping its input.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool reading = false;
    while (!reading && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& file : batch_tree_get_f(temporary)) {
        reading = reading || fs::path(file).filename() == "standard_input.bvh";
      }
      if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(reading) << "the program never started keeping standard input";
    // The write end is still open, so the program is blocked waiting for the rest of the take when
    // the signal arrives.
    kill(child, signal_number);
    int raw_status = 0;
    ASSERT_EQ(waitpid(child, &raw_status, 0), child);
    // Closed only after the child has exited, so the child never saw end of file before the
    // signal.
    close(feed[1]);
    EXPECT_TRUE(WIFEXITED(raw_status) && WEXITSTATUS(raw_status) == 128 + signal_number)
        << batch_file_text_get_f(path_get_f("piped.err"));
    // The temporary folder must be empty and the output must not exist, whichever signal was sent.
    EXPECT_TRUE(fs::is_empty(temporary)) << left_f();
    EXPECT_FALSE(fs::exists(path_get_f("piped.json")));
    // Rebuilt for the next signal so each pass checks only its own leftovers.
    fs::remove_all(temporary);
    fs::create_directories(temporary);
  }

  // Conversions through the temporary folder that fail.
  batch_file_text_put(path_get_f("empty.bvh"), "");
  // Ends right after the opening brace of the root, so reading fails.
  batch_file_text_put(path_get_f("malformed.bvh"), "HIERARCHY\nROOT hip\n{\n");
  batch_file_text_put(path_get_f("warned.bvh"), batch_warned_text_get_f());
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    std::string input;
  };
  // Each case fails in a different way: empty input, malformed input, a warning under --strict, or
  // a two-figure file sent to standard output, which takes one.
  const std::vector<CASE_TYPE> cases = {
      {{"convert", "-", path_get_f("x.json"), "--from", "bvh"}, path_get_f("empty.bvh")},
      {{"convert", "-", "-", "--from", "bvh", "--to", "json"}, path_get_f("malformed.bvh")},
      {{"convert", "-", path_get_f("x.json"), "--from", "bvh", "--strict"}, path_get_f("warned.bvh")},
      {{"convert", (fs::path(CLI_FIXTURE_DIRECTORY) / "two_figures.json").string(), "-", "--to", "bvh"}, "/dev/null"},
  };
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& argument : test_case.arguments) title += argument + " ";
    SCOPED_TRACE(title + "< " + test_case.input);
    const BATCH_RUN_TYPE run = batch_run_f(test_case.arguments, test_case.input);
    // Each case exits with 1 and leaves the temporary folder empty.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(fs::is_empty(temporary)) << left_f();
  }
}

// -q and --strict on one file.
TEST_F(BATCH_TEST, one_file_quiet_and_strict) {
  // Made from the warned take, so reading it warns once.
  batch_file_text_put(scratch_ / "warned.bvh", batch_warned_text_get_f());
  struct CASE_TYPE {
    std::vector<std::string> flags;
    int status;
    bool output;    // out.seq is there afterwards
    bool out_empty;
    std::string err;  // in standard error; "" for nothing
  };
  // With one file the warning is printed on standard error; -q drops it, and --strict makes it an
  // error that names the file.
  const std::vector<CASE_TYPE> cases = {
      {{}, 0, true, false, "warning: "},
      {{"-q"}, 0, true, true, ""},
      {{"--strict"}, 1, false, false, "error: " + path_get_f("warned.bvh") + ": warned under --strict"},
      {{"-q", "--strict"}, 1, false, true, "warned under --strict"},
  };
  for (const CASE_TYPE& test_case : cases) {
    std::string title;
    for (const std::string& flag : test_case.flags) title += flag + " ";
    SCOPED_TRACE(title);
    fs::remove(path_get_f("out.seq"));
    std::vector<std::string> arguments = {"convert", path_get_f("warned.bvh"), path_get_f("out.seq")};
    arguments.insert(arguments.end(), test_case.flags.begin(), test_case.flags.end());
    const BATCH_RUN_TYPE run = batch_run_f(arguments);
    EXPECT_EQ(run.status, test_case.status) << run.err;
    // Under --strict out.seq is not written at all.
    EXPECT_EQ(fs::exists(path_get_f("out.seq")), test_case.output);
    EXPECT_EQ(run.out.empty(), test_case.out_empty) << run.out;
    if (test_case.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(test_case.err), std::string::npos) << run.err;
    }
    // Whenever -q is given, no line of standard error begins a warning, even when --strict reports
    // a failure.
    if (!test_case.flags.empty() && test_case.flags[0] == "-q") {
      EXPECT_EQ(run.err.find("warning:"), std::string::npos) << run.err;
    }
  }
}

// inspect on every format convert reads, as text and as JSON.
TEST_F(BATCH_TEST, inspect_reads_every_format) {
  // Formats are told apart by extension unless --from is given: crane.dat holds BVH text but reads
  // as BVH only with --from bvh.
  const std::string crane = (fs::path(CLI_FIXTURE_DIRECTORY) / "crane_xyz.bvh").string();
  const std::string pair = (fs::path(CLI_FIXTURE_DIRECTORY) / "two_figures.json").string();
  // Makes a .seq from the stock walk so inspect has a file of that format to read.
  ASSERT_EQ(batch_run_f({"convert", (fs::path(CLI_FIXTURE_DIRECTORY) / "stock_walk.bvh").string(), path_get_f("walk.seq")}).status, 0);
  batch_file_text_put(scratch_ / "bad.bvh", "HIERARCHY\nROOT hip\n{\n\tOFFSET 0 0\n");
  batch_file_text_put(scratch_ / "warned.bvh", batch_warned_text_get_f());
  batch_file_text_put(scratch_ / "crane.dat", batch_fixture_get_f("crane_xyz.bvh"));
  struct CASE_TYPE {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // in standard output (for --json: the "format" field)
    std::string err;  // in standard error; "" for nothing
  };
  // For text output the expected string is searched for in standard output; for --json it is the
  // value of the "format" field.
  const std::vector<CASE_TYPE> cases = {
      {{crane}, 0, "BVH, 4 joints (2 with an end site), 15 channels per frame, 4 frames", ""},
      {{crane, "--json"}, 0, "bvh", ""},
      {{path_get_f("crane.dat"), "--from", "bvh"}, 0, "BVH, 4 joints", ""},
      {{pair}, 0, "2 figures", ""},
      {{pair, "--json"}, 0, "json", ""},
      {{path_get_f("walk.seq")}, 0, "magic", ""},
      {{path_get_f("walk.seq"), "--json"}, 0, "seq", ""},
      {{path_get_f("bad.bvh")}, 1, "", "bad.bvh: line 4"},
      {{path_get_f("warned.bvh")}, 0, "BVH, 19 joints", "warning: "},
      {{path_get_f("crane.dat")}, 1, "", "not a SEQ magic"},
  };
  for (const CASE_TYPE& test_case : cases) {
    std::vector<std::string> arguments = {"inspect"};
    arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
    std::string title;
    for (const std::string& argument : arguments) title += argument + " ";
    SCOPED_TRACE(title);
    const BATCH_RUN_TYPE run = batch_run_f(arguments);
    EXPECT_EQ(run.status, test_case.status) << run.err;
    // --json is looked for among all the arguments, not only the first.
    const bool as_json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    if (as_json) {
      // Parsing without exceptions gives a discarded value on bad text, which fails the is_object
      // check and shows what was printed.
      const json document = json::parse(run.out, nullptr, false);
      ASSERT_TRUE(document.is_object()) << run.out;
      EXPECT_EQ(document["format"], test_case.out);
      if (test_case.out == "bvh") {
        EXPECT_EQ(document["joints"].size(), 4u);
      }
      if (test_case.out == "json") {
        EXPECT_EQ(document["figures"].size(), 2u);
      }
      if (test_case.out == "seq") {
        EXPECT_EQ(document["sound"], true);
      }
    } else {
      EXPECT_NE(run.out.find(test_case.out), std::string::npos) << run.out;
    }
    if (test_case.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(test_case.err), std::string::npos) << run.err;
    }
  }
}

// The README's pipeline example, word for word.
TEST_F(BATCH_TEST, readme_pipeline_example) {
  // Two days of captures, one of them holding the warned take, which fails under --strict.
  batch_file_text_put(scratch_ / "captures/day1/walk.bvh", batch_fixture_get_f("stock_walk.bvh"));
  batch_file_text_put(scratch_ / "captures/day1/crane.bvh", batch_fixture_get_f("crane_xyz.bvh"));
  batch_file_text_put(scratch_ / "captures/day2/walk.bvh", batch_fixture_get_f("stock_walk.bvh"));
  batch_file_text_put(scratch_ / "captures/day2/warned.bvh", batch_warned_text_get_f());
  const std::vector<std::string> command = {"convert", "captures/*", "-o", "library", "--to", "seq", "--strict",
                                            "--report", "report.jsonl"};
  // Run from the scratch folder, so every path, the report's included, is relative.
  const BATCH_RUN_TYPE run = batch_run_f(command, "/dev/null", scratch_.string());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(batch_tree_get_f(scratch_ / "library"),
            (std::set<std::string>{"day1/crane.seq", "day1/walk.seq", "day2/walk.seq"}));
  const std::map<std::string, json> records = batch_report_read_f(scratch_ / "report.jsonl");
  // Report keys are the inputs as found, while "relative" is the part below the glob.
  EXPECT_EQ(records.at("captures/day2/warned.bvh")["status"], "failed");
  EXPECT_EQ(records.at("captures/day1/walk.bvh")["relative"], "day1/walk.bvh");
  // Mended, the failure alone is converted on the next run.
  batch_file_text_put(scratch_ / "captures/day2/warned.bvh", batch_fixture_get_f("stock_walk.bvh"));
  // Only the mended take is converted; the other three have outputs newer than their inputs and
  // are skipped, so the summary reads "converted 1, skipped 3".
  const BATCH_RUN_TYPE again = batch_run_f(command, "/dev/null", scratch_.string());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("converted 1, skipped 3 (up to date), failed 0"), std::string::npos) << again.out;
  // The README says so, in these words.
  const std::string readme = batch_file_text_get_f(fs::path(CLI_SOURCE_DIRECTORY) / "README.md");
  // Builds the line as a user types it, with the glob in single quotes, and looks for it as a
  // whole line of the README text.
  std::string line = "movara";
  for (const std::string& word : command) line += " " + (word == "captures/*" ? "'" + word + "'" : word);
  EXPECT_NE(readme.find("\n" + line + "\n"), std::string::npos) << line;
}

TEST(BATCH_PIECES_TEST, glob_match) {
  struct CASE_TYPE {
    std::string pattern;
    std::string name;
    bool match;
  };
  // A star never matches a leading dot, "[!...]" negates a set, an unclosed "[" matches itself,
  // and "*" matches the empty name.
  const std::vector<CASE_TYPE> cases = {
      {"*.bvh", "walk.bvh", true},     {"*.bvh", "walk.bvh.tmp", false}, {"*.bvh", ".hidden.bvh", false},
      {".*.bvh", ".hidden.bvh", true}, {"w?lk.bvh", "walk.bvh", true},   {"w?lk.bvh", "wlk.bvh", false},
      {"[a-c]*", "bend", true},        {"[!a-c]*", "bend", false},       {"[!a-c]*", "dash", true},
      {"take_[0-9]", "take_7", true},  {"take_[0-9]", "take_x", false},  {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},        {"[abc", "[abc", true},           {"*", "", true},
      {"**a", "bba", true},
  };
  // After the cases, a 5000-character name is matched against many stars; it must return false
  // without exponential back-tracking.
  for (const CASE_TYPE& test_case : cases) {
    EXPECT_EQ(batch_glob_match_f(test_case.pattern, test_case.name), test_case.match)
        << test_case.pattern << " " << test_case.name;
  }
  // A long name against many stars stays quick (no exponential back-tracking).
  EXPECT_FALSE(batch_glob_match_f("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

// Case folded as Windows and macOS compare names; bytes that are not UTF-8
// (a Latin-1 name, an overlong form) kept as they are, never merged.
TEST(BATCH_PIECES_TEST, case_fold) {
  // Each pair is a name and its folded form; the last three are not valid UTF-8 and must come back
  // unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Walk_01.BVH", "walk_01.bvh"},
      {"lib/Take/RUN.seq", "lib/take/run.seq"},
      {"\xc3\x84rger", "\xc3\xa4rger"},  // A with diaeresis
      {"\xce\xa3\xce\xa4", "\xcf\x83\xcf\x84"},  // Greek sigma, tau
      {"\xd0\x96\xd0\x81", "\xd0\xb6\xd1\x91"},  // Cyrillic zhe, io
      {"\xc5\xb8\xc4\xb0", "\xc3\xbf\xc4\xb0"},  // Y with diaeresis; dotted I kept
      {"\xc4rger", "\xc4rger"},  // Latin-1, not UTF-8
      {"\xc0\xc1Z", "\xc0\xc1z"},  // overlong lead bytes
      {"\xe2\x82", "\xe2\x82"},  // a sequence cut short
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.first);
    // Folding must be the identity on bytes that are not valid UTF-8, so two distinct invalid
    // names are never folded into one.
    EXPECT_EQ(batch_text_case_fold_get_f(test_case.first), test_case.second);
  }
}

TEST(BATCH_PIECES_TEST, shard_parse_and_share) {
  BATCH_SHARD_TYPE shard;
  std::string error;
  // Rejected: empty, no slash, an index of zero or above the count, not numbers, a count of zero,
  // a negative index, three parts, and a count beyond what the parser accepts.
  for (const char* wrong : {"", "1", "0/3", "4/3", "a/b", "1/0", "-1/3", "1/3/4", "1/99999999"}) {
    EXPECT_FALSE(batch_shard_parse_f(wrong, &shard, &error)) << wrong;
  }
  // "2/7" parses to index 2 of 7 shares.
  ASSERT_TRUE(batch_shard_parse_f("2/7", &shard, &error));
  EXPECT_EQ(shard.index, 2);
  EXPECT_EQ(shard.count, 7);
  // Every path in exactly one share.
  for (int index = 0; index < 200; ++index) {
    // Two hundred paths are tried against each of the seven shares; every path must be held by
    // exactly one share.
    const std::string relative = "folder/take_" + std::to_string(index) + ".bvh";
    int holders = 0;
    for (long share = 1; share <= 7; ++share) holders += batch_shard_holds_f(BATCH_SHARD_TYPE{share, 7}, relative) ? 1 : 0;
    EXPECT_EQ(holders, 1) << relative;
  }
}

TEST(BATCH_PIECES_TEST, progress_line_fits_its_width) {
  const std::string name = "a/very/long/folder/name/of/a/capture/session/take_0001.bvh";
  // Widths run from 20, narrower than the file name, to 200, wider than the whole line.
  for (const std::size_t width : {20u, 40u, 60u, 79u, 200u}) {
    // The arguments are 12 of 345 files, 2.5e6 bytes a second and 75 seconds left.
    const std::string line = cli_batch_progress_line_get_f(12, 345, 2.5e6, 75.0, name, width);
    EXPECT_LE(line.size(), width) << line;
    // The file count comes first and is kept at every width; the name is what gets shortened to
    // fit.
    EXPECT_EQ(line.rfind("12/345 files", 0), 0u) << line;
  }
  // At width 200 nothing is cut: 2.5e6 shows as "2.5 MB/s" and 75 seconds as "1:15".
  EXPECT_NE(cli_batch_progress_line_get_f(12, 345, 2.5e6, 75.0, name, 200).find("2.5 MB/s, 1:15 left " + name),
            std::string::npos);
}

}  // namespace
