// The files a verb writes, as one all-or-nothing set. Every output is checked
// before any work (not the input itself, not read-only without --force, a
// name the file system and Movara can hold, an extension that agrees with
// the format), written under a short scratch name beside its target, and
// moved into place only when every file of the set is whole: under a lock on
// the targets' folders, so that two runs never mix their files, with the
// earlier files kept under a second name until every move has succeeded and
// put back when one fails. Each moved file is checked to be the one written.
//
// Scratch names are ".movara-PID-N.tmp" (files) and ".movara-export-PID-N"
// (Orlune's folder), PID being the writing process: SIGINT, SIGTERM and
// SIGHUP remove this run's scratch and leave the targets as they were, and a
// run that opens a set removes the scratch of runs that were killed (their
// process is gone) from the folders it writes into.
#ifndef CLI_CLI_OUTPUT_H
#define CLI_CLI_OUTPUT_H

#include <cstddef>
#include <string>
#include <vector>

// The longest file name the outputs may have, in bytes.
constexpr std::size_t CLI_OUTPUT_NAME_LIMIT = 255;

struct CLI_OUTPUT_FILE_TYPE {
  std::string named;    // as the user names it, for messages
  std::string target;   // the file replaced or created (a link at `named` followed)
  std::string scratch;  // where its bytes are written first
  std::string backup;   // the earlier file's second name while the set moves
  bool existed = false;
  unsigned mode = 0;  // the earlier file's read, write and execute bits, kept by the new one
                      // (set-id bits are not carried over to new content)
  unsigned long long scratch_device = 0;
  unsigned long long scratch_inode = 0;
};

struct CLI_OUTPUT_SET_TYPE {
  std::vector<CLI_OUTPUT_FILE_TYPE> files;
  bool open = false;
};

// The format an output's extension names: "seq", "json", "bvh", "gltf", "glb"; "" for
// another extension or none.
std::string cli_output_format_of_path_get_f(const std::string& path);

// The files of `count` figures written to `path` as Orlune names them:
// `path` itself for one figure, else "<name>_<index>.<extension>" beside it,
// the name being the file name up to its last point and the extension what
// follows ("seq" when there is none).
std::vector<std::string> cli_output_seq_figure_paths_get_f(const std::string& path, std::size_t count);
// The same for BVH files: "<stem>_<index><extension>".
std::vector<std::string> cli_output_bvh_figure_paths_get_f(const std::string& path, std::size_t count);

// Checks what a verb is about to write, before it does any work: `path` as
// given (not empty, its extension naming `format` or no known format) and
// each of `files` (its name at most CLI_OUTPUT_NAME_LIMIT bytes and distinct
// from the others, a regular file or none, in a folder that exists, not one
// of `inputs` directly or through a link, and writable unless `force`).
// False with `error` the line to show; `usage` tells a wrong command line.
bool cli_output_check_f(const std::string& path, const std::vector<std::string>& files,
                        const std::string& format, const std::vector<std::string>& inputs, bool force,
                        std::string* error, bool* usage);

// Opens a set for `named` files: resolves each target, removes the scratch
// of killed runs from their folders and gives each file a scratch name
// there, removed again if a signal ends the run. False with `error`.
bool cli_output_set_open_f(CLI_OUTPUT_SET_TYPE* set, const std::vector<std::string>& named, std::string* error);
// A scratch folder beside `path` for a plug-in to write into
// (".movara-export-PID-N"); false with `error`.
bool cli_output_scratch_folder_make_f(const std::string& path, std::string* folder, std::string* error);
// A folder of this run's own in `parent` (named as a plug-in's scratch
// folder, so that the signal handlers remove it with the files it holds),
// for files the run keeps apart from any output; the caller removes it when
// done. Unlike the above, `parent` (a shared temporary folder, say) is not
// cleared of killed runs' scratch. False with `error`.
bool cli_output_run_folder_make_f(const std::string& parent, std::string* folder, std::string* error);
// Writes `text` to a scratch file; false with `error` naming the cause.
bool cli_output_text_write_f(const std::string& scratch, const std::string& text, std::string* error);
// Moves every scratch file over its target, or none: see above. False with
// `error` ("walk_1.seq: cannot be put in place (...); ...") after putting
// back what was there.
bool cli_output_set_commit_f(CLI_OUTPUT_SET_TYPE* set, std::string* error);
// Writes `text` to `path` as a set of one file; false with `error`, which
// names the file.
bool cli_output_text_file_write_f(const std::string& path, const std::string& text, std::string* error);
// Removes what is left of the set's scratch files.
void cli_output_set_close(CLI_OUTPUT_SET_TYPE* set);

// Installs the handlers of SIGINT, SIGTERM and SIGHUP that remove this
// run's scratch before the program ends (with 128 plus the signal's number),
// and makes a write beyond the file size limit fail with its error instead
// of ending the program. With `pause_before_move` (a testing aid) a commit
// waits, holding its lock, for SIGUSR1 after printing "paused before moving".
void cli_output_signals_install(bool pause_before_move);
// "SIGINT", "SIGTERM" or "SIGHUP" (for any other number): the name of one of
// those signals. Safe in a signal handler.
const char* cli_signal_name_get_f(int signal_number);

#endif  // CLI_CLI_OUTPUT_H
