/*
 * Runs convert over many inputs at once, and also wraps a single conversion whose input or output
 * is a stream. cli_batch_run_f collects inputs from operands, a --retry-failed report or both,
 * maps each to an output under -o with the --to extension, and refuses outputs that clash with
 * each other or with an input. It then applies --shard, skips outputs newer than their input, and
 * hands the rest to a batch pool. Each job runs cli_convert_run_f with standard output and error
 * redirected into per-worker temporary files, whose lines are parsed into a one-line JSON result,
 * and Movara's state is reset between jobs. The results become one report line per input in input
 * order, then a printed summary and an exit status.
 */
#include "cli_batch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "batch_inputs.h"
#include "batch_outputs.h"
#include "batch_pool.h"
#include "cli_output.h"
#include "cli_platform.h"
#include "cli_plugin.h"
#include "cli_inspect.h"
#include "cli_text.h"
#include "movara_host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using nlohmann::json;

// The extensions batch_inputs_collect_f takes from folders and globs.
const std::vector<std::string> CLI_BATCH_INPUT_EXTENSIONS = {"seq", "json", "bvh"};

namespace {

// The most warning and error lines kept per file; the rest are counted.
constexpr std::size_t CLI_BATCH_LINES_KEPT = 50;
// The most bytes of a file's captured output read back.
constexpr long CLI_BATCH_CAPTURE_LIMIT = 1 << 20;
// The slowest files the summary names.
constexpr std::size_t CLI_BATCH_SLOWEST_SHOWN = 5;
// The failed and warned files the summary names, each.
constexpr std::size_t CLI_BATCH_NAMED_SHOWN = 20;

// One input's work. skipped and done are set together for an up-to-date output. started without
// done means a worker had the job when the run stopped, which the report shows as "interrupted".
struct CLI_BATCH_JOB_TYPE {
  BATCH_INPUT_TYPE input;
  std::string output;  // the file convert is asked to write
  bool skipped = false;
  json record;  // the report's record, once the job is done
  bool started = false;  // handed to a worker
  bool done = false;
};

// What a converted file told: the files written, its warnings and errors
// (the text after "warning: " and "error: "), the keys of SEQ outputs.
struct CLI_BATCH_OUTCOME_TYPE {
  std::vector<std::string> outputs;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::size_t warning_count = 0;
  std::size_t error_count = 0;
  // keys stays -1 until a SEQ "wrote" line is parsed; the counts go on past the kept lines.
  long long keys = -1;
};

// Sorts captured lines by prefix; the offsets 9, 7 and 8 are the lengths of "warning: ", "error: "
// and "  wrote ". A line '  wrote a.seq: skeleton "male", 20 joints, 300 orientation keys, 30 root
// keys' gives output a.seq and adds 330 to keys; several such lines, one per figure, add up.
void cli_batch_lines_parse(const std::string& text, CLI_BATCH_OUTCOME_TYPE* outcome) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A trailing CR, as in Windows line endings, is trimmed so the prefixes still match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("warning: ", 0) == 0) {
      if (outcome->warnings.size() < CLI_BATCH_LINES_KEPT) outcome->warnings.push_back(line.substr(9));
      ++outcome->warning_count;
    } else if (line.rfind("error: ", 0) == 0) {
      if (outcome->errors.size() < CLI_BATCH_LINES_KEPT) outcome->errors.push_back(line.substr(7));
      ++outcome->error_count;
    } else if (line.rfind("  wrote ", 0) == 0) {
      std::string rest = line.substr(8);
      // A SEQ file's line goes on: ": skeleton "NAME", J joints, O orientation keys, R root keys, ...".
      const std::size_t skeleton = rest.rfind(": skeleton \"");
      if (skeleton != std::string::npos) {
        long long orientation = 0;
        long long root = 0;
        const std::size_t keys_at = rest.find(" orientation keys, ", skeleton);
        // The comma before " orientation keys, " marks where the orientation count begins, so the
        // joint count before it is passed over.
        const std::size_t comma = keys_at == std::string::npos ? std::string::npos : rest.rfind(", ", keys_at);
        if (comma != std::string::npos &&
            std::sscanf(rest.c_str() + comma + 2, "%lld orientation keys, %lld root keys", &orientation, &root) == 2) {
          outcome->keys = (outcome->keys < 0 ? 0 : outcome->keys) + orientation + root;
        }
        rest.erase(skeleton);
      }
      outcome->outputs.push_back(rest);
    }
  }
}

// A temporary file that takes what the conversion prints.
struct CLI_BATCH_CAPTURE_TYPE {
  // Either file may be null when tmpfile failed; that stream is then not redirected.
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

#if defined(_WIN32)
// Thin wrappers over the descriptor calls of each platform, so the capture code is the same on
// both.
int cli_fd_dup_f(int fd) { return _dup(fd); }
int cli_fd_dup2_f(int from, int to) { return _dup2(from, to); }
void cli_fd_close(int fd) { _close(fd); }
int cli_fd_of_f(std::FILE* file) { return _fileno(file); }
int cli_fd_truncate_f(int fd) { return _chsize(fd, 0); }
long long cli_fd_seek_f(int fd, long long offset, int whence) { return _lseeki64(fd, offset, whence); }
long long cli_fd_read_f(int fd, char* data, std::size_t size) { return _read(fd, data, static_cast<unsigned>(size)); }
#else
int cli_fd_dup_f(int fd) { return dup(fd); }
int cli_fd_dup2_f(int from, int to) { return dup2(from, to); }
void cli_fd_close(int fd) { close(fd); }
int cli_fd_of_f(std::FILE* file) { return fileno(file); }
int cli_fd_truncate_f(int fd) { return ftruncate(fd, 0); }
long long cli_fd_seek_f(int fd, long long offset, int whence) { return lseek(fd, static_cast<off_t>(offset), whence); }
long long cli_fd_read_f(int fd, char* data, std::size_t size) { return read(fd, data, size); }
#endif

// One conversion with standard output and error going to the capture's
// files (where it has them), put back afterwards, so that its lines can be
// read and judged.
int cli_batch_captured_convert_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& convert,
                                     const CLI_BATCH_CAPTURE_TYPE& capture) {
  // Flushing before the swap sends earlier buffered text to the real streams; flushing after the
  // run puts the conversion's buffered text into the capture before descriptors 1 and 2 are
  // restored.
  std::fflush(stdout);
  std::fflush(stderr);
  // A copy of the real descriptor is kept only for a stream that has a capture file, and is the
  // one restored and closed afterwards.
  const int saved_out = capture.out != nullptr ? cli_fd_dup_f(1) : -1;
  const int saved_err = capture.err != nullptr ? cli_fd_dup_f(2) : -1;
  if (saved_out >= 0) cli_fd_dup2_f(cli_fd_of_f(capture.out), 1);
  if (saved_err >= 0) cli_fd_dup2_f(cli_fd_of_f(capture.err), 2);
  const int status = cli_convert_run_f(options, convert);
  std::fflush(stdout);
  std::fflush(stderr);
  if (saved_out >= 0) {
    cli_fd_dup2_f(saved_out, 1);
    cli_fd_close(saved_out);
  }
  if (saved_err >= 0) {
    cli_fd_dup2_f(saved_err, 2);
    cli_fd_close(saved_err);
  }
  return status;
}

