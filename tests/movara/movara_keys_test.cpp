// Keys, the floor channel and quaternions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "movara_test_support.h"
#include "test_case_name.h"

namespace {

// Each test gets a new animation with one figure added to it. Every key call takes the figure
// handle. The animation handle is kept only to go with it.
class MOVARA_KEYS_TEST : public MOVARA_TEST_TYPE {
 protected:
  // The base SetUp runs first. If the figure comes back null, the ASSERT makes SetUp fail fatally,
  // so googletest skips the test body and no call receives a null figure.
  void SetUp() override {
    MOVARA_TEST_TYPE::SetUp();
    animation_ = anm_animation_create_f();
    figure_ = anm_animation_figure_add_f(animation_, nullptr, 1);
    ASSERT_NE(figure_, nullptr);
  }
  // Both handles are opaque pointers that come back from the anm_ calls, and the tests pass them
  // on unchanged.
  void* animation_ = nullptr;
  void* figure_ = nullptr;
};

// Five keys are set out of frame order, then frame 3 is set again. The key list must come back as
// frames 1, 3, 5, 7, 9 and still hold five keys, so a set on a keyed frame replaces its value
// instead of adding a key. keys[1] is frame 3, and it must hold -1 rather than the 30 set first.
TEST_F(MOVARA_KEYS_TEST, value_keys_are_sorted_and_replaced_on_the_same_frame) {
  // Each value is ten times its frame, for example 30 at frame 3. A set answers 0 when it stores
  // the key.
  for (MOVARA_LONG_TYPE frame : {5, 1, 9, 3, 7}) {
    EXPECT_EQ(fgf_frame_value_set_f(figure_, frame, CHANNEL_TRANSLATION_X, static_cast<float>(frame * 10)), 0);
  }
  fgf_frame_value_set_f(figure_, 3, CHANNEL_TRANSLATION_X, -1.0f);
  std::vector<MVH_VALUE_KEY_TYPE> keys = mvh_figure_value_keys_get_f(figure_, CHANNEL_TRANSLATION_X);
  ASSERT_EQ(keys.size(), 5u);
  const long frames[] = {1, 3, 5, 7, 9};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].frame, frames[i]);
  EXPECT_EQ(keys[1].value, -1.0f);
  EXPECT_TRUE(fgf_frame_value_key_f(figure_, 3, CHANNEL_TRANSLATION_X));
  EXPECT_FALSE(fgf_frame_value_key_f(figure_, 4, CHANNEL_TRANSLATION_X));
  EXPECT_FALSE(fgf_frame_value_key_f(figure_, 3, CHANNEL_TRANSLATION_Z));
  // Five frames are keyed, but all of them are on one channel, so the list of keyed channels holds
  // that channel once.
  EXPECT_EQ(mvh_figure_keyed_channels_get_f(figure_), std::vector<long>{CHANNEL_TRANSLATION_X});
  EXPECT_FALSE(em_error_occurred_f());
}

// Key sequences that the store must keep as a sorted track whatever order and
// spacing they arrive in. Every key ends at value 2 x frame (earlier values on
// a frame are replaced later), so a read at any frame between the first and
// the last key is 2 x frame and outside them the nearest key's value.
struct KEY_SEQUENCE_CASE_TYPE {
  // Used as the googletest name of the case, so it must be unique and made only of letters, digits
  // and underscores.
  const char* name;
  std::vector<std::pair<MOVARA_LONG_TYPE, float>> sets;  // frame, value, in call order
  // For example, 4 compares the keys so far with the map after sets 4, 8, 12 and so on. 0 compares
  // only at the end.
  std::size_t read_every = 0;  // > 0: the keys so far are read back after every so many sets
};

// Makes each key's value twice its frame, so frame 7 is set to 14. Any read between two such keys
// then lies on the same line.
std::vector<std::pair<MOVARA_LONG_TYPE, float>> line_keys_get_f(std::initializer_list<MOVARA_LONG_TYPE> frames) {
  std::vector<std::pair<MOVARA_LONG_TYPE, float>> sets;
  for (MOVARA_LONG_TYPE frame : frames) sets.emplace_back(frame, 2.0f * static_cast<float>(frame));
  return sets;
}

// Adds the sequence case as a parameter to the fixture that owns the animation and figure.
class MOVARA_KEY_SEQUENCE_TEST : public MOVARA_KEYS_TEST,
                                 public ::testing::WithParamInterface<KEY_SEQUENCE_CASE_TYPE> {};

