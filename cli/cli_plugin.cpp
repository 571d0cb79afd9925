/*
 * Drives Movara plug-ins for the command line. A session loads a module, checks that it answers
 * the library handshake and registers a format, and is then used to import a SEQ file or to export
 * an animation. Every request goes through cli_plugin_request_f, which prints the selector and the
 * answer when the session is verbose. A failed open closes its own session. Import and export turn
 * Movara's pending error into one line that names the user's path; the export moves files into
 * place through an output set only once its scratch folder holds exactly the expected files.
 */
#include "cli_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli_animation.h"
#include "cli_inspect.h"
#include "cli_output.h"
#include "cli_platform.h"
#include "seq_format.h"

namespace fs = std::filesystem;

namespace {

// Counts its own calls in the long that user_data points to and ignores its other arguments. The
// session open requires exactly one call.
MOVARA_LONG_TYPE MOVARA_CALL cli_library_callback(void* user_data, char* text, MOVARA_LONG_TYPE value) {
  static_cast<void>(text);
  static_cast<void>(value);
  ++*static_cast<long*>(user_data);
  return 0;
}

// A function address handed over as one of the untyped request arguments.
void* cli_callback_argument_get_f(LIBRARY_CALLBACK_TYPE callback) {
  // The value is copied byte by byte because standard C++ does not promise a cast between a
  // function pointer and void*. The assert stops the build where the two differ in size.
  static_assert(sizeof(callback) == sizeof(void*), "a callback fits in a request argument");
  void* argument = nullptr;
  std::memcpy(&argument, &callback, sizeof(argument));
  return argument;
}

std::string cli_selector_text_get_f(long selector) {
  const std::string code = cli_fourcc_text_get_f(static_cast<MOVARA_LONG_TYPE>(selector));
  // A selector above 0xFFFF that cli_fourcc_text_get_f can render is shown quoted, as the messages
  // write 'CBIN'. A smaller selector, or one it renders empty, is shown in decimal.
  if (selector > 0xFFFF && !code.empty()) {
    return "'" + code + "'";
  }
  return std::to_string(selector);
}

// Takes Movara's pending error message and clears the state.
std::string cli_movara_error_take_f(const std::string& fallback) {
  std::string message = mvh_error_message_get_f();
  em_error_reset();
  return message.empty() ? fallback : message;
}

std::string cli_text_replace_get_f(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) {
    return text;
  }
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" in "ab" gives "aab" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One line for a failure that Movara reported about the file at `path`.
// Movara's messages name the file by its bare name: "file walk.seq ended
// after 14 of 20 bytes" becomes "walk.seq: file ended after 14 of 20 bytes".
std::string cli_movara_error_line_get_f(const std::string& path, const std::string& message) {
  const std::string name = fs::path(path).filename().string();
  const std::string named_file = "file " + name + " ";
  // rfind from position 0 is a prefix test. A path with no file-name part is never rewritten.
  if (!name.empty() && message.rfind(named_file, 0) == 0) {
    return path + ": file " + message.substr(named_file.size());
  }
  return path + ": " + message;
}

bool cli_identifier_make_f(FM_FILE_IDENTIFIER_TYPE* identifier, const std::string& path,
                           std::string* error) {
  std::memset(identifier, 0, sizeof(*identifier));
  if (!mvh_file_identifier_make_f(identifier, path)) {
    *error = path + ": the name or folder is too long for Movara (names up to " +
             std::to_string(FM_FILE_NAME_CAPACITY - 1) + " bytes, folders up to " +
             std::to_string(FM_FOLDER_NAME_CAPACITY - 1) + ")";
    return false;
  }
  return true;
}

// A magic as the file holds it: "7F 7F 7F 7A".
std::string cli_magic_text_get_f(std::uint32_t magic) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02X %02X %02X %02X", static_cast<unsigned>(magic >> 24),
                static_cast<unsigned>((magic >> 16) & 0xFFu), static_cast<unsigned>((magic >> 8) & 0xFFu),
                static_cast<unsigned>(magic & 0xFFu));
  return text;
}

// Why a file that Vestan answered 2 for is not a SEQ file, from its first bytes.
std::string cli_not_seq_reason_get_f(const std::string& path) {
  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  // No reason is added when the file cannot be walked. Otherwise a file too short for a magic, a
  // zero magic and any other magic each get their own wording.
  if (!cli_seq_file_walk_f(path, &walk, &error)) {
    return std::string();
  }
  if (!walk.magic_read) {
    return " (" + std::to_string(walk.file_size) + " bytes, shorter than the 4-byte magic)";
  }
  if (walk.magic == 0) {
    return " (its magic is 00 00 00 00: writing it did not finish)";
  }
  return " (it begins with " + cli_magic_text_get_f(walk.magic) + ", not a SEQ magic: " +
         cli_magic_text_get_f(SEQ_MAGIC) + " or " + cli_magic_text_get_f(SEQ_MAGIC_ALTERNATE) + ")";
}

