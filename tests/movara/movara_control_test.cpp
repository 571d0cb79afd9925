// Fault injection, the journal and the status window.
#include "movara_test_support.h"
#include "test_case_name.h"

namespace {

// Each call to the host interface is checked through em_error_occurred_f. A failed step returns
// false only after undoing what it made, so the counters in counters_expect_zero stay at zero
// whichever call fails.
class MOVARA_CONTROL_TEST : public MOVARA_TEST_TYPE {
 protected:
  // A small job that makes fallible calls of many kinds, cleaning up on every
  // path the way the plug-ins do; answers whether it ran to its end.
  bool job_run_f() {
    FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("job.bin");
    fm_file_create_e(&identifier);
    // Returns before opening, so no file handle can be left behind.
    if (em_error_occurred_f()) return false;
    MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 0);
    if (em_error_occurred_f()) return false;
    // The block may be null under a fault; the write is skipped then, and the file is still closed
    // below.
    char* block = mm_pointer_create(8);
    if (block != nullptr) {
      fm_file_write_f(file, block, 8);
      mm_pointer_dispose(block);
    }
    // The close comes before the error check, so a failed write still closes the file.
    fm_file_close(file);
    if (em_error_occurred_f()) return false;
    stw_status_initialize_e(text_f("Job"), 1);
    void* animation = anm_animation_create_f();
    bool done = false;
    // Failure is compared against failed_animation_get_f(), not null, because that is the value a
    // failed create gives here.
    if (animation != failed_animation_get_f()) {
      void* skeleton = skl_skeleton_skel_create_f(text_f("robot"));
      if (skeleton != nullptr) {
        short joint = skl_skeleton_joint_create_f(skeleton, text_f("base"));
        // A negative joint index means the joint was not made; no part object is created for it
        // then.
        void* object = joint >= 0 ? pob_part_object_obj_create_f(0) : nullptr;
        if (object != nullptr && skl_skeleton_part_object_attach_f(skeleton, joint, object)) {
          pob_part_object_cube_add(object, 1.0f, 1.0f, 1.0f, 0);
        }
        void* figure = nullptr;
        // The figure is added only if nothing has failed so far and the skeleton completes.
        if (!em_error_occurred_f() && skl_skeleton_skel_completed_f(skeleton, text_f(""))) {
          figure = anm_animation_figure_add_f(animation, skeleton, 1);
        }
        // Without a figure the skeleton is disposed here. Once added, it is left for
        // anm_animation_dispose below, and the skeleton count must still end at zero.
        if (figure == nullptr) {
          skl_skeleton_dispose(skeleton);
        } else {
          quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
          fgf_frame_joint_orientation_set(figure, 0, 0, &q);
          fgf_frame_value_set_f(figure, 0, CHANNEL_TRANSLATION_X, 1.0f);
          // The job counts as done only if the orientation and value writes also left no error.
          done = !em_error_occurred_f();
        }
      }
      anm_animation_dispose(animation);
    }
    // Reached on every path past the status opening, so the window is closed even when the job
    // fails.
    stw_status_end();
    return done;
  }

  void counters_expect_zero() {
    EXPECT_EQ(mvh_open_file_count_get_f(), 0);
    // Blocks are compared with the count at the start, not with zero, so blocks the fixture holds
    // do not count as leaks.
    EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
    EXPECT_EQ(mvh_animation_count_get_f(), 0);
    EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
  }
};

TEST_F(MOVARA_CONTROL_TEST, the_job_runs_clean_without_faults) {
  EXPECT_TRUE(job_run_f());
  EXPECT_FALSE(em_error_occurred_f());
  // The clean run makes fifteen fallible calls: the job reaches each function named in the
  // FUNCTIONS suite below once.
  EXPECT_EQ(mvh_fault_fallible_call_count_get_f(), 15);
  counters_expect_zero();
  EXPECT_EQ(mvh_misuse_count_get_f(), 0);
}