// Each set goes to two tracks: channel TRANSLATION_X and an orientation on joint 4 whose w is the
// same number. The map keeps the last value for each frame, so it holds the answer both tracks
// must give, in frame order.
TEST_P(MOVARA_KEY_SEQUENCE_TEST, keys_stay_sorted_and_read_back_in_any_order) {
  std::map<MOVARA_LONG_TYPE, float> expected;
  const quaternion rest{1.0f, 0.0f, 0.0f, 0.0f};
  std::size_t sets_done = 0;
  for (const auto& set : GetParam().sets) {
    ASSERT_EQ(fgf_frame_value_set_f(figure_, set.first, CHANNEL_TRANSLATION_X, set.second), 0);
    // The quaternion is left unnormalised. A keyed frame reads its orientation back exactly as
    // set, so w can be compared with the value directly.
    quaternion q{set.second, 0.0f, 0.0f, 0.0f};
    fgf_frame_joint_orientation_set(figure_, set.first, 4, &q);
    expected[set.first] = set.second;
    // The || stops before ++sets_done when read_every is 0, so the counter moves only in cases
    // that read back between sets.
    if (GetParam().read_every == 0 || ++sets_done % GetParam().read_every != 0) continue;
    const std::vector<MVH_VALUE_KEY_TYPE> so_far = mvh_figure_value_keys_get_f(figure_, CHANNEL_TRANSLATION_X);
    ASSERT_EQ(so_far.size(), expected.size()) << "after " << sets_done << " sets";
    std::size_t at = 0;
    for (const auto& key : expected) {
      EXPECT_EQ(so_far[at].frame, key.first) << "after " << sets_done << " sets";
      EXPECT_EQ(so_far[at].value, key.second) << "after " << sets_done << " sets";
      ++at;
    }
  }
  // The final comparison covers both tracks. Key i of each must have the map's i-th frame and
  // value, which shows that each track is sorted and holds exactly one key per frame.
  const std::vector<MVH_VALUE_KEY_TYPE> keys = mvh_figure_value_keys_get_f(figure_, CHANNEL_TRANSLATION_X);
  const std::vector<MVH_ORIENTATION_KEY_TYPE> orientations = mvh_figure_orientation_keys_get_f(figure_, 4);
  ASSERT_EQ(keys.size(), expected.size());
  ASSERT_EQ(orientations.size(), expected.size());
  std::size_t index = 0;
  for (const auto& key : expected) {
    EXPECT_EQ(keys[index].frame, key.first) << index;
    EXPECT_EQ(keys[index].value, key.second) << index;
    EXPECT_EQ(orientations[index].frame, key.first) << index;
    EXPECT_EQ(orientations[index].q.w, key.second) << index;
    ++index;
  }

  // Frames to ask: every frame around a short track; around each key and
  // half-way between keys for a long one.
  const MOVARA_LONG_TYPE first = expected.begin()->first;
  // The span is computed in 64 bits because the far_frames case spans 0 to INT32_MAX. That case
  // takes the sparse branch, while the other cases stay within 200 frames.
  const MOVARA_LONG_TYPE last = expected.rbegin()->first;
  std::vector<MOVARA_LONG_TYPE> frames;
  // On a short track every frame from two before the first key (but never below 0) to two past the
  // last key is read. For keys 4 to 22 that is frames 2 to 24.
  if (static_cast<std::int64_t>(last) - first <= 200) {
    for (std::int64_t frame = std::max<std::int64_t>(0, first - 2); frame <= std::int64_t{last} + 2; ++frame) {
      frames.push_back(static_cast<MOVARA_LONG_TYPE>(frame));
    }
  } else {
    // Starting `before` at the first key makes that key's half-way frame equal to the key itself.
    MOVARA_LONG_TYPE before = first;
    for (const auto& key : expected) {
      for (std::int64_t frame : {std::int64_t{key.first} - 1, std::int64_t{key.first}, std::int64_t{key.first} + 1,
                                 (std::int64_t{before} + key.first) / 2}) {
        // Drops -1 next to a key at frame 0 and INT32_MAX + 1 next to a key at INT32_MAX, since
        // neither is a frame the calls accept.
        if (frame >= 0 && frame <= INT32_MAX) frames.push_back(static_cast<MOVARA_LONG_TYPE>(frame));
      }
      before = key.first;
    }
    // The list is sorted so that the ascending and descending passes below really run in order. A
    // half-way frame equal to a key can stay in the list twice, which only repeats a read.
    std::sort(frames.begin(), frames.end());
  }
  // Ascending, descending, then scattered: a remembered position must not
  // decide an answer.
  std::vector<MOVARA_LONG_TYPE> order(frames);
  // The list of frames is read three times: ascending, then descending, then scattered. If a read
  // leans on a position left by the previous read, one of the three orders exposes it.
  order.insert(order.end(), frames.rbegin(), frames.rend());
  // The scattered pass takes index (i * 7919) mod count. With 10 frames, i = 1 gives 9 and i = 2
  // gives 15838 mod 10 = 8. Repeated indices are harmless.
  for (std::size_t i = 0; i < frames.size(); ++i) order.push_back(frames[(i * 7919) % frames.size()]);
  for (MOVARA_LONG_TYPE frame : order) {
    const bool keyed = expected.count(frame) != 0;
    EXPECT_EQ(fgf_frame_value_key_f(figure_, frame, CHANNEL_TRANSLATION_X) != 0, keyed) << frame;
    EXPECT_EQ(fgf_frame_joint_orientation_key_f(figure_, frame, 4, 0) != 0, keyed) << frame;
    // Frames are clamped to the keys, because frames at or past 0 but outside the keys hold the
    // nearest key. With keys 4 to 22, frame 2 expects 8 and frame 24 expects 44. The tolerance is
    // relative because the values can reach about 4e9.
    const double line = 2.0 * std::min(std::max(frame, first), last);
    EXPECT_NEAR(fgf_frame_value_get_f(figure_, frame, CHANNEL_TRANSLATION_X), line, 1e-6 * line + 1e-6) << frame;
    // Only keyed frames are compared. Between keys the orientation is interpolated from keys whose
    // w is not a unit length, so w gives no exact expected value there.
    quaternion q = rest;
    fgf_frame_joint_orientation_get(figure_, frame, 4, &q, 0);
    if (keyed) {
      EXPECT_EQ(q.w, expected[frame]) << frame;
    }
  }
  EXPECT_FALSE(em_error_occurred_f());
}

