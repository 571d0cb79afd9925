// `movara convert IN... -o OUTDIR --to FORMAT`: many files in one command.
// Each input is converted as `movara convert IN OUT` would convert it, with
// the same per-file options (a copy of the user's CLI_CONVERT_OPTIONS_TYPE
// with the input and output set), on worker processes of their own (see
// batch_pool.h), and the run ends with a summary, an optional report (JSON
// Lines, one record per input) and an exit status a script can act on.
#ifndef CLI_CLI_BATCH_H
#define CLI_CLI_BATCH_H

#include <string>
#include <vector>

#include "cli_verbs.h"

struct CLI_BATCH_OPTIONS_TYPE {
  std::vector<std::string> operands;  // files, folders and globs
  std::string output_folder;          // -o
  unsigned jobs = 0;                  // -j; 0: the machine's cores
  bool fail_fast = false;             // stop at the first failed file
  bool strict = false;                // a warning fails its file
  bool quiet = false;                 // errors only
  std::string report_path;            // --report
  std::string retry_path;             // --retry-failed
  std::string shard;                  // --shard K/N
};

// The inputs' formats a folder or glob picks up: the extensions convert reads.
extern const std::vector<std::string> CLI_BATCH_INPUT_EXTENSIONS;

// Runs the batch; answers the exit status (0 all converted or up to date,
// 1 any failed, 2 a wrong command line, nothing then written).
int cli_batch_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& convert,
                    const CLI_BATCH_OPTIONS_TYPE& batch);

// Without -o: `operands` must be IN OUT, taken into `convert`, and no option
// of a batch given. False with `error` (a wrong command line).
bool cli_batch_one_file_operands_take_f(const std::vector<std::string>& operands, const CLI_BATCH_OPTIONS_TYPE& batch,
                                        CLI_CONVERT_OPTIONS_TYPE* convert, std::string* error);

// `movara convert IN OUT` for scripts: as cli_convert_run_f, with -q (only
// error lines printed), --strict (a warning fails the conversion, and what
// it wrote is removed) and "-" for standard input (IN, with --from bvh or
// json, read to its end as it comes, a pipe included) or standard output
// (OUT, with --to bvh or json, one figure; the report then goes to standard
// error). Standard input is kept in a temporary file and the output written
// to one before its bytes are copied out, so that the conversion itself is
// the one-file conversion; messages name "-" for either.
int cli_convert_script_run_f(const CLI_OPTIONS_TYPE& options, const CLI_CONVERT_OPTIONS_TYPE& convert, bool quiet,
                             bool strict);
// True when the one-file conversion needs cli_convert_script_run_f.
bool cli_convert_script_needed_f(const CLI_CONVERT_OPTIONS_TYPE& convert, bool quiet, bool strict);

// The progress line of a batch, `width` columns at most: files done of the
// total, bytes per second, the time left and the current file (its name cut
// from the left to fit).
std::string cli_batch_progress_line_get_f(std::size_t done, std::size_t total, double bytes_per_second,
                                          double seconds_left, const std::string& current, std::size_t width);

#endif  // CLI_CLI_BATCH_H
