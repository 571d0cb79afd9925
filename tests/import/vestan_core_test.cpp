// Vestan's filter classes and SEQ reader linked directly: the class levels
// with a concrete filter of the test's own, and the track readers on files
// that hold nothing but tracks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "import_test_support.h"
#include "movara_host.h"
#include "seq_import_filter.h"
#include "seq_reader.h"

namespace {

// A concrete filter whose values the test chooses.
class TEST_FILTER_TYPE : public FILTER_TYPE {
 public:
  // Copied out by format_extension_get; the empty string is a case the FREG test drives.
  std::string extension = "abc";
  // Returned unchanged by all three request answers, so widening can be checked on values such as
  // 255.
  unsigned char answer = 1;

  // These values come back in the registration record of the FREG test: kind 9, bitmap 17,
  // parameter 3.
  MOVARA_LONG_TYPE filter_kind_get_f() override { return 9; }
  MOVARA_LONG_TYPE format_id_get_f() override { return fourcc_f("TEST"); }
  short bitmap_id_get_f() override { return 17; }
  short register_parameter_get_f() override { return 3; }
  void format_extension_get(char* buffer) override {
    // size() + 1 copies the terminating NUL too, so an empty extension writes a single NUL.
    std::memcpy(buffer, extension.c_str(), extension.size() + 1);
  }
  MOVARA_LONG_TYPE filter_data_size_get_f() override { return 12; }
  unsigned char request_1_answer_f(void*, void*, void*) override { return answer; }
  unsigned char request_2_answer_f(void*, void*) override { return answer; }
  unsigned char request_4_answer_f(void*, void*, void*, void*) override { return answer; }

 protected:
  // A protected destructor keeps the object off the stack and out of `delete`; the tests end it
  // with object_dispose.
  ~TEST_FILTER_TYPE() override = default;
};

class VESTAN_CORE_TEST : public ::testing::Test {
 protected:
  // Each test starts from a freshly reset host: journal, counters, open files and registrations.
  void SetUp() override { mvh_reset(); }
  void TearDown() override {
    // Checked before the reset, which would clear the count.
    EXPECT_EQ(mvh_misuse_count_get_f(), 0) << "misuse of Movara's calls";
    mvh_reset();
  }

  // message_handle_f takes a selector and eight arguments; only the first argument is ever passed
  // here, the rest are null.
  static MOVARA_LONG_TYPE request_f(LIBRARY_OBJECT_TYPE* object, MOVARA_LONG_TYPE selector,
                                    void* argument_1 = nullptr) {
    return object->message_handle_f(selector, argument_1, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  }
};

TEST_F(VESTAN_CORE_TEST, freg_with_an_empty_extension_makes_no_extension_call) {
  // Runs once with an empty and once with a non-empty extension, so the extension call count can
  // be compared (0 against 1).
  for (const std::string& extension : {std::string(""), std::string("abc")}) {
    SCOPED_TRACE("extension \"" + extension + "\"");
    // Reset in each pass so the journal and registration list hold only this pass.
    mvh_reset();
    TEST_FILTER_TYPE* filter = new TEST_FILTER_TYPE();
    filter->extension = extension;
    // Two extensions are removed from the identifier's name: "Probe.a.b.so" loses ".so" and then
    // ".b", leaving "Probe.a".
    FM_FILE_IDENTIFIER_TYPE identifier = identifier_make_f("Probe.a.b.so");
    // 0 here means the request was handled.
    EXPECT_EQ(request_f(filter, MSG_FREG, &identifier), 0);
    EXPECT_EQ(journal_count_get_f("ffr_file_format_extension_set_f"), extension.empty() ? 0 : 1);
    const std::vector<MVH_FILTER_REGISTRATION_TYPE>& registrations =
        mvh_filter_registrations_get_f();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].kind, 9);
    EXPECT_EQ(registrations[0].format, fourcc_f("TEST"));
    EXPECT_EQ(registrations[0].name, "Probe.a");
    EXPECT_EQ(registrations[0].bitmap, 17);
    EXPECT_EQ(registrations[0].parameter, 3);
    filter->object_dispose();
  }
}