// Besides line keys, some cases set a frame first to -1 (or -2) and later to twice its frame, so
// only a replacement that wins gives the line. The last two cases also read the keys back between
// sets, every 4 and every 3 sets.
INSTANTIATE_TEST_SUITE_P(
    SEQUENCES, MOVARA_KEY_SEQUENCE_TEST,
    ::testing::Values(
        KEY_SEQUENCE_CASE_TYPE{"every_frame", line_keys_get_f({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        KEY_SEQUENCE_CASE_TYPE{"every_fourth_frame", line_keys_get_f({3, 7, 11, 15, 19, 23, 27})},
        KEY_SEQUENCE_CASE_TYPE{"second_key_before_the_first", line_keys_get_f({10, 4, 16, 22})},
        KEY_SEQUENCE_CASE_TYPE{"replaced_on_the_grid", {{0, 0.0f}, {5, -1.0f}, {10, 20.0f}, {15, 30.0f}, {5, 10.0f}}},
        KEY_SEQUENCE_CASE_TYPE{"each_frame_twice_in_a_row",
                               {{0, -1.0f}, {0, 0.0f}, {1, -1.0f}, {1, 2.0f}, {2, -1.0f}, {2, 4.0f}}},
        KEY_SEQUENCE_CASE_TYPE{"off_the_grid_at_the_end", line_keys_get_f({0, 4, 8, 10, 11, 30})},
        KEY_SEQUENCE_CASE_TYPE{"off_the_grid_inside", line_keys_get_f({0, 4, 8, 12, 6, 2, 7})},
        KEY_SEQUENCE_CASE_TYPE{"before_the_grid", line_keys_get_f({4, 8, 12, 0})},
        KEY_SEQUENCE_CASE_TYPE{"on_the_grid_past_a_gap", line_keys_get_f({0, 2, 4, 10, 12})},
        KEY_SEQUENCE_CASE_TYPE{"replaced_after_leaving_the_grid",
                               {{0, 0.0f}, {3, 6.0f}, {4, -1.0f}, {6, 12.0f}, {4, 8.0f}, {0, 0.0f}}},
        KEY_SEQUENCE_CASE_TYPE{"descending", line_keys_get_f({9, 8, 7, 6, 5, 4, 3, 2, 1, 0})},
        // A grid, one key before its last, then later keys that fill the
        // room the merge of the earlier key needs.
        KEY_SEQUENCE_CASE_TYPE{"grid_then_earlier_then_later",
                               line_keys_get_f({0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 18, 44, 48, 52, 56, 60, 64,
                                                68, 72, 76, 80, 84, 88})},
        KEY_SEQUENCE_CASE_TYPE{"interleaved_from_both_ends",
                               line_keys_get_f({0, 60, 1, 59, 2, 58, 3, 57, 4, 56, 30, 31, 29, 61, 62, 63})},
        KEY_SEQUENCE_CASE_TYPE{"far_frames", line_keys_get_f({0, 2000000000, INT32_MAX, 1000})},
        // Keys before the last one of a sorted track, where a later key on a
        // frame must win over an earlier one and over the track's own key.
        KEY_SEQUENCE_CASE_TYPE{"descending_with_repeats",
                               {{9, -1.0f}, {8, 16.0f}, {7, -1.0f}, {9, 18.0f}, {7, -2.0f}, {6, 12.0f}, {7, 14.0f}}},
        KEY_SEQUENCE_CASE_TYPE{"before_the_last_replacing_keys",
                               {{0, -1.0f}, {4, -1.0f}, {8, 16.0f}, {2, -1.0f}, {4, 8.0f}, {2, 4.0f}, {10, 20.0f},
                                {1, 2.0f}, {0, 0.0f}, {10, 20.0f}}},
        KEY_SEQUENCE_CASE_TYPE{"scattered_read_between", line_keys_get_f({0,  7,  14, 21, 28, 4,  11, 18, 25, 1,
                                                                          8,  15, 22, 29, 5,  12, 19, 26, 2,  9,
                                                                          16, 23, 30, 6,  13, 20, 27, 3,  10, 17}),
                               4},
        KEY_SEQUENCE_CASE_TYPE{"descending_read_between", line_keys_get_f({20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10}),
                               3}),
    [](const ::testing::TestParamInfo<KEY_SEQUENCE_CASE_TYPE>& param_info) {
      // googletest names each instance after the case, so the cases' names must be distinct.
      return std::string(param_info.param.name);
    });

// Every key call on a figure whose animation is gone, or after a reset, right
// after a call that found the figure: refused as a handle that is not live.
struct DEAD_FIGURE_CALL_CASE_TYPE {
  const char* name;
  // Each entry calls one key function on a figure that is no longer live. It reports whether the
  // answer is the failure value that function uses.
  bool (*call_refused_f)(void* figure);  // true when the call answered its failure value
};

// Adds the call case as a parameter to the fixture. The test itself uses its own animation rather
// than the fixture's.
class MOVARA_DEAD_FIGURE_TEST : public MOVARA_KEYS_TEST,
                                public ::testing::WithParamInterface<DEAD_FIGURE_CALL_CASE_TYPE> {};

// The same call is tried twice. The first time, its own animation is disposed. The second time,
// everything is reset. Before that, a set and a key query on the live figure must both succeed, so
// the refusal afterwards comes from the figure being gone rather than from a bad call.
TEST_P(MOVARA_DEAD_FIGURE_TEST, key_calls_on_a_figure_that_is_gone_are_refused) {
  for (const bool by_reset : {false, true}) {
    void* animation = anm_animation_create_f();
    void* figure = anm_animation_figure_add_f(animation, nullptr, 1);
    ASSERT_EQ(fgf_frame_value_set_f(figure, 3, CHANNEL_TRANSLATION_X, 1.0f), 0);
    EXPECT_TRUE(fgf_frame_value_key_f(figure, 3, CHANNEL_TRANSLATION_X));
    if (by_reset) {
      mvh_reset();
    } else {
      anm_animation_dispose(animation);
    }
    // The count is read after the dispose or reset, so exactly one misuse is expected from the
    // refused call alone.
    const long misuse_before = mvh_handle_misuse_count_get_f();
    EXPECT_TRUE(GetParam().call_refused_f(figure)) << (by_reset ? "after a reset" : "after dispose");
    EXPECT_TRUE(em_error_occurred_f());
    EXPECT_NE(mvh_error_message_get_f().find("is not a figure"), std::string::npos) << mvh_error_message_get_f();
    EXPECT_EQ(mvh_handle_misuse_count_get_f(), misuse_before + 1);
    // Clears the error, so the second pass's error check reflects only its own refused call.
    em_error_reset();
  }
}

// Failure values differ by call: 0 for the key queries, 0.0f for a value read and -1 for a value
// set. The channel is given as the literal 1 and the joint as 0.
INSTANTIATE_TEST_SUITE_P(
    CALLS, MOVARA_DEAD_FIGURE_TEST,
    ::testing::Values(
        DEAD_FIGURE_CALL_CASE_TYPE{"value_key",
                                   [](void* figure) { return fgf_frame_value_key_f(figure, 3, 1) == 0; }},
        DEAD_FIGURE_CALL_CASE_TYPE{"value_get",
                                   [](void* figure) { return fgf_frame_value_get_f(figure, 3, 1) == 0.0f; }},
        DEAD_FIGURE_CALL_CASE_TYPE{"value_set",
                                   [](void* figure) { return fgf_frame_value_set_f(figure, 4, 1, 2.0f) == -1; }},
        DEAD_FIGURE_CALL_CASE_TYPE{
            "orientation_key", [](void* figure) { return fgf_frame_joint_orientation_key_f(figure, 3, 0, 0) == 0; }},
        DEAD_FIGURE_CALL_CASE_TYPE{"orientation_get",
                                   [](void* figure) {
                                     // q starts all zero, so w equal to 1 means the identity was
                                     // written. Joint 0 has no orientation key, so the identity
                                     // alone does not show a refusal. The error state and misuse
                                     // count checked by the test do.
                                     quaternion q{0.0f, 0.0f, 0.0f, 0.0f};
                                     fgf_frame_joint_orientation_get(figure, 3, 0, &q, 0);
                                     return q.w == 1.0f;  // the identity, nothing read
                                   }},
        DEAD_FIGURE_CALL_CASE_TYPE{"orientation_set",
                                   [](void* figure) {
                                     quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
                                     fgf_frame_joint_orientation_set(figure, 4, 0, &q);
                                     // The call returns nothing, so this case always reports true.
                                     // The test's error, message and misuse checks decide whether
                                     // it was refused.
                                     return true;  // no answer; the error state tells
                                   }}),
    [](const ::testing::TestParamInfo<DEAD_FIGURE_CALL_CASE_TYPE>& param_info) {
      return std::string(param_info.param.name);
    });

// Reading a channel with keys 10 at frame 2 and 30 at frame 6: cases differ only in data.
struct VALUE_READ_CASE_TYPE {
  MOVARA_LONG_TYPE frame;
  // The value a read at `frame` must give, compared with EXPECT_FLOAT_EQ.
  float expected;
};

// Adds the read case as a parameter to the fixture.
class MOVARA_VALUE_READ_TEST : public MOVARA_KEYS_TEST, public ::testing::WithParamInterface<VALUE_READ_CASE_TYPE> {};

// The base is -5 and the keys are 10 at frame 2 and 30 at frame 6. Frame 3 expects 10 + (30 - 10)
// x 1/4 = 15, and frame 4 expects 20. Frame 0 holds the first key (10), while frame -1 reads the
// base (-5). Frames 7 and 2000000000 hold the last key (30).
TEST_P(MOVARA_VALUE_READ_TEST, interpolates_between_keys_and_holds_outside) {
  mvh_figure_base_value_set(figure_, CHANNEL_TRANSLATION_X, -5.0f);
  fgf_frame_value_set_f(figure_, 2, CHANNEL_TRANSLATION_X, 10.0f);
  fgf_frame_value_set_f(figure_, 6, CHANNEL_TRANSLATION_X, 30.0f);
  EXPECT_FLOAT_EQ(fgf_frame_value_get_f(figure_, GetParam().frame, CHANNEL_TRANSLATION_X), GetParam().expected)
      << GetParam().frame;
}

// Each instance is named from the text "frame N" passed through test_case_name_get_f.
INSTANTIATE_TEST_SUITE_P(FRAMES, MOVARA_VALUE_READ_TEST,
                         ::testing::Values(VALUE_READ_CASE_TYPE{-1, -5.0f}, VALUE_READ_CASE_TYPE{0, 10.0f},
                                           VALUE_READ_CASE_TYPE{2, 10.0f}, VALUE_READ_CASE_TYPE{3, 15.0f},
                                           VALUE_READ_CASE_TYPE{4, 20.0f}, VALUE_READ_CASE_TYPE{6, 30.0f},
                                           VALUE_READ_CASE_TYPE{7, 30.0f},
                                           VALUE_READ_CASE_TYPE{2000000000, 30.0f}),
                         [](const ::testing::TestParamInfo<VALUE_READ_CASE_TYPE>& test_case) {
                           return test_case_name_get_f("frame " + std::to_string(test_case.param.frame));
                         });

// Tracks with no keys read their base value. For TRANSLATION_X and HEADING that is 0 until set.
// Channel 42, once its base is set to 1.25, reads 1.25 at frame 12 and at -1. An unkeyed joint
// reads the identity even though q started all zero.
TEST_F(MOVARA_KEYS_TEST, a_track_without_keys_reads_its_base_value) {
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 0, CHANNEL_TRANSLATION_X), 0.0f);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 12, CHANNEL_HEADING), 0.0f);
  mvh_figure_base_value_set(figure_, 42, 1.25f);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 12, 42), 1.25f);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, -1, 42), 1.25f);
  quaternion q{0.0f, 0.0f, 0.0f, 0.0f};
  fgf_frame_joint_orientation_get(figure_, 4, 3, &q, 0);
  EXPECT_EQ(q.w, 1.0f);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
}