// Why Movara did not offer a file to the SEQ import: its name. Says so,
// and whether the file is a SEQ file all the same (then renaming it helps).
std::string cli_not_offered_line_get_f(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  const std::string offered = "Movara offers only files ending in .seq to the SEQ import";
  CLI_SEQ_WALK_TYPE walk;
  std::string error;
  // Only a readable SEQ magic earns the advice to rename; replace_extension turns both walk.txt
  // and walk into walk.seq. Any other file is reported as not SEQ, with its reason.
  if (cli_seq_file_walk_f(path, &walk, &error) && walk.magic_read && seq_magic_check_f(walk.magic)) {
    fs::path renamed = name;
    renamed.replace_extension(".seq");
    return path + ": " + offered + "; the file holds a SEQ magic, so rename it to " + renamed.string() +
           " and import that";
  }
  return path + " is not a SEQ file" + cli_not_seq_reason_get_f(path) + "; besides, " + offered;
}

}  // namespace

long cli_plugin_request_f(CLI_PLUGIN_SESSION_TYPE* session, long selector, void* argument_1,
                          void* argument_2, void* argument_3) {
  const long answer = mvh_plugin_request_f(session->plugin, selector, argument_1, argument_2, argument_3);
  if (session->verbose) {
    std::printf("  %s: request %s answered %ld\n", session->name.c_str(),
                cli_selector_text_get_f(selector).c_str(), answer);
  }
  return answer;
}

bool cli_plugin_session_open_f(CLI_PLUGIN_SESSION_TYPE* session, const std::string& folder,
                               const std::string& name, bool verbose, std::string* error) {
  session->name = name;
  session->verbose = verbose;
  session->path = (fs::path(folder) / cli_plugin_file_name_get_f(name)).string();
  std::error_code status_error;
  // Checked first, so that a missing module gets a hint instead of the loader's error.
  if (!fs::is_regular_file(session->path, status_error)) {
    *error = session->path + ": no such plug-in (build the project, or give its folder with --plugins DIR)";
    return false;
  }
  std::string load_error;
  if (!mvh_plugin_load_f(session->path, &session->plugin, &load_error)) {
    *error = session->path + ": cannot be loaded: " + load_error;
    return false;
  }
  // Marked open before the handshake so that every failure below can call
  // cli_plugin_session_close. That call sends the closing request and unloads only an open
  // session, which also makes a repeated close do nothing.
  session->open = true;

  // Reset before the handshake. The callback stays handed over, so the count checked below covers
  // calls made during all three requests, and exactly one call is required.
  session->callback_count = 0;
  const long callback_answer =
      cli_plugin_request_f(session, MSG_CBIN, cli_callback_argument_get_f(cli_library_callback),
                           &session->callback_count);
  const long library_answer = cli_plugin_request_f(session, MSG_LIBR);
  const long start_answer = cli_plugin_request_f(session, MSG_LIBS);
  if (callback_answer != ANSWER_HANDLED || session->callback_count != 1 ||
      library_answer != ANSWER_HANDLED || start_answer != ANSWER_HANDLED) {
    *error = session->path + ": answered the library messages 'CBIN', 'LIBR', 'LIBS' with " +
             std::to_string(callback_answer) + ", " + std::to_string(library_answer) + ", " +
             std::to_string(start_answer) + " and called the callback " +
             std::to_string(session->callback_count) + " times; not a Movara plug-in";
    cli_plugin_session_close(session);
    return false;
  }

  // Movara registers a plug-in under the identifier of its own file.
  FM_FILE_IDENTIFIER_TYPE identifier;
  if (!cli_identifier_make_f(&identifier, session->path, error)) {
    cli_plugin_session_close(session);
    return false;
  }
  // Counted before FREG so that a plug-in that answers handled without adding a registration still
  // fails. Once the list has grown, its last entry gives the format name.
  const std::size_t registrations_before = mvh_filter_registrations_get_f().size();
  const long register_answer = cli_plugin_request_f(session, MSG_FREG, &identifier);
  const std::vector<MVH_FILTER_REGISTRATION_TYPE>& registrations = mvh_filter_registrations_get_f();
  if (register_answer != ANSWER_HANDLED || registrations.size() <= registrations_before) {
    *error = session->path + ": did not register a file format ('FREG' answered " +
             std::to_string(register_answer) + ")";
    cli_plugin_session_close(session);
    return false;
  }
  session->format_name = registrations.back().name;
  if (session->verbose) {
    std::printf("  %s: registered the SEQ format as \"%s\" (filter kind %ld) from %s\n", name.c_str(),
                session->format_name.c_str(), registrations.back().kind, session->path.c_str());
  }
  // A pending Movara error fails the open even when FREG answered handled and added a
  // registration.
  if (em_error_occurred_f() != 0) {
    *error = session->path + ": registration failed: " + cli_movara_error_take_f("");
    cli_plugin_session_close(session);
    return false;
  }
  return true;
}

