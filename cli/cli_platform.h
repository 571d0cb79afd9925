// What the command-line host needs from the operating system, kept in one
// place: where the program itself lies, whether standard error is a terminal,
// the process id, the file name of a plug-in module, and whether a path
// names a file that can be read.
#ifndef CLI_CLI_PLATFORM_H
#define CLI_CLI_PLATFORM_H

#include <cstddef>
#include <string>

// The folder that holds the running program; empty when it cannot be found.
std::string cli_executable_folder_get_f();
// True when standard error goes to a terminal (a progress bar may be drawn).
bool cli_stderr_terminal_f();
// The columns of the terminal that standard error goes to: its window's
// width, else the COLUMNS variable, else 80; at least 20.
std::size_t cli_terminal_width_get_f();
// The id of this process, for names of scratch folders.
unsigned long cli_process_id_get_f();
// The file name of the plug-in module called `name`: "vestan.so", "vestan.dll".
std::string cli_plugin_file_name_get_f(const std::string& name);
// True when `path` names an existing regular file (a symbolic link to one
// included); otherwise false with `error` saying what it is ("no such file",
// "is a folder, not a file", "is a FIFO, not a regular file"). Devices, FIFOs
// and sockets are refused at once: a FIFO without a writer would keep the
// reader waiting for ever, and the readers need a file they can seek in.
bool cli_input_file_check_f(const std::string& path, std::string* error);
// Where a command that writes `path` puts its bytes: a regular file that is
// replaced whole (through a scratch file beside it and a rename), or a new
// file. A symbolic link is followed, so that the file it names is replaced
// and the link stays a link. True with `target` set to the file to replace
// or create; false, with `error` saying why, when the path, or what a link
// at it names, exists but is not a regular file (a device, FIFO, socket or
// folder), which must never be replaced.
bool cli_output_file_resolve_f(const std::string& path, std::string* target, std::string* error);

#endif  // CLI_CLI_PLATFORM_H