TEST_F(VESTAN_CORE_TEST, answers_to_1_2_and_4_are_widened_without_sign) {
  TEST_FILTER_TYPE* filter = new TEST_FILTER_TYPE();
  // 255 is the value that sign extension would turn into -1.
  const unsigned char answers[] = {0, 1, 255};
  for (unsigned char answer : answers) {
    SCOPED_TRACE(static_cast<int>(answer));
    filter->answer = answer;
    for (MOVARA_LONG_TYPE selector : {MSG_REQUEST_1, MSG_REQUEST_2, MSG_REQUEST_4}) {
      EXPECT_EQ(request_f(filter, selector), answer);
    }
  }
  // A filter that is not an import filter leaves 1234 and 'IMPA' unhandled.
  EXPECT_EQ(request_f(filter, MSG_FORMAT_CHECK), ANSWER_NOT_HANDLED);
  EXPECT_EQ(request_f(filter, MSG_IMPA), ANSWER_NOT_HANDLED);
  filter->object_dispose();
}

TEST_F(VESTAN_CORE_TEST, libd_disposes_of_the_library_object_and_answers_5) {
  // library_object is the global that library_object_create_f fills; the test must also see it
  // cleared by LIBD.
  library_object = library_object_create_f();
  ASSERT_NE(library_object, nullptr);
  EXPECT_EQ(request_f(library_object, MSG_REQUEST_2), 1);
  // Through message_handle_f the LIBD answer is ANSWER_NOT_HANDLED, yet the object is disposed of
  // and the global is set to null.
  EXPECT_EQ(request_f(library_object, MSG_LIBD), ANSWER_NOT_HANDLED);
  EXPECT_EQ(library_object, nullptr);
}

TEST_F(VESTAN_CORE_TEST, filter_data_record_is_added_once_and_found_afterwards) {
  // library_object_create_f gives the SEQ import filter, so the cast lets the test reach its
  // filter-data methods.
  SEQ_IMPORT_FILTER_TYPE* filter =
      static_cast<SEQ_IMPORT_FILTER_TYPE*>(library_object_create_f());
  ASSERT_NE(filter, nullptr);
  DT_DATA_HEADER_TYPE** list = mvh_filter_data_list_create_f();
  // The second call must find the record the first one added: the same pointer comes back and the
  // list still counts one record.
  DT_DATA_HEADER_TYPE** record = filter->filter_data_record_get_f(list);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ((*record)->tag, FORMAT_ID_SEQ);
  // The SEQ filter's record is tagged with its format id and holds 32 bytes.
  EXPECT_EQ((*record)->size, 32);
  EXPECT_EQ(filter->filter_data_record_get_f(list), record);
  EXPECT_EQ(mvh_filter_data_record_count_get_f(list), 1);
  // The list is disposed of before the filter that added the record to it.
  mvh_filter_data_list_dispose(list);
  filter->object_dispose();
}

// ---------------------------------------------------------------------------
// Track readers on their own.

enum TRACK_READER_TYPE { TRACK_READER_ORIENTATION, TRACK_READER_TRANSLATION, TRACK_READER_HEADING };

// Each track reader with the size of one of its key records.
struct TRACK_CASE_TYPE {
  const char* name;
  TRACK_READER_TYPE reader;
  // Bytes per key record: an int32 frame number plus four floats (20) for quaternion tracks, or
  // plus one float (8) for translation.
  long record_size;
};
const TRACK_CASE_TYPE track_cases[] = {{"orientation", TRACK_READER_ORIENTATION, 20},
                                       {"translation", TRACK_READER_TRANSLATION, 8},
                                       {"heading", TRACK_READER_HEADING, 20}};