void cli_plugin_session_close(CLI_PLUGIN_SESSION_TYPE* session) {
  if (!session->open) {
    return;
  }
  cli_plugin_request_f(session, MSG_LIBD);
  mvh_plugin_unload(&session->plugin);
  session->open = false;
}

bool cli_seq_import_f(CLI_PLUGIN_SESSION_TYPE* vestan, const std::string& path, void** animation,
                      std::string* error) {
  std::string input_error;
  // Checked before Movara sees the path, so a FIFO or a device is refused instead of being read.
  if (!cli_input_file_check_f(path, &input_error)) {
    *error = path + ": " + input_error;
    return false;
  }
  FM_FILE_IDENTIFIER_TYPE identifier;
  if (!cli_identifier_make_f(&identifier, path, error)) {
    return false;
  }
  if (em_error_occurred_f() != 0) {
    em_error_reset();
  }

  MOVARA_LONG_TYPE format = 0;
  // The answer is ignored: `format` stays 0 unless the plug-in sets it, and any value but
  // FORMAT_ID_SEQ means the file was not offered.
  cli_plugin_request_f(vestan, MSG_FORMAT_CHECK, &identifier, &format);
  if (format != FORMAT_ID_SEQ) {
    *error = cli_not_offered_line_get_f(path);
    return false;
  }

  // The live animations before the request, so that those this import creates can be told apart.
  const std::vector<void*> animations_before = mvh_animations_get_f();
  void* imported = nullptr;
  const long answer = cli_plugin_request_f(vestan, MSG_IMPA, nullptr, &identifier, &imported);
  bool succeeded = false;
  if (answer == ANSWER_HANDLED && em_error_occurred_f() == 0) {
    // A handled answer counts as success only with a pointer that is neither null nor all ones and
    // that Movara lists as live. Otherwise the file is walked to explain why nothing came back.
    if (imported != nullptr && imported != reinterpret_cast<void*>(-1) && mvh_animation_live_f(imported)) {
      succeeded = true;
    } else {
      CLI_SEQ_WALK_TYPE walk;
      std::string walk_error;
      // A frame count that was read and is zero gets its own message; every other case gets the
      // generic one.
      const bool empty = cli_seq_file_walk_f(path, &walk, &walk_error) && walk.frame_count_read &&
                         walk.frame_count == 0;
      *error = path + (empty ? ": frame count 0: the file holds no motion, so nothing was imported"
                             : ": the import gave back no animation");
    }
  } else if (answer == ANSWER_NOT_OF_FORMAT) {
    *error = path + " is not a SEQ file" + cli_not_seq_reason_get_f(path);
  } else if (answer == ANSWER_FAILED || em_error_occurred_f() != 0) {
    *error = cli_movara_error_line_get_f(path, cli_movara_error_take_f("the import failed"));
  } else {
    *error = path + ": the SEQ import answered " + std::to_string(answer);
  }
  if (em_error_occurred_f() != 0) {
    em_error_reset();
  }
  // A failed import leaves nothing behind, not even an animation the
  // plug-in made and then did not hand over.
  for (void* live : mvh_animations_get_f()) {
    const bool older = std::find(animations_before.begin(), animations_before.end(), live) !=
                       animations_before.end();
    if (!older && (!succeeded || live != imported)) {
      anm_animation_dispose(live);
    }
  }
  if (succeeded) {
    *animation = imported;
  }
  return succeeded;
}

