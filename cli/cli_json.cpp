#include "cli_json.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <fast_float/fast_float.h>

#include "cli_output.h"
#include "cli_platform.h"
#include "cli_status.h"
#include "cli_text.h"

using nlohmann::json;

namespace {

// Names live in Movara's 256-byte text buffers, the NUL included.
constexpr std::size_t CLI_NAME_LENGTH_LIMIT = MOVARA_TEXT_CAPACITY - 1;
constexpr std::size_t CLI_PATH_LENGTH_LIMIT = FP_FILE_PATH_CAPACITY - 1;
constexpr double CLI_FRAME_RATE_LIMIT = 100000.0;
// Movara keeps the frame rate as a float: a rate below the smallest normal
// float would be held as 0 or lose its precision.
constexpr double CLI_FRAME_RATE_LOWEST = static_cast<double>(FLT_MIN);

// Finds the joints of a skeleton by the names lookups use: a joint's name
// and its internal name (the name when it has none). Answers the index of
// an earlier joint that one of them finds already, or -1, with `name` set
// to the name both answer to.
class CLI_JOINT_NAMES_TYPE {
 public:
  long clash_find_f(const CLI_JOINT_TYPE& joint, std::size_t index, std::string* name) {
    const std::string& internal_name = joint.internal_name.empty() ? joint.name : joint.internal_name;
    for (const std::string* candidate : {&joint.name, &internal_name}) {
      const auto found = joints_.emplace(*candidate, index);
      if (!found.second && found.first->second != index) {
        *name = *candidate;
        return static_cast<long>(found.first->second);
      }
    }
    return -1;
  }

 private:
  std::map<std::string, std::size_t> joints_;
};

// The key records of one track, read as the text streams by: the keys up
// to the first record that is not a valid key, and that record as it was
// written, so that the walk over the document reports it, in its turn, with
// its path. A record is checked by the same functions either way.
struct CLI_JSON_TRACK_STORE_TYPE {
  bool orientation = true;  // [frame, w, x, y, z] records; else [frame, value]
  std::vector<MVH_ORIENTATION_KEY_TYPE> orientation_keys;
  std::vector<MVH_VALUE_KEY_TYPE> value_keys;
  long count = 0;       // records seen
  long bad_index = -1;  // of the first record that is not a key
  json bad_record;
};

// Collects the first error of a parse with the member path it occurred at.
class CLI_JSON_READER_TYPE {
 public:
  explicit CLI_JSON_READER_TYPE(std::string* error, std::vector<CLI_JSON_TRACK_STORE_TYPE>* stores = nullptr)
      : error_(error), stores_(stores) {}

  // The keys of a track that the streaming reader took aside; the document
  // holds a binary value naming it in its place (text never holds binary).
  CLI_JSON_TRACK_STORE_TYPE& track_store_get_f(const json& placeholder) {
    std::uint64_t index = 0;
    for (const std::uint8_t byte : placeholder.get_binary()) index = (index << 8) | byte;
    return (*stores_)[static_cast<std::size_t>(index)];
  }

  bool fail_f(const std::string& where, const std::string& text) {
    *error_ = (where.empty() ? std::string() : where + ": ") + text;
    return false;
  }

  // Only the listed members may appear in an object.
  bool members_check_f(const json& object, const std::string& where,
                       std::initializer_list<const char*> allowed) {
    for (auto member = object.begin(); member != object.end(); ++member) {
      bool known = false;
      for (const char* name : allowed) {
        known = known || member.key() == name;
      }
      if (!known) {
        return fail_f(where, "unknown member \"" + member.key() + "\"");
      }
    }
    return true;
  }

  bool name_read_f(const json& value, const std::string& where, std::size_t limit,
                   bool empty_allowed, std::string* text) {
    if (!value.is_string()) {
      return fail_f(where, "expected a string");
    }
    if (!cli_json_name_bytes_get_f(value.get_ref<const std::string&>(), text)) {
      return fail_f(where, "a string that starts with \\u0000 is a name in bytes: after it only characters, "
                           "\\\\ and \\\\xNN");
    }
    if (!empty_allowed && text->empty()) {
      return fail_f(where, "must not be empty");
    }
    if (text->size() > limit) {
      return fail_f(where, "is " + std::to_string(text->size()) + " bytes long; at most " +
                               std::to_string(limit) + " fit");
    }
    if (text->find('\0') != std::string::npos) {
      return fail_f(where, "must not contain a NUL character");
    }
    return true;
  }