struct NEGATIVE_FRAME_CASE_TYPE {
  // A frame below 0. INT32_MIN tests the far end of the range.
  MOVARA_LONG_TYPE frame;
};

class MOVARA_NEGATIVE_FRAME_TEST : public MOVARA_KEYS_TEST,
                                public ::testing::WithParamInterface<NEGATIVE_FRAME_CASE_TYPE> {};

// A value set at a negative frame must answer nonzero and set an error whose message names the
// frame, for example "frame -2". After the error is cleared, an orientation set at the same frame
// must set the error again. The key count of 0 shows that neither call stored a key.
TEST_P(MOVARA_NEGATIVE_FRAME_TEST, keys_at_negative_frames_are_refused_with_the_error_set) {
  EXPECT_NE(fgf_frame_value_set_f(figure_, GetParam().frame, CHANNEL_TRANSLATION_X, 1.0f), 0);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_NE(mvh_error_message_get_f().find("frame " + std::to_string(GetParam().frame)), std::string::npos)
      << mvh_error_message_get_f();
  em_error_reset();
  quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
  fgf_frame_joint_orientation_set(figure_, GetParam().frame, 0, &q);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_figure_key_count_get_f(figure_), 0);
}

// Each instance is named from the text "frame N" passed through test_case_name_get_f.
INSTANTIATE_TEST_SUITE_P(FRAMES, MOVARA_NEGATIVE_FRAME_TEST,
                         ::testing::Values(NEGATIVE_FRAME_CASE_TYPE{-1}, NEGATIVE_FRAME_CASE_TYPE{-2},
                                           NEGATIVE_FRAME_CASE_TYPE{INT32_MIN}),
                         [](const ::testing::TestParamInfo<NEGATIVE_FRAME_CASE_TYPE>& test_case) {
                           return test_case_name_get_f("frame " + std::to_string(test_case.param.frame));
                         });

