#include "cli_output.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <system_error>

#include "cli_platform.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string cli_cause_text_get_f(int cause) { return std::generic_category().message(cause); }

// The folder a path lies in, "." for a bare name.
fs::path cli_folder_of_get_f(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A name beside `folder`, kept in the form the folder was given.
std::string cli_path_beside_get_f(const std::string& path, const std::string& name) {
  const fs::path destination(path);
  return destination.has_parent_path() ? (destination.parent_path() / name).string() : name;
}

unsigned long cli_scratch_counter = 0;

// Set once a set of outputs has been moved into place, so that a signal held
// during the move and delivered right after it says that the outputs are
// whole rather than that nothing was written.
volatile std::sig_atomic_t cli_signal_outputs_moved = 0;

std::string cli_scratch_name_get_f(const char* suffix) {
  return ".movara-" + std::to_string(cli_process_id_get_f()) + "-" + std::to_string(cli_scratch_counter++) + suffix;
}

// ---------------------------------------------------------------------------
// Scratch left by killed runs, and the signal handlers that keep this run
// from leaving any.

#if !defined(_WIN32)

constexpr int CLI_SIGNAL_FOLDER_CAPACITY = 64;
constexpr std::size_t CLI_SIGNAL_PATH_CAPACITY = 4096;

// The folders where this run has scratch: written whole before the count
// that makes them visible to the handler grows.
char cli_signal_folders[CLI_SIGNAL_FOLDER_CAPACITY][CLI_SIGNAL_PATH_CAPACITY];
volatile std::sig_atomic_t cli_signal_folder_count = 0;
char cli_signal_file_prefix[64];    // ".movara-PID-"
char cli_signal_folder_prefix[64];  // ".movara-export-PID-"
bool cli_signal_pause_before_move = false;
volatile std::sig_atomic_t cli_signal_resumed = 0;

bool cli_prefix_f(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

bool cli_dot_entry_f(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

#if defined(__linux__)
// Removes from the open folder `descriptor` the entries `remove_f` picks,
// with calls that are safe in a signal handler. Entries removed while the
// folder is read may hide others, so the folder is read again until a pass
// removes nothing.
template <typename REMOVE_TYPE>
void cli_signal_folder_sweep(int descriptor, REMOVE_TYPE remove_f) {
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 8; ++pass) {
    bool removed = false;
    lseek(descriptor, 0, SEEK_SET);
    for (;;) {
      const long count = syscall(SYS_getdents64, descriptor, buffer, sizeof(buffer));
      if (count <= 0) break;
      for (long at = 0; at < count;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (!cli_dot_entry_f(entry->d_name) && remove_f(entry->d_name)) removed = true;
      }
    }
    if (!removed) break;
  }
}
#endif

// This run's scratch in `folder`, removed from a signal handler.
void cli_signal_folder_clean(const char* folder) {
#if defined(__linux__)
  const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  cli_signal_folder_sweep(descriptor, [descriptor](const char* name) {
    if (cli_prefix_f(name, cli_signal_file_prefix)) {
      return unlinkat(descriptor, name, 0) == 0;
    }
    if (cli_prefix_f(name, cli_signal_folder_prefix)) {
      const int inner = openat(descriptor, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (inner >= 0) {
        cli_signal_folder_sweep(inner, [inner](const char* file) { return unlinkat(inner, file, 0) == 0; });
        close(inner);
      }
      return unlinkat(descriptor, name, AT_REMOVEDIR) == 0;
    }
    return false;
  });
  close(descriptor);
#else
  // Elsewhere the folder is read with the C library, which is not promised
  // to be safe here but is the only way.
  DIR* listing = opendir(folder);
  if (listing == nullptr) return;
  char path[CLI_SIGNAL_PATH_CAPACITY * 2];
  while (const struct dirent* entry = readdir(listing)) {
    if (cli_prefix_f(entry->d_name, cli_signal_file_prefix)) {
      std::snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
      unlink(path);
    } else if (cli_prefix_f(entry->d_name, cli_signal_folder_prefix)) {
      std::snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
      if (DIR* inner = opendir(path)) {
        char file[CLI_SIGNAL_PATH_CAPACITY * 3];
        while (const struct dirent* held = readdir(inner)) {
          if (cli_dot_entry_f(held->d_name)) continue;
          std::snprintf(file, sizeof(file), "%s/%s", path, held->d_name);
          unlink(file);
        }
        closedir(inner);
      }
      rmdir(path);
    }
  }
  closedir(listing);
#endif
}

void cli_signal_handle(int signal_number) {
  const int count = static_cast<int>(cli_signal_folder_count);
  for (int index = 0; index < count && index < CLI_SIGNAL_FOLDER_CAPACITY; ++index) {
    cli_signal_folder_clean(cli_signal_folders[index]);
  }
  const char* name = cli_signal_name_get_f(signal_number);
  char line[160];
  std::size_t length = 0;
  const char* outcome = cli_signal_outputs_moved != 0
                            ? " after its outputs were written whole and moved into place; its scratch files were removed\n"
                            : "; this run's scratch files were removed\n";
  for (const char* part : {"error: interrupted by ", name, outcome}) {
    for (; *part != '\0' && length < sizeof(line); ++part) line[length++] = *part;
  }
  const ssize_t ignored = write(STDERR_FILENO, line, length);
  static_cast<void>(ignored);
  _exit(128 + signal_number);
}

void cli_signal_resume_handle(int) { cli_signal_resumed = 1; }

void cli_signal_folder_register(const std::string& folder) {
  std::error_code error;
  const std::string absolute = fs::absolute(folder, error).lexically_normal().string();
  if (error) return;
  if (absolute.size() >= CLI_SIGNAL_PATH_CAPACITY) return;
  const int count = static_cast<int>(cli_signal_folder_count);
  for (int index = 0; index < count; ++index) {
    if (absolute == cli_signal_folders[index]) return;
  }
  if (count >= CLI_SIGNAL_FOLDER_CAPACITY) return;
  std::memcpy(cli_signal_folders[count], absolute.c_str(), absolute.size() + 1);
  // The path is whole before the handler can see it.
  std::atomic_signal_fence(std::memory_order_release);
  cli_signal_folder_count = count + 1;
}

// True while process `pid` runs (or runs under another user).
bool cli_process_alive_f(long long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Removes from `folder` the scratch of runs whose process is gone: the
// names this program gives its scratch, and the names earlier versions
// gave theirs (".walk.bvh.tmp-PID", "walk.json.tmp-PID").
void cli_stale_scratch_remove(const fs::path& folder) {
  // A backup (".movara-PID-N.old") is never removed: after a run killed while
  // it moved its files, it may be the only copy of an earlier file.
  static const std::regex scratch("\\.movara-(export-)?([0-9]{1,12})-[0-9]+(\\.tmp)?");
  static const std::regex earlier(".+\\.(seq|json|bvh)\\.tmp-([0-9]{1,12})", std::regex::icase);
  std::error_code error;
  std::vector<fs::path> dead;
  // Stepped with an error code: a folder that fails mid-listing ends the sweep, never the program.
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    // Most names are no scratch at all: they are passed over before the
    // patterns are tried, which would cost a folder of many outputs dearly.
    if (name.rfind(".movara-", 0) != 0 && name.find(".tmp-") == std::string::npos) continue;
    std::smatch match;
    long long pid = 0;
    if (std::regex_match(name, match, scratch)) {
      // A folder only for export scratch, a file only for the others.
      std::error_code status_error;
      const fs::file_status status = fs::symlink_status(entry.path(), status_error);
      const bool folder_kind = match[1].matched;
      if (folder_kind ? !fs::is_directory(status) : !fs::is_regular_file(status)) continue;
      if (folder_kind == match[3].matched) continue;
      pid = std::strtoll(match[2].str().c_str(), nullptr, 10);
    } else if (std::regex_match(name, match, earlier)) {
      std::error_code status_error;
      if (!fs::is_regular_file(fs::symlink_status(entry.path(), status_error))) continue;
      pid = std::strtoll(match[2].str().c_str(), nullptr, 10);
    } else {
      continue;
    }
    if (pid == static_cast<long long>(cli_process_id_get_f()) || cli_process_alive_f(pid)) continue;
    dead.push_back(entry.path());
  }
  for (const fs::path& path : dead) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

#endif  // !_WIN32

// Registers a folder this run writes scratch into and clears it of killed runs' scratch.
void cli_scratch_folder_prepare(const fs::path& folder) {
#if !defined(_WIN32)
  cli_signal_folder_register(folder.string());
  cli_stale_scratch_remove(folder);
#else
  static_cast<void>(folder);
#endif
}

// Signals held back while a set moves, so that it moves whole or not at all.
struct CLI_SIGNAL_HOLD_TYPE {
#if !defined(_WIN32)
  sigset_t previous;
  CLI_SIGNAL_HOLD_TYPE() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~CLI_SIGNAL_HOLD_TYPE() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
#endif
};

// Exclusive locks on the targets' folders, taken in one order by every run.
struct CLI_FOLDER_LOCK_TYPE {
  std::vector<int> descriptors;
  explicit CLI_FOLDER_LOCK_TYPE(const std::vector<CLI_OUTPUT_FILE_TYPE>& files) {
#if !defined(_WIN32)
    std::set<std::string> folders;
    for (const CLI_OUTPUT_FILE_TYPE& file : files) {
      std::error_code error;
      const fs::path folder = fs::weakly_canonical(cli_folder_of_get_f(file.target), error);
      folders.insert(error ? cli_folder_of_get_f(file.target).string() : folder.string());
    }
    if (cli_signal_pause_before_move) {
      // The testing aid's mark that this run has come to the lock.
      std::printf("waiting for the lock\n");
      std::fflush(stdout);
    }
    for (const std::string& folder : folders) {
      const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (descriptor < 0) continue;  // unlocked rather than refused
      while (flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
      }
      descriptors.push_back(descriptor);
    }
#else
    static_cast<void>(files);
#endif
  }
  ~CLI_FOLDER_LOCK_TYPE() {
#if !defined(_WIN32)
    for (const int descriptor : descriptors) close(descriptor);
#endif
  }
};

void cli_pause_before_move() {
#if !defined(_WIN32)
  if (!cli_signal_pause_before_move) return;
  std::printf("paused before moving\n");
  std::fflush(stdout);
  sigset_t waiting;
  sigprocmask(SIG_SETMASK, nullptr, &waiting);
  sigdelset(&waiting, SIGUSR1);
  while (cli_signal_resumed == 0) sigsuspend(&waiting);
#endif
}

bool cli_file_identity_get_f(const std::string& path, unsigned long long* device, unsigned long long* inode) {
#if !defined(_WIN32)
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *device = static_cast<unsigned long long>(status.st_dev);
  *inode = static_cast<unsigned long long>(status.st_ino);
  return true;
#else
  std::error_code error;
  *device = 0;
  *inode = 0;
  return fs::is_regular_file(path, error);
#endif
}

// Puts back what the first `moved` files of the set replaced. An earlier file
// that cannot be put back keeps its second name, which is returned (joined by
// ", ") for the message and never removed: it is the user's data.
std::string cli_output_set_restore_f(CLI_OUTPUT_SET_TYPE* set, std::size_t moved) {
  std::string kept;
  for (std::size_t index = 0; index < moved; ++index) {
    CLI_OUTPUT_FILE_TYPE& file = set->files[index];
    std::error_code error;
    if (file.existed && !file.backup.empty()) {
      fs::rename(file.backup, file.target, error);
      if (error) kept += (kept.empty() ? "" : ", ") + file.backup;
      file.backup.clear();
    } else if (!file.existed) {
      fs::remove(file.target, error);
    }
  }
  return kept;
}

void cli_output_backups_remove(CLI_OUTPUT_SET_TYPE* set) {
  for (CLI_OUTPUT_FILE_TYPE& file : set->files) {
    if (file.backup.empty()) continue;
    std::error_code ignored;
    fs::remove(file.backup, ignored);
    file.backup.clear();
  }
}

}  // namespace

std::string cli_output_format_of_path_get_f(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  for (char& character : extension) {
    character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
  }
  return extension == "seq" || extension == "json" || extension == "bvh" || extension == "gltf" || extension == "glb"
             ? extension
             : std::string();
}

std::vector<std::string> cli_output_seq_figure_paths_get_f(const std::string& path, std::size_t count) {
  if (count == 1) return {path};
  const std::string name = fs::path(path).filename().string();
  const std::size_t point = name.rfind('.');
  const std::string base = point == std::string::npos ? name : name.substr(0, point);
  std::string extension = point == std::string::npos ? std::string() : name.substr(point + 1);
  if (extension.empty()) extension = "seq";
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < count; ++index) {
    paths.push_back(cli_path_beside_get_f(path, base + "_" + std::to_string(index) + "." + extension));
  }
  return paths;
}

std::vector<std::string> cli_output_bvh_figure_paths_get_f(const std::string& path, std::size_t count) {
  if (count == 1) return {path};
  const fs::path destination(path);
  std::vector<std::string> paths;
  for (std::size_t index = 0; index < count; ++index) {
    paths.push_back(cli_path_beside_get_f(
        path, destination.stem().string() + "_" + std::to_string(index) + destination.extension().string()));
  }
  return paths;
}

bool cli_output_check_f(const std::string& path, const std::vector<std::string>& files,
                        const std::string& format, const std::vector<std::string>& inputs, bool force,
                        std::string* error, bool* usage) {
  *usage = false;
  if (path.empty()) {
    *error = "the output's file name is empty";
    *usage = true;
    return false;
  }
  const std::string named_format = cli_output_format_of_path_get_f(path);
  if (!named_format.empty() && named_format != format) {
    *error = path + ": the name says " + named_format + " but the output is " + format +
             "; give a name ending in ." + format;
    *usage = true;
    return false;
  }
  struct IDENTITY_TYPE {
    std::string path;
    unsigned long long device;
    unsigned long long inode;
  };
  std::vector<IDENTITY_TYPE> input_identities;
  for (const std::string& input : inputs) {
    IDENTITY_TYPE identity{input, 0, 0};
    if (cli_file_identity_get_f(input, &identity.device, &identity.inode)) input_identities.push_back(identity);
  }
  std::set<std::string> names;
  for (const std::string& file : files) {
    const std::string name = fs::path(file).filename().string();
    if (name.size() > CLI_OUTPUT_NAME_LIMIT) {
      *error = path + ": the file name " + (files.size() == 1 ? std::string() : "of a figure's file ") + "would be " +
               std::to_string(name.size()) + " bytes, more than the " + std::to_string(CLI_OUTPUT_NAME_LIMIT) +
               " a file name may have; give a shorter name";
      return false;
    }
    if (!names.insert(name).second) {
      *error = path + ": two figures' files would share the name " + name + "; give another name";
      return false;
    }
    std::string target;
    std::string resolve_error;
    if (!cli_output_file_resolve_f(file, &target, &resolve_error)) {
      *error = file + ": " + resolve_error;
      return false;
    }
    const fs::path folder = cli_folder_of_get_f(target);
    std::error_code status_error;
    if (!fs::is_directory(folder, status_error)) {
      *error = file + ": the folder " + folder.string() + " does not exist";
      return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!cli_file_identity_get_f(target, &device, &inode)) continue;  // a new file
    for (const IDENTITY_TYPE& input : input_identities) {
#if !defined(_WIN32)
      const bool same = input.device == device && input.inode == inode;
#else
      // No inode numbers here: the file system says whether two names are one file.
      std::error_code same_error;
      const bool same = fs::equivalent(input.path, target, same_error) && !same_error;
#endif
      if (same) {
        *error = file + ": is the input " + input.path + (file == input.path ? "" : " (through a link)") +
                 "; writing it would destroy what is read; give another output name";
        return false;
      }
    }
#if !defined(_WIN32)
    struct stat status;
    const bool read_only = stat(target.c_str(), &status) == 0 &&
                           (access(target.c_str(), W_OK) != 0 || (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0);
#else
    // The read-only attribute shows as a file without write permission.
    const bool read_only = (fs::status(target, status_error).permissions() & fs::perms::owner_write) == fs::perms::none;
#endif
    if (!force && read_only) {
      *error = file + ": is read-only; give --force to replace it";
      return false;
    }
  }
  return true;
}

bool cli_output_set_open_f(CLI_OUTPUT_SET_TYPE* set, const std::vector<std::string>& named, std::string* error) {
  set->files.clear();
  std::set<std::string> prepared;
  for (const std::string& path : named) {
    CLI_OUTPUT_FILE_TYPE file;
    file.named = path;
    std::string resolve_error;
    if (!cli_output_file_resolve_f(path, &file.target, &resolve_error)) {
      *error = path + ": " + resolve_error;
      set->files.clear();
      return false;
    }
    const fs::path folder = cli_folder_of_get_f(file.target);
    if (prepared.insert(folder.string()).second) cli_scratch_folder_prepare(folder);
    file.scratch = cli_path_beside_get_f(file.target, cli_scratch_name_get_f(".tmp"));
    set->files.push_back(file);
  }
  set->open = true;
  return true;
}

namespace {

// A fresh ".movara-export-PID-N" folder in `parent`; false with `error`
// (about `named`).
bool cli_run_folder_create_f(const fs::path& parent, const std::string& named, std::string* folder,
                             std::string* error) {
  for (int attempt = 0;; ++attempt) {
    const fs::path scratch = parent / (".movara-export-" + std::to_string(cli_process_id_get_f()) + "-" +
                                       std::to_string(cli_scratch_counter++));
    std::error_code create_error;
    if (fs::create_directory(scratch, create_error)) {
      *folder = scratch.string();
      return true;
    }
    if (create_error || attempt >= 100) {
      *error = named + ": cannot create a scratch folder in " + parent.string() +
               (create_error ? " (" + create_error.message() + ")" : std::string());
      return false;
    }
  }
}

}  // namespace

bool cli_output_scratch_folder_make_f(const std::string& path, std::string* folder, std::string* error) {
  const fs::path parent = cli_folder_of_get_f(path);
  cli_scratch_folder_prepare(parent);
  return cli_run_folder_create_f(parent, path, folder, error);
}

bool cli_output_run_folder_make_f(const std::string& parent, std::string* folder, std::string* error) {
#if !defined(_WIN32)
  cli_signal_folder_register(parent);
#endif
  return cli_run_folder_create_f(fs::path(parent), parent, folder, error);
}

bool cli_output_text_write_f(const std::string& scratch, const std::string& text, std::string* error) {
  errno = 0;
  std::FILE* file = std::fopen(scratch.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot be created (" + cli_cause_text_get_f(errno != 0 ? errno : EIO) + ")";
    return false;
  }
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  int cause = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) {
    std::error_code ignored;
    fs::remove(scratch, ignored);
    *error = "cannot be written (" + cli_cause_text_get_f(cause != 0 ? cause : EIO) + ")";
    return false;
  }
  return true;
}

bool cli_output_set_commit_f(CLI_OUTPUT_SET_TYPE* set, std::string* error) {
  const CLI_FOLDER_LOCK_TYPE lock(set->files);
  cli_pause_before_move();
  CLI_SIGNAL_HOLD_TYPE hold;
  static_cast<void>(hold);
  // Every file is whole, and beside its target, before any target changes.
  for (CLI_OUTPUT_FILE_TYPE& file : set->files) {
    std::error_code status_error;
    if (!fs::is_regular_file(fs::symlink_status(file.scratch, status_error))) {
      *error = file.named + ": the written file is gone before it could be moved into place";
      return false;
    }
    const fs::file_status target_status = fs::status(file.target, status_error);
    file.existed = fs::is_regular_file(target_status);
    // A folder that took the name fails the move itself, and the set is put back.
    if (fs::exists(target_status) && !file.existed && !fs::is_directory(target_status)) {
      *error = file.named + ": is no longer a regular file; only a regular file is replaced";
      return false;
    }
#if !defined(_WIN32)
    struct stat scratch_stat;
    struct stat folder_stat;
    if (stat(file.scratch.c_str(), &scratch_stat) == 0 &&
        stat(cli_folder_of_get_f(file.target).c_str(), &folder_stat) == 0 &&
        scratch_stat.st_dev != folder_stat.st_dev) {
      // Another file system: a copy beside the target is what moves.
      const std::string staged = cli_path_beside_get_f(file.target, cli_scratch_name_get_f(".tmp"));
      std::error_code copy_error;
      fs::copy_file(file.scratch, staged, fs::copy_options::overwrite_existing, copy_error);
      if (copy_error) {
        fs::remove(staged, status_error);
        *error = file.named + ": cannot be copied beside its target (" + copy_error.message() + ")";
        return false;
      }
      fs::remove(file.scratch, status_error);
      file.scratch = staged;
    }
    struct stat target_stat;
    if (file.existed && stat(file.target.c_str(), &target_stat) == 0) {
      file.mode = static_cast<unsigned>(target_stat.st_mode & 0777);
      if (chmod(file.scratch.c_str(), static_cast<mode_t>(file.mode)) != 0) {
        *error = file.named + ": cannot keep the permissions of the file it replaces (" +
                 cli_cause_text_get_f(errno) + ")";
        return false;
      }
    }
#endif
    if (!cli_file_identity_get_f(file.scratch, &file.scratch_device, &file.scratch_inode)) {
      *error = file.named + ": the written file is gone before it could be moved into place";
      return false;
    }
  }
  // The earlier files keep a second name until every move has succeeded.
  for (CLI_OUTPUT_FILE_TYPE& file : set->files) {
    if (!file.existed) continue;
    const std::string backup = cli_path_beside_get_f(file.target, cli_scratch_name_get_f(".old"));
    std::error_code link_error;
    fs::create_hard_link(file.target, backup, link_error);
    if (link_error) {
      link_error.clear();
      fs::copy_file(file.target, backup, fs::copy_options::overwrite_existing, link_error);
    }
    if (link_error) {
      std::error_code ignored;
      fs::remove(backup, ignored);
      cli_output_backups_remove(set);
      *error = file.named + ": cannot keep the earlier file while the new one moves in (" + link_error.message() +
               ")";
      return false;
    }
    file.backup = backup;
  }
  for (std::size_t index = 0; index < set->files.size(); ++index) {
    CLI_OUTPUT_FILE_TYPE& file = set->files[index];
    std::error_code rename_error;
    fs::rename(file.scratch, file.target, rename_error);
    if (rename_error) {
      const std::string kept = cli_output_set_restore_f(set, index);
      cli_output_backups_remove(set);
      *error = file.named + ": cannot be put in place (" + rename_error.message() + ")" +
               (index == 0         ? std::string()
                : kept.empty()     ? "; the files moved before it were put back as they were"
                                   : "; earlier files that could not be put back are kept as " + kept);
      return false;
    }
  }
  // No success without its files: each target is the file written.
  for (const CLI_OUTPUT_FILE_TYPE& file : set->files) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!cli_file_identity_get_f(file.target, &device, &inode) || device != file.scratch_device ||
        inode != file.scratch_inode) {
      const std::string kept = cli_output_set_restore_f(set, set->files.size());
      cli_output_backups_remove(set);
      *error = file.named + ": is not the file written after the move (another program changed it); " +
               (kept.empty() ? std::string("the earlier files were put back")
                             : "earlier files that could not be put back are kept as " + kept);
      return false;
    }
  }
  cli_output_backups_remove(set);
  cli_signal_outputs_moved = 1;
  return true;
}

