// The stand-in Movara's core: the state, the error state, the journal, fault
// injection, memory blocks, strings, the status window and mvh_reset.
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "movara_internal.h"

namespace mvh {

namespace {

struct FUNCTION_INFO_TYPE {
  const char* name;
  bool fallible;
};

// One entry is generated per item of MVH_FUNCTION_LIST. The lookups index this table by id, so
// entry i must describe the function whose id is i.
const FUNCTION_INFO_TYPE function_table[FN_COUNT] = {
#define MVH_FUNCTION_INFO(name, fallible) {#name, fallible != 0},
    MVH_FUNCTION_LIST(MVH_FUNCTION_INFO)
#undef MVH_FUNCTION_INFO
};

}  // namespace

const char* function_name_get_f(FUNCTION_ID_TYPE id) {
  // An id at or past FN_COUNT yields an empty name rather than reading past the table.
  return id < FN_COUNT ? function_table[id].name : "";
}

bool function_fallible_f(FUNCTION_ID_TYPE id) { return id < FN_COUNT && function_table[id].fallible; }

// This is a linear search over all names. FN_COUNT means no function has that name, and callers
// treat it as not found.
FUNCTION_ID_TYPE function_id_get_f(const std::string& name) {
  for (int i = 0; i < FN_COUNT; ++i) {
    if (name == function_table[i].name) return static_cast<FUNCTION_ID_TYPE>(i);
  }
  return FN_COUNT;
}

STATE_TYPE* state_instance = nullptr;

// The state is created on first use and is never deleted here. Its fields are cleared by
// mvh_reset, not freed.
STATE_TYPE& state_create_f() {
  if (state_instance == nullptr) state_instance = new STATE_TYPE();
  return *state_instance;
}

void error_set(const std::string& message) {
  STATE_TYPE& state = state_get_f();
  // The first error wins: later messages are ignored until em_error_reset or mvh_reset clears the
  // flag. An empty message is replaced, so an error never reads as blank.
  if (state.error) return;
  state.error = true;
  state.error_message = message.empty() ? std::string("unspecified error") : message;
}

bool fault_fires_f(FUNCTION_ID_TYPE id) {
  STATE_TYPE& state = state_get_f();
  bool fails = false;
  MVH_FAULT_MODE_TYPE mode = MVH_FAULT_SILENT;
  // Each fault that matches this id, or that was armed with FN_COUNT for any id, counts down. One
  // that reaches 0 fires and is erased, and i is not advanced because the next fault shifts into
  // slot i. For example, a fault armed with n = 3 fires on the third matching call. Several faults
  // can fire on one call.
  for (std::size_t i = 0; i < state.faults.size();) {
    FAULT_TYPE& fault = state.faults[i];
    if (fault.function == FN_COUNT || fault.function == id) {
      if (--fault.remaining <= 0) {
        fails = true;
        // The call sets an error if any fired fault asked for one, even when another fired
        // silently.
        if (fault.mode == MVH_FAULT_WITH_ERROR) mode = MVH_FAULT_WITH_ERROR;
        state.faults.erase(state.faults.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
  if (!fails) return false;
  state.fault_fired = true;
  ++state.faults_fired;
  if (mode == MVH_FAULT_WITH_ERROR) {
    error_set(std::string(function_name_get_f(id)) + " failed (injected fault)");
  }
  return true;
}

std::string handle_text_get_f(const void* handle) {
  char text[32];
  // The buffer size of 32 leaves room for any pointer's text, so the handle's text is never cut.
  std::snprintf(text, sizeof(text), "%p", handle);
  return text;
}

namespace {

// True when the text is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool text_utf8_f(const std::string& text) {
  // ASCII bytes pass alone. C0, C1, F5–FF and stray continuation bytes fall into the final else.
  // For E0, ED, F0 and F4, the second byte's range is narrowed to exclude overlong forms,
  // surrogates and code points above U+10FFFF. For example, E0 80 80 fails because 80 < A0.
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char first = static_cast<unsigned char>(text[at]);
    std::size_t size = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first < 0x80) {
      ++at;
      continue;
    } else if (first >= 0xC2 && first <= 0xDF) {
      size = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      size = 3;
      low = first == 0xE0 ? 0xA0 : 0x80;
      high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
      size = 4;
      low = first == 0xF0 ? 0x90 : 0x80;
      high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is not UTF-8.
    if (text.size() - at < size) return false;
    for (std::size_t index = 1; index < size; ++index) {
      const unsigned char next = static_cast<unsigned char>(text[at + index]);
      if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xBF)) return false;
    }
    at += size;
  }
  return true;
}

}  // namespace

// `size` counts the terminator, so at most size - 1 bytes are copied. A null buffer or a size of
// zero or less writes nothing. memmove allows the text to overlap the buffer.
void text_copy(char* buffer, long size, const std::string& text) {
  if (buffer == nullptr || size <= 0) return;
  std::size_t length = text.size();
  if (length > static_cast<std::size_t>(size - 1)) {
    length = static_cast<std::size_t>(size - 1);
    // A UTF-8 text is cut before the character that does not fit, so that
    // what is left is UTF-8 still; other bytes are cut where they must be.
    if (text_utf8_f(text)) {
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) --length;
    }
  }
  std::memmove(buffer, text.data(), length);
  buffer[length] = '\0';
}

