// The key store itself (key_track.h), against a plain std::map: a table of
// key orders that reach each of its paths, and random sequences of sets and
// reads in any order. After every call the track's invariants must hold (in
// particular the room its pending merge writes into), and every read must
// answer what the map answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "key_track.h"
#include "test_case_name.h"

namespace {

// A value of the size of an orientation, so that the moves of the merge are
// checked with more than one word per key.
struct WIDE_VALUE_TYPE {
  float w, x, y, z;
};

float value_number_get_f(float value) { return value; }
float value_number_get_f(const WIDE_VALUE_TYPE& value) { return value.w; }
template <typename VALUE>
VALUE value_make_f(float number);
template <>
float value_make_f<float>(float number) {
  return number;
}
template <>
WIDE_VALUE_TYPE value_make_f<WIDE_VALUE_TYPE>(float number) {
  return WIDE_VALUE_TYPE{number, -number, 2.0f * number, 0.5f};
}

// A track and the map it must agree with.
template <typename VALUE>
class KEY_TRACK_PAIR_TYPE {
 public:
  // Sets a key in both; false (with `why`) when the track refused it.
  bool set_f(std::int32_t frame, float number, std::string* why) {
    if (!track_.set_f(frame, value_make_f<VALUE>(number))) {
      *why = "set of frame " + std::to_string(frame) + " refused";
      return false;
    }
    reference_[frame] = number;
    return invariants_check_f("set of frame " + std::to_string(frame), why);
  }

  bool invariants_check_f(const std::string& after, std::string* why) const {
    if (!track_.invariants_hold_f()) {
      *why = "invariants broken after " + after;
      return false;
    }
    return true;
  }

  // Every key read back in order; "" when the track and the map agree.
  std::string keys_compare_f() const {
    if (track_.size_get_f() != reference_.size()) {
      return "size " + std::to_string(track_.size_get_f()) + ", expected " + std::to_string(reference_.size());
    }
    std::size_t index = 0;
    for (const auto& key : reference_) {
      if (track_.frame_get_f(index) != key.first ||
          value_number_get_f(track_.value_get_f(index)) != key.second) {
        return "key " + std::to_string(index) + " is frame " + std::to_string(track_.frame_get_f(index)) +
               " value " + std::to_string(value_number_get_f(track_.value_get_f(index))) + ", expected frame " +
               std::to_string(key.first) + " value " + std::to_string(key.second);
      }
      ++index;
    }
    return "";
  }

  // The reads at one frame; "" when the track and the map agree.
  std::string frame_compare_f(std::int32_t frame) const {
    const std::string at = " at frame " + std::to_string(frame);
    const auto found = reference_.find(frame);
    const std::size_t index = track_.find_f(frame);
    if ((found == reference_.end()) != (index == TRACK_TYPE_NONE)) return "find_f disagrees" + at;
    if (track_.key_f(frame) != (found != reference_.end())) return "key_f disagrees" + at;
    const std::size_t expected_bound =
        static_cast<std::size_t>(std::distance(reference_.begin(), reference_.lower_bound(frame)));
    if (track_.lower_bound_get_f(frame) != expected_bound) {
      return "lower_bound_get_f is " + std::to_string(track_.lower_bound_get_f(frame)) + ", expected " +
             std::to_string(expected_bound) + at;
    }
    if (found != reference_.end() && value_number_get_f(track_.value_get_f(index)) != found->second) {
      return "value_get_f disagrees" + at;
    }
    if (reference_.empty()) return "";
    const auto blend = [](const VALUE& before, const VALUE& after, double t) {
      return value_make_f<VALUE>(static_cast<float>(value_number_get_f(before) * (1.0 - t) +
                                                    value_number_get_f(after) * t));
    };
    float expected = 0.0f;
    const auto after = reference_.lower_bound(frame);
    if (after == reference_.begin()) {
      expected = after->second;
    } else if (after == reference_.end()) {
      expected = reference_.rbegin()->second;
    } else if (after->first == frame) {
      expected = after->second;
    } else {
      const auto before = std::prev(after);
      const double t = (static_cast<double>(frame) - before->first) /
                       (static_cast<double>(after->first) - before->first);
      expected = static_cast<float>(before->second * (1.0 - t) + after->second * t);
    }
    const float sampled = value_number_get_f(track_.sample_f(frame, blend));
    if (sampled != expected) {
      return "sample_f is " + std::to_string(sampled) + ", expected " + std::to_string(expected) + at;
    }
    return "";
  }