class SEQ_TRACK_TEST : public VESTAN_CORE_TEST {
 protected:
  void SetUp() override {
    VESTAN_CORE_TEST::SetUp();
    // Tests that loop call mvh_reset and then figure_create again, because the reset ends this
    // figure.
    figure_create();
  }
  // A stock-male figure in a new animation.
  void figure_create() {
    animation = anm_animation_create_f();
    // A failed animation creation is reported by the value animation_none_get_f gives, not by
    // null.
    ASSERT_NE(animation, animation_none_get_f());
    figure = anm_animation_figure_add_f(animation, nullptr, 1);
    ASSERT_NE(figure, nullptr);
  }
  void TearDown() override {
    // Only a file still open is closed. Tests set `file` to FM_FILE_NONE after a reset, which
    // already closed it.
    if (file != FM_FILE_NONE) {
      fm_file_close(file);
    }
    VESTAN_CORE_TEST::TearDown();
  }
  // Opens a file holding the bytes, positioned at its start.
  void file_open(const SEQ_BYTES_TYPE& bytes) {
    FM_FILE_IDENTIFIER_TYPE identifier = identifier_make_f(fixture_write_f("track.seq", bytes));
    file = fm_file_open_f(&identifier, 1);
    ASSERT_NE(file, FM_FILE_NONE);
    // Cleared after the open, so journal counts show the reader's calls only.
    mvh_journal_clear();
  }

  // Three keys, at frame numbers 1, 2 and 3, of the reader's track.
  static SEQ_BYTES_TYPE three_key_track_get_f(const TRACK_CASE_TYPE& track) {
    // Each track is an 8-byte head (the record size minus the 4-byte frame number, then the key
    // count) followed by the key records.
    SEQ_BYTES_TYPE bytes;
    if (track.reader == TRACK_READER_TRANSLATION) {
      bytes.track_float({{1, 1.0f}, {2, 2.0f}, {3, 3.0f}});
    } else {
      bytes.track_quaternion({quaternion_key_get_f(1, 1, 0, 0, 0),
                              quaternion_key_get_f(2, 1, 0, 0, 0),
                              quaternion_key_get_f(3, 1, 0, 0, 0)});
    }
    return bytes;
  }
  // Reads the open file's next track with the case's reader into the figure.
  void track_read(const TRACK_CASE_TYPE& track, SEQ_TRACK_RESULT_TYPE* result) {
    switch (track.reader) {
      case TRACK_READER_ORIENTATION:
        // Joint index 0 of the figure.
        seq_orientation_track_read(file, figure, 0, result);
        break;
      case TRACK_READER_TRANSLATION:
        seq_translation_track_read(file, figure, CHANNEL_TRANSLATION_X, result);
        break;
      case TRACK_READER_HEADING:
        seq_heading_track_read(file, figure, CHANNEL_HEADING, result);
        break;
    }
  }

  void* animation = nullptr;
  void* figure = nullptr;
  MOVARA_LONG_TYPE file = FM_FILE_NONE;
};

TEST_F(SEQ_TRACK_TEST, a_track_is_read_with_one_read_into_one_block_of_its_exact_size) {
  for (const TRACK_CASE_TYPE& track : track_cases) {
    SCOPED_TRACE(track.name);
    // The peak of live block bytes counts from the reset.
    mvh_reset();
    figure_create();
    const SEQ_BYTES_TYPE bytes = three_key_track_get_f(track);
    file_open(bytes);
    SEQ_TRACK_RESULT_TYPE result = SEQ_TRACK_MALFORMED;
    track_read(track, &result);
    EXPECT_EQ(result, SEQ_TRACK_READ);
    // Two reads for the track head and one for all records together.
    EXPECT_EQ(journal_count_get_f("fm_file_read_f"), 3);
    EXPECT_EQ(journal_count_get_f("mm_pointer_create"), 1);
    EXPECT_EQ(journal_count_get_f("mm_pointer_dispose"), 1);
    // One block exactly the size of the records: 3 × 20 = 60 bytes for the quaternion readers, 3 ×
    // 8 = 24 for translation.
    EXPECT_EQ(mvh_live_block_bytes_peak_get_f(), 3 * track.record_size);
    EXPECT_EQ(mvh_live_block_count_get_f(), 0);
    // Position at the file's end: the head and every record were consumed.
    EXPECT_EQ(fm_file_position_get_f(file), static_cast<MOVARA_LONG_TYPE>(bytes.size_get_f()));
    // A successful read leaves no error message.
    EXPECT_EQ(mvh_error_message_get_f(), "");
    file = FM_FILE_NONE;  // closed by the reset
  }
}

