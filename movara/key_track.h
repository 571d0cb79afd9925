// The stand-in Movara's key store: one track of keys (frame, value) per joint
// orientation and per channel. Not part of any interface.
//
// A track keeps its values in one array in frame order. While every key lies
// on a regular grid (first frame + k x step: a key at every frame, every 4th
// frame, ...), the frames are not stored at all (the grid form): a key costs
// the size of its value, and the key at a frame is found by arithmetic. The
// first key off the grid turns the track into a sorted array of frames beside
// the values (the sorted form), which stays so. Keys arriving in frame order
// are appended; a key on a frame that has one replaces its value. In the
// sorted form a cursor remembers the last key found, so that frames asked in
// ascending order cost no search.
//
// In the sorted form a key before the last one (keys arriving in descending
// or scattered order) is not inserted in place, which would move every later
// key: it joins a pending run, in arrival order. The first read after such
// keys sorts the run and merges it into the track in one pass, the later key
// winning where two share a frame, so n keys in any order cost O(n log n).
// The merge writes the track's keys and the run's into the track's arrays, so
// the room for every pending key is taken when the key joins the run, and
// kept: an appended key also needs room beyond the pending ones. A read thus
// never needs memory of its own and never fails.
//
// What holds between calls (invariants_hold_f checks it; debug builds assert
// it after every change, the ordering part after every merge):
//  - grid form (no frames stored): nothing pending; one key or none has step
//    0, two or more a step > 0; the grid's next frame is first + n x step.
//  - sorted form: as many frames as values, at least two, strictly
//    ascending; every pending frame is at most the last frame; both arrays
//    have room for the keys plus the pending ones (n + p <= capacity).
//  - every frame is >= 0 (callers refuse negative frames).
//
// The arrays grow by half their capacity (never less than MINIMUM_CAPACITY
// keys): appending stays amortised constant time, and at most a third of the
// memory of a track is spare, beyond the room of pending keys.
#ifndef MOVARA_KEY_TRACK_H
#define MOVARA_KEY_TRACK_H