// Keys at frames 0, 2000000000 and INT32_MAX must cost no work or memory that grows with the frame
// number. They must take under half a second and leave the live block bytes as they were. The read
// at 1000000000 lies half-way between the value keys 0 and 2, so it gives 1.
TEST_F(MOVARA_KEYS_TEST, a_key_at_a_far_frame_is_cheap) {
  long long bytes_before = mvh_live_block_bytes_get_f();
  auto start = std::chrono::steady_clock::now();
  fgf_frame_value_set_f(figure_, 0, CHANNEL_TRANSLATION_X, 0.0f);
  fgf_frame_value_set_f(figure_, 2000000000, CHANNEL_TRANSLATION_X, 2.0f);
  quaternion q{0.0f, 0.0f, 1.0f, 0.0f};
  fgf_frame_joint_orientation_set(figure_, 2000000000, 0, &q);
  fgf_frame_joint_orientation_set(figure_, INT32_MAX, 1, &q);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
  EXPECT_EQ(mvh_figure_key_count_get_f(figure_), 4);
  EXPECT_EQ(mvh_live_block_bytes_get_f(), bytes_before);
  EXPECT_TRUE(fgf_frame_value_key_f(figure_, 2000000000, CHANNEL_TRANSLATION_X));
  EXPECT_TRUE(fgf_frame_joint_orientation_key_f(figure_, 2000000000, 0, 0));
  EXPECT_TRUE(fgf_frame_joint_orientation_key_f(figure_, INT32_MAX, 1, 0));
  EXPECT_FLOAT_EQ(fgf_frame_value_get_f(figure_, 1000000000, CHANNEL_TRANSLATION_X), 1.0f);
  EXPECT_FALSE(em_error_occurred_f());
}