TEST_F(SEQ_TRACK_TEST, a_track_without_keys_allocates_and_sets_nothing) {
  SEQ_BYTES_TYPE bytes;
  // Two heads with a key count of 0, one per track type.
  bytes.track_quaternion({}).track_float({});
  file_open(bytes);
  SEQ_TRACK_RESULT_TYPE orientation_result = SEQ_TRACK_MALFORMED;
  seq_orientation_track_read(file, figure, 0, &orientation_result);
  EXPECT_EQ(orientation_result, SEQ_TRACK_READ);
  SEQ_TRACK_RESULT_TYPE translation_result = SEQ_TRACK_MALFORMED;
  seq_translation_track_read(file, figure, CHANNEL_TRANSLATION_Y, &translation_result);
  EXPECT_EQ(translation_result, SEQ_TRACK_READ);
  // Four reads in all: the two head fields of each track, with no record read for either.
  EXPECT_EQ(journal_count_get_f("fm_file_read_f"), 4);
  EXPECT_EQ(journal_count_get_f("mm_pointer_create"), 0);
  EXPECT_EQ(journal_count_get_f("fgf_frame_joint_orientation_set"), 0);
  EXPECT_EQ(journal_count_get_f("fgf_frame_value_set_f"), 0);
}

TEST_F(SEQ_TRACK_TEST, key_counts_no_buffer_can_hold_are_malformed_before_any_allocation) {
  struct CASE_TYPE {
    std::int32_t count;
    bool quaternion_track;
  };
  // Cases: negative counts, and counts whose records pass 32 bits. For example, INT32_MAX / 20 + 1
  // = 107374183, and 107374183 × 20 = 2147483660 > 2147483647.
  for (const CASE_TYPE& track :
       {CASE_TYPE{-1, true}, CASE_TYPE{-1, false}, CASE_TYPE{INT32_MAX / 20 + 1, true},
        CASE_TYPE{INT32_MAX / 8 + 1, false}, CASE_TYPE{INT32_MIN, false}}) {
    SCOPED_TRACE(track.count);
    SEQ_BYTES_TYPE bytes;
    // A head of 16 or 4 (record size minus the frame number), then the count, then 40 zero bytes,
    // so the refusal comes from the count and not from the end of the file.
    bytes.i32(track.quaternion_track ? 16 : 4).i32(track.count).raw(std::vector<std::uint8_t>(40, 0));
    file_open(bytes);
    SEQ_TRACK_RESULT_TYPE result = SEQ_TRACK_READ;
    if (track.quaternion_track) {
      // Quaternion cases go through the heading reader, which uses 20-byte records like the
      // orientation reader.
      seq_heading_track_read(file, figure, CHANNEL_HEADING, &result);
    } else {
      seq_translation_track_read(file, figure, CHANNEL_TRANSLATION_Z, &result);
    }
    EXPECT_EQ(result, SEQ_TRACK_MALFORMED);
    EXPECT_EQ(journal_count_get_f("mm_pointer_create"), 0);
    // A malformed count is reported by the result alone; no error message is set.
    EXPECT_EQ(mvh_error_message_get_f(), "");
    // Closed here because no reset happens inside this loop, and the next file_open replaces
    // `file`.
    fm_file_close(file);
    file = FM_FILE_NONE;
  }
}

