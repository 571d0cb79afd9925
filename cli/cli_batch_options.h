// The command-line options of `movara convert` for many files (cli_batch.h),
// added to the verb by the program's front end.
#ifndef CLI_CLI_BATCH_OPTIONS_H
#define CLI_CLI_BATCH_OPTIONS_H

#include <CLI/CLI.hpp>

#include "cli_batch.h"

// Adds -o, -j, --fail-fast, --strict, -q, --report, --retry-failed and
// --shard to `verb`; answers the -o option, whose presence asks for a batch.
CLI::Option* cli_batch_options_add(CLI::App* verb, CLI_BATCH_OPTIONS_TYPE* batch);

#endif  // CLI_CLI_BATCH_OPTIONS_H