// Each of 30000 frames gets 19 joint orientations and one TRANSLATION_Y value, so the figure holds
// 30000 x 20 = 600000 keys. Every orientation must answer as keyed, and the whole test must finish
// within ten seconds.
TEST_F(MOVARA_KEYS_TEST, thirty_thousand_keys_in_frame_order_are_quick) {
  auto start = std::chrono::steady_clock::now();
  quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
  for (MOVARA_LONG_TYPE frame = 0; frame < 30000; ++frame) {
    for (short joint = 0; joint < 19; ++joint) fgf_frame_joint_orientation_set(figure_, frame, joint, &q);
    fgf_frame_value_set_f(figure_, frame, CHANNEL_TRANSLATION_Y, 1.0f);
  }
  long keyed = 0;
  for (MOVARA_LONG_TYPE frame = 0; frame < 30000; ++frame) {
    for (short joint = 0; joint < 19; ++joint) keyed += fgf_frame_joint_orientation_key_f(figure_, frame, joint, 0);
  }
  EXPECT_EQ(keyed, 30000 * 19);
  EXPECT_EQ(mvh_figure_key_count_get_f(figure_), 30000 * 20);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
}

// Keys in descending frame order must not each move every key set before
// them: 200,000 of them take a fraction of a second, where inserting each in
// place takes half a minute.
TEST_F(MOVARA_KEYS_TEST, two_hundred_thousand_descending_keys_are_quick) {
  // With 200000 frames, the loop sets two keys per frame, from frame 199999 down to 0.
  const MOVARA_LONG_TYPE count = 200000;
  auto start = std::chrono::steady_clock::now();
  const quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
  for (MOVARA_LONG_TYPE frame = count - 1; frame >= 0; --frame) {
    // A fresh copy for each call, because the set takes a non-const pointer and the const q must
    // stay unchanged.
    quaternion key = q;
    fgf_frame_joint_orientation_set(figure_, frame, 0, &key);
    fgf_frame_value_set_f(figure_, frame, CHANNEL_TRANSLATION_Y, static_cast<float>(frame));
  }
  // 2 x 200000 keys, one orientation and one value for each frame.
  EXPECT_EQ(mvh_figure_key_count_get_f(figure_), 2 * count);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  // The first two frames, a middle frame and the last frame. Each value key was set to its own
  // frame number.
  for (MOVARA_LONG_TYPE frame : std::initializer_list<MOVARA_LONG_TYPE>{0, 1, 99999, count - 1}) {
    EXPECT_TRUE(fgf_frame_joint_orientation_key_f(figure_, frame, 0, 0)) << frame;
    EXPECT_EQ(fgf_frame_value_get_f(figure_, frame, CHANNEL_TRANSLATION_Y), static_cast<float>(frame)) << frame;
  }
  EXPECT_FALSE(em_error_occurred_f());
}

// The keys are the identity at frame 10 and w 0, y 1 at frame 20. Frames 5 and 25 hold the nearer
// key. Frame 15, half-way, must give w = y = sqrt(0.5) at unit length. Frame -1 reads the base
// identity.
TEST_F(MOVARA_KEYS_TEST, orientation_keys_interpolate_normalised_and_hold) {
  quaternion first{1.0f, 0.0f, 0.0f, 0.0f};
  quaternion second{0.0f, 0.0f, 1.0f, 0.0f};  // 180 degrees about y
  fgf_frame_joint_orientation_set(figure_, 10, 2, &first);
  fgf_frame_joint_orientation_set(figure_, 20, 2, &second);
  quaternion q;
  fgf_frame_joint_orientation_get(figure_, 10, 2, &q, 0);
  EXPECT_EQ(q.w, 1.0f);
  fgf_frame_joint_orientation_get(figure_, 5, 2, &q, 0);
  EXPECT_EQ(q.w, 1.0f);
  fgf_frame_joint_orientation_get(figure_, 25, 2, &q, 0);
  EXPECT_EQ(q.y, 1.0f);
  fgf_frame_joint_orientation_get(figure_, 15, 2, &q, 0);
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-6);
  fgf_frame_joint_orientation_get(figure_, -1, 2, &q, 0);  // base: identity
  EXPECT_EQ(q.w, 1.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_TRUE(fgf_frame_joint_orientation_key_f(figure_, 20, 2, 0));
  EXPECT_FALSE(fgf_frame_joint_orientation_key_f(figure_, 15, 2, 0));
  EXPECT_FALSE(fgf_frame_joint_orientation_key_f(figure_, 20, 3, 0));
  // A keyed frame reads its key as set, unnormalised.
  quaternion unnormalised{2.0f, 0.0f, 0.0f, 0.0f};
  // Setting frame 20 again replaces its key, so the joint still has two keys, and the read gives w
  // 2 exactly as set.
  fgf_frame_joint_orientation_set(figure_, 20, 2, &unnormalised);
  fgf_frame_joint_orientation_get(figure_, 20, 2, &q, 0);
  EXPECT_EQ(q.w, 2.0f);
  EXPECT_EQ(mvh_figure_orientation_keys_get_f(figure_, 2).size(), 2u);
  EXPECT_FALSE(em_error_occurred_f());
  // A joint the skeleton lacks.
  fgf_frame_joint_orientation_set(figure_, 1, 19, &first);
  EXPECT_TRUE(em_error_occurred_f());
}