// What a capture file holds (at most CLI_BATCH_CAPTURE_LIMIT bytes), read
// through its descriptor, which the conversion wrote through: the stream's
// own idea of its position is not to be trusted after that. The file is left
// at its start.
std::string cli_batch_capture_read_f(std::FILE* file) {
  std::string text;
  if (file == nullptr) return text;
  const int fd = cli_fd_of_f(file);
  // The size comes from seeking the descriptor to its end, since the descriptor, not the stream,
  // was written.
  const long long size = cli_fd_seek_f(fd, 0, SEEK_END);
  cli_fd_seek_f(fd, 0, SEEK_SET);
  if (size > 0) {
    // At most 1 MiB is read; short reads loop, and a read of 0 or an error ends with what was read
    // so far.
    text.resize(static_cast<std::size_t>(std::min<long long>(size, CLI_BATCH_CAPTURE_LIMIT)));
    std::size_t done = 0;
    while (done < text.size()) {
      const long long count = cli_fd_read_f(fd, &text[done], text.size() - done);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
    }
    text.resize(done);
  }
  // Left at its start so the next truncation and the next conversion begin at offset 0.
  cli_fd_seek_f(fd, 0, SEEK_SET);
  return text;
}

// Converts one file with what the conversion prints caught: the result line
// of its job (a JSON object: status, outputs, warnings, errors, keys, seconds).
std::string cli_batch_job_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& base,
                                const CLI_BATCH_JOB_TYPE& job, bool strict, CLI_BATCH_CAPTURE_TYPE* capture) {
  // Works on a copy of the base options with this job's input and output set; seconds is measured
  // from here.
  const auto started = std::chrono::steady_clock::now();
  CLI_CONVERT_OPTIONS_TYPE convert = base;
  convert.input_path = job.input.path;
  convert.output_path = job.output;
  CLI_BATCH_OUTCOME_TYPE outcome;
  int status = CLI_EXIT_FAILURE;
  std::error_code folder_error;
  const fs::path folder = fs::path(job.output).parent_path();
  // The output's parent folders are made first; if that fails the conversion is not run and the
  // job fails with that error.
  if (!folder.empty()) fs::create_directories(folder, folder_error);
  if (folder_error) {
    outcome.errors.push_back(folder.string() + ": the folder cannot be made (" + folder_error.message() + ")");
    outcome.error_count = 1;
  } else {
    status = cli_batch_captured_convert_run_f(options, convert, *capture);
    cli_batch_lines_parse(cli_batch_capture_read_f(capture->out), &outcome);
    cli_batch_lines_parse(cli_batch_capture_read_f(capture->err), &outcome);
    // The next file starts from an empty stand-in, as a run of its own would.
    mvh_reset();
    mvh_journal_enable(false);
  }
  // The capture files are emptied for the next file, not made anew.
  for (std::FILE* file : {capture->out, capture->err}) {
    // Each capture file is truncated to 0. If truncation fails it is closed and replaced by a new
    // tmpfile, which may be null and then leaves that stream uncaptured for the next job.
    if (file != nullptr && cli_fd_truncate_f(cli_fd_of_f(file)) != 0) {
      std::fclose(file);
      if (file == capture->out) capture->out = std::tmpfile();
      if (file == capture->err) capture->err = std::tmpfile();
    }
  }
  std::string state = status == CLI_EXIT_SUCCESS ? "converted" : "failed";
  // Under strict, a converted job with any warning becomes a failure whose first error quotes the
  // first kept warning.
  if (state == "converted" && strict && outcome.warning_count > 0) {
    // Under --strict a warned file fails, and its outputs go: a file left in
    // place would pass as up to date on the next run.
    state = "failed";
    outcome.errors.insert(outcome.errors.begin(), job.input.path + ": warned under --strict: " + outcome.warnings.front());
    ++outcome.error_count;
    for (const std::string& output : outcome.outputs) {
      std::error_code remove_error;
      fs::remove(output, remove_error);
    }
    outcome.outputs.clear();
  }
  // A failure that printed no error line gets one naming the exit status, so the report and
  // summary always show a cause.
  if (state == "failed" && outcome.errors.empty()) {
    outcome.errors.push_back(job.input.path + ": the conversion failed with status " + std::to_string(status));
    outcome.error_count = 1;
  }
  json result;
  result["status"] = state;
  result["outputs"] = outcome.outputs;
  result["warnings"] = outcome.warnings;
  result["warning_count"] = outcome.warning_count;
  result["errors"] = outcome.errors;
  // keys is null when no SEQ "wrote" line was seen, as for json or bvh outputs.
  result["keys"] = outcome.keys >= 0 ? json(outcome.keys) : json(nullptr);
  result["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The replace handler substitutes invalid UTF-8 from captured text instead of throwing.
  return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The output that `relative` is written to: its extension made the format's.
std::string cli_batch_output_get_f(const std::string& folder, const std::string& relative, const std::string& to) {
  // u8path reads relative as UTF-8. "walks/a.bvh" with --to seq gives OUTDIR/walks/a.seq; "a.bvh"
  // and "a.json" would both give a.seq, a clash cli_batch_run_f refuses.
  fs::path placed = fs::path(folder) / fs::u8path(relative);
  placed.replace_extension("." + to);
  return placed.string();
}

// True when the job's output (or, for a SEQ or BVH output of several
// figures, its first file) exists and is not older than the input.
bool cli_batch_up_to_date_f(const CLI_BATCH_JOB_TYPE& job, const std::string& to) {
  // An input whose write time cannot be read is never up to date. For seq and bvh, the first of
  // the paths produced for two figures is also tried, so a multi-figure output is found under its
  // numbered name. Any candidate at least as new as the input is enough.
  std::error_code error;
  const fs::file_time_type input_time = fs::last_write_time(job.input.path, error);
  if (error) return false;
  std::vector<std::string> candidates{job.output};
  if (to != "json") {
    const std::vector<std::string> figures = to == "seq" ? cli_output_seq_figure_paths_get_f(job.output, 2)
                                                         : cli_output_bvh_figure_paths_get_f(job.output, 2);
    candidates.push_back(figures.front());
  }
  for (const std::string& candidate : candidates) {
    std::error_code status_error;
    if (!fs::is_regular_file(candidate, status_error)) continue;
    const fs::file_time_type output_time = fs::last_write_time(candidate, status_error);
    if (!status_error && output_time >= input_time) return true;
  }
  return false;
}

std::size_t cli_terminal_width_get_f() {
#if !defined(_WIN32)
  struct winsize size;
  // The width of standard error, where the bar is drawn, is asked first; widths of 10 or less are
  // ignored.
  if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
#endif
  // COLUMNS counts only between 11 and 999; otherwise 80 is used.
  if (const char* columns = std::getenv("COLUMNS")) {
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 10 && value < 1000) return static_cast<std::size_t>(value);
  }
  return 80;
}

std::string cli_duration_text_get_f(double seconds) {
  // Negative, NaN (which fails >= 0) and over 100 hours show as --:--. Rounded to whole seconds,
  // 75.4 gives 1:15 and 3725 gives 1:02:05.
  if (!(seconds >= 0.0) || seconds > 360000.0) return "--:--";
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", whole / 3600, (whole / 60) % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::string cli_bytes_rate_text_get_f(double bytes_per_second) {
  char text[32];
  // 2.5e6 bytes/s shows as 2.5 MB/s, 4e5 as 400 kB/s, 0 as 0 kB/s.
  if (bytes_per_second >= 1e6) {
    std::snprintf(text, sizeof(text), "%.1f MB/s", bytes_per_second / 1e6);
  } else {
    std::snprintf(text, sizeof(text), "%.0f kB/s", bytes_per_second / 1e3);
  }
  return text;
}

// True for the statuses of inputs that a run left undone, which
// --retry-failed converts: "failed", "interrupted" (under way when a signal
// stopped the run) and "not run" (never started, after --fail-fast or a
// signal). A retry that passed over the inputs never started would leave
// the library short and still end with success.
bool cli_batch_status_undone_f(const std::string& status) {
  return status == "failed" || status == "interrupted" || status == "not run";
}

// The inputs of the records of `path` (a report) that a run left undone
// (cli_batch_status_undone_f), with their places; false with `error`.
bool cli_batch_failed_read_f(const std::string& path, std::vector<BATCH_INPUT_TYPE>* failed, std::string* error) {
  // Blank lines are skipped, but any other line that is not a JSON object with a string input and
  // status fails the whole read with its line number. Only records whose status is undone are
  // collected.
  std::string check_error;
  if (!cli_input_file_check_f(path, &check_error)) {
    *error = path + ": " + check_error;
    return false;
  }
  std::ifstream stream(path, std::ios::binary);
  std::string line;
  long number = 0;
  while (std::getline(stream, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json record = json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("input") || !record["input"].is_string() ||
        !record.contains("status") || !record["status"].is_string()) {
      *error = path + ": line " + std::to_string(number) +
               " is not a report record (a JSON object with \"input\" and \"status\" on one line)";
      return false;
    }
    if (!cli_batch_status_undone_f(record["status"].get<std::string>())) continue;
    BATCH_INPUT_TYPE input;
    input.path = record["input"].get<std::string>();
    // Without a relative field the input's file name is used, so its output lands directly in the
    // output folder.
    input.relative = record.contains("relative") && record["relative"].is_string()
                         ? record["relative"].get<std::string>()
                         : fs::path(input.path).filename().generic_string();
    std::error_code size_error;
    // A file that is gone or unreadable counts as 0 bytes for the progress bar.
    input.bytes = fs::file_size(input.path, size_error);
    if (size_error) input.bytes = 0;
    failed->push_back(input);
  }
  return true;
}

// State of the progress bar. shown is set when not quiet and standard error is a terminal; drawn
// is true while a line is on screen, so clearing happens only then.
struct CLI_BATCH_PROGRESS_TYPE {
  bool shown = false;
  bool drawn = false;
  std::chrono::steady_clock::time_point started;
  std::size_t done = 0;
  std::size_t total = 0;
  std::uintmax_t bytes_done = 0;
  std::uintmax_t bytes_total = 0;
  std::string current;
};

void cli_batch_progress_draw(CLI_BATCH_PROGRESS_TYPE* progress) {
  if (!progress->shown) return;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - progress->started).count();
  // rate is input bytes done per second. Time left is the remaining bytes over that rate, or -1,
  // shown as --:--, before any byte is done.
  const double rate = elapsed > 0.0 ? static_cast<double>(progress->bytes_done) / elapsed : 0.0;
  const double left = rate > 0.0 ? static_cast<double>(progress->bytes_total - progress->bytes_done) / rate : -1.0;
  // One column less than the terminal so the line never wraps; \r and %-* padding overwrite a
  // longer previous line.
  const std::size_t width = cli_terminal_width_get_f() - 1;
  const std::string line =
      cli_batch_progress_line_get_f(progress->done, progress->total, rate, left, progress->current, width);
  std::fprintf(stderr, "\r%-*s", static_cast<int>(width), line.c_str());
  std::fflush(stderr);
  progress->drawn = true;
}

