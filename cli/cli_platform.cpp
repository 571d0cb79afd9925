/*
 * Wraps the operating-system calls the command-line host needs, choosing Windows or POSIX code at
 * compile time; the functions keep no state. The input check and the output resolution share a
 * helper that names a non-regular file's kind for their messages. Resolution walks a symbolic-link
 * chain one step at a time, so the caller gets the file that is finally replaced while the link
 * stays a link.
 */
#include "cli_platform.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>

std::string cli_executable_folder_get_f() {
#if defined(_WIN32)
  char buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(sizeof(buffer)));
  // GetModuleFileNameA returns the buffer's size when the path was cut short, so that length is
  // refused just like the zero of a failed call.
  if (length == 0 || length >= sizeof(buffer)) {
    return std::string();
  }
  return std::filesystem::path(std::string(buffer, length)).parent_path().string();
#else
  std::error_code error;
  // Where /proc/self/exe cannot be read, the folder is reported empty rather than guessed.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::string();
  }
  return program.parent_path().string();
#endif
}

bool cli_stderr_terminal_f() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

std::size_t cli_terminal_width_get_f() {
  std::size_t width = 0;
#if defined(_WIN32)
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
    width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
#else
  struct winsize size {};
  if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0) width = size.ws_col;
#endif
  if (width == 0) {
    const char* columns = std::getenv("COLUMNS");
    // strtoul reads leading digits only: COLUMNS=120x gives 120 and COLUMNS=abc gives 0.
    // COLUMNS=-1 wraps to a value above 1000, so the next check turns it into 80.
    if (columns != nullptr) width = static_cast<std::size_t>(std::strtoul(columns, nullptr, 10));
  }
  if (width == 0 || width > 1000) width = 80;
  return width < 20 ? 20 : width;
}

unsigned long cli_process_id_get_f() {
#if defined(_WIN32)
  return static_cast<unsigned long>(_getpid());
#else
  return static_cast<unsigned long>(getpid());
#endif
}

std::string cli_plugin_file_name_get_f(const std::string& name) {
#if defined(_WIN32)
  return name + ".dll";
#else
  return name + ".so";
#endif
}

namespace {

// What a file that is not a regular file is, for messages.
std::string cli_file_kind_text_get_f(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      return "a folder";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

}  // namespace

bool cli_input_file_check_f(const std::string& path, std::string* error) {
  std::error_code status_error;
  // status follows links, so a link to a regular file passes. A dangling link, or a status that
  // cannot be read at all, is reported as no such file.
  const std::filesystem::file_status status = std::filesystem::status(path, status_error);
  if (!std::filesystem::exists(status)) {
    *error = "no such file";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    *error = "is a folder, not a file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = "is " + cli_file_kind_text_get_f(status) + ", not a regular file";
    return false;
  }
  return true;
}

bool cli_output_file_resolve_f(const std::string& path, std::string* target, std::string* error) {
  namespace fs = std::filesystem;
  // Linux allows 40 links in a chain; a longer one is a loop.
  constexpr int CLI_SYMBOLIC_LINK_DEPTH_LIMIT = 40;
  fs::path resolved(path);
  for (int depth = 0;; ++depth) {
    std::error_code status_error;
    // symlink_status does not follow the link. A path that does not exist counts as no link, which
    // ends the walk with a file to create.
    if (!fs::is_symlink(fs::symlink_status(resolved, status_error))) {
      break;
    }
    // The limit is checked before each read, so up to 40 links are followed and the forty-first is
    // refused.
    if (depth == CLI_SYMBOLIC_LINK_DEPTH_LIMIT) {
      *error = "is a chain of symbolic links too long to follow";
      return false;
    }
    std::error_code link_error;
    const fs::path named = fs::read_symlink(resolved, link_error);
    if (link_error) {
      *error = "is a symbolic link that cannot be read (" + link_error.message() + ")";
      return false;
    }
    // A relative link is taken from the link's own folder: out/walk.seq holding ../data/walk.seq
    // becomes out/../data/walk.seq.
    resolved = named.is_absolute() ? named : resolved.parent_path() / named;
  }
  std::error_code status_error;
  const fs::file_status status = fs::status(resolved, status_error);
  // A target that does not exist passes and will be created. The message names the final file only
  // when links led away from `path`.
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    *error = (resolved == fs::path(path) ? std::string() : "names " + resolved.string() + ", which ") +
             "is " + cli_file_kind_text_get_f(status) +
             ", not a regular file; only a regular file is replaced";
    return false;
  }
  *target = resolved.string();
  return true;
}