  bool frame_read_f(const json& value, const std::string& where, long* frame) {
    double number = 0.0;
    if (value.is_number_integer()) {
      if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > 0x7FFFFFFFu) {
          return fail_f(where, "frame " + value.dump() + " is above 2147483647");
        }
        *frame = static_cast<long>(unsigned_value);
        return true;
      }
      const auto signed_value = value.get<std::int64_t>();
      if (signed_value < 0) {
        return fail_f(where, "frame " + value.dump() + " is negative; frames count from 0");
      }
      if (signed_value > 0x7FFFFFFF) {
        return fail_f(where, "frame " + value.dump() + " is above 2147483647");
      }
      *frame = static_cast<long>(signed_value);
      return true;
    }
    if (value.is_number_float()) {
      number = value.get<double>();
      if (std::floor(number) != number) {
        return fail_f(where, "frame " + value.dump() + " is not a whole number");
      }
      if (number < 0.0) {
        return fail_f(where, "frame " + value.dump() + " is negative; frames count from 0");
      }
      if (number > 2147483647.0) {
        return fail_f(where, "frame " + value.dump() + " is above 2147483647");
      }
      *frame = static_cast<long>(number);
      return true;
    }
    return fail_f(where, "expected a frame number");
  }

  bool float_read_f(const json& value, const std::string& where, float* number) {
    if (!value.is_number()) {
      return fail_f(where, "expected a number");
    }
    if (!float_fit_f(value.get<double>(), number)) {
      return fail_f(where, value.dump() + " does not fit in a single-precision float");
    }
    return true;
  }

  // The float of a number, when it has one: the nearest float, for any
  // number that rounds to a finite one. The shortest text of the largest
  // float, 3.4028235e+38 as the program writes it, lies a little above it.
  // (The scan of key records takes its numbers by this rule too.)
  static bool float_fit_f(double wide, float* number) {
    // Half a unit in the last place above the largest float, 2^128 - 2^103:
    // from there on a number rounds to infinity.
    constexpr double CLI_FLOAT_ROUNDING_LIMIT = 340282356779733661637539395458142568448.0;
    if (!std::isfinite(wide) || std::fabs(wide) >= CLI_FLOAT_ROUNDING_LIMIT) return false;
    if (std::fabs(wide) > static_cast<double>(FLT_MAX)) {
      *number = wide < 0.0 ? -FLT_MAX : FLT_MAX;
    } else {
      *number = static_cast<float>(wide);
    }
    return true;
  }

  bool creator_read_f(const json& value, const std::string& where, MOVARA_LONG_TYPE* creator) {
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      if (text.size() != 4) {
        return fail_f(where, "a creator code is four characters, \"" + text + "\" has " +
                                 std::to_string(text.size()));
      }
      std::uint32_t pattern = 0;
      for (const char character : text) {
        pattern = (pattern << 8) | static_cast<unsigned char>(character);
      }
      *creator = static_cast<MOVARA_LONG_TYPE>(static_cast<std::int32_t>(pattern));
      return true;
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (number < std::numeric_limits<std::int32_t>::min() ||
          number > std::numeric_limits<std::int32_t>::max()) {
        return fail_f(where, "creator code " + value.dump() + " does not fit in 32 bits");
      }
      *creator = static_cast<MOVARA_LONG_TYPE>(number);
      return true;
    }
    return fail_f(where, "expected a four-character code such as \"ROBO\"");
  }

  bool skeleton_read_f(const json& value, const std::string& where, CLI_SKELETON_TYPE* skeleton) {
    if (!value.is_object()) {
      return fail_f(where, "expected an object: {\"stock\": true} or a skeleton with joints");
    }
    if (value.contains("stock")) {
      if (!value["stock"].is_boolean()) {
        return fail_f(where + ".stock", "expected true or false");
      }
      skeleton->stock = value["stock"].get<bool>();
    }
    if (skeleton->stock) {
      return members_check_f(value, where, {"stock"});
    }
    if (!members_check_f(value, where, {"stock", "name", "model_file", "model_creator", "joints"})) {
      return false;
    }
    if (!value.contains("name")) {
      return fail_f(where, "a skeleton needs a \"name\" (or \"stock\": true)");
    }
    if (!name_read_f(value["name"], where + ".name", CLI_NAME_LENGTH_LIMIT, false, &skeleton->name)) {
      return false;
    }
    if (value.contains("model_file") &&
        !name_read_f(value["model_file"], where + ".model_file", CLI_PATH_LENGTH_LIMIT, true,
                     &skeleton->model_file)) {
      return false;
    }
    if (value.contains("model_creator") &&
        !creator_read_f(value["model_creator"], where + ".model_creator", &skeleton->model_creator)) {
      return false;
    }
    if (!value.contains("joints") || !value["joints"].is_array() || value["joints"].empty()) {
      return fail_f(where + ".joints", "expected an array of at least one joint (the first is the root)");
    }
    const json& joints = value["joints"];
    if (joints.size() > 0x7FFF) {
      return fail_f(where + ".joints", "more than 32767 joints");
    }
    CLI_JOINT_NAMES_TYPE names;
    std::map<std::string, std::size_t> earlier;  // by name, for the parents
    for (std::size_t index = 0; index < joints.size(); ++index) {
      const std::string joint_where = where + ".joints[" + std::to_string(index) + "]";
      const json& joint_value = joints[index];
      CLI_JOINT_TYPE joint;
      if (!joint_value.is_object()) {
        return fail_f(joint_where, "expected an object with a \"name\"");
      }
      if (!members_check_f(joint_value, joint_where, {"name", "internal_name", "parent", "offset"})) {
        return false;
      }
      if (!joint_value.contains("name")) {
        return fail_f(joint_where, "a joint needs a \"name\"");
      }
      if (!name_read_f(joint_value["name"], joint_where + ".name", CLI_NAME_LENGTH_LIMIT, false,
                       &joint.name)) {
        return false;
      }
      if (joint_value.contains("internal_name") &&
          !name_read_f(joint_value["internal_name"], joint_where + ".internal_name",
                       CLI_NAME_LENGTH_LIMIT, false, &joint.internal_name)) {
        return false;
      }
      if (joint_value.contains("parent")) {
        if (!name_read_f(joint_value["parent"], joint_where + ".parent", CLI_NAME_LENGTH_LIMIT, false,
                         &joint.parent)) {
          return false;
        }
        if (earlier.count(joint.parent) == 0) {
          return fail_f(joint_where + ".parent", index == 0 ? "the root (the first joint) has no parent"
                                                            : "\"" + joint.parent + "\" is not the name of an earlier joint");
        }
      }
      if (joint_value.contains("offset")) {
        const json& offset = joint_value["offset"];
        if (!offset.is_array() || offset.size() != 3) {
          return fail_f(joint_where + ".offset", "expected [x, y, z]");
        }
        if (!float_read_f(offset[0], joint_where + ".offset", &joint.offset.x) ||
            !float_read_f(offset[1], joint_where + ".offset", &joint.offset.y) ||
            !float_read_f(offset[2], joint_where + ".offset", &joint.offset.z)) {
          return false;
        }
      }
      std::string shared;
      const long clash = names.clash_find_f(joint, index, &shared);
      if (clash >= 0) {
        return fail_f(joint_where, "\"" + shared + "\" names joint " + std::to_string(clash) +
                                       " too; joints are found by name, so no two may share one");
      }
      earlier.emplace(joint.name, index);
      skeleton->joints.push_back(joint);
    }
    return true;
  }

  // One key record of a track, [frame, w, x, y, z] or [frame, value].
  bool orientation_record_read_f(const json& record, const std::string& key_where, MVH_ORIENTATION_KEY_TYPE* key) {
    if (!record.is_array() || record.size() != 5) {
      return fail_f(key_where, "expected [frame, w, x, y, z]");
    }
    if (!frame_read_f(record[0], key_where, &key->frame) || !float_read_f(record[1], key_where, &key->q.w) ||
        !float_read_f(record[2], key_where, &key->q.x) || !float_read_f(record[3], key_where, &key->q.y) ||
        !float_read_f(record[4], key_where, &key->q.z)) {
      return false;
    }
    if (key->q.w == 0.0f && key->q.x == 0.0f && key->q.y == 0.0f && key->q.z == 0.0f) {
      return fail_f(key_where, "a rotation cannot be 0, 0, 0, 0 (identity is 1, 0, 0, 0)");
    }
    return true;
  }

  bool channel_record_read_f(const json& record, const std::string& key_where, MVH_VALUE_KEY_TYPE* key) {
    if (!record.is_array() || record.size() != 2) {
      return fail_f(key_where, "expected [frame, value]");
    }
    return frame_read_f(record[0], key_where, &key->frame) && float_read_f(record[1], key_where, &key->value);
  }

  bool orientation_keys_read_f(const json& value, const std::string& where, CLI_FIGURE_TYPE* figure) {
    if (!value.is_object()) {
      return fail_f(where, "expected an object from joint names to key lists");
    }
    // Two spellings of one name ("Hip" and its byte form) are one member given twice.
    std::set<std::string> named;
    for (auto member = value.begin(); member != value.end(); ++member) {
      const std::string track_where = where + "." + member.key();
      CLI_ORIENTATION_TRACK_TYPE track;
      if (!cli_json_name_bytes_get_f(member.key(), &track.joint) || track.joint.empty() ||
          track.joint.size() > CLI_NAME_LENGTH_LIMIT || track.joint.find('\0') != std::string::npos) {
        return fail_f(track_where, "not a joint name");
      }
      if (!named.insert(track.joint).second) {
        return fail_f(track_where, "given twice (two spellings of one joint name)");
      }
      if (member.value().is_binary()) {
        CLI_JSON_TRACK_STORE_TYPE& store = track_store_get_f(member.value());
        if (store.bad_index >= 0) {
          MVH_ORIENTATION_KEY_TYPE key{};
          return orientation_record_read_f(store.bad_record,
                                           track_where + "[" + std::to_string(store.bad_index) + "]", &key);
        }
        track.keys = std::move(store.orientation_keys);
        figure->orientation_tracks.push_back(std::move(track));
        continue;
      }
      if (!member.value().is_array()) {
        return fail_f(track_where, "expected an array of [frame, w, x, y, z] keys");
      }
      for (std::size_t index = 0; index < member.value().size(); ++index) {
        const std::string key_where = track_where + "[" + std::to_string(index) + "]";
        MVH_ORIENTATION_KEY_TYPE key{};
        if (!orientation_record_read_f(member.value()[index], key_where, &key)) return false;
        track.keys.push_back(key);
      }
      figure->orientation_tracks.push_back(track);
    }
    return true;
  }

  bool channel_keys_read_f(const json& value, const std::string& where, CLI_FIGURE_TYPE* figure) {
    if (!value.is_object()) {
      return fail_f(where, "expected an object from channel ids to key lists");
    }
    for (auto member = value.begin(); member != value.end(); ++member) {
      const std::string track_where = where + "." + member.key();
      CLI_CHANNEL_TRACK_TYPE track;
      const std::string& id = member.key();
      long channel = 0;
      const auto parsed = std::from_chars(id.data(), id.data() + id.size(), channel);
      if (id.empty() || parsed.ec != std::errc() || parsed.ptr != id.data() + id.size() ||
          channel < std::numeric_limits<std::int32_t>::min() ||
          channel > std::numeric_limits<std::int32_t>::max()) {
        return fail_f(track_where, "a channel id is a whole number such as \"1\" or \"1000000\"");
      }
      track.channel = channel;
      if (member.value().is_binary()) {
        CLI_JSON_TRACK_STORE_TYPE& store = track_store_get_f(member.value());
        if (store.bad_index >= 0) {
          MVH_VALUE_KEY_TYPE key{};
          return channel_record_read_f(store.bad_record, track_where + "[" + std::to_string(store.bad_index) + "]",
                                       &key);
        }
        track.keys = std::move(store.value_keys);
        figure->channel_tracks.push_back(std::move(track));
        continue;
      }
      if (!member.value().is_array()) {
        return fail_f(track_where, "expected an array of [frame, value] keys");
      }
      for (std::size_t index = 0; index < member.value().size(); ++index) {
        const std::string key_where = track_where + "[" + std::to_string(index) + "]";
        MVH_VALUE_KEY_TYPE key{};
        if (!channel_record_read_f(member.value()[index], key_where, &key)) return false;
        track.keys.push_back(key);
      }
      figure->channel_tracks.push_back(track);
    }
    return true;
  }

  bool animation_read_f(const json& document, CLI_ANIMATION_TYPE* animation) {
    if (!document.is_object()) {
      return fail_f("", "the document is not a JSON object");
    }
    if (!members_check_f(document, "", {"$schema", "format_version", "frame_rate", "figures"})) {
      return false;
    }
    if (document.contains("format_version") &&
        (!document["format_version"].is_number_integer() ||
         document["format_version"].get<std::int64_t>() != CLI_JSON_FORMAT_VERSION)) {
      return fail_f("format_version", "this program reads format version " +
                                          std::to_string(CLI_JSON_FORMAT_VERSION) + ", not " +
                                          document["format_version"].dump());
    }
    if (!document.contains("frame_rate") || !document["frame_rate"].is_number()) {
      return fail_f("frame_rate", "expected the frames per second as a number");
    }
    animation->frame_rate = document["frame_rate"].get<double>();
    if (!(animation->frame_rate > 0.0) || animation->frame_rate > CLI_FRAME_RATE_LIMIT) {
      return fail_f("frame_rate", document["frame_rate"].dump() + " is not a frame rate above 0");
    }
    if (animation->frame_rate < CLI_FRAME_RATE_LOWEST) {
      return fail_f("frame_rate", document["frame_rate"].dump() + " is below " +
                                      json(CLI_FRAME_RATE_LOWEST).dump() +
                                      ", the smallest frame rate Movara holds (as a single-precision float)");
    }
    if (!document.contains("figures") || !document["figures"].is_array()) {
      return fail_f("figures", "expected an array of figures");
    }
    const json& figures = document["figures"];
    for (std::size_t index = 0; index < figures.size(); ++index) {
      const std::string where = "figures[" + std::to_string(index) + "]";
      const json& value = figures[index];
      CLI_FIGURE_TYPE figure;
      if (!value.is_object()) {
        return fail_f(where, "expected an object");
      }
      if (!members_check_f(value, where, {"skeleton", "pinned_to_floor", "orientation_keys", "channel_keys"})) {
        return false;
      }
      if (!value.contains("skeleton")) {
        return fail_f(where, "a figure needs a \"skeleton\"");
      }
      if (!skeleton_read_f(value["skeleton"], where + ".skeleton", &figure.skeleton)) {
        return false;
      }
      if (value.contains("pinned_to_floor")) {
        if (!value["pinned_to_floor"].is_boolean()) {
          return fail_f(where + ".pinned_to_floor", "expected true or false");
        }
        figure.pinned = value["pinned_to_floor"].get<bool>();
      }
      if (value.contains("orientation_keys") &&
          !orientation_keys_read_f(value["orientation_keys"], where + ".orientation_keys", &figure)) {
        return false;
      }
      if (value.contains("channel_keys") &&
          !channel_keys_read_f(value["channel_keys"], where + ".channel_keys", &figure)) {
        return false;
      }
      animation->figures.push_back(figure);
    }
    return true;
  }

 private:
  std::string* error_;
  std::vector<CLI_JSON_TRACK_STORE_TYPE>* stores_;
};