// A null pointer reads as empty text.
std::string text_get_f(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

void status_notify() {
  STATE_TYPE& state = state_get_f();
  // With no listener set, status changes are only stored.
  if (state.status_listener != nullptr) state.status_listener(state.status, state.status_listener_data);
}

}  // namespace mvh

using namespace mvh;

// ===========================================================================
// em_: the error state.

unsigned char MOVARA_CALL em_error_occurred_f() {
  journal(FN_em_error_occurred_f);
  return state_get_f().error ? 1 : 0;
}

void MOVARA_CALL em_error_reset() {
  journal(FN_em_error_reset);
  STATE_TYPE& state = state_get_f();
  // Clearing the flag lets the next error_set record its message.
  state.error = false;
  state.error_message.clear();
}

// ===========================================================================
// mm_: memory blocks.

char* MOVARA_CALL mm_pointer_create(MOVARA_LONG_TYPE size) {
  // The fault check comes first, so an injected failure returns before any misuse is counted or
  // memory is taken.
  if (fallible_call_fails_f(FN_mm_pointer_create)) return nullptr;
  STATE_TYPE& state = state_get_f();
  if (call_misuse_check_f(size <= 0)) {
    error_set("cannot allocate a block of " + std::to_string(size) + " bytes");
    return nullptr;
  }
  std::size_t bytes = static_cast<std::size_t>(size);
  // A block_limit of 0 means no limit. For example, with a limit of 100 and 80 bytes live, a
  // request for 30 gives 110 > 100 and fails.
  if (state.block_limit > 0 && state.block_bytes + size > state.block_limit) {
    error_set("out of memory: cannot allocate " + std::to_string(size) + " bytes");
    return nullptr;
  }
  // calloc hands out zeroed bytes.
  char* block = static_cast<char*>(std::calloc(bytes, 1));
  if (block == nullptr) {
    error_set("out of memory: cannot allocate " + std::to_string(size) + " bytes");
    return nullptr;
  }
  // Each block's size is recorded, so that dispose can subtract exactly what create added.
  state.blocks.emplace(block, bytes);
  state.block_bytes += size;
  if (state.block_bytes > state.block_bytes_peak) state.block_bytes_peak = state.block_bytes;
  return block;
}

void MOVARA_CALL mm_pointer_dispose(char* block) {
  journal(FN_mm_pointer_dispose);
  STATE_TYPE& state = state_get_f();
  if (block == nullptr) {
    ++state.block_misuse;  // the interface promises nothing for null
    return;
  }
  // Only blocks found in the map are freed, so a second dispose of the same block is counted as
  // misuse and frees nothing.
  auto found = state.blocks.find(block);
  if (found == state.blocks.end()) {
    ++state.block_misuse;  // never handed out, or already disposed of
    return;
  }
  state.block_bytes -= static_cast<long long>(found->second);
  state.blocks.erase(found);
  std::free(block);
}

// ===========================================================================
// st_: strings.