  const mvh::TRACK_TYPE<VALUE>& track_get_f() const { return track_; }
  const std::map<std::int32_t, float>& reference_get_f() const { return reference_; }

 private:
  static constexpr std::size_t TRACK_TYPE_NONE = mvh::TRACK_TYPE<VALUE>::NONE;
  mvh::TRACK_TYPE<VALUE> track_;
  std::map<std::int32_t, float> reference_;
};

// A table step: a key set at `frame`, or with READ every key and the frames
// around the keys read back (which merges pending keys).
constexpr std::int32_t READ = -1;

std::vector<std::int32_t> grid_frames_get_f(std::int32_t first, std::int32_t step, int count) {
  std::vector<std::int32_t> frames;
  for (int i = 0; i < count; ++i) frames.push_back(first + i * step);
  return frames;
}

std::vector<std::int32_t> frames_join_f(std::initializer_list<std::vector<std::int32_t>> parts) {
  std::vector<std::int32_t> joined;
  for (const std::vector<std::int32_t>& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

struct KEY_ORDER_CASE_TYPE {
  const char* name;
  std::vector<std::int32_t> steps;  // frames in call order, READ for a read-back
  bool grid_form_expected;          // the form the track ends in
};

void PrintTo(const KEY_ORDER_CASE_TYPE& order, std::ostream* out) { *out << order.name; }

template <typename VALUE>
void key_order_run(const KEY_ORDER_CASE_TYPE& order) {
  KEY_TRACK_PAIR_TYPE<VALUE> pair;
  float number = 0.0f;  // each set a new value, so a lost replacement shows
  std::string why;
  // Every key, the frames next to it and half-way to the key before.
  const auto read_back = [&pair](std::size_t step) {
    ASSERT_EQ(pair.keys_compare_f(), "") << "at step " << step;
    std::int64_t before = 0;
    for (const auto& key : pair.reference_get_f()) {
      for (const std::int64_t frame : {std::int64_t{key.first} - 1, std::int64_t{key.first},
                                       std::int64_t{key.first} + 1, (before + key.first) / 2}) {
        if (frame < 0 || frame > INT32_MAX) continue;
        ASSERT_EQ(pair.frame_compare_f(static_cast<std::int32_t>(frame)), "") << "at step " << step;
      }
      before = key.first;
    }
  };
  for (std::size_t step = 0; step < order.steps.size(); ++step) {
    if (order.steps[step] == READ) {
      read_back(step);
    } else {
      number += 1.0f;
      ASSERT_TRUE(pair.set_f(order.steps[step], number, &why)) << why << " at step " << step;
    }
  }
  EXPECT_EQ(pair.track_get_f().grid_form_f(), order.grid_form_expected);
  read_back(order.steps.size());
  EXPECT_EQ(pair.track_get_f().pending_size_get_f(), 0u);
}

class KEY_ORDER_TEST : public ::testing::TestWithParam<KEY_ORDER_CASE_TYPE> {};

TEST_P(KEY_ORDER_TEST, the_track_holds_what_a_map_holds_within_its_room) {
  {
    SCOPED_TRACE("float values");
    key_order_run<float>(GetParam());
  }
  {
    SCOPED_TRACE("orientation-sized values");
    key_order_run<WIDE_VALUE_TYPE>(GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(
    ORDERS, KEY_ORDER_TEST,
    ::testing::Values(
        KEY_ORDER_CASE_TYPE{"grid", grid_frames_get_f(3, 4, 40), true},
        KEY_ORDER_CASE_TYPE{"grid_every_frame_from_0", grid_frames_get_f(0, 1, 100), true},
        KEY_ORDER_CASE_TYPE{"grid_replaced_inside", frames_join_f({grid_frames_get_f(0, 5, 10), {15, 0, 45}}), true},
        KEY_ORDER_CASE_TYPE{"grid_second_key_first", {10, 4, 16, 22, 28}, true},
        // The room of a pending key must not be used by later appends: 11
        // grid keys, one earlier than the last, then enough later ones to
        // fill the arrays before the read merges.
        KEY_ORDER_CASE_TYPE{"grid_then_earlier_then_later",
                            frames_join_f({grid_frames_get_f(0, 4, 11), {18}, grid_frames_get_f(44, 4, 12)}), false},
        KEY_ORDER_CASE_TYPE{"grid_then_earlier_then_one_later", frames_join_f({grid_frames_get_f(0, 4, 11), {18, 48}}),
                            false},
        KEY_ORDER_CASE_TYPE{"grid_then_several_earlier_then_many_later",
                            frames_join_f({grid_frames_get_f(0, 10, 8), {5, 15, 25, 5}, grid_frames_get_f(80, 1, 60)}),
                            false},
        KEY_ORDER_CASE_TYPE{"earlier_and_later_in_turns_with_reads",
                            frames_join_f({grid_frames_get_f(0, 2, 8), {3, 16, 5, 17, 18, READ, 7, 19, 20, 21, 22, 23,
                                                                        24, 25, READ, 1, 26, 27, 28, 29, 30, 31}}),
                            false},
        KEY_ORDER_CASE_TYPE{"off_the_grid_past_the_end", {0, 4, 8, 10, 11, 30}, false},
        KEY_ORDER_CASE_TYPE{"before_the_grid", {4, 8, 12, 0, 16, 20}, false},
        KEY_ORDER_CASE_TYPE{"on_the_grid_past_a_gap", {0, 2, 4, 10, 12}, false},
        KEY_ORDER_CASE_TYPE{"descending", grid_frames_get_f(99, -1, 100), false},
        KEY_ORDER_CASE_TYPE{"descending_then_ascending_past_the_last",
                            frames_join_f({grid_frames_get_f(50, -1, 40), grid_frames_get_f(51, 1, 40)}), false},
        KEY_ORDER_CASE_TYPE{"interleaved_from_both_ends", {0, 100, 1, 99, 2, 98, 3, 97, 4, 96, 5, 95, 50, READ, 49, 51},
                            false},
        KEY_ORDER_CASE_TYPE{"duplicates_on_the_grid", {0, 0, 1, 1, 2, 2, 1, 0, 3, 3}, true},
        KEY_ORDER_CASE_TYPE{"duplicates_pending", {0, 3, 6, 9, 10, 4, 4, 2, 4, 10, 2, 11, 12, 4, 13, 14, 15, 16, 17},
                            false},
        KEY_ORDER_CASE_TYPE{"duplicates_of_the_last_key_pending", {0, 5, 7, 7, 3, 7, 7, 8, 9, 7}, false},
        KEY_ORDER_CASE_TYPE{"far_frames", {0, 2000000000, INT32_MAX, 1000, 1, INT32_MAX}, false},
        KEY_ORDER_CASE_TYPE{"grid_reaching_the_largest_frame", {INT32_MAX - 4, INT32_MAX - 2, INT32_MAX, INT32_MAX - 4},
                            true}),
    [](const ::testing::TestParamInfo<KEY_ORDER_CASE_TYPE>& order) { return std::string(order.param.name); });

// Random sequences of sets and reads. Each sequence draws its frames from
// one of several shapes, so that the grid form (next grid frame, earlier
// grid frames, a gap) and the sorted form (earlier, later, equal to the
// last, far apart) are both walked, with duplicates, and reads of every kind
// come between the sets at random.
template <typename VALUE>
void random_sequence_run(std::mt19937& random, int sequence, bool* grid_seen, bool* sorted_seen) {
  KEY_TRACK_PAIR_TYPE<VALUE> pair;
  std::uniform_int_distribution<int> percent(0, 99);
  const int shape = sequence % 4;
  const std::int32_t first = percent(random) < 20 ? INT32_MAX - 400 : percent(random);
  const std::int32_t step = 1 + percent(random) % 5;
  const int operations = 1 + percent(random) + percent(random) / 2;
  std::int64_t next = first;        // shape 0: the grid's next frame
  std::int64_t down = first + 300;  // shape 2: the next frame of the descending run
  std::int64_t up = first + 301;    // shape 2: the next frame past the last
  float number = 0.0f;
  std::string why;
  const auto near_f = [](std::int64_t frame) {
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(INT32_MAX, frame)));
  };
  const auto set_frame_draw_f = [&]() -> std::int32_t {
    const int choice = percent(random);
    switch (shape) {
      case 0:  // mostly the grid's next frame, sometimes an earlier one or a gap
        if (choice < 70) {
          next += step;
          return near_f(next - step);
        }
        if (choice < 85) return near_f(first + std::int64_t{step} * (percent(random) % 8));
        if (choice < 95) return near_f(next - 1 - percent(random) % 10);
        next += step * (1 + percent(random) % 3);
        return near_f(next - step);
      case 1:  // a small range: many duplicates, any order
        return near_f(first + percent(random) % 24);
      case 2:  // a descending run, with keys past the last between
        return choice < 70 ? near_f(down--) : near_f(up++);
      default:  // anywhere in a wide range
        return near_f(first + std::int64_t{percent(random)} * percent(random) * 7);
    }
  };
  // A read at a key, next to one, or anywhere from before the first to after the last.
  const auto read_frame_draw_f = [&]() -> std::int32_t {
    const std::map<std::int32_t, float>& keys = pair.reference_get_f();
    if (percent(random) < 50) {
      auto key = keys.begin();
      std::advance(key, static_cast<long>(static_cast<std::size_t>(percent(random)) % keys.size()));
      return near_f(std::int64_t{key->first} + percent(random) % 3 - 1);
    }
    const std::int64_t low = keys.begin()->first - 2;
    const std::int64_t span = std::int64_t{keys.rbegin()->first} + 2 - low;
    return near_f(low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span + 1)));
  };
  for (int operation = 0; operation < operations; ++operation) {
    const int choice = percent(random);
    if (choice < 65 || pair.reference_get_f().empty()) {
      number += 1.0f;
      ASSERT_TRUE(pair.set_f(set_frame_draw_f(), number, &why)) << why << " in sequence " << sequence;
    } else if (choice < 95) {
      ASSERT_EQ(pair.frame_compare_f(read_frame_draw_f()), "") << "in sequence " << sequence;
    } else {
      ASSERT_EQ(pair.keys_compare_f(), "") << "in sequence " << sequence;
    }
    ASSERT_TRUE(pair.invariants_check_f("a read", &why)) << why << " in sequence " << sequence;
    *grid_seen = *grid_seen || (pair.track_get_f().grid_form_f() && pair.track_get_f().size_get_f() >= 3);
    *sorted_seen = *sorted_seen || pair.track_get_f().pending_size_get_f() >= 2;
  }
  ASSERT_EQ(pair.keys_compare_f(), "") << "in sequence " << sequence;
}

TEST(KEY_TRACK_DIFFERENTIAL_TEST, random_sets_and_reads_agree_with_a_map) {
  std::mt19937 random(20261213);
  bool grid_seen = false;
  bool sorted_seen = false;
  for (int sequence = 0; sequence < 6000; ++sequence) {
    if (sequence % 2 == 0) {
      random_sequence_run<float>(random, sequence, &grid_seen, &sorted_seen);
    } else {
      random_sequence_run<WIDE_VALUE_TYPE>(random, sequence, &grid_seen, &sorted_seen);
    }
    if (HasFatalFailure()) return;
  }
  // The sequences must have walked both forms, or the comparison says little.
  EXPECT_TRUE(grid_seen);
  EXPECT_TRUE(sorted_seen);
}

}  // namespace