using ordered_json = nlohmann::ordered_json;

// Walks a document's text, as a SAX handler of the parser, to find the
// first member that an object holds twice, by its path
// ("figures[0].orientation_keys.Hip"). A parser keeps one of the two
// silently; a document is refused for it instead. (A walk of its own: a
// parse with a callback takes time growing with the square of an array's
// objects.)
class CLI_JSON_MEMBERS_TYPE {
 public:
  bool null() { return element_count_f(); }
  bool boolean(bool) { return element_count_f(); }
  bool number_integer(json::number_integer_t) { return element_count_f(); }
  bool number_unsigned(json::number_unsigned_t) { return element_count_f(); }
  bool number_float(json::number_float_t, const json::string_t&) { return element_count_f(); }
  bool string(json::string_t&) { return element_count_f(); }
  bool binary(json::binary_t&) { return element_count_f(); }
  bool start_object(std::size_t) {
    element_count_f();
    levels_.push_back(LEVEL_TYPE{true, std::string(), -1, {}});
    return true;
  }
  bool key(json::string_t& text) {
    LEVEL_TYPE& level = levels_.back();
    level.key = text;
    if (!level.keys.insert(text).second && duplicate_.empty()) duplicate_ = path_get_f();
    return true;
  }
  bool end_object() { return level_end_f(); }
  bool start_array(std::size_t) {
    element_count_f();
    levels_.push_back(LEVEL_TYPE{false, std::string(), -1, {}});
    return true;
  }
  bool end_array() { return level_end_f(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // The path of the first member given twice; empty when there is none.
  const std::string& duplicate_get_f() const { return duplicate_; }

 private:
  struct LEVEL_TYPE {
    bool object;
    std::string key;  // of the member being read
    long index;       // of the element being read
    std::set<std::string> keys;
  };

  bool element_count_f() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    return true;
  }

  bool level_end_f() {
    if (!levels_.empty()) levels_.pop_back();
    return true;
  }

  std::string path_get_f() const {
    std::string path;
    for (const LEVEL_TYPE& level : levels_) {
      if (level.object) {
        path += (path.empty() ? "" : ".") + level.key;
      } else {
        path += "[" + std::to_string(level.index) + "]";
      }
    }
    return path;
  }

  std::vector<LEVEL_TYPE> levels_;
  std::string duplicate_;
};

// A document's text as the parser takes it: a file read a megabyte at a
// time, handed to the parser as an input iterator. The scan of key records
// (CLI_JSON_BUILDER_TYPE) reads the same buffer and moves past what it has
// read, so that the parser goes on after it.
class CLI_JSON_SOURCE_TYPE {
 public:
  // `size`, when known, spares a small file a buffer of a megabyte.
  CLI_JSON_SOURCE_TYPE(std::FILE* file, std::uint64_t size)
      : file_(file),
        capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(size + 1, CLI_JSON_SOURCE_BUFFER_LEAST), CLI_JSON_SOURCE_BUFFER))),
        data_(new char[capacity_]) {}

  // The parser's iterator: every copy reads and moves the one source; a
  // default one is the end.
  class ITERATOR_TYPE {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    ITERATOR_TYPE() = default;
    explicit ITERATOR_TYPE(CLI_JSON_SOURCE_TYPE* source) : source_(source) {}
    reference operator*() const { return source_->data_[source_->at_]; }
    ITERATOR_TYPE& operator++() {
      ++source_->at_;
      return *this;
    }
    ITERATOR_TYPE operator++(int) {
      ITERATOR_TYPE before = *this;
      ++source_->at_;
      return before;
    }
    friend bool operator==(const ITERATOR_TYPE& a, const ITERATOR_TYPE& b) { return a.end_f() == b.end_f(); }
    friend bool operator!=(const ITERATOR_TYPE& a, const ITERATOR_TYPE& b) { return a.end_f() != b.end_f(); }

   private:
    bool end_f() const { return source_ == nullptr || !source_->window_get_f(1); }
    CLI_JSON_SOURCE_TYPE* source_ = nullptr;
  };

  // Makes at least `want` bytes from the reading point readable in one piece
  // (fewer at the end of the file); true when any byte is left. Bytes before
  // the reading point are let go.
  bool window_get_f(std::size_t want) {
    if (size_ - at_ >= want) return true;
    if (!ended_) {
      if (at_ > 0) {
        std::memmove(data_.get(), data_.get() + at_, size_ - at_);
        offset_ += at_;
        size_ -= at_;
        at_ = 0;
      }
      while (size_ < capacity_ && !ended_) {
        const std::size_t count = std::fread(data_.get() + size_, 1, capacity_ - size_, file_);
        size_ += count;
        if (count == 0) ended_ = true;
      }
    }
    return size_ > at_;
  }
  // The readable bytes from the reading point.
  const char* begin_get_f() const { return data_.get() + at_; }
  const char* end_get_f() const { return data_.get() + size_; }
  // Moves the reading point to `point`, between begin_get_f and end_get_f.
  void point_set(const char* point) { at_ = static_cast<std::size_t>(point - data_.get()); }
  // Bytes of the file before the reading point.
  std::uint64_t offset_get_f() const { return offset_ + at_; }

 private:
  static constexpr std::size_t CLI_JSON_SOURCE_BUFFER = std::size_t{1} << 20;
  // At least twice the scan's window, so that a window always fits.
  static constexpr std::size_t CLI_JSON_SOURCE_BUFFER_LEAST = std::size_t{16} << 10;
  std::FILE* file_;
  std::size_t capacity_;
  std::unique_ptr<char[]> data_;
  std::size_t at_ = 0;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;  // of data_[0] in the file
  bool ended_ = false;
};