char* MOVARA_CALL st_str_copy_f(char* destination, char* source, short size) {
  journal(FN_st_str_copy_f);
  // With no usable destination, nothing is written.
  if (call_misuse_check_f(destination == nullptr || size <= 0)) return destination;
  if (call_misuse_check_f(source == nullptr)) {
    destination[0] = '\0';
    return destination;
  }
  // At most size - 1 bytes are copied and the result is always terminated. For example, size 4
  // with "hello" gives "hel".
  std::size_t limit = static_cast<std::size_t>(size) - 1;
  std::size_t length = 0;
  while (length < limit && source[length] != '\0') ++length;
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

unsigned char MOVARA_CALL st_str_equal_f(char* first, char* second) {
  journal(FN_st_str_equal_f);
  // Two nulls compare equal; one null against a text compares unequal.
  if (call_misuse_check_f(first == nullptr || second == nullptr)) return first == second ? 1 : 0;
  return std::strcmp(first, second) == 0 ? 1 : 0;
}

short MOVARA_CALL st_str_length_get_f(char* text) {
  journal(FN_st_str_length_get_f);
  if (call_misuse_check_f(text == nullptr)) return 0;
  std::size_t length = std::strlen(text);
  // The length is capped at 32767 so that it fits the short result.
  return length > 32767 ? static_cast<short>(32767) : static_cast<short>(length);
}

namespace mvh {

// Movara's `%ld` reads a 32-bit long. Where the C library's long is wider the
// format is rewritten before it reaches vsnprintf: the `l` of a d, i, u, x, X
// or o conversion is dropped, so the conversion reads the int that the caller
// passed. Flags, width, precision (also `*`) and `%%` pass through; `ll`
// stays a long long; a lone `%` at the end is printed as a percent sign.
std::string format_translate_f(const char* format) {
  std::string out;
  out.reserve(std::strlen(format) + 4);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    out += *p++;
    // A lone final percent is written as "%%", so vsnprintf prints one percent sign.
    if (*p == '\0') {
      out += '%';
      break;
    }
    if (*p == '%') {
      out += *p++;
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) out += *p++;
    if (*p == '*') {
      out += *p++;
    } else {
      while (std::isdigit(static_cast<unsigned char>(*p))) out += *p++;
    }
    if (*p == '.') {
      out += *p++;
      if (*p == '*') {
        out += *p++;
      } else {
        while (std::isdigit(static_cast<unsigned char>(*p))) out += *p++;
      }
    }
    // Only a single `l` before an integer conversion is dropped. For example, "%5ld" becomes
    // "%5d". "%lld" keeps both l's, because p[1] is `l`, and "%lf" is kept because f is not in the
    // list.
    if (p[0] == 'l' && p[1] != '\0' && p[1] != 'l' && std::strchr("diuxXo", p[1]) != nullptr) {
      ++p;  // Movara's long is the int passed
    } else {
      while (*p != '\0' && std::strchr("hljztL", *p) != nullptr) out += *p++;
    }
    // The conversion text copied so far is re-emitted with each percent doubled, so it prints
    // literally. For example, a format ending in "%5" yields "%%5", which prints "%5".
    if (*p == '\0') {
      // A conversion cut off by the end of the format: print what is there.
      std::size_t start = out.rfind('%');
      std::string rest = out.substr(start);
      out.erase(start);
      for (char c : rest) {
        out += c;
        if (c == '%') out += '%';
      }
      break;
    }
    out += *p++;
  }
  return out;
}

}  // namespace mvh

char* MOVARA_CALL st_nprintf_f(char* buffer, short size, char* format, ...) {
  journal(FN_st_nprintf_f);
  if (call_misuse_check_f(buffer == nullptr || size <= 0)) return buffer;
  if (call_misuse_check_f(format == nullptr)) {
    buffer[0] = '\0';
    return buffer;
  }
  // The translated copy is built before va_start, so the argument list is read only once, by
  // vsnprintf.
  std::string translated = format_translate_f(format);
  va_list arguments;
  va_start(arguments, format);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  // The format is not a literal, so the compiler's format check is silenced around this one call.
  int written = std::vsnprintf(buffer, static_cast<std::size_t>(size), translated.c_str(), arguments);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  va_end(arguments);
  // Some C libraries (Windows' msvcrt) answer -1 on truncation and leave the
  // buffer unterminated: end the text at the bound in every such case.
  if (written < 0 || written >= size) buffer[size - 1] = '\0';
  return buffer;
}

// ===========================================================================
// stw_: the status window.

namespace {

bool status_open_check_f() {
  STATE_TYPE& state = state_get_f();
  // Calls on a closed window are counted as misuse and change nothing.
  if (!state.status.open) {
    ++state.status.misuse_count;
    return false;
  }
  return true;
}

}  // namespace