bool cli_output_text_file_write_f(const std::string& path, const std::string& text, std::string* error) {
  CLI_OUTPUT_SET_TYPE set;
  if (!cli_output_set_open_f(&set, {path}, error)) return false;
  std::string write_error;
  bool written = cli_output_text_write_f(set.files[0].scratch, text, &write_error);
  if (!written) {
    *error = path + ": " + write_error;
  } else {
    written = cli_output_set_commit_f(&set, error);
  }
  cli_output_set_close(&set);
  return written;
}

void cli_output_set_close(CLI_OUTPUT_SET_TYPE* set) {
  for (CLI_OUTPUT_FILE_TYPE& file : set->files) {
    std::error_code ignored;
    if (!file.scratch.empty() && fs::exists(fs::symlink_status(file.scratch, ignored))) {
      fs::remove(file.scratch, ignored);
    }
  }
  cli_output_backups_remove(set);
  set->files.clear();
  set->open = false;
}

void cli_output_signals_install(bool pause_before_move) {
#if !defined(_WIN32)
  std::snprintf(cli_signal_file_prefix, sizeof(cli_signal_file_prefix), ".movara-%lu-", cli_process_id_get_f());
  std::snprintf(cli_signal_folder_prefix, sizeof(cli_signal_folder_prefix), ".movara-export-%lu-",
                cli_process_id_get_f());
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = cli_signal_handle;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  // A write past the file size limit fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  cli_signal_pause_before_move = pause_before_move;
  if (pause_before_move) {
    struct sigaction resume;
    std::memset(&resume, 0, sizeof(resume));
    resume.sa_handler = cli_signal_resume_handle;
    sigemptyset(&resume.sa_mask);
    sigaction(SIGUSR1, &resume, nullptr);
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGUSR1);
    sigprocmask(SIG_BLOCK, &held, nullptr);
  }
#else
  static_cast<void>(pause_before_move);
#endif
}

const char* cli_signal_name_get_f(int signal_number) {
  return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
}
