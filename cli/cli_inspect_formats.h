// `movara inspect FILE [--from F] [--json]`: the structure of any file that
// convert reads, without building an animation. A SEQ file is walked as
// before (cli_inspect_run_f); a BVH file is read into its document (the
// joint tree, channels, frames and the reader's warnings); a JSON document
// is read into its description (figures, skeletons, tracks and keys). With
// --json the structure is printed as one JSON document on standard output,
// for scripts.
#ifndef CLI_CLI_INSPECT_FORMATS_H
#define CLI_CLI_INSPECT_FORMATS_H

#include <string>

// `from`: "seq", "json", "bvh" or empty (told by the extension). Answers the
// exit status: 0 for a sound file, 1 for a malformed one, 2 for an unknown
// --from. A file whose name tells neither BVH nor JSON is walked as SEQ.
int cli_inspect_file_run_f(const std::string& path, const std::string& from, bool json_output);

#endif  // CLI_CLI_INSPECT_FORMATS_H