// The floor channel has no track of its own. It reads and reports keys from TRANSLATION_Y, whose
// base is the stock hip height until a base is set. A set on the floor channel is refused with an
// error.
TEST_F(MOVARA_KEYS_TEST, floor_channel_meaning) {
  // Channel 2's base is the root's rest height; the floor channel reads channel 2.
  EXPECT_EQ(fgf_frame_value_get_f(figure_, -1, CHANNEL_TRANSLATION_Y), MVH_STOCK_MALE_HIP_HEIGHT);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 0, CHANNEL_TRANSLATION_Y), MVH_STOCK_MALE_HIP_HEIGHT);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 0, CHANNEL_FLOOR), MVH_STOCK_MALE_HIP_HEIGHT);
  fgf_frame_value_set_f(figure_, 4, CHANNEL_TRANSLATION_Y, 5.0f);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 4, CHANNEL_FLOOR), 5.0f);
  EXPECT_TRUE(fgf_frame_value_key_f(figure_, 4, CHANNEL_FLOOR));
  // The floor channel is not keyed itself.
  EXPECT_NE(fgf_frame_value_set_f(figure_, 4, CHANNEL_FLOOR, 1.0f), 0);
  EXPECT_TRUE(em_error_occurred_f());
  em_error_reset();
  // The import's floor adjustment C + (v - (A - B)) ends at the rest height plus v ...
  const float v = 5.0f;
  // With a key of 5 at frame 4, a and b are both 5, so d = 5 - (5 - 5) = 5. c is the hip height,
  // and the key set back becomes hip height + 5.
  float a = fgf_frame_value_get_f(figure_, 4, CHANNEL_TRANSLATION_Y);
  float b = fgf_frame_value_get_f(figure_, 4, CHANNEL_FLOOR);
  // The difference is taken in double, then rounded once to float.
  float d = static_cast<float>(static_cast<double>(v) - (static_cast<double>(a) - b));
  float c = fgf_frame_value_get_f(figure_, -1, CHANNEL_TRANSLATION_Y);
  fgf_frame_value_set_f(figure_, 4, CHANNEL_TRANSLATION_Y, static_cast<float>(static_cast<double>(c) + d));
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 4, CHANNEL_TRANSLATION_Y), MVH_STOCK_MALE_HIP_HEIGHT + 5.0f);
  // ... which the export's value - root offset y turns back into v.
  coord3 offset;
  // Subtracting the root joint's y offset must give back v. This only holds if that offset equals
  // the hip height that the base supplied as c.
  fig_figure_joint_offset_get(figure_, 0, &offset);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, 4, CHANNEL_TRANSLATION_Y) - offset.y, v);
  // A set base value takes the root height's place.
  mvh_figure_base_value_set(figure_, CHANNEL_TRANSLATION_Y, 80.0f);
  // Once a base value is set, frame -1 reads 80 on both TRANSLATION_Y and the floor channel, in
  // place of the hip height.
  EXPECT_EQ(fgf_frame_value_get_f(figure_, -1, CHANNEL_TRANSLATION_Y), 80.0f);
  EXPECT_EQ(fgf_frame_value_get_f(figure_, -1, CHANNEL_FLOOR), 80.0f);
}

// Heading angles through order 12 and back: cases differ only in data.
class MOVARA_HEADING_ROUND_TRIP_TEST : public MOVARA_TEST_TYPE, public ::testing::WithParamInterface<float> {};

// A pure heading h gives a unit quaternion with x and z exactly 0. It must record ANGLE_ORDER_YXZ
// as the last order used. Converted back, it gives h within 2e-3 and x and z near 0. The back
// value starts at 9 on every axis, so an axis that is never written shows.
TEST_P(MOVARA_HEADING_ROUND_TRIP_TEST, angles_zero_h_zero_give_back_h) {
  coord3 angles{0.0f, GetParam(), 0.0f};
  quaternion q;
  qt_angles_to_quat(&q, &angles, ANGLE_ORDER_YXZ);
  EXPECT_EQ(mvh_angle_order_last_get_f(), ANGLE_ORDER_YXZ);
  EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-6);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  qt_normalize(&q);
  coord3 back{9.0f, 9.0f, 9.0f};
  qt_to_angles_yxz(&back, &q);
  EXPECT_NEAR(back.y, GetParam(), 2e-3) << GetParam();
  EXPECT_NEAR(back.x, 0.0f, 1e-4);
  EXPECT_NEAR(back.z, 0.0f, 1e-4);
}

// Includes 180, which must come back as 180 rather than -180, and 0.001 as a heading close to
// zero.
INSTANTIATE_TEST_SUITE_P(HEADINGS, MOVARA_HEADING_ROUND_TRIP_TEST,
                         ::testing::Values(0.0f, 1.0f, -1.0f, 30.0f, -45.0f, 90.0f, -90.0f, 135.0f, -135.0f,
                                           179.0f, -179.5f, 180.0f, 0.001f),
                         [](const ::testing::TestParamInfo<float>& test_case) {
                           return test_case_name_get_f(test_number_text_get_f(test_case.param) + " degrees");
                         });

// Full triples (x within (-90, 90)) through order 12 and back.
struct ANGLES_CASE_TYPE {
  // Angles in degrees. x is kept inside (-90, 90), which is the range these triples must come back
  // from intact.
  float x, y, z;
};

