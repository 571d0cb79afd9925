// The three entry points of both plug-ins, called through stacks whose
// alignment the caller chooses: 16 bytes (what the 32-bit Linux ABI keeps) and
// 16 bytes plus 4, 8 or 12 (all that the 32-bit Windows ABI promises is 4).
// Whatever the caller's alignment, the plug-in must work and must call back
// into Movara (the 'CBIN' callback, the status window) on a 16-byte-aligned
// stack, since Movara's code may keep 16-byte SSE data on it. Two probes,
// written in assembly so that no compiler realigns them, record the
// alignment each call back arrives with.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "movara_api.h"
#include "movara_host.h"

static_assert(sizeof(void*) == 4, "a test of the 32-bit x86 calling convention");

namespace {

// What a probe saw: the bits of its stack's misalignment from 16 bytes, ORed
// over every call (0: always aligned), and how often it was called.
struct STACK_PROBE_TYPE {
  std::uint32_t misalignment = 0;
  std::uint32_t calls = 0;
};

}  // namespace

extern "C" {
// Copies the nine 32-bit words at `arguments` to `stack`, calls `entry` with
// the stack pointer there (so the arguments start at `stack`), and answers its
// answer on the caller's own stack again.
MOVARA_LONG_TYPE stack_call_f(PLUGIN_ENTRY_TYPE entry, const std::uint32_t* arguments, void* stack);
// Movara's 'CBIN' callback; the user data is a STACK_PROBE_TYPE. Answers 0.
MOVARA_LONG_TYPE stack_probe_callback_f(void* user_data, char* text, MOVARA_LONG_TYPE value);
// A status-window listener; the user data is a STACK_PROBE_TYPE.
void stack_probe_listener(const MVH_STATUS_TYPE& status, void* user_data);
}

// At a probe's first instruction the return address is on top of the stack and
// the caller's arguments start 4 bytes above it: that address is what the
// caller keeps aligned. stack_probe_record takes the STACK_PROBE_TYPE from the
// argument at `user_data_offset` from the stack pointer and records the call
// there (it uses %eax and %ecx).
asm(R"(
    .macro stack_probe_record user_data_offset
    movl \user_data_offset(%esp), %eax
    leal 4(%esp), %ecx
    andl $15, %ecx
    orl %ecx, (%eax)
    incl 4(%eax)
    .endm

    .text
    .globl stack_call_f
    .hidden stack_call_f
    .type stack_call_f, @function
stack_call_f:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %edi
    movl $9, %ecx
    cld
    rep movsl
    movl 8(%ebp), %eax
    movl 16(%ebp), %esp
    call *%eax
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
    .size stack_call_f, .-stack_call_f

    .globl stack_probe_callback_f
    .hidden stack_probe_callback_f
    .type stack_probe_callback_f, @function
stack_probe_callback_f:
    stack_probe_record 4
    xorl %eax, %eax
    ret
    .size stack_probe_callback_f, .-stack_probe_callback_f

    .globl stack_probe_listener
    .hidden stack_probe_listener
    .type stack_probe_listener, @function
stack_probe_listener:
    stack_probe_record 8
    ret
    .size stack_probe_listener, .-stack_probe_listener
)");

namespace {

enum ENTRY_KIND_TYPE { ENTRY_MAIN, ENTRY_USER_FUNCTION, ENTRY_DEFAULT_FUNCTION };
enum REQUEST_KIND_TYPE { REQUEST_CBIN, REQUEST_EXPORT, REQUEST_IMPORT };

struct ENTRY_CASE_TYPE {
  const char* label;
  bool vestan;  // else Orlune
  ENTRY_KIND_TYPE entry;
  REQUEST_KIND_TYPE request;
};

// Each entry point of each plug-in with a request that does real work there.
const ENTRY_CASE_TYPE entry_cases[] = {
    {"orlune main CBIN", false, ENTRY_MAIN, REQUEST_CBIN},
    {"orlune default function CBIN", false, ENTRY_DEFAULT_FUNCTION, REQUEST_CBIN},
    {"orlune main export", false, ENTRY_MAIN, REQUEST_EXPORT},
    {"orlune user function export", false, ENTRY_USER_FUNCTION, REQUEST_EXPORT},
    {"vestan main CBIN", true, ENTRY_MAIN, REQUEST_CBIN},
    {"vestan default function CBIN", true, ENTRY_DEFAULT_FUNCTION, REQUEST_CBIN},
    {"vestan main import", true, ENTRY_MAIN, REQUEST_IMPORT},
    {"vestan user function import", true, ENTRY_USER_FUNCTION, REQUEST_IMPORT},
};

std::uint32_t word_get_f(const void* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// The parameter: the arguments' offset from 16-byte alignment.
class ENTRY_ALIGNMENT_TEST : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    mvh_reset();
    scratch_directory = std::string(TEST_SCRATCH_DIRECTORY) + "/offset_" + std::to_string(GetParam());
    std::filesystem::remove_all(scratch_directory);
    std::filesystem::create_directories(scratch_directory);
    std::string error;
    ASSERT_TRUE(mvh_plugin_load_f(VESTAN_MODULE_PATH, &vestan_plugin, &error)) << error;
    ASSERT_TRUE(mvh_plugin_load_f(ORLUNE_MODULE_PATH, &orlune_plugin, &error)) << error;
    mvh_status_listener_set(stack_probe_listener, &listener_probe);

    // A stock male walking: a thigh swinging, the hip rising and turning.
    animation = anm_animation_create_f();
    void* figure = anm_animation_figure_add_f(animation, nullptr, 0);
    ASSERT_NE(figure, nullptr);
    quaternion forward = {0.9659258f, 0.25881904f, 0.0f, 0.0f};
    quaternion back = {0.9659258f, -0.25881904f, 0.0f, 0.0f};
    fgf_frame_joint_orientation_set(figure, 0, 13, &forward);
    fgf_frame_joint_orientation_set(figure, 10, 13, &back);
    fgf_frame_value_set_f(figure, 0, 2, 95.0f);
    fgf_frame_value_set_f(figure, 10, 2, 97.25f);
    fgf_frame_value_set_f(figure, 10, 1000000, 45.0f);
    ASSERT_EQ(em_error_occurred_f(), 0) << mvh_error_message_get_f();
  }
  void TearDown() override {
    mvh_status_listener_set(nullptr, nullptr);
    mvh_plugin_unload(&orlune_plugin);
    mvh_plugin_unload(&vestan_plugin);
    mvh_reset();
  }