// A document under construction: where the next value goes.
class CLI_JSON_TREE_TYPE {
 public:
  json& root_get_f() { return root_; }
  bool empty_f() const { return stack_.empty(); }
  std::size_t depth_get_f() const { return stack_.size(); }
  const json& level_get_f(std::size_t depth) const { return *stack_[depth]; }
  const std::string& level_key_get_f(std::size_t depth) const { return keys_[depth]; }

  json* value_put_f(json&& value) {
    if (stack_.empty()) {
      // The array of a key record keeps its room from one record to the next.
      if (value.is_array() && value.empty() && root_.is_array()) {
        root_.get_ref<json::array_t&>().clear();
      } else {
        root_ = std::move(value);
      }
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      json::array_t& elements = parent.get_ref<json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  void open(json&& container) {
    json* const placed = value_put_f(std::move(container));
    stack_.push_back(placed);
    keys_.emplace_back();
  }
  void close() {
    stack_.pop_back();
    keys_.pop_back();
  }
  void key_set(const std::string& key) {
    keys_.back() = key;
    member_ = &(*stack_.back())[key];
  }

 private:
  json root_;
  std::vector<json*> stack_;
  std::vector<std::string> keys_;
  json* member_ = nullptr;
};

// Reads a document's text as a SAX handler of the parser in one pass: the
// document without its key records, which go straight into track stores as
// keys (CLI_JSON_TRACK_STORE_TYPE), and the first member given twice. The
// text is never held whole, nor the records as a tree.
class CLI_JSON_BUILDER_TYPE {
 public:
  // With a `source`, the key records of tracks are scanned from the text
  // directly (record_scan_f), and the parser reads only what the scan
  // leaves; without, the parser reads everything.
  CLI_JSON_BUILDER_TYPE(std::vector<CLI_JSON_TRACK_STORE_TYPE>* stores, std::function<void()> progress,
                        CLI_JSON_SOURCE_TYPE* source = nullptr)
      : stores_(stores), progress_(std::move(progress)), source_(source) {}

  bool null() {
    members_.null();
    return scalar_put_f(json(nullptr));
  }
  bool boolean(bool value) {
    members_.boolean(value);
    return scalar_put_f(json(value));
  }
  bool number_integer(json::number_integer_t value) {
    members_.number_integer(value);
    return scalar_put_f(json(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    members_.number_unsigned(value);
    return scalar_put_f(json(value));
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    members_.number_float(value, text);
    return scalar_put_f(json(value));
  }
  bool string(json::string_t& value) {
    members_.string(value);
    return scalar_put_f(json(std::move(value)));
  }
  bool binary(json::binary_t& value) {
    members_.binary(value);
    return scalar_put_f(json::binary(std::move(value)));
  }
  bool start_object(std::size_t size) {
    members_.start_object(size);
    tree_get_f().open(json::object());
    return true;
  }
  bool key(json::string_t& text) {
    members_.key(text);
    tree_get_f().key_set(text);
    return true;
  }
  bool end_object() {
    members_.end_object();
    return container_close_f();
  }
  bool start_array(std::size_t size) {
    members_.start_array(size);
    if (track_ < 0 && track_place_f()) {
      stores_->emplace_back();
      stores_->back().orientation = document_.level_key_get_f(2) == "orientation_keys";
      track_ = static_cast<long>(stores_->size() - 1);
      std::vector<std::uint8_t> bytes(8);
      for (std::size_t at = 0; at < 8; ++at) bytes[7 - at] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(track_) >> (8 * at));
      document_.value_put_f(json::binary(std::move(bytes)));
      records_scan(false);
      return true;
    }
    tree_get_f().open(json::array());
    return true;
  }
  bool end_array() {
    members_.end_array();
    if (track_ >= 0 && record_.empty_f()) {
      track_ = -1;  // the track's own array ends
      return true;
    }
    return container_close_f();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) {
    error_ = exception.what();
    return false;
  }

  json& document_get_f() { return document_.root_get_f(); }
  const std::string& error_get_f() const { return error_; }
  const std::string& duplicate_get_f() const { return members_.duplicate_get_f(); }
  // Key records the scan read (none without a source).
  std::uint64_t scanned_get_f() const { return scanned_; }

 private:
  CLI_JSON_TREE_TYPE& tree_get_f() { return track_ >= 0 ? record_ : document_; }

  // True where an array is the keys of a track: a member of
  // figures[i].orientation_keys or figures[i].channel_keys.
  bool track_place_f() const {
    if (document_.depth_get_f() != 4) return false;
    const std::string& list = document_.level_key_get_f(2);
    return document_.level_get_f(0).is_object() && document_.level_key_get_f(0) == "figures" &&
           document_.level_get_f(1).is_array() && document_.level_get_f(2).is_object() &&
           (list == "orientation_keys" || list == "channel_keys") && document_.level_get_f(3).is_object();
  }

  bool scalar_put_f(json&& value) {
    tree_get_f().value_put_f(std::move(value));
    if (track_ >= 0 && record_.empty_f()) record_take();
    return true;
  }

  bool container_close_f() {
    tree_get_f().close();
    if (track_ >= 0 && record_.empty_f()) {
      record_take();
      // The parser stops right after a closing bracket or brace (after a
      // number it would have read one byte ahead): the scan can go on.
      records_scan(true);
    }
    return true;
  }

  // The scan of key records. Where the parser has just read the opening
  // bracket of a track (`after_record` false) or the closing bracket of one
  // of its records (true), reads on, directly from the source, each record
  // that is a plain valid key: `[frame, number...]` with a frame of digits
  // and numbers in JSON's own grammar (read with fast_float, to the same
  // double the parser reads), whitespace as JSON allows, each record whole
  // within the next CLI_JSON_SCAN_WINDOW bytes. The scan stops before the
  // first text it does not read so: the parser reads that (an invalid
  // record, an error in the text, the end of the track), and the scan goes
  // on after it where it can.
  //
  // The parser sees the text without what the scan read, so the scan
  // takes pieces whose removal leaves a valid array valid and an invalid
  // one invalid. After a record the parser has read, it takes a comma and
  // the record after it: the parser still stands after a record. Where the
  // parser stands after the opening bracket, it takes a record with the
  // comma after it when more than a closing bracket follows (a trailing
  // comma stays with the parser), or a record followed by the closing
  // bracket; the parser still stands before a first element.
  void records_scan(bool after_record) {
    if (source_ == nullptr) return;
    CLI_JSON_TRACK_STORE_TYPE& store = (*stores_)[static_cast<std::size_t>(track_)];
    if (store.bad_index >= 0) return;
    const std::size_t numbers = store.orientation ? 4 : 1;
    for (;;) {
      source_->window_get_f(CLI_JSON_SCAN_WINDOW);
      const char* at = source_->begin_get_f();
      const char* const end = source_->end_get_f();
      long frame = 0;
      double values[4] = {0.0, 0.0, 0.0, 0.0};
      if (after_record) {
        at = space_skip_f(at, end);
        if (at == end || *at != ',') return;
        if (!record_text_read_f(&at, end, numbers, &frame, values, at + 1)) return;
      } else {
        if (!record_text_read_f(&at, end, numbers, &frame, values, at)) return;
        const char* const next = space_skip_f(at, end);
        if (next == end) return;
        if (*next == ',') {
          const char* const following = space_skip_f(next + 1, end);
          if (following == end || *following == ']') return;
          at = next + 1;
        } else if (*next != ']') {
          return;
        }
      }
      float floats[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t index = 0; index < numbers; ++index) {
        if (!CLI_JSON_READER_TYPE::float_fit_f(values[index], &floats[index])) return;
      }
      if (store.orientation) {
        if (floats[0] == 0.0f && floats[1] == 0.0f && floats[2] == 0.0f && floats[3] == 0.0f) return;
        store.orientation_keys.push_back(MVH_ORIENTATION_KEY_TYPE{frame, {floats[0], floats[1], floats[2], floats[3]}});
      } else {
        store.value_keys.push_back(MVH_VALUE_KEY_TYPE{frame, floats[0]});
      }
      source_->point_set(at);
      ++store.count;
      ++scanned_;
      if ((++records_ & 0xFFFF) == 0 && progress_) progress_();
    }
  }

  static const char* space_skip_f(const char* at, const char* end) {
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
    return at;
  }

  // One record's text from `from` (whitespace first); sets `*at` past it.
  // False when the text is not such a record within [from, end).
  static bool record_text_read_f(const char** at, const char* end, std::size_t numbers, long* frame,
                                 double* values, const char* from) {
    const char* point = space_skip_f(from, end);
    if (point == end || *point != '[') return false;
    point = space_skip_f(point + 1, end);
    // The frame: 0, or digits without a leading 0, at most 2147483647.
    const char* const frame_start = point;
    long long whole = 0;
    while (point != end && *point >= '0' && *point <= '9' && point - frame_start < 11) {
      whole = whole * 10 + (*point - '0');
      ++point;
    }
    const std::ptrdiff_t digits = point - frame_start;
    if (digits == 0 || digits > 10 || (digits > 1 && *frame_start == '0') || whole > 0x7FFFFFFF) return false;
    *frame = static_cast<long>(whole);
    for (std::size_t index = 0; index < numbers; ++index) {
      point = space_skip_f(point, end);
      if (point == end || *point != ',') return false;
      point = space_skip_f(point + 1, end);
      if (!number_text_read_f(&point, end, &values[index])) return false;
    }
    point = space_skip_f(point, end);
    if (point == end || *point != ']') return false;
    *at = point + 1;
    return true;
  }

  // A number in JSON's grammar, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
  // as the double the parser gives it: a number with a fraction or an
  // exponent reads as the nearest double (as the parser's strtod), a whole
  // number as its integer converted (the same value, except that the parser
  // reads -0 as the integer 0).
  static bool number_text_read_f(const char** at, const char* end, double* value) {
    const char* point = *at;
    const char* const start = point;
    const auto digits_skip_f = [end](const char* from) {
      while (from != end && *from >= '0' && *from <= '9') ++from;
      return from;
    };
    if (point != end && *point == '-') ++point;
    if (point == end) return false;
    if (*point == '0') {
      ++point;
    } else if (*point >= '1' && *point <= '9') {
      point = digits_skip_f(point);
    } else {
      return false;
    }
    bool whole = true;
    if (point != end && *point == '.') {
      const char* const fraction = point + 1;
      point = digits_skip_f(fraction);
      if (point == fraction) return false;
      whole = false;
    }
    if (point != end && (*point == 'e' || *point == 'E')) {
      ++point;
      if (point != end && (*point == '+' || *point == '-')) ++point;
      const char* const exponent = point;
      point = digits_skip_f(exponent);
      if (point == exponent) return false;
      whole = false;
    }
    // The number must end before the window does, where the parser would
    // also see its end.
    if (point == end) return false;
    const fast_float::from_chars_result read = fast_float::from_chars(start, point, *value);
    if (read.ec != std::errc() || read.ptr != point) return false;
    if (whole && *value == 0.0) *value = 0.0;
    *at = point;
    return true;
  }

  void record_take() {
    CLI_JSON_TRACK_STORE_TYPE& store = (*stores_)[static_cast<std::size_t>(track_)];
    if (store.bad_index < 0) {
      std::string ignored;
      CLI_JSON_READER_TYPE reader(&ignored);
      const json& record = record_.root_get_f();
      bool valid = false;
      if (store.orientation) {
        MVH_ORIENTATION_KEY_TYPE key{};
        valid = reader.orientation_record_read_f(record, std::string(), &key);
        if (valid) store.orientation_keys.push_back(key);
      } else {
        MVH_VALUE_KEY_TYPE key{};
        valid = reader.channel_record_read_f(record, std::string(), &key);
        if (valid) store.value_keys.push_back(key);
      }
      if (!valid) {
        store.bad_index = store.count;
        store.bad_record = record;
      }
    }
    ++store.count;
    if ((++records_ & 0xFFFF) == 0 && progress_) progress_();
  }

  std::vector<CLI_JSON_TRACK_STORE_TYPE>* stores_;
  std::function<void()> progress_;
  CLI_JSON_MEMBERS_TYPE members_;
  CLI_JSON_TREE_TYPE document_;
  CLI_JSON_TREE_TYPE record_;  // the key record being read
  long track_ = -1;            // the store of the track being read; -1 outside one
  unsigned long records_ = 0;
  std::string error_;
  CLI_JSON_SOURCE_TYPE* source_;
  std::uint64_t scanned_ = 0;
  // Bytes a record of the scan must lie within; a longer one (much
  // whitespace) is left to the parser.
  static constexpr std::size_t CLI_JSON_SCAN_WINDOW = 4096;
};

// A progress bar on standard error while a file is read or written: the
// status bar's line, drawn only when standard error is a terminal.
class CLI_JSON_PROGRESS_TYPE {
 public:
  // "JSON (Read) walk.json [####----] 40%": `job_type` is "Read" or "Write".
  CLI_JSON_PROGRESS_TYPE(const std::string& job_type, const std::string& path, std::uint64_t total)
      : enabled_(total > 0 && cli_stderr_terminal_f()), total_(total) {
    status_.open = true;
    status_.title = "JSON";
    status_.job_type = job_type;
    status_.job_object = std::filesystem::path(path).filename().string();
    status_.range_high = CLI_JSON_PROGRESS_RANGE;
    step(0);
  }
  CLI_JSON_PROGRESS_TYPE(const CLI_JSON_PROGRESS_TYPE&) = delete;
  CLI_JSON_PROGRESS_TYPE& operator=(const CLI_JSON_PROGRESS_TYPE&) = delete;
  ~CLI_JSON_PROGRESS_TYPE() { end(); }

  void step(std::uint64_t done) {
    if (!enabled_) return;
    status_.progress = done >= total_ ? CLI_JSON_PROGRESS_RANGE
                                      : static_cast<long>(done * CLI_JSON_PROGRESS_RANGE / total_);
    const std::string line = cli_status_line_get_f(status_, CLI_JSON_PROGRESS_WIDTH);
    if (line == last_line_) return;
    std::fprintf(stderr, "\r%-*s", static_cast<int>(CLI_JSON_PROGRESS_WIDTH), line.c_str());
    std::fflush(stderr);
    last_line_ = line;
  }
  // Shows 100% and blanks the line, so that the next message starts on a
  // clean line.
  void end() {
    step(total_);
    if (!last_line_.empty()) {
      std::fprintf(stderr, "\r%*s\r", static_cast<int>(CLI_JSON_PROGRESS_WIDTH), "");
      std::fflush(stderr);
    }
    last_line_.clear();
    enabled_ = false;
  }

 private:
  static constexpr long CLI_JSON_PROGRESS_RANGE = 1000;
  static constexpr std::size_t CLI_JSON_PROGRESS_WIDTH = 79;
  bool enabled_;
  std::uint64_t total_;
  MVH_STATUS_TYPE status_;
  std::string last_line_;
};

// Writes the document of an animation as it goes, in the text that
// cli_json_text_get_f gives of cli_animation_json_get_f (byte for byte),
// without building the document: a buffer of a megabyte at a time.
class CLI_JSON_STREAM_TYPE {
 public:
  CLI_JSON_STREAM_TYPE(std::FILE* file, std::function<void(std::uint64_t)> progress)
      : file_(file), progress_(std::move(progress)) {
    buffer_.reserve(CLI_JSON_STREAM_BUFFER + 4096);
  }

  // False, with the cause, when a write failed.
  bool finish_f(int* cause) {
    flush();
    *cause = cause_;
    return !failed_;
  }

  void animation_put(const CLI_ANIMATION_TYPE& animation) {
    text_put("{\n  \"format_version\": ");
    integer_put(CLI_JSON_FORMAT_VERSION);
    text_put(",\n  \"frame_rate\": ");
    float_put(static_cast<float>(animation.frame_rate));
    text_put(",\n  \"figures\": ");
    if (animation.figures.empty()) {
      text_put("[]");
    } else {
      text_put("[\n");
      for (std::size_t index = 0; index < animation.figures.size(); ++index) {
        text_put(index == 0 ? "    " : ",\n    ");
        figure_put(animation.figures[index]);
      }
      text_put("\n  ]");
    }
    text_put("\n}\n");
  }

 private:
  static constexpr std::size_t CLI_JSON_STREAM_BUFFER = std::size_t{1} << 20;

  void flush() {
    if (!buffer_.empty() && !failed_) {
      errno = 0;
      if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        failed_ = true;
        cause_ = errno;
      }
    }
    buffer_.clear();
  }
  void text_put(const char* text) { buffer_ += text; }
  void text_put(const std::string& text) { buffer_ += text; }
  void string_put(const std::string& text) {
    buffer_ += ordered_json(text).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  void name_put(const std::string& name) { string_put(cli_json_name_text_get_f(name)); }
  void integer_put(long long value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    buffer_.append(text, written.ptr);
  }
  // As cli_float_json_get_f and the parser's own number text: the shortest
  // decimal of the float, written as the double it reads as.
  void float_put(float value) {
    if (!std::isfinite(value)) {
      buffer_ += "null";
      return;
    }
    char text[64];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    double wide = static_cast<double>(value);
    double parsed = 0.0;
    // fast_float reads a decimal to the nearest double, as std::from_chars
    // does, in a fraction of its time here.
    if (written.ec == std::errc() && fast_float::from_chars(text, written.ptr, parsed).ec == std::errc()) {
      wide = parsed;
    }
    char* const end = nlohmann::detail::to_chars(text, text + sizeof(text), wide);
    buffer_.append(text, end);
  }
  void record_end() {
    if (buffer_.size() >= CLI_JSON_STREAM_BUFFER) flush();
    if ((++records_ & 0xFFFF) == 0 && progress_) progress_(records_);
  }

  void figure_put(const CLI_FIGURE_TYPE& figure) {
    text_put("{\n      \"skeleton\": ");
    skeleton_put(figure.skeleton);
    text_put(figure.pinned ? ",\n      \"pinned_to_floor\": true" : ",\n      \"pinned_to_floor\": false");
    text_put(",\n      \"orientation_keys\": ");
    // Two tracks of one name are refused before writing
    // (cli_animation_json_writable_f); the first stays should one come.
    std::set<std::string> names;
    bool first = true;
    for (const CLI_ORIENTATION_TRACK_TYPE& track : figure.orientation_tracks) {
      const std::string name = cli_json_name_text_get_f(track.joint);
      if (!names.insert(name).second) continue;
      text_put(first ? "{\n        " : ",\n        ");
      first = false;
      string_put(name);
      text_put(": ");
      if (track.keys.empty()) {
        text_put("[]");
        continue;
      }
      for (std::size_t index = 0; index < track.keys.size(); ++index) {
        const MVH_ORIENTATION_KEY_TYPE& key = track.keys[index];
        text_put(index == 0 ? "[\n          [" : ",\n          [");
        integer_put(key.frame);
        text_put(", ");
        float_put(key.q.w);
        text_put(", ");
        float_put(key.q.x);
        text_put(", ");
        float_put(key.q.y);
        text_put(", ");
        float_put(key.q.z);
        text_put("]");
        record_end();
      }
      text_put("\n        ]");
    }
    text_put(first ? "{}" : "\n      }");
    text_put(",\n      \"channel_keys\": ");
    // One member per channel id, where the id first appears, holding the
    // keys of its last track.
    std::vector<std::string> ids;
    std::map<std::string, const CLI_CHANNEL_TRACK_TYPE*> last;
    for (const CLI_CHANNEL_TRACK_TYPE& track : figure.channel_tracks) {
      const std::string id = std::to_string(track.channel);
      if (last.count(id) == 0) ids.push_back(id);
      last[id] = &track;
    }
    for (std::size_t id = 0; id < ids.size(); ++id) {
      text_put(id == 0 ? "{\n        " : ",\n        ");
      string_put(ids[id]);
      text_put(": ");
      const CLI_CHANNEL_TRACK_TYPE& track = *last[ids[id]];
      if (track.keys.empty()) {
        text_put("[]");
        continue;
      }
      for (std::size_t index = 0; index < track.keys.size(); ++index) {
        text_put(index == 0 ? "[\n          [" : ",\n          [");
        integer_put(track.keys[index].frame);
        text_put(", ");
        float_put(track.keys[index].value);
        text_put("]");
        record_end();
      }
      text_put("\n        ]");
    }
    text_put(ids.empty() ? "{}" : "\n      }");
    text_put("\n    }");
  }

  void skeleton_put(const CLI_SKELETON_TYPE& skeleton) {
    if (skeleton.stock) {
      text_put("{\"stock\": true}");
      return;
    }
    text_put("{\n        \"name\": ");
    name_put(skeleton.name);
    if (!skeleton.model_file.empty()) {
      text_put(",\n        \"model_file\": ");
      name_put(skeleton.model_file);
    }
    if (skeleton.model_creator != 0) {
      text_put(",\n        \"model_creator\": ");
      const std::string code = cli_fourcc_text_get_f(skeleton.model_creator);
      if (code.empty()) {
        integer_put(skeleton.model_creator);
      } else {
        string_put(code);
      }
    }
    text_put(",\n        \"joints\": ");
    if (skeleton.joints.empty()) {
      text_put("[]");
    } else {
      for (std::size_t index = 0; index < skeleton.joints.size(); ++index) {
        text_put(index == 0 ? "[\n          " : ",\n          ");
        joint_put(skeleton.joints[index]);
      }
      text_put("\n        ]");
    }
    text_put("\n      }");
  }

  // A joint without an offset is a one-line record; the offset array makes
  // it one member a line.
  void joint_put(const CLI_JOINT_TYPE& joint) {
    const bool offset = joint.offset.x != 0.0f || joint.offset.y != 0.0f || joint.offset.z != 0.0f;
    const char* const between = offset ? ",\n            " : ", ";
    text_put(offset ? "{\n            \"name\": " : "{\"name\": ");
    name_put(joint.name);
    if (!joint.internal_name.empty() && joint.internal_name != joint.name) {
      text_put(between);
      text_put("\"internal_name\": ");
      name_put(joint.internal_name);
    }
    if (!joint.parent.empty()) {
      text_put(between);
      text_put("\"parent\": ");
      name_put(joint.parent);
    }
    if (offset) {
      text_put(between);
      text_put("\"offset\": [");
      float_put(joint.offset.x);
      text_put(", ");
      float_put(joint.offset.y);
      text_put(", ");
      float_put(joint.offset.z);
      text_put("]\n          }");
    } else {
      text_put("}");
    }
  }

  std::FILE* file_;
  std::function<void(std::uint64_t)> progress_;
  std::string buffer_;
  bool failed_ = false;
  int cause_ = 0;
  std::uint64_t records_ = 0;
};

// The shortest decimal that reads back as the same float, as a JSON number.
ordered_json cli_float_json_get_f(float value) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof(text), value);
  double wide = static_cast<double>(value);
  if (written.ec == std::errc()) {
    double parsed = 0.0;
    const auto read = std::from_chars(text, written.ptr, parsed);
    if (read.ec == std::errc()) {
      wide = parsed;
    }
  }
  return ordered_json(wide);
}

void cli_json_text_append(const ordered_json& value, int depth, std::string* text) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      *text += "{}";
      return;
    }
    bool flat = true;
    for (auto member = value.begin(); member != value.end(); ++member) {
      flat = flat && member.value().is_primitive();
    }
    if (flat) {
      // A small record such as {"name": "mast", "internal_name": "mast_joint"}.
      *text += "{";
      bool first_member = true;
      for (auto member = value.begin(); member != value.end(); ++member) {
        *text += first_member ? "" : ", ";
        first_member = false;
        *text += ordered_json(member.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + ": " +
                 member.value().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
      }
      *text += "}";
      return;
    }
    *text += "{\n";
    bool first = true;
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (!first) {
        *text += ",\n";
      }
      first = false;
      *text += inner + ordered_json(member.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace) + ": ";
      cli_json_text_append(member.value(), depth + 1, text);
    }
    *text += "\n" + indent + "}";
    return;
  }
  if (value.is_array()) {
    bool flat = true;
    for (const ordered_json& element : value) {
      flat = flat && element.is_primitive();
    }
    if (flat) {
      // dump(-1) writes [1,2,3]; a space after each comma outside strings reads better.
      const std::string compact = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
      std::string spaced;
      bool in_string = false;
      bool escaped = false;
      for (const char character : compact) {
        spaced += character;
        if (in_string) {
          if (escaped) {
            escaped = false;
          } else if (character == '\\') {
            escaped = true;
          } else if (character == '"') {
            in_string = false;
          }
        } else if (character == '"') {
          in_string = true;
        } else if (character == ',') {
          spaced += ' ';
        }
      }
      *text += spaced;
      return;
    }
    *text += "[\n";
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (index != 0) {
        *text += ",\n";
      }
      *text += inner;
      cli_json_text_append(value[index], depth + 1, text);
    }
    *text += "\n" + indent + "]";
    return;
  }
  *text += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string cli_json_name_text_get_f(const std::string& name) {
  if (cli_text_utf8_f(name)) return name;
  std::string text(1, '\0');
  char cell[8];
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t size = cli_text_utf8_sequence_size_get_f(name, at);
    if (size == 0) {
      std::snprintf(cell, sizeof(cell), "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(name[at])));
      text += cell;
      ++at;
      continue;
    }
    if (name[at] == '\\') text += '\\';
    text.append(name, at, size);
    at += size;
  }
  return text;
}

