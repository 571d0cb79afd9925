/*
 * Registers the batch-conversion options on a CLI11 subcommand and binds each one directly to a
 * field of `batch`. All of them sit under one help group. The caller keeps the returned -o option
 * and tests it to see whether a batch was asked for.
 */
#include "cli_batch_options.h"

CLI::Option* cli_batch_options_add(CLI::App* verb, CLI_BATCH_OPTIONS_TYPE* batch) {
  const std::string group = "Many files (with -o)";
  CLI::Option* folder =
      verb->add_option("-o,--output-dir", batch->output_folder,
                       "Convert every IN (a file, a folder walked recursively, or a glob) into OUTDIR, the input "
                       "tree mirrored there; needs --to")
          ->type_name("OUTDIR")
          ->group(group);
  // CLI::Range rejects job counts outside 1..256 at parse time, so a value such as 0 or 300 fails
  // before any field is used.
  verb->add_option("-j,--jobs", batch->jobs, "Worker processes (default: the machine's cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, 256u))
      ->group(group);
  verb->add_flag("--fail-fast", batch->fail_fast, "Stop at the first file that fails")->group(group);
  verb->add_flag("--strict", batch->strict, "A warning fails its file (and its outputs are removed)")->group(group);
  verb->add_flag("-q,--quiet", batch->quiet, "Print errors only")->group(group);
  verb->add_option("--report", batch->report_path,
                   "Write a record per input (JSON Lines: outputs, status, warnings, keys, seconds)")
      ->type_name("FILE")
      ->group(group);
  verb->add_option("--retry-failed", batch->retry_path,
                   "Convert only the inputs that a report records as not done (failed, interrupted, not run)")
      ->type_name("FILE")
      ->group(group);
  verb->add_option("--shard", batch->shard, "Convert only the K-th of N stable shares of the inputs")
      ->type_name("K/N")
      ->group(group);
  // Only the output-dir option is handed back; the other options are seen only through the fields
  // they fill.
  return folder;
}
