#include "seq_import_check.h"

#include <cstdint>
#include <cstdio>

#include "cli_inspect.h"
#include "seq_format.h"

namespace {

constexpr std::uint8_t SEQ_FAULT_CHOICE_LOWEST = 0xC0;
constexpr std::uint8_t SEQ_FAULT_CHOICE_SILENT = 0x20;
constexpr std::uint8_t SEQ_FAULT_CHOICE_HIGH_BITS = 0x1F;
constexpr long long SEQ_IMPORT_MEMORY_SPARE = 65536;

void* seq_animation_none_get_f() { return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }

// A value no import stores: shows that the animation argument was left alone.
int seq_marker_storage = 0;
void* seq_marker_get_f() { return &seq_marker_storage; }

bool seq_file_put_f(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // A new file rather than the old one truncated: some file systems write a
  // truncated and rewritten file through to the disk when it is closed,
  // which would make every import wait for the disk.
  (void)std::remove(path.c_str());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

const char* seq_verdict_text_get_f(SEQ_VERDICT_TYPE verdict) {
  switch (verdict) {
    case SEQ_VERDICT_IMPORTED:
      return "imported";
    case SEQ_VERDICT_REFUSED:
      return "refused";
    case SEQ_VERDICT_NOT_SEQ:
      return "not SEQ";
  }
  return "?";
}

}  // namespace

SEQ_FAULT_CHOICE_TYPE seq_fault_choice_get_f(const std::uint8_t* data, std::size_t size) {
  SEQ_FAULT_CHOICE_TYPE choice;
  if (size < 2 || data[0] < SEQ_FAULT_CHOICE_LOWEST) {
    return choice;
  }
  choice.armed = true;
  choice.call = ((static_cast<long>(data[0] & SEQ_FAULT_CHOICE_HIGH_BITS) << 8) | data[1]) + 1;
  choice.mode = (data[0] & SEQ_FAULT_CHOICE_SILENT) != 0 ? MVH_FAULT_SILENT : MVH_FAULT_WITH_ERROR;
  choice.prefix_size = 2;
  return choice;
}

SEQ_VERDICT_TYPE seq_walk_verdict_get_f(const std::vector<std::uint8_t>& bytes, std::string* why) {
  const CLI_SEQ_WALK_TYPE walk = cli_seq_walk_f(bytes);
  if (!walk.magic_read || !seq_magic_check_f(walk.magic)) {
    *why = walk.fault;
    return SEQ_VERDICT_NOT_SEQ;
  }
  // Only bytes after the heading track leave a fault once all four root
  // tracks were read; the import never reads that far.
  const bool walked = walk.fault.empty() || walk.root_tracks.size() == 4;
  if (!walked) {
    *why = walk.fault;
    return SEQ_VERDICT_REFUSED;
  }
  if (walk.frame_count == 0) {
    *why = "frame count 0";
    return SEQ_VERDICT_REFUSED;
  }
  if (walk.skeleton_name != "male" && walk.joint_count <= 0) {
    *why = "a built skeleton without joints cannot be completed";
    return SEQ_VERDICT_REFUSED;
  }
  *why = walk.fault.empty() ? "well formed" : "well formed up to " + walk.fault;
  return SEQ_VERDICT_IMPORTED;
}

SEQ_IMPORT_CHECKER_TYPE::~SEQ_IMPORT_CHECKER_TYPE() { close(); }

bool SEQ_IMPORT_CHECKER_TYPE::open_f(const std::string& module_path, const std::string& file_path,
                                     std::string* error) {
  close();
  if (!mvh_plugin_load_f(module_path, &plugin_, error)) {
    return false;
  }
  file_path_ = file_path;
  open_ = true;
  // The journal is not read; call counts are kept without it.
  mvh_journal_enable(false);
  return true;
}

void SEQ_IMPORT_CHECKER_TYPE::close() {
  if (!open_) {
    return;
  }
  mvh_reset();
  (void)mvh_plugin_request_f(plugin_, MSG_LIBD);
  mvh_plugin_unload(&plugin_);
  (void)std::remove(file_path_.c_str());
  open_ = false;
}

std::string SEQ_IMPORT_CHECKER_TYPE::input_check_f(const std::uint8_t* data, std::size_t size) {
  const SEQ_FAULT_CHOICE_TYPE fault = seq_fault_choice_get_f(data, size);
  return import_check_f(data + fault.prefix_size, size - fault.prefix_size, fault);
}

std::string SEQ_IMPORT_CHECKER_TYPE::file_check_f(const std::vector<std::uint8_t>& bytes) {
  return import_check_f(bytes.data(), bytes.size(), SEQ_FAULT_CHOICE_TYPE());
}

std::string SEQ_IMPORT_CHECKER_TYPE::import_check_f(const std::uint8_t* file, std::size_t size,
                                                    const SEQ_FAULT_CHOICE_TYPE& fault) {
  if (!open_) {
    return "the checker has no Vestan module";
  }
  mvh_reset();
  if (!seq_file_put_f(file_path_, file, size)) {
    return "cannot write " + file_path_;
  }
  FM_FILE_IDENTIFIER_TYPE identifier{};
  if (!mvh_file_identifier_make_f(&identifier, file_path_)) {
    return "the path " + file_path_ + " does not fit in a file identifier";
  }
  // A file of n bytes holds at most n bytes of key records, so Movara lends
  // the import no more memory than that (and a little for itself): a larger
  // key buffer is asked for on a claim the file cannot back, and fails as on
  // a real shortage. This keeps every input as cheap as its size.
  mvh_memory_limit_set(static_cast<long long>(size) + SEQ_IMPORT_MEMORY_SPARE);
  if (fault.armed) {
    mvh_fault_any_fail(fault.call, fault.mode);
  }
  void* animation = seq_marker_get_f();
  const long answer = mvh_plugin_request_f(plugin_, MSG_IMPA, nullptr, &identifier, &animation);
  const bool fired = mvh_fault_fired_f();
  const bool error = em_error_occurred_f() != 0;
  const bool handed_over = answer == ANSWER_HANDLED && animation != seq_animation_none_get_f();

  std::string finding;
  auto check = [&finding](bool holds, const std::string& text) {
    if (!holds && finding.empty()) {
      finding = text;
    }
  };
  check(answer == ANSWER_HANDLED || answer == ANSWER_NOT_OF_FORMAT || answer == ANSWER_FAILED,
        "answer " + std::to_string(answer) + " is none of 0, 2, 4");
  check(answer == ANSWER_HANDLED ? animation != seq_marker_get_f() : animation == seq_marker_get_f(),
        "answer " + std::to_string(answer) + " and the animation argument disagree");
  check(error == (answer == ANSWER_FAILED),
        "answer " + std::to_string(answer) + " with the error state " + (error ? "set" : "clear"));
  if (handed_over) {
    check(mvh_animation_live_f(animation), "the animation handed over is not live");
    check(anm_animation_figure_count_get_f(animation) == 1,
          "the animation handed over does not hold one figure");
  }
  check(mvh_open_file_count_get_f() == 0, "a file is left open");
  check(!mvh_status_get_f().open, "the status window is left open");
  check(mvh_live_block_count_get_f() == 0, "a memory block is not given back");
  check(mvh_animation_count_get_f() == (handed_over ? 1 : 0), "an animation is left behind");
  check(mvh_skeleton_loose_count_get_f() == 0, "a skeleton is left behind");
  // The import does not read stw_status_initialize_e's result: a status
  // window that failed to open sees the later status calls while closed.
  const bool status_failed = mvh_journal_call_count_get_f("stw_status_initialize_e") > 0 &&
                             mvh_status_get_f().open_count == 0;
  check(mvh_misuse_count_get_f() == (status_failed ? mvh_status_get_f().misuse_count : 0),
        "Movara's calls were misused (" + std::to_string(mvh_misuse_count_get_f()) + " times)");

  if (finding.empty() && !fired) {
    std::string why;
    const SEQ_VERDICT_TYPE expected =
        seq_walk_verdict_get_f(std::vector<std::uint8_t>(file, file + size), &why);
    const SEQ_VERDICT_TYPE found = answer == ANSWER_NOT_OF_FORMAT ? SEQ_VERDICT_NOT_SEQ
                                   : handed_over                  ? SEQ_VERDICT_IMPORTED
                                                                  : SEQ_VERDICT_REFUSED;
    check(found == expected, std::string("the import ") + seq_verdict_text_get_f(found) +
                                 " the file (answer " + std::to_string(answer) + ") but the walk says " +
                                 seq_verdict_text_get_f(expected) + ": " + why);
  }
  if (!finding.empty()) {
    finding += fault.armed ? " (fallible call " + std::to_string(fault.call) +
                                 (fault.mode == MVH_FAULT_SILENT ? " failed silently" : " failed") +
                                 (fired ? ")" : ", never reached)")
                           : "";
    const std::string message = mvh_error_message_get_f();
    if (!message.empty()) {
      finding += "; Movara says: " + message;
    }
  }
  mvh_reset();
  return finding;
}