  // One request through the entry point, its arguments `GetParam()` bytes
  // past a 16-byte boundary of a stack of its own.
  MOVARA_LONG_TYPE entry_call_f(const ENTRY_CASE_TYPE& entry_case, MOVARA_LONG_TYPE selector,
                                const void* argument_1, const void* argument_2,
                                const void* argument_3) {
    const MVH_PLUGIN_TYPE& plugin = entry_case.vestan ? vestan_plugin : orlune_plugin;
    PLUGIN_ENTRY_TYPE entry = entry_case.entry == ENTRY_MAIN ? plugin.main
                              : entry_case.entry == ENTRY_USER_FUNCTION
                                  ? plugin.library_user_function
                                  : plugin.library_function_default;
    const std::uint32_t arguments[9] = {static_cast<std::uint32_t>(selector),
                                        word_get_f(argument_1), word_get_f(argument_2),
                                        word_get_f(argument_3), 0, 0, 0, 0, 0};
    std::vector<unsigned char> stack(1 << 20);
    const std::uintptr_t stack_end = reinterpret_cast<std::uintptr_t>(stack.data() + stack.size());
    const std::uintptr_t aligned = (stack_end - 64) & ~static_cast<std::uintptr_t>(15);
    return stack_call_f(entry, arguments, reinterpret_cast<void*>(aligned + GetParam()));
  }

  std::string scratch_directory;
  MVH_PLUGIN_TYPE vestan_plugin;
  MVH_PLUGIN_TYPE orlune_plugin;
  void* animation = nullptr;
  STACK_PROBE_TYPE callback_probe;
  STACK_PROBE_TYPE listener_probe;
};

TEST_P(ENTRY_ALIGNMENT_TEST, every_entry_point_works_and_calls_back_on_an_aligned_stack) {
  // Vestan imports what Orlune exported before it in this table.
  const std::string path = scratch_directory + "/walk.seq";
  for (const ENTRY_CASE_TYPE& entry_case : entry_cases) {
    SCOPED_TRACE(entry_case.label);
    callback_probe = {};
    listener_probe = {};
    FM_FILE_IDENTIFIER_TYPE identifier = {};
    ASSERT_TRUE(mvh_file_identifier_make_f(&identifier, path));
    switch (entry_case.request) {
      case REQUEST_CBIN: {
        LIBRARY_CALLBACK_TYPE callback = stack_probe_callback_f;
        EXPECT_EQ(entry_call_f(entry_case, MSG_CBIN, reinterpret_cast<void*>(callback),
                               &callback_probe, nullptr),
                  0);
        EXPECT_EQ(callback_probe.calls, 1u);
        break;
      }
      case REQUEST_EXPORT: {
        std::filesystem::remove(path);
        DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
        mvh_export_options_set(list, 0, 10);
        EXPECT_EQ(entry_call_f(entry_case, MSG_EXPORT, list, animation, &identifier), 0)
            << mvh_error_message_get_f();
        mvh_filter_data_list_dispose(list);
        EXPECT_GT(std::filesystem::file_size(path), 0u);
        break;
      }
      case REQUEST_IMPORT: {
        void* imported = reinterpret_cast<void*>(-1);
        EXPECT_EQ(entry_call_f(entry_case, MSG_IMPA, nullptr, &identifier, &imported), 0)
            << mvh_error_message_get_f();
        ASSERT_TRUE(mvh_animation_live_f(imported));
        EXPECT_GT(mvh_figure_key_count_get_f(anm_animation_figure_get_by_index_f(imported, 0)), 0);
        anm_animation_dispose(imported);
        break;
      }
    }
    if (entry_case.request != REQUEST_CBIN) {
      EXPECT_GT(listener_probe.calls, 0u);
    }
    EXPECT_EQ(callback_probe.misalignment, 0u) << "the 'CBIN' callback ran on a misaligned stack";
    EXPECT_EQ(listener_probe.misalignment, 0u) << "Movara's status window ran on a misaligned stack";
    EXPECT_EQ(mvh_open_file_count_get_f(), 0);
    EXPECT_EQ(mvh_live_block_count_get_f(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(offsets, ENTRY_ALIGNMENT_TEST, ::testing::Values(0u, 4u, 8u, 12u),
                         [](const ::testing::TestParamInfo<unsigned>& offset) {
                           return "offset_" + std::to_string(offset.param);
                         });

}  // namespace