bool cli_seq_export_f(CLI_PLUGIN_SESSION_TYPE* orlune, void* animation, const std::string& path,
                      long start_frame, long end_frame, std::vector<std::string>* written,
                      std::string* error) {
  const fs::path destination(path);
  const std::string file_name = destination.filename().string();
  std::error_code status_error;
  // std::filesystem gives an empty file name for a path that ends in a separator, so "out/" is
  // refused here like ".", ".." or an existing folder.
  if (file_name.empty() || file_name == "." || file_name == ".." || fs::is_directory(destination, status_error)) {
    *error = path + ": is a folder; give a file name such as walk.seq";
    return false;
  }
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, status_error)) {
    *error = path + ": the folder " + folder.string() + " does not exist";
    return false;
  }
  // The files Orlune is to write, known before it writes them: names it
  // would cut at its 255-byte limit, or that would coincide, are refused.
  const std::vector<std::string> destinations = cli_output_seq_figure_paths_get_f(
      path, static_cast<std::size_t>(std::max<MOVARA_LONG_TYPE>(0, anm_animation_figure_count_get_f(animation))));
  bool usage = false;
  // No inputs are passed and force is set, so a read-only target is not refused here. Names,
  // duplicates, file kinds and folders are still checked.
  if (!cli_output_check_f(path, destinations, "seq", {}, true, error, &usage)) {
    return false;
  }

  // The scratch folder: beside the destination, so that files move into
  // place by renaming.
  std::string scratch_text;
  if (!cli_output_scratch_folder_make_f(path, &scratch_text, error)) {
    return false;
  }
  const fs::path scratch(scratch_text);
  CLI_OUTPUT_SET_TYPE set;
  // Used on every exit, success included. It closes the set first to remove what is left of its
  // scratch, then removes the scratch folder with whatever Orlune wrote.
  const auto scratch_remove = [&scratch, &set]() {
    cli_output_set_close(&set);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  };

  FM_FILE_IDENTIFIER_TYPE identifier;
  // Orlune writes into the scratch folder under the destination's own name. When this fails, the
  // long-name message is replaced by one that names the user's path.
  if (!cli_identifier_make_f(&identifier, (scratch / file_name).string(), error)) {
    scratch_remove();
    *error = path + ": the name or folder is too long for Movara";
    return false;
  }
  if (em_error_occurred_f() != 0) {
    em_error_reset();
  }
  // The list goes to two requests before the frame range is set, then to the export, and it is
  // disposed whatever the answer.
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  cli_plugin_request_f(orlune, MSG_REQUEST_1, list);
  cli_plugin_request_f(orlune, MSG_REQUEST_4, list);
  mvh_export_options_set(list, start_frame, end_frame);
  const long answer = cli_plugin_request_f(orlune, MSG_EXPORT, list, animation, &identifier);
  mvh_filter_data_list_dispose(list);
  // Here an answer of 0 means success. On failure, the scratch path in the message becomes the
  // folder, so out/.movara-export-123-0/walk.seq reads out/walk.seq.
  if (answer != 0 || em_error_occurred_f() != 0) {
    // Movara's message names the scratch folder; the user knows the destination.
    const std::string message = cli_text_replace_get_f(
        cli_movara_error_take_f("the export failed (answer " + std::to_string(answer) + ")"),
        scratch.string(), folder.string());
    *error = path + ": " + message;
    scratch_remove();
    return false;
  }

  // No success without its files: the folder holds exactly the files
  // expected, one for each figure.
  std::vector<std::string> found;
  // Stepped with an error code: a folder that fails mid-listing is a failure, not an exception.
  for (fs::directory_iterator entry(scratch, status_error), end; !status_error && entry != end;
       entry.increment(status_error)) {
    found.push_back(entry->path().filename().string());
  }
  // On a listing error, the names found so far are dropped, so the message says no file was
  // written and appends the cause.
  if (status_error) found.clear();
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected;
  for (const std::string& file : destinations) {
    expected.push_back(fs::path(file).filename().string());
  }
  std::sort(expected.begin(), expected.end());
  if (found != expected) {
    std::string missing;
    for (const std::string& name : expected) {
      // Only expected names are looked for. When none is missing, the difference lies in extra
      // files, which the message reports without naming them.
      if (!std::binary_search(found.begin(), found.end(), name)) missing += (missing.empty() ? "" : ", ") + name;
    }
    *error = path + ": Orlune answered success but " +
             (found.empty() ? std::string("wrote no file")
                            : missing.empty() ? "wrote files other than those of the figures"
                                              : "did not write " + missing) +
             (status_error ? " (" + status_error.message() + ")" : std::string()) + "; nothing was replaced";
    scratch_remove();
    return false;
  }
  if (!cli_output_set_open_f(&set, destinations, error)) {
    scratch_remove();
    return false;
  }
  // The scratch names chosen by the set open are replaced by Orlune's files in the scratch folder,
  // so the commit moves those files over each target.
  for (CLI_OUTPUT_FILE_TYPE& file : set.files) {
    file.scratch = (scratch / fs::path(file.named).filename()).string();
  }
  if (!cli_output_set_commit_f(&set, error)) {
    scratch_remove();
    return false;
  }
  *written = destinations;
  scratch_remove();
  return true;
}