TEST_F(MOVARA_CONTROL_TEST, fault_sweep_over_every_fallible_call) {
  // One unfaulted run counts the fallible calls the sweep must cover.
  const long calls = [this] {
    job_run_f();
    return mvh_fault_fallible_call_count_get_f();
  }();
  ASSERT_GT(calls, 0);
  // Run n fails the nth fallible call of the job. Once n passes the count no fault fires, and the
  // loop must stop at exactly calls + 1 with the job done. The ASSERT_LE ends the loop if that
  // never happens.
  for (long n = 1;; ++n) {
    // The reset clears faults, error and counters, so each run starts alone.
    mvh_reset();
    mvh_fault_any_fail(n);
    bool done = job_run_f();
    if (!mvh_fault_fired_f()) {
      EXPECT_EQ(n, calls + 1);
      EXPECT_TRUE(done);
      break;
    }
    EXPECT_FALSE(done) << n;
    EXPECT_TRUE(em_error_occurred_f()) << n;
    // A failing run must report the injected fault and, through counters_expect_zero, leave
    // nothing open or allocated.
    EXPECT_NE(mvh_error_message_get_f().find("(injected fault)"), std::string::npos) << n;
    counters_expect_zero();
    ASSERT_LE(n, calls) << "the sweep does not end";
  }
}

TEST_F(MOVARA_CONTROL_TEST, silent_faults_answer_the_failure_value_only) {
  // A silent fault makes the call answer its failure value, here null, without setting the error.
  mvh_fault_call_fail("mm_pointer_create", 1, MVH_FAULT_SILENT);
  EXPECT_EQ(mm_pointer_create(10), nullptr);
  EXPECT_FALSE(em_error_occurred_f());
  EXPECT_TRUE(mvh_fault_fired_f());
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
}

TEST_F(MOVARA_CONTROL_TEST, named_fault_fails_the_nth_call_of_that_function_only) {
  // Calls are counted per function name, so only the third fgf_frame_value_set_f fails.
  mvh_fault_call_fail("fgf_frame_value_set_f", 3);
  void* animation = anm_animation_create_f();
  void* figure = anm_animation_figure_add_f(animation, nullptr, 1);
  EXPECT_EQ(mvh_fault_armed_count_get_f(), 1);
  EXPECT_EQ(fgf_frame_value_set_f(figure, 0, 1, 1.0f), 0);
  EXPECT_EQ(fgf_frame_value_set_f(figure, 1, 1, 1.0f), 0);
  EXPECT_FALSE(mvh_fault_fired_f());
  // Success answers 0 and the faulted call answers -1 with a message naming the function.
  EXPECT_EQ(fgf_frame_value_set_f(figure, 2, 1, 1.0f), -1);
  EXPECT_TRUE(mvh_fault_fired_f());
  EXPECT_EQ(mvh_error_message_get_f(), "fgf_frame_value_set_f failed (injected fault)");
  // After firing, the fault is disarmed, so the fourth call succeeds. Frames 0, 1 and 3 hold keys
  // (three in all) and frame 2 has none.
  EXPECT_EQ(fgf_frame_value_set_f(figure, 3, 1, 1.0f), 0);  // one call only
  EXPECT_EQ(mvh_figure_value_keys_get_f(figure, 1).size(), 3u);
  EXPECT_FALSE(fgf_frame_value_key_f(figure, 2, 1));  // no effect
  EXPECT_EQ(mvh_fault_armed_count_get_f(), 0);
  EXPECT_EQ(mvh_fault_fired_count_get_f(), 1);
}

// Each fallible function fails with its failure value and no effect: cases differ only in data.
struct FAULT_CASE_TYPE {
  const char* function;
};

class MOVARA_FAULT_BY_NAME_TEST : public MOVARA_CONTROL_TEST, public ::testing::WithParamInterface<FAULT_CASE_TYPE> {};

TEST_P(MOVARA_FAULT_BY_NAME_TEST, the_job_stops_with_the_error_set_and_nothing_left_open) {
  // Each name fails on its first call; functions the job reaches late see the earlier steps
  // succeed, and those must then be undone.
  mvh_fault_call_fail(GetParam().function, 1);
  EXPECT_FALSE(job_run_f());
  EXPECT_TRUE(mvh_fault_fired_f());
  EXPECT_EQ(mvh_error_message_get_f(), std::string(GetParam().function) + " failed (injected fault)");
  counters_expect_zero();
}