MOVARA_LONG_TYPE MOVARA_CALL stw_status_initialize_e(char* title, unsigned char flag) {
  // Apart from an injected fault, the call returns 0 even on misuse.
  if (fallible_call_fails_f(FN_stw_status_initialize_e)) return -1;
  STATE_TYPE& state = state_get_f();
  // Reopening an open window counts as misuse but still resets every field below.
  if (state.status.open) ++state.status.misuse_count;
  (void)call_misuse_check_f(title == nullptr);
  state.status.open = true;
  ++state.status.open_count;
  state.status.flag = flag;
  state.status.title = text_get_f(title);
  state.status.job_type.clear();
  state.status.job_object.clear();
  state.status.range_low = 0;
  state.status.range_high = 0;
  state.status.progress = 0;
  state.status.increment_count = 0;
  // The listener sees every field reset together in one notification.
  status_notify();
  return 0;
}

MOVARA_LONG_TYPE MOVARA_CALL stw_status_job_type_name_set_e(char* name) {
  journal(FN_stw_status_job_type_name_set_e);
  if (!status_open_check_f()) return -1;
  (void)call_misuse_check_f(name == nullptr);
  state_get_f().status.job_type = text_get_f(name);
  status_notify();
  return 0;
}

MOVARA_LONG_TYPE MOVARA_CALL stw_status_job_object_name_set_e(char* name) {
  journal(FN_stw_status_job_object_name_set_e);
  if (!status_open_check_f()) return -1;
  (void)call_misuse_check_f(name == nullptr);
  state_get_f().status.job_object = text_get_f(name);
  status_notify();
  return 0;
}

MOVARA_LONG_TYPE MOVARA_CALL stw_status_range_change_e(MOVARA_LONG_TYPE low, MOVARA_LONG_TYPE high) {
  journal(FN_stw_status_range_change_e);
  if (!status_open_check_f()) return -1;
  state_get_f().status.range_low = low;
  state_get_f().status.range_high = high;
  status_notify();
  return 0;
}

MOVARA_LONG_TYPE MOVARA_CALL stw_status_progress_increment_e(MOVARA_LONG_TYPE steps) {
  journal(FN_stw_status_progress_increment_e);
  if (!status_open_check_f()) return -1;
  // Progress is not clamped to the range.
  state_get_f().status.progress += steps;
  // increment_count counts calls, not steps.
  ++state_get_f().status.increment_count;
  status_notify();
  return 0;
}

void MOVARA_CALL stw_status_end() {
  journal(FN_stw_status_end);
  // Ending a window that is already closed is misuse and does not notify.
  if (!status_open_check_f()) return;
  state_get_f().status.open = false;
  status_notify();
}

// ===========================================================================
// The control API: state, error, journal, faults, counters, status.

void mvh_reset() {
  STATE_TYPE& state = state_get_f();
  // The model and files are reset before the error is cleared, because files_reset flushes write
  // buffers and a failed flush sets the error state.
  model_reset();
  files_reset();
  state.error = false;
  state.error_message.clear();
  state.journal.clear();
  state.journal_names.clear();
  state.journal_dropped = 0;
  for (long long& count : state.call_counts) count = 0;
  state.faults.clear();
  state.fallible_calls = 0;
  state.fault_fired = false;
  state.faults_fired = 0;
  // Live blocks survive a reset, so the peak restarts at the bytes still held, not at 0.
  state.block_bytes_peak = state.block_bytes;
  state.block_misuse = 0;
  state.block_limit = 0;
  // The listener, journal_enabled and journal_limit are left as they are.
  state.status = MVH_STATUS_TYPE();
  state.handle_misuse = 0;
  state.call_misuse = 0;
  state.last_angle_order = 0;
}

std::string mvh_error_message_get_f() {
  STATE_TYPE& state = state_get_f();
  // The message is empty while no error is pending, even if an old one is still stored.
  return state.error ? state.error_message : std::string();
}

void mvh_error_set(const std::string& message) { error_set(message); }

const std::vector<std::string>& mvh_journal_get_f() {
  STATE_TYPE& state = state_get_f();
  // Names are built lazily: only journal entries added since the last call are converted. This
  // works because the journal and the names list are always cleared together.
  state.journal_names.reserve(state.journal.size());
  for (std::size_t i = state.journal_names.size(); i < state.journal.size(); ++i) {
    state.journal_names.emplace_back(function_name_get_f(static_cast<FUNCTION_ID_TYPE>(state.journal[i])));
  }
  return state.journal_names;
}

void mvh_journal_clear() {
  STATE_TYPE& state = state_get_f();
  state.journal.clear();
  // shrink_to_fit gives back the memory a long journal took.
  state.journal.shrink_to_fit();
  state.journal_names.clear();
  state.journal_names.shrink_to_fit();
  state.journal_dropped = 0;
  for (long long& count : state.call_counts) count = 0;
}