bool cli_json_name_bytes_get_f(const std::string& text, std::string* name) {
  if (text.empty() || text[0] != '\0') {
    *name = text;
    return true;
  }
  const auto digit_get_f = [](char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (text[at] != '\\') {
      bytes += text[at];
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '\\') {
      bytes += '\\';
      ++at;
      continue;
    }
    if (at + 3 >= text.size() || text[at + 1] != 'x' || digit_get_f(text[at + 2]) < 0 ||
        digit_get_f(text[at + 3]) < 0) {
      return false;
    }
    bytes += static_cast<char>(digit_get_f(text[at + 2]) * 16 + digit_get_f(text[at + 3]));
    at += 3;
  }
  *name = bytes;
  return true;
}

bool cli_animation_json_writable_f(const CLI_ANIMATION_TYPE& animation, std::string* error) {
  for (std::size_t figure = 0; figure < animation.figures.size(); ++figure) {
    const CLI_SKELETON_TYPE& skeleton = animation.figures[figure].skeleton;
    if (skeleton.stock) continue;
    CLI_JOINT_NAMES_TYPE names;
    for (std::size_t index = 0; index < skeleton.joints.size(); ++index) {
      std::string shared;
      const long clash = names.clash_find_f(skeleton.joints[index], index, &shared);
      if (clash >= 0) {
        *error = "figure " + std::to_string(figure) + ": joints " + std::to_string(clash) + " and " +
                 std::to_string(index) + " are both named '" + shared +
                 "'; a JSON document finds joints by name, so it cannot hold both";
        return false;
      }
    }
  }
  return true;
}