INSTANTIATE_TEST_SUITE_P(
    FUNCTIONS, MOVARA_FAULT_BY_NAME_TEST,
    ::testing::Values(FAULT_CASE_TYPE{"fm_file_create_e"}, FAULT_CASE_TYPE{"fm_file_open_f"},
                      FAULT_CASE_TYPE{"fm_file_write_f"}, FAULT_CASE_TYPE{"mm_pointer_create"},
                      FAULT_CASE_TYPE{"anm_animation_create_f"}, FAULT_CASE_TYPE{"anm_animation_figure_add_f"},
                      FAULT_CASE_TYPE{"skl_skeleton_skel_create_f"}, FAULT_CASE_TYPE{"skl_skeleton_joint_create_f"},
                      FAULT_CASE_TYPE{"skl_skeleton_part_object_attach_f"},
                      FAULT_CASE_TYPE{"skl_skeleton_skel_completed_f"},
                      FAULT_CASE_TYPE{"pob_part_object_obj_create_f"}, FAULT_CASE_TYPE{"pob_part_object_cube_add"},
                      FAULT_CASE_TYPE{"fgf_frame_value_set_f"}, FAULT_CASE_TYPE{"fgf_frame_joint_orientation_set"},
                      FAULT_CASE_TYPE{"stw_status_initialize_e"}),
    [](const ::testing::TestParamInfo<FAULT_CASE_TYPE>& test_case) {
      return test_case_name_get_f(test_case.param.function);
    });