void mvh_journal_enable(bool enabled) { state_get_f().journal_enabled = enabled; }
bool mvh_journal_enabled_f() { return state_get_f().journal_enabled; }

void mvh_journal_limit_set(long long entries) {
  // A negative limit is stored as 0.
  state_get_f().journal_limit = entries < 0 ? 0 : static_cast<std::size_t>(entries);
}

long long mvh_journal_dropped_count_get_f() { return state_get_f().journal_dropped; }

long long mvh_journal_call_count_get_f(const std::string& function) {
  FUNCTION_ID_TYPE id = function_id_get_f(function);
  // An unknown function name gives a count of 0.
  return id == FN_COUNT ? 0 : state_get_f().call_counts[id];
}

const std::vector<std::string>& mvh_function_names_get_f() {
  // The list is built once and never freed, so the returned reference stays valid for the whole
  // run.
  static const std::vector<std::string>* names = [] {
    auto* list = new std::vector<std::string>();
    for (int i = 0; i < FN_COUNT; ++i) list->emplace_back(function_table[i].name);
    return list;
  }();
  return *names;
}

bool mvh_function_fallible_f(const std::string& function) {
  return function_fallible_f(function_id_get_f(function));
}

void mvh_fault_call_fail(const std::string& function, long n, MVH_FAULT_MODE_TYPE mode) {
  STATE_TYPE& state = state_get_f();
  FUNCTION_ID_TYPE id = function_id_get_f(function);
  // fault_fired is cleared, so mvh_fault_fired_f reports only faults fired after this arming.
  state.fault_fired = false;
  // An unknown or infallible name is armed too but can never fire.
  FAULT_TYPE fault;
  fault.function = id == FN_COUNT || !function_fallible_f(id) ? static_cast<FUNCTION_ID_TYPE>(0xFF) : id;
  // An n below 1 is raised to 1, which makes the next matching call fail.
  fault.remaining = n < 1 ? 1 : n;
  fault.mode = mode;
  state.faults.push_back(fault);
}

void mvh_fault_any_fail(long n, MVH_FAULT_MODE_TYPE mode) {
  STATE_TYPE& state = state_get_f();
  state.fault_fired = false;
  FAULT_TYPE fault;
  // FN_COUNT matches any id in fault_fires_f.
  fault.function = FN_COUNT;
  fault.remaining = n < 1 ? 1 : n;
  fault.mode = mode;
  state.faults.push_back(fault);
}

void mvh_fault_clear() {
  STATE_TYPE& state = state_get_f();
  state.faults.clear();
  // Clearing also restarts the counters, so a new test starts from zero.
  state.fallible_calls = 0;
  state.fault_fired = false;
  state.faults_fired = 0;
}

long mvh_fault_fallible_call_count_get_f() { return state_get_f().fallible_calls; }
bool mvh_fault_fired_f() { return state_get_f().fault_fired; }
long mvh_fault_fired_count_get_f() { return state_get_f().faults_fired; }
long mvh_fault_armed_count_get_f() { return static_cast<long>(state_get_f().faults.size()); }

long mvh_live_block_count_get_f() { return static_cast<long>(state_get_f().blocks.size()); }
long long mvh_live_block_bytes_get_f() { return state_get_f().block_bytes; }
long long mvh_live_block_bytes_peak_get_f() { return state_get_f().block_bytes_peak; }
long mvh_block_misuse_count_get_f() { return state_get_f().block_misuse; }
void mvh_memory_limit_set(long long bytes) { state_get_f().block_limit = bytes < 0 ? 0 : bytes; }
long mvh_handle_misuse_count_get_f() { return state_get_f().handle_misuse; }
long mvh_call_misuse_count_get_f() { return state_get_f().call_misuse; }
long mvh_misuse_count_get_f() {
  const STATE_TYPE& state = state_get_f();
  // The total is the sum of the four separate misuse counters.
  return state.block_misuse + state.handle_misuse + state.call_misuse + state.status.misuse_count;
}

const MVH_STATUS_TYPE& mvh_status_get_f() { return state_get_f().status; }

void mvh_status_listener_set(MVH_STATUS_LISTENER_TYPE listener, void* user_data) {
  // A null listener stops notifications, because status_notify checks for null.
  state_get_f().status_listener = listener;
  state_get_f().status_listener_data = user_data;
}