bool cli_animation_json_parse_f(const json& document, CLI_ANIMATION_TYPE* animation, std::string* error) {
  CLI_JSON_READER_TYPE reader(error);
  *animation = CLI_ANIMATION_TYPE();
  return reader.animation_read_f(document, animation);
}

ordered_json cli_animation_json_get_f(const CLI_ANIMATION_TYPE& animation) {
  ordered_json document = ordered_json::object();
  document["format_version"] = CLI_JSON_FORMAT_VERSION;
  document["frame_rate"] = cli_float_json_get_f(static_cast<float>(animation.frame_rate));
  ordered_json figures = ordered_json::array();
  for (const CLI_FIGURE_TYPE& figure : animation.figures) {
    ordered_json figure_value = ordered_json::object();
    ordered_json skeleton = ordered_json::object();
    if (figure.skeleton.stock) {
      skeleton["stock"] = true;
    } else {
      skeleton["name"] = cli_json_name_text_get_f(figure.skeleton.name);
      if (!figure.skeleton.model_file.empty()) {
        skeleton["model_file"] = cli_json_name_text_get_f(figure.skeleton.model_file);
      }
      if (figure.skeleton.model_creator != 0) {
        const std::string code = cli_fourcc_text_get_f(figure.skeleton.model_creator);
        if (code.empty()) {
          skeleton["model_creator"] = figure.skeleton.model_creator;
        } else {
          skeleton["model_creator"] = code;
        }
      }
      ordered_json joints = ordered_json::array();
      for (const CLI_JOINT_TYPE& joint : figure.skeleton.joints) {
        ordered_json joint_value = ordered_json::object();
        joint_value["name"] = cli_json_name_text_get_f(joint.name);
        if (!joint.internal_name.empty() && joint.internal_name != joint.name) {
          joint_value["internal_name"] = cli_json_name_text_get_f(joint.internal_name);
        }
        if (!joint.parent.empty()) {
          joint_value["parent"] = cli_json_name_text_get_f(joint.parent);
        }
        if (joint.offset.x != 0.0f || joint.offset.y != 0.0f || joint.offset.z != 0.0f) {
          joint_value["offset"] = ordered_json::array({cli_float_json_get_f(joint.offset.x),
                                                       cli_float_json_get_f(joint.offset.y),
                                                       cli_float_json_get_f(joint.offset.z)});
        }
        joints.push_back(joint_value);
      }
      skeleton["joints"] = joints;
    }
    figure_value["skeleton"] = skeleton;
    figure_value["pinned_to_floor"] = figure.pinned;
    ordered_json orientation_keys = ordered_json::object();
    std::set<std::string> track_names;
    for (const CLI_ORIENTATION_TRACK_TYPE& track : figure.orientation_tracks) {
      ordered_json keys = ordered_json::array();
      for (const MVH_ORIENTATION_KEY_TYPE& key : track.keys) {
        keys.push_back(ordered_json::array({key.frame, cli_float_json_get_f(key.q.w), cli_float_json_get_f(key.q.x),
                                    cli_float_json_get_f(key.q.y), cli_float_json_get_f(key.q.z)}));
      }
      // Two tracks of one name are refused before writing
      // (cli_animation_json_writable_f); the first stays should one come.
      // The members go straight to the end of the object: an ordered
      // object's own look-up walks every member, which over thousands of
      // joints would take time growing with the square of their count.
      std::string name = cli_json_name_text_get_f(track.joint);
      if (track_names.insert(name).second) {
        static_cast<ordered_json::object_t::Container&>(orientation_keys.get_ref<ordered_json::object_t&>())
            .emplace_back(std::move(name), std::move(keys));
      }
    }
    figure_value["orientation_keys"] = orientation_keys;
    ordered_json channel_keys = ordered_json::object();
    for (const CLI_CHANNEL_TRACK_TYPE& track : figure.channel_tracks) {
      ordered_json keys = ordered_json::array();
      for (const MVH_VALUE_KEY_TYPE& key : track.keys) {
        keys.push_back(ordered_json::array({key.frame, cli_float_json_get_f(key.value)}));
      }
      channel_keys[std::to_string(track.channel)] = keys;
    }
    figure_value["channel_keys"] = channel_keys;
    figures.push_back(figure_value);
  }
  document["figures"] = figures;
  return document;
}