// Keeps a rare path out of the hot function that calls it.
#if defined(__GNUC__)
#define MVH_NOINLINE __attribute__((noinline))
#else
#define MVH_NOINLINE
#endif

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace mvh {

// A growable array of plain values (trivially copyable) in one block from
// malloc. Growing uses realloc, which for large blocks moves pages instead of
// copying them, so a long track is not copied again and again as it grows.
template <typename ITEM>
class KEY_ARRAY_TYPE {
  static_assert(std::is_trivially_copyable<ITEM>::value, "key arrays hold plain values");

 public:
  KEY_ARRAY_TYPE() = default;
  KEY_ARRAY_TYPE(const KEY_ARRAY_TYPE&) = delete;
  KEY_ARRAY_TYPE& operator=(const KEY_ARRAY_TYPE&) = delete;
  KEY_ARRAY_TYPE(KEY_ARRAY_TYPE&& other) noexcept { take(other); }
  KEY_ARRAY_TYPE& operator=(KEY_ARRAY_TYPE&& other) noexcept {
    if (this != &other) {
      std::free(items_);
      take(other);
    }
    return *this;
  }
  ~KEY_ARRAY_TYPE() { std::free(items_); }

  std::size_t size_get_f() const { return size_; }
  std::size_t capacity_get_f() const { return capacity_; }
  bool empty_f() const { return size_ == 0; }
  ITEM& operator[](std::size_t index) { return items_[index]; }
  const ITEM& operator[](std::size_t index) const { return items_[index]; }
  const ITEM& first_get_f() const { return items_[0]; }
  const ITEM& last_get_f() const { return items_[size_ - 1]; }
  ITEM* data_get_f() { return items_; }
  // Keeps the first `size` items (no more than the capacity; the ones past
  // the old size must have been written).
  void size_set(std::size_t size) {
    assert(size <= capacity_);
    size_ = size;
  }

  // Room for `capacity` items; false (the array unchanged) when the memory
  // cannot be had.
  bool reserve_f(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > static_cast<std::size_t>(-1) / sizeof(ITEM)) return false;
    void* grown = std::realloc(items_, capacity * sizeof(ITEM));
    if (grown == nullptr) return false;
    items_ = static_cast<ITEM*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Both need room for one more item (reserve first).
  void append(const ITEM& item) {
    assert(size_ < capacity_);
    items_[size_++] = item;
  }
  void insert(std::size_t at, const ITEM& item) {
    assert(size_ < capacity_ && at <= size_);
    std::memmove(items_ + at + 1, items_ + at, (size_ - at) * sizeof(ITEM));
    items_[at] = item;
    ++size_;
  }

 private:
  void take(KEY_ARRAY_TYPE& other) {
    items_ = other.items_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.items_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }

  ITEM* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

template <typename VALUE>
class TRACK_TYPE {
 public:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  static constexpr std::size_t MINIMUM_CAPACITY = 8;

  std::size_t size_get_f() const {
    pending_merge();
    return values_.size_get_f();
  }
  // A pending key always joins a track that has keys.
  bool empty_f() const { return values_.empty_f(); }

  // Frame and value of key `index` (< size_get_f()).
  std::int32_t frame_get_f(std::size_t index) const {
    pending_merge();
    if (!frames_.empty_f()) return frames_[index];
    return static_cast<std::int32_t>(first_frame_ + static_cast<std::int64_t>(index) * step_);
  }
  const VALUE& value_get_f(std::size_t index) const {
    pending_merge();
    return values_[index];
  }

  // Index of the key at `frame`, NONE when the frame holds none.
  std::size_t find_f(std::int32_t frame) const {
    pending_merge();
    const std::size_t at = lower_bound_get_f(frame);
    return at < values_.size_get_f() && frame_get_f(at) == frame ? at : NONE;
  }
  bool key_f(std::int32_t frame) const { return find_f(frame) != NONE; }

  // Index of the first key whose frame is >= frame (size_get_f() when none).
  std::size_t lower_bound_get_f(std::int32_t frame) const {
    pending_merge();
    const std::size_t count = values_.size_get_f();
    if (count == 0 || frame <= first_frame_get_f()) return 0;
    if (frames_.empty_f()) {
      if (step_ == 0) return 1;  // one key, before `frame`
      // ceil((frame - first) / step); frame > first >= 0, so the offset
      // fits in 32 unsigned bits.
      const std::uint32_t offset = static_cast<std::uint32_t>(frame) - static_cast<std::uint32_t>(first_frame_);
      const std::uint32_t step = static_cast<std::uint32_t>(step_);
      const std::size_t index = step == 1 ? offset : offset / step + (offset % step != 0 ? 1 : 0);
      return index >= count ? count : index;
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
  // False, with the track as it was, when the memory for it cannot be had.
  bool set_f(std::int32_t frame, const VALUE& value) {
    // The common case inline: the grid's next frame, with room for it.
    if (frame == next_frame_ && step_ != 0 && frames_.empty_f() && values_.size_get_f() < values_.capacity_get_f()) {
      values_.append(value);
      next_frame_ += step_;
      return true;
    }
    return other_set_f(frame, value);
  }

  // The track's value at `frame` (the track holds at least one key): the
  // first or last key outside them, a key's own value on its frame, and
  // between two keys blend(before, after, t) with t in (0, 1).
  template <typename BLEND_TYPE>
  VALUE sample_f(std::int32_t frame, BLEND_TYPE blend) const {
    pending_merge();
    const std::size_t last = values_.size_get_f() - 1;
    if (frame <= first_frame_get_f()) return values_.first_get_f();
    const std::int32_t last_frame = frame_get_f(last);
    if (frame >= last_frame) return values_.last_get_f();
    const std::size_t at = lower_bound_get_f(frame);
    const std::int32_t after_frame = frame_get_f(at);
    if (after_frame == frame) return values_[at];
    const std::int32_t before_frame = frame_get_f(at - 1);
    const double t = (static_cast<double>(frame) - before_frame) /
                     (static_cast<double>(after_frame) - before_frame);
    return blend(values_[at - 1], values_[at], t);
  }

  // True while the keys lie on a grid and no frame is stored.
  bool grid_form_f() const { return frames_.empty_f(); }
  // Keys set before the last key and not merged yet (a read merges them).
  std::size_t pending_size_get_f() const { return pending_.size_get_f(); }

  // Everything the opening comment promises between calls, in time linear
  // in the keys; the pending run is not merged for it.
  bool invariants_hold_f() const {
    if (!shape_holds_f()) return false;
    if (frames_.empty_f()) return true;
    const std::size_t count = frames_.size_get_f();
    for (std::size_t i = 1; i < count; ++i) {
      if (frames_[i - 1] >= frames_[i]) return false;
    }
    const PENDING_KEY_TYPE* const pending = pending_.data_get_f();
    for (std::size_t i = 0; i < pending_.size_get_f(); ++i) {
      if (pending[i].frame < 0 || pending[i].frame > frames_.last_get_f()) return false;
    }
    return true;
  }

 private:
  enum GRID_RESULT_TYPE { GRID_SET, GRID_NO_MEMORY, GRID_OFF };

  // A key waiting in the pending run.
  struct PENDING_KEY_TYPE {
    std::int32_t frame;
    VALUE value;
  };

  // Every other key set: see set_f.
  MVH_NOINLINE bool other_set_f(std::int32_t frame, const VALUE& value) {
    if (frames_.empty_f()) {
      if (frame == next_frame_ && step_ != 0) return append_f(value);
      const GRID_RESULT_TYPE result = grid_set_f(frame, value);
      if (result != GRID_OFF) return result == GRID_SET;
      if (!frames_materialise_f()) return false;
    }
    // Past the last key: appended. The pending run only holds frames before
    // the last key, so an appended key never shares a frame with one of them.
    if (frames_.last_get_f() < frame) {
      if (!key_room_ensure_f()) return false;
      frames_.append(frame);
      values_.append(value);
      assert(shape_holds_f());
      return true;
    }
    if (pending_.empty_f()) {
      const std::size_t at = lower_bound_get_f(frame);
      if (frames_[at] == frame) {
        values_[at] = value;
        return true;
      }
    }
    const bool added = pending_add_f(frame, value);
    assert(shape_holds_f());
    return added;
  }

  // A key before the last one joins the pending run, with room reserved in
  // the track for the run's merge. False, with the track as it was, when the
  // memory for it cannot be had.
  bool pending_add_f(std::int32_t frame, const VALUE& value) {
    if (!key_room_ensure_f()) return false;
    if (pending_.size_get_f() == pending_.capacity_get_f()) {
      std::size_t grown = pending_.capacity_get_f() + pending_.capacity_get_f() / 2;
      if (grown < MINIMUM_CAPACITY) grown = MINIMUM_CAPACITY;
      if (!pending_.reserve_f(grown)) return false;
    }
    pending_.append(PENDING_KEY_TYPE{frame, value});
    return true;
  }

  void pending_merge() const {
    if (!pending_.empty_f()) pending_merge_all();
  }

  // Sorts the pending run by frame (stable: arrival order within a frame),
  // keeps the last key of each frame, and merges the run into the sorted
  // track from the back, in the room reserved for it; a pending key replaces
  // the track's key on its frame. Then frees the run.
  MVH_NOINLINE void pending_merge_all() const {
    PENDING_KEY_TYPE* const pending = pending_.data_get_f();
    std::size_t pending_count = pending_.size_get_f();
    std::stable_sort(pending, pending + pending_count,
                     [](const PENDING_KEY_TYPE& a, const PENDING_KEY_TYPE& b) { return a.frame < b.frame; });
    std::size_t unique = 0;
    for (std::size_t i = 0; i < pending_count; ++i) {
      if (i + 1 < pending_count && pending[i + 1].frame == pending[i].frame) continue;
      pending[unique++] = pending[i];
    }
    pending_count = unique;

    std::int32_t* const frames = frames_.data_get_f();
    VALUE* const values = values_.data_get_f();
    const std::size_t count = values_.size_get_f();
    assert(count + pending_count <= frames_.capacity_get_f() && count + pending_count <= values_.capacity_get_f());
    // Write position w = i + j + shared: never below the next unread key of
    // the track (i), so the merge overwrites nothing it still needs.
    std::size_t i = count;
    std::size_t j = pending_count;
    std::size_t w = count + pending_count;
    while (j > 0) {
      --w;
      if (i > 0 && frames[i - 1] > pending[j - 1].frame) {
        --i;
        frames[w] = frames[i];
        values[w] = values[i];
        continue;
      }
      if (i > 0 && frames[i - 1] == pending[j - 1].frame) --i;  // replaced
      --j;
      frames[w] = pending[j].frame;
      values[w] = pending[j].value;
    }
    // The track's keys before every pending one stay where they are; the
    // merged keys move down next to them over the places of the frames that
    // were shared (w - i of them).
    const std::size_t end = count + pending_count;
    if (w > i) {
      std::memmove(frames + i, frames + w, (end - w) * sizeof(std::int32_t));
      std::memmove(values + i, values + w, (end - w) * sizeof(VALUE));
    }
    frames_.size_set(end - (w - i));
    values_.size_set(end - (w - i));
    pending_ = KEY_ARRAY_TYPE<PENDING_KEY_TYPE>();
    cursor_ = 0;
    assert(invariants_hold_f());
  }

  std::int32_t first_frame_get_f() const { return frames_.empty_f() ? first_frame_ : frames_.first_get_f(); }

  // The invariants that take constant time: the form's fields agree, the
  // room the merge needs is there, the last two keys are in order.
  bool shape_holds_f() const {
    const std::size_t count = values_.size_get_f();
    if (count > values_.capacity_get_f()) return false;
    if (frames_.empty_f()) {
      if (!pending_.empty_f()) return false;
      if (count == 0) return first_frame_ == 0 && step_ == 0 && next_frame_ == 0;
      if (first_frame_ < 0 || (count == 1) != (step_ == 0) || step_ < 0) return false;
      const std::int64_t last = first_frame_ + static_cast<std::int64_t>(count - 1) * step_;
      return last <= INT32_MAX && next_frame_ == last + step_;
    }
    const std::size_t held = count + pending_.size_get_f();
    return frames_.size_get_f() == count && count >= 2 && held <= values_.capacity_get_f() &&
           held <= frames_.capacity_get_f() && frames_.first_get_f() >= 0 &&
           frames_[count - 2] < frames_[count - 1] && (cursor_ < count || cursor_ == 0);
  }

  // The grid form, for a frame other than the grid's next one.
  GRID_RESULT_TYPE grid_set_f(std::int32_t frame, const VALUE& value) {
    const std::size_t count = values_.size_get_f();
    if (count == 0) {
      if (!append_f(value)) return GRID_NO_MEMORY;
      first_frame_ = frame;
      step_ = 0;
      next_frame_ = frame;
      return GRID_SET;
    }
    if (count == 1) {
      if (frame == first_frame_) {
        values_[0] = value;
        return GRID_SET;
      }
      // Two keys make a grid whatever their order; both frames are >= 0.
      if (!key_room_ensure_f()) return GRID_NO_MEMORY;
      if (frame > first_frame_) {
        values_.append(value);
        step_ = frame - first_frame_;
      } else {
        values_.insert(0, value);
        step_ = first_frame_ - frame;
        first_frame_ = frame;
      }
      next_frame_ = static_cast<std::int64_t>(first_frame_) + 2 * static_cast<std::int64_t>(step_);
      return GRID_SET;
    }
    const std::int64_t offset = static_cast<std::int64_t>(frame) - first_frame_;
    if (offset < 0 || offset % step_ != 0) return GRID_OFF;
    const std::int64_t index = offset / step_;
    if (index < static_cast<std::int64_t>(count)) {
      values_[static_cast<std::size_t>(index)] = value;
      return GRID_SET;
    }
    return GRID_OFF;  // past a gap: the next grid frame was taken above
  }

  // Leaves the grid: the frames are written out, in the values' capacity.
  bool frames_materialise_f() {
    if (!frames_.reserve_f(values_.capacity_get_f())) return false;
    for (std::size_t i = 0; i < values_.size_get_f(); ++i) {
      frames_.append(static_cast<std::int32_t>(first_frame_ + static_cast<std::int64_t>(i) * step_));
    }
    cursor_ = 0;
    return true;
  }

  bool append_f(const VALUE& value) {
    if (!key_room_ensure_f()) return false;
    values_.append(value);
    next_frame_ += step_;
    assert(shape_holds_f());
    return true;
  }

  // Room in the track for one more key beyond its keys and its pending ones:
  // in the values and, in the sorted form, in the frames, growing by half.
  // Every path that adds a key, to the track or to the pending run, asks
  // for it first. False, with the keys as they were, when the memory cannot
  // be had.
  bool key_room_ensure_f() {
    const std::size_t needed = values_.size_get_f() + pending_.size_get_f() + 1;
    const bool sorted = !frames_.empty_f();
    const std::size_t capacity = values_.capacity_get_f();
    if (needed <= capacity && (!sorted || needed <= frames_.capacity_get_f())) return true;
    std::size_t grown = capacity + capacity / 2;
    if (grown < needed) grown = needed;
    if (grown < MINIMUM_CAPACITY) grown = MINIMUM_CAPACITY;
    if (sorted && !frames_.reserve_f(grown)) return false;
    return values_.reserve_f(grown);
  }

  // Mutable for the merge of the pending run, which a read may do.
  mutable KEY_ARRAY_TYPE<VALUE> values_;
  mutable KEY_ARRAY_TYPE<std::int32_t> frames_;  // empty while the keys lie on the grid
  std::int32_t first_frame_ = 0;         // the grid's first frame
  std::int32_t step_ = 0;                // the grid's step; 0 while there is one key
  std::int64_t next_frame_ = 0;          // the grid's frame after the last key
  mutable std::size_t cursor_ = 0;       // the sorted form's last key found
  // Keys of the sorted form not merged yet, in arrival order; the first read
  // merges them (and so changes the arrays above).
  mutable KEY_ARRAY_TYPE<PENDING_KEY_TYPE> pending_;
};

}  // namespace mvh

#endif  // MOVARA_KEY_TRACK_H