void cli_batch_progress_clear(CLI_BATCH_PROGRESS_TYPE* progress) {
  if (!progress->drawn) return;
  const std::size_t width = cli_terminal_width_get_f() - 1;
  // Spaces over the whole line, then \r, so the next message starts at column 0 on a blank line.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
  std::fflush(stderr);
  progress->drawn = false;
}

int cli_batch_usage_error_f(const std::string& message) {
  cli_error_print(message + " (see movara convert --help)");
  return CLI_EXIT_USAGE;
}

}  // namespace

bool cli_batch_one_file_operands_take_f(const std::vector<std::string>& operands, const CLI_BATCH_OPTIONS_TYPE& batch,
                                        CLI_CONVERT_OPTIONS_TYPE* convert, std::string* error) {
  // Each pair is whether a batch-only option was given and its name; the first one given is the
  // one reported.
  const std::vector<std::pair<bool, const char*>> batch_only = {
      {batch.jobs != 0, "-j"},
      {batch.fail_fast, "--fail-fast"},
      {!batch.report_path.empty(), "--report"},
      {!batch.retry_path.empty(), "--retry-failed"},
      {!batch.shard.empty(), "--shard"}};
  for (const auto& option : batch_only) {
    if (option.first) {
      *error = std::string(option.second) + " applies to many files: give -o OUTDIR";
      return false;
    }
  }
  // Exactly two operands, IN then OUT, are accepted.
  if (operands.empty()) {
    *error = "IN is required";
    return false;
  }
  if (operands.size() == 1) {
    *error = "OUT is required";
    return false;
  }
  if (operands.size() > 2) {
    *error = "convert takes IN OUT, or many inputs with -o OUTDIR --to FORMAT";
    return false;
  }
  convert->input_path = operands[0];
  convert->output_path = operands[1];
  return true;
}