std::string cli_json_text_get_f(const ordered_json& document) {
  std::string text;
  cli_json_text_append(document, 0, &text);
  text += '\n';
  return text;
}

namespace {

// One reading of a document, the scan of key records used or not. Sets
// `*read_failed` when the file could not be read, as opposed to not being a
// valid document.
bool cli_json_document_read_f(const std::string& path, bool scan, CLI_ANIMATION_TYPE* animation,
                              std::string* error, std::uint64_t* scanned, bool* read_failed) {
  *scanned = 0;
  *read_failed = false;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot be opened for reading";
    *read_failed = true;
    return false;
  }
  std::error_code size_error;
  const auto file_size = std::filesystem::file_size(path, size_error);
  CLI_JSON_PROGRESS_TYPE progress("Read", path, size_error ? 0 : static_cast<std::uint64_t>(file_size));
  CLI_JSON_SOURCE_TYPE source(file, size_error ? 0 : static_cast<std::uint64_t>(file_size));
  std::vector<CLI_JSON_TRACK_STORE_TYPE> stores;
  CLI_JSON_BUILDER_TYPE builder(
      &stores, [&source, &progress]() { progress.step(source.offset_get_f()); }, scan ? &source : nullptr);
  bool parsed = false;
  try {
    parsed = json::sax_parse(CLI_JSON_SOURCE_TYPE::ITERATOR_TYPE(&source), CLI_JSON_SOURCE_TYPE::ITERATOR_TYPE(),
                             &builder);
  } catch (const json::exception& exception) {
    builder.parse_error(0, std::string(), exception);
  }
  progress.end();
  *scanned = builder.scanned_get_f();
  const bool file_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (file_failed) {
    *error = "cannot be read";
    *read_failed = true;
    return false;
  }
  if (!parsed) {
    std::string message = builder.error_get_f();
    // "[json.exception.parse_error.101] parse error at line 3, ..." without the tag.
    const std::size_t tag_end = message.find("] ");
    if (message.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos) {
      message = message.substr(tag_end + 2);
    }
    *error = "not valid JSON: " + message;
    return false;
  }
  if (!builder.duplicate_get_f().empty()) {
    *error = builder.duplicate_get_f() + ": the member is given twice; give it once";
    return false;
  }
  CLI_JSON_READER_TYPE reader(error, &stores);
  *animation = CLI_ANIMATION_TYPE();
  return reader.animation_read_f(builder.document_get_f(), animation);
}

}  // namespace

