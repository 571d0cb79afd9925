// The stand-in Movara's key store: one track of keys (frame, value) per joint
// orientation and per channel. Not part of any interface.
//
// A track keeps its values in one array in frame order. While every key lies
// on a regular grid (first frame + k x step: a key at every frame, every 4th
// frame, ...), the frames are not stored at all: a key costs the size of its
// value, and the key at a frame is found by arithmetic. The first key off the
// grid turns the track into a sorted array of frames beside the values, which
// stays so. Keys arriving in frame order are appended; a key on a frame that
// has one replaces its value. In the sorted form a cursor remembers the last
// key found, so that frames asked in ascending order cost no search.
//
// The arrays grow by half their capacity (never less than MINIMUM_CAPACITY
// keys): appending stays amortised constant time, and at most a third of the
// memory of a track is spare.
#ifndef MOVARA_KEY_TRACK_H
#define MOVARA_KEY_TRACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvh {

template <typename VALUE>
class TRACK_TYPE {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  static constexpr std::size_t MINIMUM_CAPACITY = 8;

  std::size_t size_get_f() const { return values_.size(); }
  bool empty_f() const { return values_.empty(); }

  // Frame and value of key `index` (< size_get_f()).
  std::int32_t frame_get_f(std::size_t index) const {
    if (!frames_.empty()) return frames_[index];
    return static_cast<std::int32_t>(first_frame_ + static_cast<std::int64_t>(index) * step_);
  }
  const VALUE& value_get_f(std::size_t index) const { return values_[index]; }

  // Index of the key at `frame`, NONE when the frame holds none.
  std::size_t find_f(std::int32_t frame) const {
    const std::size_t at = lower_bound_get_f(frame);
    return at < values_.size() && frame_get_f(at) == frame ? at : NONE;
  }
  bool key_f(std::int32_t frame) const { return find_f(frame) != NONE; }

  // Index of the first key whose frame is >= frame (size_get_f() when none).
  std::size_t lower_bound_get_f(std::int32_t frame) const {
    const std::size_t count = values_.size();
    if (count == 0 || frame <= first_frame_get_f()) return 0;
    if (frames_.empty()) {
      if (step_ == 0) return 1;  // one key, before `frame`
      // ceil((frame - first) / step), in 64 bits: frames span all of int32.
      const std::int64_t offset = static_cast<std::int64_t>(frame) - first_frame_;
      const std::int64_t index = (offset + step_ - 1) / step_;
      return index >= static_cast<std::int64_t>(count) ? count : static_cast<std::size_t>(index);
    }
    // The cursor, or the key after it, answers an ascending walk.
    const std::size_t cursor = cursor_;
    if (cursor < count && frames_[cursor] >= frame && (cursor == 0 || frames_[cursor - 1] < frame)) {
      return cursor;
    }
    if (cursor + 1 < count && frames_[cursor] < frame && frames_[cursor + 1] >= frame) {
      cursor_ = cursor + 1;
      return cursor + 1;
    }
    std::size_t low = 0;
    std::size_t high = count;
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (frames_[middle] < frame) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low < count) cursor_ = low;
    return low;
  }

  // Sets the key at `frame` (>= 0): appended after the last key, replacing
  // the value of a key at the same frame, inserted in frame order otherwise.
  void set(std::int32_t frame, const VALUE& value) {
    const std::size_t count = values_.size();
    if (count == 0) {
      first_frame_ = frame;
      step_ = 0;
      append(value);
      return;
    }
    if (frames_.empty()) {
      if (regular_set_f(frame, value)) return;
      frames_materialise();
    }
    if (frames_.back() < frame) {
      capacity_ensure();
      frames_.push_back(frame);
      values_.push_back(value);
      return;
    }
    const std::size_t at = lower_bound_get_f(frame);
    if (frames_[at] == frame) {
      values_[at] = value;
      return;
    }
    capacity_ensure();
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(at), frame);
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), value);
  }

  // The track's value at `frame` (the track holds at least one key): the
  // first or last key outside them, a key's own value on its frame, and
  // between two keys blend(before, after, t) with t in (0, 1).
  template <typename BLEND_TYPE>
  VALUE sample_f(std::int32_t frame, BLEND_TYPE blend) const {
    const std::size_t last = values_.size() - 1;
    if (frame <= first_frame_get_f()) return values_.front();
    const std::int32_t last_frame = frame_get_f(last);
    if (frame >= last_frame) return values_.back();
    const std::size_t at = lower_bound_get_f(frame);
    const std::int32_t after_frame = frame_get_f(at);
    if (after_frame == frame) return values_[at];
    const std::int32_t before_frame = frame_get_f(at - 1);
    const double t = (static_cast<double>(frame) - before_frame) /
                     (static_cast<double>(after_frame) - before_frame);
    return blend(values_[at - 1], values_[at], t);
  }

  // Heap bytes the track holds (capacity, not just the keys).
  std::size_t bytes_get_f() const {
    return values_.capacity() * sizeof(VALUE) + frames_.capacity() * sizeof(std::int32_t);
  }

 private:
  std::int32_t first_frame_get_f() const { return frames_.empty() ? first_frame_ : frames_.front(); }

  // The grid form: true when `frame` fitted it (appended or replaced).
  bool regular_set_f(std::int32_t frame, const VALUE& value) {
    const std::size_t count = values_.size();
    if (count == 1) {
      if (frame == first_frame_) {
        values_[0] = value;
      } else if (frame > first_frame_) {
        step_ = frame - first_frame_;
        append(value);
      } else {
        step_ = first_frame_ - frame;
        first_frame_ = frame;
        append(value);
        values_[1] = values_[0];
        values_[0] = value;
      }
      return true;
    }
    const std::int64_t offset = static_cast<std::int64_t>(frame) - first_frame_;
    if (offset < 0 || offset % step_ != 0) return false;
    const std::int64_t index = offset / step_;
    if (index < static_cast<std::int64_t>(count)) {
      values_[static_cast<std::size_t>(index)] = value;
      return true;
    }
    if (index == static_cast<std::int64_t>(count)) {
      append(value);
      return true;
    }
    return false;
  }

  // Leaves the grid: the frames are written out, in the values' capacity.
  void frames_materialise() {
    frames_.reserve(values_.capacity());
    for (std::size_t i = 0; i < values_.size(); ++i) {
      frames_.push_back(static_cast<std::int32_t>(first_frame_ + static_cast<std::int64_t>(i) * step_));
    }
    cursor_ = 0;
  }

  void append(const VALUE& value) {
    capacity_ensure();
    values_.push_back(value);
  }

  // Room for one more key in both arrays, growing by half.
  void capacity_ensure() {
    const std::size_t capacity = values_.capacity();
    if (values_.size() < capacity) return;
    std::size_t grown = capacity + capacity / 2;
    if (grown < MINIMUM_CAPACITY) grown = MINIMUM_CAPACITY;
    values_.reserve(grown);
    if (!frames_.empty()) frames_.reserve(grown);
  }

  std::vector<VALUE> values_;
  std::vector<std::int32_t> frames_;  // empty while the keys lie on the grid
  std::int32_t first_frame_ = 0;      // the grid's first frame
  std::int32_t step_ = 0;             // the grid's step; 0 while there is one key
  mutable std::size_t cursor_ = 0;    // the sorted form's last key found
};

}  // namespace mvh

#endif  // MOVARA_KEY_TRACK_H