TEST_F(SEQ_TRACK_TEST, without_a_key_buffer_the_records_stay_unread) {
  SEQ_BYTES_TYPE bytes;
  bytes.track_float({{1, 1.0f}, {2, 2.0f}});
  file_open(bytes);
  // The first mm_pointer_create call fails, and it is the only one in this read.
  mvh_fault_call_fail("mm_pointer_create", 1);
  SEQ_TRACK_RESULT_TYPE result = SEQ_TRACK_MALFORMED;
  seq_translation_track_read(file, figure, CHANNEL_TRANSLATION_X, &result);
  // The read still reports SEQ_TRACK_READ; the keys are just not set.
  EXPECT_EQ(result, SEQ_TRACK_READ);
  EXPECT_TRUE(mvh_fault_fired_f());
  // Position 8: after the track head, with the two 8-byte records left unread.
  EXPECT_EQ(fm_file_position_get_f(file), 8);
  EXPECT_EQ(journal_count_get_f("fgf_frame_value_set_f"), 0);
  EXPECT_EQ(mvh_block_misuse_count_get_f(), 0);
}

TEST_F(SEQ_TRACK_TEST, a_track_the_file_ends_inside_sets_no_key_and_gives_its_buffer_back) {
  // Three records claimed, one and a half delivered: the whole first record
  // is there, but none of the track counts.
  for (const TRACK_CASE_TYPE& track : track_cases) {
    SCOPED_TRACE(track.name);
    mvh_reset();
    figure_create();
    // The 8-byte head plus one and a half records: 8 + 30 = 38 bytes for quaternion tracks, 8 + 12
    // = 20 for translation.
    file_open(three_key_track_get_f(track).prefix_get_f(
        8 + static_cast<std::size_t>(track.record_size) * 3 / 2));
    SEQ_TRACK_RESULT_TYPE result = SEQ_TRACK_MALFORMED;
    track_read(track, &result);
    EXPECT_EQ(result, SEQ_TRACK_READ);
    // Unlike a malformed count, a file that ends early leaves an error message behind.
    EXPECT_NE(mvh_error_message_get_f(), "");
    EXPECT_EQ(mvh_figure_key_count_get_f(figure), 0);
    EXPECT_EQ(journal_count_get_f("fgf_frame_joint_orientation_set"), 0);
    EXPECT_EQ(journal_count_get_f("fgf_frame_value_set_f"), 0);
    // No quaternion was converted, so none was normalised.
    EXPECT_EQ(journal_count_get_f("qt_normalize"), 0);
    EXPECT_EQ(mvh_live_block_count_get_f(), 0);
    EXPECT_EQ(mvh_misuse_count_get_f(), 0);
    file = FM_FILE_NONE;  // closed by the reset
  }
}

TEST_F(SEQ_TRACK_TEST, channel_2_of_an_unpinned_figure_asks_the_pin_and_keeps_its_values) {
  // 0 clears the pin, so channel 2 keys are set as stored, with no floor adjustment.
  fig_figure_pin_to_floor_set(figure, 0);
  SEQ_BYTES_TYPE bytes;
  bytes.track_float({{1, 4.0f}, {2, -4.0f}});
  file_open(bytes);
  SEQ_TRACK_RESULT_TYPE result = SEQ_TRACK_MALFORMED;
  seq_translation_track_read(file, figure, CHANNEL_TRANSLATION_Y, &result);
  EXPECT_EQ(result, SEQ_TRACK_READ);
  // One pin query per channel-2 key, two keys here.
  EXPECT_EQ(journal_count_get_f("fig_figure_pin_to_floor_get_f"), 2);
  // No frame values are read back, because the floor adjustment for a pinned figure never happens.
  EXPECT_EQ(journal_count_get_f("fgf_frame_value_get_f"), 0);
  // Channel 2 is the channel the CHANNEL_TRANSLATION_Y read fills.
  const std::vector<MVH_VALUE_KEY_TYPE> keys = mvh_figure_value_keys_get_f(figure, 2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_FLOAT_EQ(keys[0].value, 4.0f);
  EXPECT_FLOAT_EQ(keys[1].value, -4.0f);
}

}  // namespace