bool cli_animation_json_file_read_f(const std::string& path, CLI_JSON_READING_TYPE reading,
                                    CLI_ANIMATION_TYPE* animation, std::string* error, std::uint64_t* scanned) {
  std::uint64_t scanned_records = 0;
  if (scanned != nullptr) *scanned = 0;
  if (!cli_input_file_check_f(path, error)) {
    return false;
  }
  bool read_failed = false;
  const bool scan = reading == CLI_JSON_READING_TYPE::SCAN;
  if (cli_json_document_read_f(path, scan, animation, error, &scanned_records, &read_failed)) {
    if (scanned != nullptr) *scanned = scanned_records;
    return true;
  }
  if (read_failed || scanned_records == 0) {
    // Nothing was scanned: the parser read every byte, as without the scan.
    return false;
  }
  // A document that is refused is read again by the parser alone, so that
  // the message (a line and column, a member path) is the one that reading
  // gives, whatever the scan had read before the fault.
  *animation = CLI_ANIMATION_TYPE();
  return cli_json_document_read_f(path, false, animation, error, &scanned_records, &read_failed);
}

bool cli_animation_json_file_read_f(const std::string& path, CLI_ANIMATION_TYPE* animation,
                                    std::string* error) {
  return cli_animation_json_file_read_f(path, CLI_JSON_READING_TYPE::SCAN, animation, error, nullptr);
}

bool cli_animation_json_stream_write_f(std::FILE* file, const CLI_ANIMATION_TYPE& animation, int* cause,
                                      const std::function<void(std::uint64_t)>& progress) {
  CLI_JSON_STREAM_TYPE stream(file, progress);
  stream.animation_put(animation);
  return stream.finish_f(cause);
}

bool cli_animation_json_text_file_write_f(const std::string& path, const CLI_ANIMATION_TYPE& animation,
                                          std::string* error) {
  if (!cli_animation_json_writable_f(animation, error)) {
    *error = path + ": " + *error;
    return false;
  }
  CLI_OUTPUT_SET_TYPE set;
  if (!cli_output_set_open_f(&set, {path}, error)) return false;
  const std::string& scratch = set.files[0].scratch;
  errno = 0;
  std::FILE* file = std::fopen(scratch.c_str(), "wb");
  if (file == nullptr) {
    *error = path + ": cannot be created (" + std::generic_category().message(errno != 0 ? errno : EIO) + ")";
    cli_output_set_close(&set);
    return false;
  }
  std::uint64_t records = 0;
  for (const CLI_FIGURE_TYPE& figure : animation.figures) {
    for (const CLI_ORIENTATION_TRACK_TYPE& track : figure.orientation_tracks) records += track.keys.size();
    for (const CLI_CHANNEL_TRACK_TYPE& track : figure.channel_tracks) records += track.keys.size();
  }
  CLI_JSON_PROGRESS_TYPE progress("Write", path, records);
  int cause = 0;
  bool written = cli_animation_json_stream_write_f(file, animation, &cause,
                                                   [&progress](std::uint64_t done) { progress.step(done); });
  progress.end();
  errno = 0;
  if (written && std::fflush(file) != 0) {
    written = false;
    cause = errno;
  }
  if (std::fclose(file) != 0 && written) {
    written = false;
    cause = errno;
  }
  if (!written) {
    *error = path + ": cannot be written (" + std::generic_category().message(cause != 0 ? cause : EIO) + ")";
  } else {
    written = cli_output_set_commit_f(&set, error);
  }
  cli_output_set_close(&set);
  return written;
}

bool cli_animation_json_file_write_f(const std::string& path, const CLI_ANIMATION_TYPE& animation,
                                     std::string* error) {
  std::string line;
  if (cli_animation_json_text_file_write_f(path, animation, &line)) {
    return true;
  }
  *error = line.rfind(path + ": ", 0) == 0 ? line.substr(path.size() + 2) : line;
  return false;
}