bool cli_convert_script_needed_f(const CLI_CONVERT_OPTIONS_TYPE& convert, bool quiet, bool strict) {
  // A stream operand, quiet or strict each needs the captured run of cli_convert_script_run_f.
  return quiet || strict || convert.input_path == "-" || convert.output_path == "-";
}

// Only BVH and JSON pass through standard input or output. The input is staged in a temporary file
// and the conversion runs captured, with staged names shown as "-". On success the staged output
// is copied to standard output.
int cli_convert_script_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& given, bool quiet,
                             bool strict) {
  CLI_CONVERT_OPTIONS_TYPE convert = given;
  const bool from_stdin = given.input_path == "-";
  const bool to_stdout = given.output_path == "-";
  if (from_stdin && given.from != "bvh" && given.from != "json") {
    cli_error_print("-: standard input takes a BVH or JSON document; give --from bvh or --from json (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  if (to_stdout && given.to != "bvh" && given.to != "json") {
    cli_error_print("-: standard output takes a BVH or JSON document; give --to bvh or --to json (see movara convert --help)");
    return CLI_EXIT_USAGE;
  }
  // Standard input and output pass through files of a fresh folder of this
  // run's own in the temporary folder, removed on every way out: by the
  // guard below on a return, by the signal handlers on SIGINT, SIGTERM and
  // SIGHUP (a pipe that never ends is a common reason to press Ctrl-C).
  struct CLI_STREAM_FOLDER_TYPE {
    fs::path path;
    ~CLI_STREAM_FOLDER_TYPE() {
      std::error_code ignored;
      if (!path.empty()) fs::remove_all(path, ignored);
    }
  } stream_folder;
  // The folder is made only when a stream is used; otherwise its path stays empty and the guard
  // removes nothing.
  if (from_stdin || to_stdout) {
    std::error_code temporary_error;
    const fs::path temporary = fs::temp_directory_path(temporary_error);
    std::string made;
    std::string make_error = temporary_error.message();
    if (temporary_error || !cli_output_run_folder_make_f(temporary.string(), &made, &make_error)) {
      cli_error_print("-: no temporary folder for standard input or output (" + make_error + ")");
      return CLI_EXIT_FAILURE;
    }
    stream_folder.path = made;
  }
  const fs::path& folder = stream_folder.path;
  if (from_stdin) {
    convert.input_path = (folder / ("standard_input." + given.from)).string();
#if defined(_WIN32)
    // Binary mode stops Windows from translating line endings in what is read.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::FILE* file = std::fopen(convert.input_path.c_str(), "wb");
    bool whole = file != nullptr;
    std::uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    while (whole) {
      const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), stdin);
      if (count == 0) break;
      total += count;
      // The limit is checked after each block is counted, so reading stops at the first block that
      // goes over.
      if (total > CLI_SEQ_FILE_SIZE_LIMIT) {
        cli_error_print("-: standard input holds more than " + std::to_string(CLI_SEQ_FILE_SIZE_LIMIT) +
                        " bytes, more than this program reads");
        whole = false;
        break;
      }
      whole = std::fwrite(buffer.data(), 1, count, file) == count;
    }
    whole = whole && std::ferror(stdin) == 0;
    if (file != nullptr && std::fclose(file) != 0) whole = false;
    if (!whole) {
      // The size case has already printed its own message, so only other failures print this one.
      if (total <= CLI_SEQ_FILE_SIZE_LIMIT) cli_error_print("-: standard input cannot be read or kept");
      return CLI_EXIT_FAILURE;
    }
  }
  if (to_stdout) convert.output_path = (folder / ("standard_output." + given.to)).string();

  CLI_BATCH_CAPTURE_TYPE capture;
  capture.out = std::tmpfile();
  capture.err = std::tmpfile();
  int status = cli_batch_captured_convert_run_f(options, convert, capture);
  // Both captures are read whole before their files are closed.
  std::string out_text = cli_batch_capture_read_f(capture.out);
  std::string err_text = cli_batch_capture_read_f(capture.err);
  if (capture.out != nullptr) std::fclose(capture.out);
  if (capture.err != nullptr) std::fclose(capture.err);
  // The temporary files are "-" to the user.
  const auto rename_f = [](std::string* text, const std::string& from, const std::string& to) {
    // Every occurrence is replaced, moving past the inserted text so it is not matched again; an
    // empty from replaces nothing.
    for (std::size_t at = 0; !from.empty() && (at = text->find(from, at)) != std::string::npos; at += to.size()) {
      text->replace(at, from.size(), to);
    }
  };
  CLI_BATCH_OUTCOME_TYPE outcome;
  cli_batch_lines_parse(out_text, &outcome);
  cli_batch_lines_parse(err_text, &outcome);
  for (std::string* text : {&out_text, &err_text}) {
    if (from_stdin) rename_f(text, convert.input_path, "-");
    if (to_stdout) rename_f(text, convert.output_path, "-");
  }
  // A multi-figure animation writes one file per figure, each with its own wrote line, but
  // standard output holds only one.
  if (status == CLI_EXIT_SUCCESS && to_stdout && outcome.outputs.size() != 1) {
    err_text += "error: -: the animation has " + std::to_string(outcome.outputs.size()) +
                " figures; standard output takes one (give a file name instead)\n";
    status = CLI_EXIT_FAILURE;
  }
  // Under strict, a warning fails the run and written outputs are removed; a staged output is left
  // to the folder guard.
  if (status == CLI_EXIT_SUCCESS && strict && outcome.warning_count > 0) {
    std::string first = outcome.warnings.front();
    if (from_stdin) rename_f(&first, convert.input_path, "-");
    err_text += "error: " + given.input_path + ": warned under --strict: " + first + "\n";
    for (const std::string& output : outcome.outputs) {
      std::error_code ignored;
      if (!to_stdout) fs::remove(output, ignored);
    }
    status = CLI_EXIT_FAILURE;
  }
  if (quiet) {
    // quiet keeps only the error lines and drops the conversion's standard output entirely.
    std::string errors;
    std::istringstream lines(err_text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("error: ", 0) == 0) errors += line + "\n";
    }
    err_text = errors;
    out_text.clear();
  }
  // When the document goes to standard output, the conversion's own lines go to standard error, so
  // standard output holds only the document.
  std::fputs(out_text.c_str(), to_stdout ? stderr : stdout);
  std::fputs(err_text.c_str(), stderr);
  std::fflush(stderr);
  // stdout is flushed first so earlier text comes before the document. The copy counts as failed
  // if a read, a write or the final flush fails.
  if (status == CLI_EXIT_SUCCESS && to_stdout) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fflush(stdout);
    std::FILE* file = std::fopen(convert.output_path.c_str(), "rb");
    std::vector<char> buffer(1 << 16);
    bool copied = file != nullptr;
    while (copied) {
      const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file);
      if (count == 0) break;
      copied = std::fwrite(buffer.data(), 1, count, stdout) == count;
    }
    if (file != nullptr) {
      copied = copied && std::ferror(file) == 0;
      std::fclose(file);
    }
    copied = std::fflush(stdout) == 0 && copied;
    if (!copied) {
      cli_error_print("-: standard output cannot be written");
      status = CLI_EXIT_FAILURE;
    }
  }
  return status;
}