// Each faulted call must answer its failure value and change nothing. The read leaves the buffer
// and position alone, the seek leaves the position at 0, the type stays 0, the list gains no
// record, and the status window stays closed.
TEST_F(MOVARA_CONTROL_TEST, failure_values_of_the_file_and_list_calls) {
  file_put("in.bin", {1, 2, 3, 4});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("in.bin");
  MOVARA_LONG_TYPE file = fm_file_open_f(&identifier, 1);
  mvh_fault_call_fail("fm_file_read_f", 1);
  char buffer[4] = {0, 0, 0, 0};
  EXPECT_EQ(fm_file_read_f(file, buffer, 4), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(fm_file_position_get_f(file), 0);  // no effect
  // The error is cleared before arming the next fault so each check sees only the next call's
  // error; a second error message does not replace the first.
  em_error_reset();
  mvh_fault_call_fail("fm_file_position_set_e", 1);
  EXPECT_NE(fm_file_position_set_e(file, 2, 0), 0);
  EXPECT_EQ(fm_file_position_get_f(file), 0);
  fm_file_close(file);
  em_error_reset();
  mvh_fault_call_fail("fm_file_type_and_creator_set_e", 1);
  EXPECT_NE(fm_file_type_and_creator_set_e(&identifier, 1, 2), 0);
  EXPECT_EQ(mvh_file_type_get_f(path_get_f("in.bin")), 0);
  em_error_reset();
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  mvh_fault_call_fail("fdt_filter_data_add_f", 1);
  EXPECT_EQ(fdt_filter_data_add_f(list, fourcc_f("SQO1"), 0, 54, 0), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_filter_data_record_count_get_f(list), 0);
  em_error_reset();
  mvh_fault_call_fail("stw_status_initialize_e", 1);
  stw_status_initialize_e(text_f("Export"), 1);
  EXPECT_FALSE(mvh_status_get_f().open);
  EXPECT_EQ(mvh_status_get_f().open_count, 0);
}

TEST_F(MOVARA_CONTROL_TEST, faults_on_infallible_or_unknown_names_never_fire) {
  // Faults armed on a call that cannot fail, or on a name that does not exist, stay armed but
  // never fire.
  mvh_fault_call_fail("em_error_occurred_f", 1);
  mvh_fault_call_fail("no_such_function_f", 1);
  em_error_occurred_f();
  char* block = mm_pointer_create(4);
  EXPECT_NE(block, nullptr);
  mm_pointer_dispose(block);
  EXPECT_FALSE(mvh_fault_fired_f());
  // Clearing removes armed faults and also sets the fallible call count back to 0.
  mvh_fault_clear();
  EXPECT_EQ(mvh_fault_armed_count_get_f(), 0);
  EXPECT_EQ(mvh_fault_fallible_call_count_get_f(), 0);
}

TEST_F(MOVARA_CONTROL_TEST, journal_names_every_call_in_order) {
  em_error_occurred_f();
  char* block = mm_pointer_create(4);
  mm_pointer_dispose(block);
  mvh_error_message_get_f();  // mvh_ calls are not journalled
  // The journal keeps host interface calls in the order made.
  EXPECT_EQ(mvh_journal_get_f(),
            (std::vector<std::string>{"em_error_occurred_f", "mm_pointer_create", "mm_pointer_dispose"}));
  EXPECT_EQ(mvh_journal_call_count_get_f("mm_pointer_create"), 1);
  mvh_journal_clear();
  EXPECT_TRUE(mvh_journal_get_f().empty());
  EXPECT_EQ(mvh_journal_call_count_get_f("mm_pointer_create"), 0);
}

TEST_F(MOVARA_CONTROL_TEST, journal_can_be_turned_off_and_is_capped) {
  // With the journal off nothing is recorded, but each call is still counted by name.
  mvh_journal_enable(false);
  EXPECT_FALSE(mvh_journal_enabled_f());
  for (int i = 0; i < 1000; ++i) em_error_occurred_f();
  EXPECT_TRUE(mvh_journal_get_f().empty());
  EXPECT_EQ(mvh_journal_call_count_get_f("em_error_occurred_f"), 1000);
  mvh_journal_enable(true);
  // A limit of 10 against 25 calls keeps 10 entries and counts 15 as dropped; the per-name count
  // still reaches 25.
  mvh_journal_limit_set(10);
  for (int i = 0; i < 25; ++i) em_error_reset();
  EXPECT_EQ(mvh_journal_get_f().size(), 10u);
  EXPECT_EQ(mvh_journal_dropped_count_get_f(), 15);
  EXPECT_EQ(mvh_journal_call_count_get_f("em_error_reset"), 25);
  // Puts the limit at 4 << 20, that is 4,194,304 entries, after the test.
  mvh_journal_limit_set(std::size_t(4) << 20);
}

// Copied fields of one status update, so each event keeps the values of its moment.
struct STATUS_EVENT_TYPE {
  bool open;
  long progress;
  std::string job_object;
};

// user_data is the events vector passed to mvh_status_listener_set; the status is copied because
// the reference points at live state.
void status_listen(const MVH_STATUS_TYPE& status, void* user_data) {
  static_cast<std::vector<STATUS_EVENT_TYPE>*>(user_data)->push_back(
      STATUS_EVENT_TYPE{status.open, status.progress, status.job_object});
}

TEST_F(MOVARA_CONTROL_TEST, status_window_records_and_tells_its_listener) {
  std::vector<STATUS_EVENT_TYPE> events;
  mvh_status_listener_set(status_listen, &events);
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("walk.seq");
  // Seven updates follow: initialize, job type, job object, range, two increments and end, giving
  // one event each.
  EXPECT_EQ(stw_status_initialize_e(text_f("Import Animation"), 1), 0);
  stw_status_job_type_name_set_e(text_f("Vestan"));
  // The file identifier is passed as a char pointer, and the status reads the job object name
  // walk.seq from it.
  stw_status_job_object_name_set_e(reinterpret_cast<char*>(&identifier));
  stw_status_range_change_e(0, 7);
  stw_status_progress_increment_e(3);
  stw_status_progress_increment_e(3);
  // A reference to live state, so the check after stw_status_end sees the window closed.
  const MVH_STATUS_TYPE& status = mvh_status_get_f();
  EXPECT_TRUE(status.open);
  EXPECT_EQ(status.title, "Import Animation");
  EXPECT_EQ(status.flag, 1);
  EXPECT_EQ(status.job_type, "Vestan");
  EXPECT_EQ(status.job_object, "walk.seq");
  EXPECT_EQ(status.range_low, 0);
  EXPECT_EQ(status.range_high, 7);
  EXPECT_EQ(status.progress, 6);
  EXPECT_EQ(status.increment_count, 2);
  stw_status_end();
  EXPECT_FALSE(status.open);
  EXPECT_EQ(status.open_count, 1);
  EXPECT_EQ(status.misuse_count, 0);
  ASSERT_EQ(events.size(), 7u);
  EXPECT_TRUE(events[0].open);
  EXPECT_EQ(events[5].progress, 6);
  EXPECT_EQ(events[5].job_object, "walk.seq");
  EXPECT_FALSE(events[6].open);
  // With the listener removed, the misuse calls below add no events, so the count stays at 7.
  mvh_status_listener_set(nullptr, nullptr);
  // Misuse: calls while closed, end while closed, opening while open.
  stw_status_progress_increment_e(1);
  stw_status_end();
  // Opening while open counts as misuse but still takes the new title B. Together with the two
  // calls above that makes three misuses, and none sets an error.
  stw_status_initialize_e(text_f("A"), 1);
  stw_status_initialize_e(text_f("B"), 1);
  EXPECT_EQ(status.misuse_count, 3);
  EXPECT_EQ(status.title, "B");
  stw_status_end();
  EXPECT_EQ(events.size(), 7u);
  EXPECT_FALSE(em_error_occurred_f());
}

// Calls the interface gives no answer for: each is harmless and counts one
// misuse, so that a plug-in relying on such leniency shows in its tests.
struct MISUSE_CASE_TYPE {
  const char* name;
  void (*call)();
};

const MISUSE_CASE_TYPE misuse_cases[] = {
    {"mm_pointer_dispose(null)", [] { mm_pointer_dispose(nullptr); }},
    {"mm_pointer_create(0)", [] { (void)mm_pointer_create(0); }},
    {"fm_file_close(0)", [] { fm_file_close(FM_FILE_NONE); }},
    {"fm_file_close of a handle never handed out", [] { fm_file_close(5); }},
    {"fm_file_position_get_f of no file", [] { (void)fm_file_position_get_f(FM_FILE_NONE); }},
    {"fm_file_open_f(null)", [] { (void)fm_file_open_f(nullptr, 1); }},
    {"anm_animation_dispose(null)", [] { anm_animation_dispose(nullptr); }},
    {"anm_animation_dispose(-1)", [] { anm_animation_dispose(failed_animation_get_f()); }},
    {"skl_skeleton_dispose(null)", [] { skl_skeleton_dispose(nullptr); }},
    {"stw_status_end while closed", [] { stw_status_end(); }},
    {"stw_status_progress_increment_e while closed",
     [] { (void)stw_status_progress_increment_e(1); }},
    {"st_str_copy_f from null",
     [] {
       // The buffer is filled so the copy has a valid target; only the null source is wrong.
       char buffer[4] = "abc";
       (void)st_str_copy_f(buffer, nullptr, 4);
     }},
    {"st_str_length_get_f(null)", [] { (void)st_str_length_get_f(nullptr); }},
    {"st_nprintf_f into no buffer", [] { (void)st_nprintf_f(nullptr, 8, text_f("x")); }},
    {"fme_file_extension_remove of null",
     [] {
       char result[8] = "x";
       fme_file_extension_remove(nullptr, result, 8);
     }},
    {"qt_normalize(null)", [] { qt_normalize(nullptr); }},
    {"qt_to_angles_yxz of null", [] {
       coord3 angles{};
       qt_to_angles_yxz(&angles, nullptr);
     }},
};

TEST_F(MOVARA_CONTROL_TEST, calls_without_an_answer_in_the_interface_count_as_misuse) {
  for (const MISUSE_CASE_TYPE& misuse : misuse_cases) {
    SCOPED_TRACE(misuse.name);
    // The reset before each call lets every case be checked for exactly one misuse and no leaked
    // block or file.
    mvh_reset();
    misuse.call();
    EXPECT_EQ(mvh_misuse_count_get_f(), 1);
    EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
    EXPECT_EQ(mvh_open_file_count_get_f(), 0);
  }
}

TEST_F(MOVARA_CONTROL_TEST, reset_clears_everything) {
  mvh_error_set("something failed");
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_error_message_get_f(), "something failed");
  // A second error keeps the first message; only a reset or em_error_reset clears it.
  mvh_error_set("second");
  EXPECT_EQ(mvh_error_message_get_f(), "something failed");
  anm_animation_create_f();
  stw_status_initialize_e(text_f("Export"), 1);
  file_put("open.bin", {1});
  FM_FILE_IDENTIFIER_TYPE identifier = identifier_get_f("open.bin");
  fm_file_open_f(&identifier, 1);
  ffr_file_format_add_f(FORMAT_ID_SEQ, text_f("Vestan"));
  mvh_fault_any_fail(100);
  // One reset drops the error, animations, status window, open files, registered formats, armed
  // faults and journal.
  mvh_reset();
  EXPECT_FALSE(em_error_occurred_f());
  EXPECT_EQ(mvh_animation_count_get_f(), 0);
  EXPECT_FALSE(mvh_status_get_f().open);
  EXPECT_EQ(mvh_status_get_f().open_count, 0);
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
  EXPECT_TRUE(mvh_formats_get_f().empty());
  EXPECT_EQ(mvh_fault_armed_count_get_f(), 0);
  // The journal was cleared by the reset, so only the call at 985 is in it.
  EXPECT_EQ(mvh_journal_get_f().size(), 1u);  // the em_error_occurred_f above
  fm_file_close(FM_FILE_NONE);
  mm_pointer_dispose(nullptr);
  // Misuse is counted again after the reset, and the second reset clears that count too.
  EXPECT_EQ(mvh_misuse_count_get_f(), 2);
  mvh_reset();
  EXPECT_EQ(mvh_misuse_count_get_f(), 0);
}

}  // namespace