class MOVARA_ANGLES_ROUND_TRIP_TEST : public MOVARA_TEST_TYPE, public ::testing::WithParamInterface<ANGLES_CASE_TYPE> {};

// Each axis must come back within 2e-3 degrees after the conversion to a quaternion and back, with
// no normalising in between.
TEST_P(MOVARA_ANGLES_ROUND_TRIP_TEST, yxz_angles_come_back) {
  coord3 angles{GetParam().x, GetParam().y, GetParam().z};
  quaternion q;
  qt_angles_to_quat(&q, &angles, ANGLE_ORDER_YXZ);
  coord3 back;
  qt_to_angles_yxz(&back, &q);
  EXPECT_NEAR(back.x, angles.x, 2e-3);
  EXPECT_NEAR(back.y, angles.y, 2e-3);
  EXPECT_NEAR(back.z, angles.z, 2e-3);
}

// The third triple, with x at 80, is close to the edge of x's range.
INSTANTIATE_TEST_SUITE_P(TRIPLES, MOVARA_ANGLES_ROUND_TRIP_TEST,
                         ::testing::Values(ANGLES_CASE_TYPE{10.0f, 20.0f, 30.0f},
                                           ANGLES_CASE_TYPE{-45.0f, 120.0f, -60.0f},
                                           ANGLES_CASE_TYPE{80.0f, -170.0f, 5.0f},
                                           ANGLES_CASE_TYPE{0.0f, 0.0f, 90.0f},
                                           ANGLES_CASE_TYPE{-30.0f, 0.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<ANGLES_CASE_TYPE>& test_case) {
                           return test_case_name_get_f("x " + test_number_text_get_f(test_case.param.x) + " y " +
                                                       test_number_text_get_f(test_case.param.y) + " z " +
                                                       test_number_text_get_f(test_case.param.z));
                         });

TEST(MOVARA_QUATERNION_TEST, order_twelve_is_ry_times_rx_times_rz) {
  // Ry(90) * Rx(90): q = (1/2, 1/2, 1/2, -1/2).
  coord3 angles{90.0f, 90.0f, 0.0f};
  // The x = 90 and y = 90 entries build the two factors named in the comment above. Their product
  // has z negative.
  quaternion q;
  qt_angles_to_quat(&q, &angles, ANGLE_ORDER_YXZ);
  EXPECT_NEAR(q.w, 0.5f, 1e-6);
  EXPECT_NEAR(q.x, 0.5f, 1e-6);
  EXPECT_NEAR(q.y, 0.5f, 1e-6);
  EXPECT_NEAR(q.z, -0.5f, 1e-6);
  // A pure heading of 90 degrees: w = cos 45, y = sin 45.
  coord3 heading{0.0f, 90.0f, 0.0f};
  // With only a heading set, x and z drop out, leaving a half-angle of 45 degrees on w and y.
  qt_angles_to_quat(&q, &heading, ANGLE_ORDER_YXZ);
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-6);
}

struct NORMALIZE_CASE_TYPE {
  // The quaternion passed to qt_normalize.
  quaternion in;
  // The quaternion expected after qt_normalize, compared per component within 1e-6.
  quaternion out;
};

// The cases need no animation or figure, so the fixture only carries the parameter.
class MOVARA_NORMALIZE_TEST : public ::testing::TestWithParam<NORMALIZE_CASE_TYPE> {};

// A non-zero input is divided by its length. (1,1,1,1) has length 2 and becomes 0.5 each, and
// (0,0,-3,0) keeps its sign as (0,0,-1,0). A zero input, a length of 1e-30 and a NaN all become
// the identity.
TEST_P(MOVARA_NORMALIZE_TEST, unit_length_and_zero_becomes_identity) {
  quaternion q = GetParam().in;
  qt_normalize(&q);
  EXPECT_NEAR(q.w, GetParam().out.w, 1e-6);
  EXPECT_NEAR(q.x, GetParam().out.x, 1e-6);
  EXPECT_NEAR(q.y, GetParam().out.y, 1e-6);
  EXPECT_NEAR(q.z, GetParam().out.z, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(QUATERNIONS, MOVARA_NORMALIZE_TEST,
                         ::testing::Values(NORMALIZE_CASE_TYPE{{0, 0, 0, 0}, {1, 0, 0, 0}},
                                           NORMALIZE_CASE_TYPE{{2, 0, 0, 0}, {1, 0, 0, 0}},
                                           NORMALIZE_CASE_TYPE{{0, 0, -3, 0}, {0, 0, -1, 0}},
                                           NORMALIZE_CASE_TYPE{{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
                                           NORMALIZE_CASE_TYPE{{1e-30f, 0, 0, 0}, {1, 0, 0, 0}},
                                           NORMALIZE_CASE_TYPE{{NAN, 0, 0, 0}, {1, 0, 0, 0}}),
                         [](const ::testing::TestParamInfo<NORMALIZE_CASE_TYPE>& test_case) {
                           // Each instance is named from the four components of the input.
                           const quaternion& q = test_case.param.in;
                           return test_case_name_get_f(
                               "w " + test_number_text_get_f(q.w) + " x " + test_number_text_get_f(q.x) + " y " +
                               test_number_text_get_f(q.y) + " z " + test_number_text_get_f(q.z));
                         });

}  // namespace