std::string cli_batch_progress_line_get_f(std::size_t done, std::size_t total, double bytes_per_second,
                                          double seconds_left, const std::string& current, std::size_t width) {
  // For example "3/10 files, 1.2 MB/s, 0:05 left".
  const std::string head = std::to_string(done) + "/" + std::to_string(total) + " files, " +
                           cli_bytes_rate_text_get_f(bytes_per_second) + ", " +
                           cli_duration_text_get_f(seconds_left) + " left";
  // A head wider than the line is cut; the file name is added only when 6 or more columns are
  // left.
  if (head.size() >= width) return head.substr(0, width);
  std::string name = cli_text_message_get_f(current);
  const std::size_t room = width - head.size();
  if (name.empty() || room < 6) return head;
  name = " " + name;
  // A long name is cut from the left: with 20 columns left, " ..." and the name's last 16
  // characters fill exactly 20.
  if (name.size() > room) name = " ..." + name.substr(name.size() - (room - 4));
  return head + name;
}

int cli_batch_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& convert,
                    const CLI_BATCH_OPTIONS_TYPE& batch) {
  // The checks run in order: --to given, --to a known format, -o non-empty, -o not a file, shard
  // text valid, something to convert. Each failure is a usage error.
  const std::string to = convert.to;
  if (to.empty()) return cli_batch_usage_error_f("-o " + batch.output_folder + ": give the outputs' format with --to seq, json or bvh");
  if (to != "seq" && to != "json" && to != "bvh") return cli_batch_usage_error_f("--to " + to + " is not a format; give seq, json or bvh");
  if (batch.output_folder.empty()) return cli_batch_usage_error_f("-o is an empty folder name");
  std::error_code status_error;
  if (fs::exists(batch.output_folder, status_error) && !fs::is_directory(batch.output_folder, status_error)) {
    return cli_batch_usage_error_f("-o " + batch.output_folder + ": is not a folder");
  }
  BATCH_SHARD_TYPE shard;
  std::string error;
  if (!batch.shard.empty() && !batch_shard_parse_f(batch.shard, &shard, &error)) return cli_batch_usage_error_f(error);
  if (batch.operands.empty() && batch.retry_path.empty()) {
    return cli_batch_usage_error_f("give the files, folders or globs to convert");
  }

  // The inputs: the operands', or those a report records as not done.
  std::vector<BATCH_INPUT_TYPE> inputs;
  // Operands expand into inputs with their relative places; an error here is a usage error.
  if (!batch.operands.empty() &&
      !batch_inputs_collect_f(batch.operands, CLI_BATCH_INPUT_EXTENSIONS, &inputs, &error)) {
    return cli_batch_usage_error_f(error);
  }
  // A retry alone converts the undone records. With operands it keeps only those operand inputs
  // whose path the report lists as undone.
  if (!batch.retry_path.empty()) {
    std::vector<BATCH_INPUT_TYPE> failed;
    if (!cli_batch_failed_read_f(batch.retry_path, &failed, &error)) return cli_batch_usage_error_f(error);
    if (batch.operands.empty()) {
      inputs = failed;
    } else {
      std::set<std::string> failed_paths;
      for (const BATCH_INPUT_TYPE& input : failed) failed_paths.insert(input.path);
      inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                                  [&](const BATCH_INPUT_TYPE& input) { return failed_paths.count(input.path) == 0; }),
                   inputs.end());
    }
  }

  // Two inputs that would write one file are refused before any is written,
  // over every input, so that the shards of a library agree; so is an
  // output that is another input (a file of the library written over while
  // it waits to be read; an output that is its own input fails as that
  // file's conversion does). One file is told by batch_outputs.h: names
  // that differ only in case are one file wherever the library may go. (Two
  // outputs that are hard links of one file are two names, each replaced by
  // a file of its own.)
  std::vector<CLI_BATCH_JOB_TYPE> all;
  // owners maps an output key to its job's index in all. input_owners maps each input's file
  // identity to its index, filled before the loop, so an output that is a later input is caught
  // too.
  std::map<std::string, std::size_t> owners;
  std::map<BATCH_FILE_IDENTITY_TYPE, std::size_t> input_owners;
  BATCH_OUTPUT_KEYS_TYPE keys;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    BATCH_FILE_IDENTITY_TYPE identity;
    if (batch_file_identity_get_f(inputs[index].path, &identity)) input_owners.emplace(identity, index);
  }
  for (const BATCH_INPUT_TYPE& input : inputs) {
    CLI_BATCH_JOB_TYPE job;
    job.input = input;
    job.output = cli_batch_output_get_f(batch.output_folder, input.relative, to);
    const std::size_t index = all.size();
    const auto clash_error_f = [&](std::size_t other, const std::string& how) {
      return cli_batch_usage_error_f(job.output + ": both " + all[other].input.path + " and " + input.path +
                                     " would be written here" + how +
                                     "; convert them in separate runs or rename one");
    };
    // Keyed by where convert's write lands: through the output's own links,
    // followed as the write follows them (to a file not there yet too).
    std::string target;
    std::string resolve_error;
    // When the output cannot be resolved, its written path serves as the key.
    if (!cli_output_file_resolve_f(job.output, &target, &resolve_error)) target = job.output;
    const std::string key = batch_output_key_get_f(target, &keys);
    const auto found = owners.find(key);
    if (found != owners.end()) {
      const std::string named = fs::path(job.output).lexically_normal().generic_string();
      const std::string other = fs::path(all[found->second].output).lexically_normal().generic_string();
      // The clash is explained as the same name, a difference only in case, or a link, tested in
      // that order.
      if (named == other) return clash_error_f(found->second, "");
      if (batch_text_case_fold_get_f(named) == batch_text_case_fold_get_f(other)) {
        return clash_error_f(found->second, " (" + all[found->second].output +
                                                " differs only in case: one file where case is folded, as on "
                                                "Windows and macOS)");
      }
      return clash_error_f(found->second, " (" + all[found->second].output + " is the same file through a link)");
    }
    BATCH_FILE_IDENTITY_TYPE identity;
    if (batch_file_identity_get_f(job.output, &identity)) {
      const auto reading = input_owners.find(identity);
      if (reading != input_owners.end() && reading->second != index) {
        const std::string& other = inputs[reading->second].path;
        // named tells whether the two paths match after normalising; otherwise "(through a link)"
        // is added.
        const bool named = fs::path(job.output).lexically_normal() == fs::path(other).lexically_normal();
        return cli_batch_usage_error_f(job.output + ": is the input " + other + (named ? "" : " (through a link)") +
                                       ", which converting " + input.path +
                                       " would write over; give another output folder");
      }
    }
    owners[key] = index;
    all.push_back(job);
  }
  // Sharding comes after the clash check over all inputs, so every shard refuses the same clashes.
  std::vector<CLI_BATCH_JOB_TYPE> jobs;
  for (CLI_BATCH_JOB_TYPE& job : all) {
    if (batch.shard.empty() || batch_shard_holds_f(shard, job.input.relative)) jobs.push_back(job);
  }
  fs::create_directories(batch.output_folder, status_error);
  if (status_error) {
    cli_error_print(batch.output_folder + ": the folder cannot be made (" + status_error.message() + ")");
    return CLI_EXIT_FAILURE;
  }

  std::vector<std::size_t> pending;
  CLI_BATCH_PROGRESS_TYPE progress;
  for (std::size_t index = 0; index < jobs.size(); ++index) {
    CLI_BATCH_JOB_TYPE& job = jobs[index];
    // Without --force, an up-to-date job gets a full skipped record and is never handed out. Only
    // pending jobs count toward the bar's files and bytes.
    if (!options.force && cli_batch_up_to_date_f(job, to)) {
      job.skipped = true;
      job.done = true;
      job.record["status"] = "skipped";
      job.record["outputs"] = json::array();
      job.record["warnings"] = json::array();
      job.record["errors"] = json::array();
      job.record["keys"] = nullptr;
      job.record["seconds"] = 0.0;
    } else {
      pending.push_back(index);
      progress.bytes_total += job.input.bytes;
    }
  }

  unsigned workers = batch.jobs;
  // hardware_concurrency may return 0, so there is always at least one worker.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  progress.shown = !batch.quiet && cli_stderr_terminal_f();
  progress.total = pending.size();
  progress.started = std::chrono::steady_clock::now();
  std::map<std::size_t, std::string> running;  // pending index -> input, for the line
  bool failed_any = false;
  CLI_BATCH_CAPTURE_TYPE capture;
  // Static storage keeps the loaded plug-in modules recorded for the whole process, so a later
  // worker or run does not load one again.
  static MVH_PLUGIN_TYPE pinned[2];

  BATCH_POOL_TYPE pool;
  pool.job_count = pending.size();
  pool.worker_count = workers;
  const unsigned long caller_id = cli_process_id_get_f();
  pool.worker_start = [&]() {
    // In a process of its own, the worker's own scratch is removed by its
    // own handlers; the stand-in draws no status bar; the plug-ins stay
    // loaded between files.
    const bool own_process = cli_process_id_get_f() != caller_id;
    // own_process is true when the worker's process id differs from the caller's; only such a
    // worker installs its own signal handlers.
    if (own_process) cli_output_signals_install(false);
    mvh_status_listener_set(nullptr, nullptr);
    mvh_journal_enable(false);
    const char* names[2] = {"vestan", "orlune"};
    for (int index = 0; index < 2; ++index) {
      std::string load_error;
      const std::string path = (fs::path(options.plugin_folder) / cli_plugin_file_name_get_f(names[index])).string();
      std::error_code exists_error;
      // A plug-in is loaded only when not yet loaded and its file exists; a load error is ignored.
      if (pinned[index].module == nullptr && fs::is_regular_file(path, exists_error)) {
        mvh_plugin_load_f(path, &pinned[index], &load_error);
      }
    }
    // The capture files are made when a worker starts and reused, truncated, for every job it
    // runs.
    capture.out = std::tmpfile();
    capture.err = std::tmpfile();
#if !defined(_WIN32)
    // A worker speaks through its results alone: what its signal handler
    // says when a signal ends it between two files is the calling process's
    // to say, once for the run. (A file's own lines go to the capture.)
    if (own_process && capture.err != nullptr) {
      // Only a worker in its own process, and one with a capture file for errors, sends its
      // standard error to /dev/null; O_CLOEXEC applies to this descriptor, not to the copy on 2.
      const int discard = open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (discard >= 0) {
        dup2(discard, 2);
        close(discard);
      }
    }
#endif
  };
  pool.job_run_f = [&](std::size_t index) {
    // Pool indices are positions in pending, which maps them to jobs.
    return cli_batch_job_run_f(options, convert, jobs[pending[index]], batch.strict, &capture);
  };
  pool.job_started = [&](std::size_t index) {
    // started lets the report tell an interrupted job from one never run.
    jobs[pending[index]].started = true;
    running[index] = jobs[pending[index]].input.relative;
    progress.current = jobs[pending[index]].input.relative;
    cli_batch_progress_draw(&progress);
  };
  // Builds a failed record for a job whose result never arrived, with the cause in its error.
  pool.result_lost_f = [&](std::size_t index, const std::string& cause) {
    json result;
    result["status"] = "failed";
    result["outputs"] = json::array();
    result["warnings"] = json::array();
    result["warning_count"] = 0;
    result["errors"] = json::array({jobs[pending[index]].input.path + ": " + cause + " while converting it"});
    result["keys"] = nullptr;
    result["seconds"] = 0.0;
    return result.dump();
  };
  pool.result_take_f = [&](std::size_t index, const std::string& line) {
    CLI_BATCH_JOB_TYPE& job = jobs[pending[index]];
    json result = json::parse(line, nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
      // An unparseable or non-object result line is replaced by a lost-result record.
      result = json::parse(pool.result_lost_f(index, "the worker answered no result"));
    }
    job.record = result;
    job.done = true;
    running.erase(index);
    ++progress.done;
    progress.bytes_done += job.input.bytes;
    // The bar then names the running job with the lowest pool index.
    if (!running.empty()) progress.current = running.begin()->second;
    const bool failed = result.value("status", "") == "failed";
    if (failed) {
      failed_any = true;
      // The bar is cleared before errors are printed so the two do not mix on one line.
      cli_batch_progress_clear(&progress);
      const json& errors = result["errors"];
      for (std::size_t at = 0; at < errors.size(); ++at) {
        if (errors[at].is_string()) cli_error_print(errors[at].get<std::string>());
      }
    }
    cli_batch_progress_draw(&progress);
    // Returning false asks the pool to stop, which happens only for a failure under --fail-fast.
    return !(failed && batch.fail_fast);
  };
  pool.tick = [&]() { cli_batch_progress_draw(&progress); };
  int interrupted_by = 0;
  // The pool reports the signal that stopped it; 0 means the run was not interrupted.
  pool.interrupted = [&](int signal_number) { interrupted_by = signal_number; };
  const auto started = std::chrono::steady_clock::now();
  batch_pool_run_f(pool);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  cli_batch_progress_clear(&progress);
  if (capture.out != nullptr) std::fclose(capture.out);
  if (capture.err != nullptr) std::fclose(capture.err);

  // The report: one JSON object per line, per input, in the inputs' order.
  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t not_run = 0;
  std::size_t interrupted = 0;
  std::size_t warned = 0;
  std::uintmax_t bytes_converted = 0;
  std::string report;
  for (CLI_BATCH_JOB_TYPE& job : jobs) {
    if (!job.done) {
      // A job never done is "interrupted" if it had started and a signal stopped the run;
      // otherwise it is "not run".
      job.record["status"] = job.started && interrupted_by != 0 ? "interrupted" : "not run";
      job.record["outputs"] = json::array();
      job.record["warnings"] = json::array();
      job.record["errors"] = json::array();
      job.record["keys"] = nullptr;
      job.record["seconds"] = 0.0;
    }
    const std::string status = job.record.value("status", "");
    // Each comparison adds 1 or 0.
    converted += status == "converted";
    skipped += status == "skipped";
    failed += status == "failed";
    not_run += status == "not run";
    interrupted += status == "interrupted";
    if (status == "converted") bytes_converted += job.input.bytes;
    // warned counts any record with a warning_count above 0, failed or not; skipped and not-run
    // records have no warning_count and count as 0.
    if (job.record.value("warning_count", 0) > 0) ++warned;
    json record;
    record["input"] = job.input.path;
    record["relative"] = job.input.relative;
    record["output"] = job.output;
    record["status"] = status;
    record["outputs"] = job.record["outputs"];
    record["warnings"] = job.record["warnings"];
    record["warning_count"] = job.record.value("warning_count", 0);
    record["errors"] = job.record["errors"];
    record["keys"] = job.record["keys"];
    record["seconds"] = job.record.value("seconds", 0.0);
    record["bytes"] = job.input.bytes;
    // One line per job in input order; the replace handler keeps invalid UTF-8 from throwing.
    report += record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  }
  // Written whole or not at all, after a signal as well: the records of the
  // files finished, and the others marked for --retry-failed. A second
  // signal while it is written ends the program with the report as it was.
  bool report_written = true;
  if (!batch.report_path.empty()) {
    // The report is written whenever a path was given, after a signal as well.
    report_written = cli_output_text_file_write_f(batch.report_path, report, &error);
    if (!report_written) cli_error_print(error);
  }
  if (interrupted_by != 0) {
    cli_error_print(std::string("interrupted by ") + cli_signal_name_get_f(interrupted_by) +
                    "; the files converted so far are whole, the ones under way were not written and no scratch "
                    "file is left" +
                    (batch.report_path.empty() || !report_written
                         ? std::string()
                         : "; " + batch.report_path + " records them (--retry-failed " + batch.report_path +
                               " converts the rest)"));
  }

  if (!batch.quiet) {
    if (interrupted_by != 0) std::printf("interrupted by %s: ", cli_signal_name_get_f(interrupted_by));
    std::printf("converted %zu, skipped %zu (up to date), failed %zu, warned %zu", converted, skipped, failed, warned);
    if (interrupted > 0) std::printf(", interrupted %zu", interrupted);
    if (not_run > 0) std::printf(", not run %zu%s", not_run, interrupted_by != 0 ? "" : " (--fail-fast)");
    std::printf(" of %zu file%s", jobs.size(), jobs.size() == 1 ? "" : "s");
    // all.size() is the count of inputs before sharding.
    if (!batch.shard.empty()) std::printf(" (shard %s of %zu)", batch.shard.c_str(), all.size());
    std::printf(" in %.2f s on %u worker%s", elapsed, workers, workers == 1 ? "" : "s");
    if (elapsed > 0.0 && converted > 0) {
      std::printf(": %.1f files/s, %s", static_cast<double>(converted) / elapsed,
                  cli_bytes_rate_text_get_f(static_cast<double>(bytes_converted) / elapsed).c_str());
    }
    std::printf("\n");
    std::vector<const CLI_BATCH_JOB_TYPE*> timed;
    for (const CLI_BATCH_JOB_TYPE& job : jobs) {
      if (job.record.value("status", "") == "converted" || job.record.value("status", "") == "failed") timed.push_back(&job);
    }
    // Converted and failed jobs, slowest first; stable_sort keeps input order among equal times.
    // The list is printed only with two or more.
    std::stable_sort(timed.begin(), timed.end(), [](const CLI_BATCH_JOB_TYPE* left, const CLI_BATCH_JOB_TYPE* right) {
      return left->record.value("seconds", 0.0) > right->record.value("seconds", 0.0);
    });
    if (timed.size() > 1) {
      std::printf("slowest:\n");
      for (std::size_t at = 0; at < timed.size() && at < CLI_BATCH_SLOWEST_SHOWN; ++at) {
        std::printf("  %8.3f s  %s\n", timed[at]->record.value("seconds", 0.0),
                    cli_text_message_get_f(timed[at]->input.relative).c_str());
      }
    }
    // Prints up to 20 jobs picked by picks, each with the first line of field, then counts the
    // rest.
    const auto named_print = [&](const char* title, const char* field, bool (*picks)(const json&)) {
      std::size_t shown = 0;
      std::size_t total = 0;
      for (const CLI_BATCH_JOB_TYPE& job : jobs) {
        if (!picks(job.record)) continue;
        ++total;
        if (shown >= CLI_BATCH_NAMED_SHOWN) continue;
        if (shown++ == 0) std::printf("%s:\n", title);
        const json& lines = job.record[field];
        const std::string first = lines.is_array() && !lines.empty() && lines[0].is_string() ? lines[0].get<std::string>() : "";
        std::printf("  %s: %s\n", cli_text_message_get_f(job.input.relative).c_str(),
                    cli_text_message_get_f(first).c_str());
      }
      if (total > shown) std::printf("  and %zu more (see --report)\n", total - shown);
    };
    named_print("failed", "errors", [](const json& record) { return record.value("status", "") == "failed"; });
    named_print("warned", "warnings", [](const json& record) { return record.value("warning_count", 0) > 0; });
  }
  // An interrupted run returns 128 plus its signal number: SIGINT, 2 on POSIX, gives 130.
  std::fflush(stdout);
  // An interrupted run ends as one ended by its signal's handler does.
  if (interrupted_by != 0) return 128 + interrupted_by;
  // failed_any covers failures seen while running, and failed counts those in the records; a
  // report that could not be written also fails the run.
  return failed_any || failed > 0 || !report_written ? CLI_EXIT_FAILURE : CLI_EXIT_SUCCESS;
}
