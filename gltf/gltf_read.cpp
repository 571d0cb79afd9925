// The glTF reader: see gltf_motion.h. Every number taken from the document
// is checked before use (type, range, against the bytes it points into), so
// that no input can index outside a buffer, allocate beyond what its bytes
// justify, or run longer than its keys allow.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "gltf_motion.h"

namespace {

using json = nlohmann::json;

// The largest integer a member is taken as (beyond: malformed).
constexpr std::uint64_t GLTF_NUMBER_LIMIT = 1ULL << 40;

// Vector sample data decoded from one accessor; rows are filled by accessor_read_f and then read
// by the sampler code as flat rows of `components` doubles.
struct GLTF_VECTOR_ACCESSOR_TYPE {
  std::size_t count = 0;
  // Set from the accessor's `type` (1 for SCALAR up to 16 for MAT4); sampler code later requires 1
  // for times, 4 for rotations and 3 for translations.
  std::size_t components = 0;
  // Row-major: element e, component c sits at e * components + c, already converted to double and
  // normalised for integer types.
  std::vector<double> values;  // count * components
};

// A node's transform at rest: translation, rotation, uniform scale.
struct GLTF_TRANSFORM_TYPE {
  // Starts at no translation, no rotation and unit scale, so a node that gives none of these keeps
  // the identity transform.
  kinematics::VECTOR_TYPE translation = kinematics::VECTOR_TYPE::Zero();
  kinematics::ROTATION_TYPE rotation = kinematics::ROTATION_TYPE::Identity();
  // One number only: node_transform_get_f collapses a non-uniform scale to its mean before storing
  // it here.
  double scale = 1.0;
};

// a (applied to the parent's side) then b.
GLTF_TRANSFORM_TYPE gltf_transform_compose_f(const GLTF_TRANSFORM_TYPE& a, const GLTF_TRANSFORM_TYPE& b) {
  // Applies a first and then b within a's frame, the way a glTF parent's transform applies to its
  // child's. For example, a = translation (1,0,0) with scale 2 and b = translation (0,1,0), both
  // with identity rotations, compose to translation (1,2,0) and scale 2.
  GLTF_TRANSFORM_TYPE result;
  // b's translation is scaled and rotated by a before a's own translation is added. With a uniform
  // scale this order gives the same result as applying the two full matrices.
  result.translation = a.translation + a.rotation * (a.scale * b.translation);
  result.rotation = a.rotation * b.rotation;
  result.scale = a.scale * b.scale;
  return result;
}

// Reads one document in a fixed order. read_f calls container_read_f, then nodes_read_f, then
// animation_choose_f, then buffers_read_f; then it checks channels, picks a skin, builds the joint
// tree and samples keys into result_->motion. Helper failures go through fail_f into error_, and
// read_f copies that into the caller's error.
class GLTF_READER_TYPE {
 public:
  // Stores a reference to options and a pointer to result; both must stay alive until read_f
  // returns, as they do inside gltf_motion_read_f.
  GLTF_READER_TYPE(const GLTF_READ_OPTIONS_TYPE& options, GLTF_READ_RESULT_TYPE* result)
      : options_(options), result_(result) {}

  bool read_f(const std::uint8_t* data, std::size_t size, std::string* error);

 private:
  // Returns false so a failing check can be written as `return fail_f(...)`. A later failure
  // overwrites any earlier line.
  bool fail_f(const std::string& line) {
    error_ = line;
    return false;
  }
  bool container_read_f(const std::uint8_t* data, std::size_t size);
  bool buffers_read_f();
  // Reads an index member of `object` and requires it to be below `limit`. An optional index that
  // is missing comes back as the largest size_t.
  bool index_get_f(const json& object, const char* key, std::size_t limit, const std::string& where,
                   std::size_t* index, bool required = true);
  bool integer_get_f(const json& object, const char* key, const std::string& where, std::uint64_t* value,
                     std::uint64_t fallback, bool required);
  bool member_integer_get_f(const json& member, const std::string& where, std::uint64_t* value);
  bool member_index_get_f(const json& member, std::size_t limit, const std::string& where, std::size_t* index);
  // Reads accessor `index` into doubles after checking its type, view, buffer bounds and the total
  // read budget. `where` names the member that referred to it, for the error line.
  bool accessor_read_f(std::size_t index, const std::string& where, GLTF_VECTOR_ACCESSOR_TYPE* accessor);
  bool nodes_read_f();
  // Reads a node's rest transform from either `matrix` or translation/rotation/scale. A
  // non-uniform scale becomes its mean, with one warning per document.
  bool node_transform_get_f(std::size_t node, GLTF_TRANSFORM_TYPE* transform);
  bool animation_choose_f(std::size_t* chosen);
  bool skin_joints_get_f(std::size_t skin, std::vector<std::size_t>* joints);

  // Held by reference, not copied.
  const GLTF_READ_OPTIONS_TYPE& options_;
  GLTF_READ_RESULT_TYPE* result_;
  std::string error_;
  // The parsed JSON. node_transform_get_f and skin_joints_get_f index into it directly, after
  // read_f and nodes_read_f have checked that the arrays exist.
  json document_;
  bool binary_ = false;
  // A copy of the GLB BIN chunk, used only by buffers[0] when that buffer has no uri.
  std::string binary_chunk_;
  bool binary_chunk_present_ = false;
  // One entry per document buffer, in order, each cut down to its byteLength. accessor_read_f
  // bounds-checks views against these sizes.
  std::vector<std::string> buffers_;
  // The parent index of each node, filled from every node's `children`. A node can have at most
  // one parent; nodes_read_f rejects a second.
  std::vector<long> node_parents_;  // -1: none
  // Built by nodes_read_f with each node after its parent. Walking it forward visits parents
  // first; walking it backward visits children first.
  std::vector<std::size_t> node_order_;  // every node, parents before children
  // The running total of bytes all accessors have read, checked against a budget derived from
  // buffer_bytes_.
  std::uint64_t accessor_bytes_read_ = 0;
  // The sum of every buffer's byteLength; it sets the budget for accessor reads.
  std::uint64_t buffer_bytes_ = 0;
  // Each node's own rest transform (not composed with its parents), indexed like node_parents_.
  std::vector<GLTF_TRANSFORM_TYPE> node_rest_;
  bool non_uniform_warned_ = false;
};

// Reads a 32-bit little-endian value, the byte order of GLB header and chunk fields. The caller
// must make sure four bytes are readable.
std::uint32_t gltf_u32_get_f(const std::uint8_t* data) {
  return static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
}

// Decodes base64 from position `begin` onward. Both the standard alphabet ('+', '/') and the
// URL-safe one ('-', '_') are accepted. Any other character fails, and so does anything after the
// first '=' that is not '='. For example, 4 digits give 24 bits and so 3 bytes; 2 digits give 12
// bits, so 1 byte is emitted and the 4 leftover bits are dropped.
bool gltf_base64_decode_f(const std::string& text, std::size_t begin, std::string* bytes) {
  bytes->clear();
  // Every 4 digits decode to 3 bytes, so this is enough space unless a partial group adds one or
  // two more.
  bytes->reserve((text.size() - begin) / 4 * 3);
  unsigned value = 0;
  int bits = 0;
  std::size_t index = begin;
  for (; index < text.size(); ++index) {
    const char character = text[index];
    int digit;
    if (character >= 'A' && character <= 'Z') {
      digit = character - 'A';
    } else if (character >= 'a' && character <= 'z') {
      digit = character - 'a' + 26;
    } else if (character >= '0' && character <= '9') {
      digit = character - '0' + 52;
    } else if (character == '+' || character == '-') {
      digit = 62;
    } else if (character == '/' || character == '_') {
      digit = 63;
    } else if (character == '=') {
      // Padding marks the end of the data; the loop at 348 then accepts only more padding.
      break;
    } else {
      return false;
    }
    // Only the low bits of `value` matter: each output byte is taken from the 8 bits just above
    // the `bits` that are still pending.
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  for (; index < text.size(); ++index) {
    if (text[index] != '=') return false;
  }
  return true;
}

// Formats a double with %g for error lines, so that very large or tiny spans and rates stay short.
std::string gltf_number_text_get_f(double value) {
  char text[40];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// Finds the JSON text, either the whole input or the first chunk of a GLB. It keeps the BIN chunk
// if one follows, parses the JSON without exceptions, and requires a glTF 2 asset with no required
// extensions. It also takes a frame rate from asset.extras.movara when that value is plausible.
bool GLTF_READER_TYPE::container_read_f(const std::uint8_t* data, std::size_t size) {
  if (size > GLTF_FILE_SIZE_LIMIT) return fail_f("the file is larger than the 2 GB this program reads");
  const char* text_begin = reinterpret_cast<const char*>(data);
  const char* text_end = text_begin + size;
  // The GLB header is 12 bytes: magic, version and total length. The first chunk header adds 8
  // more bytes (length and type), so the JSON text starts at byte 20.
  if (size >= 4 && std::memcmp(data, "glTF", 4) == 0) {
    binary_ = true;
    if (size < 20) return fail_f("the GLB header is cut short");
    const std::uint32_t version = gltf_u32_get_f(data + 4);
    if (version != 2) return fail_f("the GLB header names version " + std::to_string(version) + ", not 2");
    const std::uint32_t length = gltf_u32_get_f(data + 8);
    if (length < 20) return fail_f("the GLB header's length " + std::to_string(length) + " is shorter than its header");
    // Every later bound is taken against `length` rather than `size`, so bytes past the GLB's
    // declared length are never read.
    if (length > size) {
      return fail_f("the GLB header's length " + std::to_string(length) + " exceeds the file's " +
                    std::to_string(size) + " bytes");
    }
    const std::uint32_t json_length = gltf_u32_get_f(data + 12);
    if (std::memcmp(data + 16, "JSON", 4) != 0) return fail_f("the first GLB chunk is not JSON");
    // length is at least 20 here, so length - 20 cannot wrap.
    if (json_length > length - 20) return fail_f("the GLB JSON chunk's length runs past the file");
    text_begin = reinterpret_cast<const char*>(data + 20);
    text_end = text_begin + json_length;
    std::size_t at = 20 + static_cast<std::size_t>(json_length);
    // Chunks start on 4-byte boundaries: a JSON chunk ending at byte 29 puts the next chunk header
    // at 32.
    at = (at + 3) & ~static_cast<std::size_t>(3);
    // The BIN chunk is optional. A header that does not fit, or a chunk of another type, leaves
    // binary_chunk_present_ false.
    if (at + 8 <= length) {
      const std::uint32_t chunk_length = gltf_u32_get_f(data + at);
      if (std::memcmp(data + at + 4, "BIN\0", 4) == 0) {
        // at + 8 <= length holds here, so the subtraction cannot wrap.
        if (chunk_length > length - at - 8) return fail_f("the GLB BIN chunk's length runs past the file");
        binary_chunk_.assign(reinterpret_cast<const char*>(data + at + 8), chunk_length);
        binary_chunk_present_ = true;
      }
    }
  }
  // nlohmann's parse with exceptions turned off returns a discarded value instead of throwing on
  // malformed text.
  document_ = json::parse(text_begin, text_end, nullptr, false);
  if (document_.is_discarded()) {
    return fail_f(binary_ ? "the GLB JSON chunk is not JSON text" : "the file is neither GLB nor JSON text");
  }
  if (!document_.is_object()) return fail_f("the document is not a JSON object");
  // The pointer is taken only when the member exists, so the lookup never adds an "asset" member.
  const json* asset = document_.contains("asset") ? &document_["asset"] : nullptr;
  if (asset == nullptr || !asset->is_object()) return fail_f("asset is missing: the document is not glTF");
  if (!asset->contains("version") || !(*asset)["version"].is_string()) {
    return fail_f("asset.version is missing or not text");
  }
  const std::string version = (*asset)["version"].get<std::string>();
  // Any version starting with "2." is accepted. The quoted text is cut to 40 characters so the
  // error stays short.
  if (version.rfind("2.", 0) != 0) return fail_f("asset.version is \"" + version.substr(0, 40) + "\", not glTF 2");
  if (asset->contains("extras") && (*asset)["extras"].is_object() && (*asset)["extras"].contains("movara")) {
    const json& extras = (*asset)["extras"]["movara"];
    if (extras.is_object() && extras.contains("frameRate") && extras["frameRate"].is_number()) {
      const double rate = extras["frameRate"].get<double>();
      // A rate outside (0, 1e6] is ignored, and source_frame_rate stays at 0.
      if (rate > 0.0 && rate <= 1e6) result_->source_frame_rate = rate;
    }
  }
  // Only the first required extension is named; any required extension at all refuses the
  // document.
  if (document_.contains("extensionsRequired") && document_["extensionsRequired"].is_array() &&
      !document_["extensionsRequired"].empty()) {
    const json& first = document_["extensionsRequired"][0];
    return fail_f("extensionsRequired names " + (first.is_string() ? first.get<std::string>() : std::string("one")) +
                  ", which this program does not read");
  }
  return true;
}

// A missing member is an error when `required`; otherwise it yields `fallback`. A present member
// must pass member_integer_get_f however it is used.
bool GLTF_READER_TYPE::integer_get_f(const json& object, const char* key, const std::string& where,
                                     std::uint64_t* value, std::uint64_t fallback, bool required) {
  if (!object.contains(key)) {
    if (required) return fail_f(where + "." + key + " is missing");
    *value = fallback;
    return true;
  }
  return member_integer_get_f(object[key], where + "." + key, value);
}

// Accepts a JSON number that is a whole value of 0 or more, whether nlohmann stored it as
// unsigned, signed or float. For example, 3.0 is taken as 3 and 3.5 is refused. Any value above
// 2^40 is refused, so sums and products of two such values fit in 64 bits.
bool GLTF_READER_TYPE::member_integer_get_f(const json& member, const std::string& where, std::uint64_t* value) {
  if (member.is_number_unsigned()) {
    *value = member.get<std::uint64_t>();
  } else if (member.is_number_integer() && member.get<std::int64_t>() >= 0) {
    *value = static_cast<std::uint64_t>(member.get<std::int64_t>());
  } else if (member.is_number_float() && member.get<double>() >= 0.0 && member.get<double>() < 1e15 &&
             std::floor(member.get<double>()) == member.get<double>()) {
    *value = static_cast<std::uint64_t>(member.get<double>());
  } else {
    return fail_f(where + " is not a whole number of 0 or more");
  }
  // This cap is what later lets offset + length and count * stride be computed without overflow.
  if (*value > GLTF_NUMBER_LIMIT) return fail_f(where + " is " + std::to_string(*value) + ", beyond reason");
  return true;
}

// Like member_integer_get_f, but also requires the value to be below `limit`, so the index can be
// used to subscript an array of that size.
bool GLTF_READER_TYPE::member_index_get_f(const json& member, std::size_t limit, const std::string& where,
                                          std::size_t* index) {
  std::uint64_t value = 0;
  if (!member_integer_get_f(member, where, &value)) return false;
  if (value >= limit) {
    return fail_f(where + " is " + std::to_string(value) + ", beyond the " + std::to_string(limit) + " there are");
  }
  *index = static_cast<std::size_t>(value);
  return true;
}

// The missing-member fallback is the largest uint64. A present member can never be that large,
// because values above 2^40 are refused. So the sentinel check at 459 can only see a member that
// was absent.
bool GLTF_READER_TYPE::index_get_f(const json& object, const char* key, std::size_t limit, const std::string& where,
                                   std::size_t* index, bool required) {
  std::uint64_t value = 0;
  if (!integer_get_f(object, key, where, &value, std::numeric_limits<std::uint64_t>::max(), required)) return false;
  if (!required && value == std::numeric_limits<std::uint64_t>::max()) {
    *index = std::numeric_limits<std::size_t>::max();
    return true;
  }
  if (value >= limit) {
    return fail_f(where + "." + key + " is " + std::to_string(value) + ", beyond the " + std::to_string(limit) +
                  " there are");
  }
  *index = static_cast<std::size_t>(value);
  return true;
}

// Returns a shared empty array when the member is missing or is not an array. Callers that must
// refuse a non-array member check for it first (478, 630, 869).
const json& gltf_array_get_f(const json& document, const char* key) {
  static const json empty = json::array();
  if (!document.contains(key) || !document[key].is_array()) return empty;
  return document[key];
}

// Loads each buffer in order, whether from the GLB chunk, a base64 data URI or the uri_load
// callback. It checks that each holds at least byteLength bytes and keeps exactly that many.
bool GLTF_READER_TYPE::buffers_read_f() {
  if (document_.contains("buffers") && !document_["buffers"].is_array()) return fail_f("buffers is not an array");
  const json& buffers = gltf_array_get_f(document_, "buffers");
  // Read only as buffers are needed: here every buffer, since a motion's
  // accessors may be anywhere; external ones within the limit each.
  for (std::size_t index = 0; index < buffers.size(); ++index) {
    const std::string where = "buffers[" + std::to_string(index) + "]";
    const json& buffer = buffers[index];
    if (!buffer.is_object()) return fail_f(where + " is not an object");
    std::uint64_t length = 0;
    // The declared length is the limit passed to uri_load, and the size every source is cut to.
    if (!integer_get_f(buffer, "byteLength", where, &length, 0, true)) return false;
    if (length > GLTF_FILE_SIZE_LIMIT) return fail_f(where + ".byteLength is beyond the 2 GB this program reads");
    std::string bytes;
    if (!buffer.contains("uri")) {
      // Only buffer 0 can stand for the GLB BIN chunk; any other buffer without a uri is refused.
      if (index != 0 || !binary_chunk_present_) return fail_f(where + ".uri is missing and there is no GLB BIN chunk");
      bytes = binary_chunk_;
    } else {
      if (!buffer["uri"].is_string()) return fail_f(where + ".uri is not text");
      const std::string uri = buffer["uri"].get<std::string>();
      if (uri.rfind("data:", 0) == 0) {
        const std::size_t comma = uri.find(',');
        // The ";base64" marker must end exactly at the first comma. Otherwise the media-type part
        // of the URI is not read.
        if (comma == std::string::npos || uri.rfind(";base64", comma) == std::string::npos ||
            uri.rfind(";base64", comma) + 7 != comma) {
          return fail_f(where + ".uri is a data URI that is not base64");
        }
        if (!gltf_base64_decode_f(uri, comma + 1, &bytes)) return fail_f(where + ".uri holds text that is not base64");
      } else {
        if (options_.uri_load == nullptr) return fail_f(where + ".uri names a file, which is not read here");
        std::string load_error;
        if (!options_.uri_load(uri, length, &bytes, &load_error, options_.uri_user_data)) {
          return fail_f(where + ".uri: " + load_error);
        }
      }
    }
    // A source may hold more than byteLength, such as a GLB chunk padded to 4 bytes, but never
    // less.
    if (bytes.size() < length) {
      return fail_f(where + ".byteLength " + std::to_string(length) + " exceeds the " + std::to_string(bytes.size()) +
                    " bytes it holds");
    }
    bytes.resize(static_cast<std::size_t>(length));
    buffer_bytes_ += length;
    buffers_.push_back(std::move(bytes));
  }
  return true;
}

// Checks run in order: the accessor's own fields, its buffer view, the view's buffer, and the read
// budget. Each value is then converted to double: floats as they are, normalised integers mapped
// into [0, 1] or [-1, 1].
bool GLTF_READER_TYPE::accessor_read_f(std::size_t index, const std::string& used_by,
                                       GLTF_VECTOR_ACCESSOR_TYPE* accessor) {
  const json& accessors = gltf_array_get_f(document_, "accessors");
  if (index >= accessors.size()) return fail_f(used_by + " names accessor " + std::to_string(index) + ", which is missing");
  const std::string where = "accessors[" + std::to_string(index) + "]";
  const json& object = accessors[index];
  if (!object.is_object()) return fail_f(where + " is not an object");
  // Sparse substitution is not applied; the accessor is refused rather than read without it.
  if (object.contains("sparse")) return fail_f(where + ".sparse: sparse accessors are not read");
  std::uint64_t component_type = 0, count = 0, offset = 0;
  if (!integer_get_f(object, "componentType", where, &component_type, 0, true) ||
      !integer_get_f(object, "count", where, &count, 0, true) ||
      !integer_get_f(object, "byteOffset", where, &offset, 0, false)) {
    return false;
  }
  std::size_t component_size = 0;
  // glTF component type codes: 5126 is a 32-bit float, 5120 and 5121 are signed and unsigned
  // bytes, 5122 and 5123 are signed and unsigned shorts. Integer types must be normalised (545).
  switch (component_type) {
    case 5126: component_size = 4; break;
    case 5120: case 5121: component_size = 1; break;
    case 5122: case 5123: component_size = 2; break;
    default: return fail_f(where + ".componentType " + std::to_string(component_type) + " is not a float or normalised integer");
  }
  const bool normalized = object.contains("normalized") && object["normalized"].is_boolean() &&
                          object["normalized"].get<bool>();
  if (component_type != 5126 && !normalized) return fail_f(where + " holds integers that are not normalised");
  if (!object.contains("type") || !object["type"].is_string()) return fail_f(where + ".type is missing or not text");
  const std::string type = object["type"].get<std::string>();
  std::size_t components = 0;
  if (type == "SCALAR") components = 1;
  else if (type == "VEC2") components = 2;
  else if (type == "VEC3") components = 3;
  else if (type == "VEC4") components = 4;
  else if (type == "MAT4") components = 16;
  else return fail_f(where + ".type \"" + type.substr(0, 20) + "\" is not read");
  // A zero count is refused; this also keeps (count - 1) in the bound below from wrapping.
  if (count == 0) return fail_f(where + ".count is 0");
  std::size_t view_index = 0;
  // An accessor with no bufferView would be all zeros in glTF; that case is refused, not filled
  // in.
  if (!object.contains("bufferView")) return fail_f(where + ".bufferView is missing (accessors of zeros are not read)");
  const json& views = gltf_array_get_f(document_, "bufferViews");
  if (!index_get_f(object, "bufferView", views.size(), where, &view_index)) return false;
  const std::string view_where = "bufferViews[" + std::to_string(view_index) + "]";
  const json& view = views[view_index];
  if (!view.is_object()) return fail_f(view_where + " is not an object");
  std::size_t buffer_index = 0;
  std::uint64_t view_offset = 0, view_length = 0, stride = 0;
  if (!index_get_f(view, "buffer", buffers_.size(), view_where, &buffer_index) ||
      !integer_get_f(view, "byteOffset", view_where, &view_offset, 0, false) ||
      !integer_get_f(view, "byteLength", view_where, &view_length, 0, true) ||
      !integer_get_f(view, "byteStride", view_where, &stride, 0, false)) {
    return false;
  }
  const std::string& buffer = buffers_[buffer_index];
  // Both operands are at most 2^40 after member_integer_get_f, so the sum cannot wrap.
  if (view_offset + view_length > buffer.size()) {
    return fail_f(view_where + " runs past the end of buffer " + std::to_string(buffer_index) + " (" +
                  std::to_string(view_offset + view_length) + " > " + std::to_string(buffer.size()) + " bytes)");
  }
  const std::uint64_t element_size = component_size * components;
  // A byteStride of 0 or a missing one means tightly packed elements, so the stride is the element
  // size (for example 12 for a float VEC3).
  if (stride == 0) stride = element_size;
  // Before this bound, the last element must fit in the view: offset + (count - 1) * stride +
  // element_size <= view_length. For example, count 3, stride 16 and a 12-byte element need 44
  // bytes from the offset.
  if (stride < element_size) return fail_f(view_where + ".byteStride is shorter than one element of " + where);
  // count is at most 2^40 and stride at most 2^40: the product fits.
  if (offset + (count - 1) * stride + element_size > view_length) {
    return fail_f(where + ".count " + std::to_string(count) + " runs past the end of " + view_where);
  }
  // Accessors may overlap: what all of them read together is bounded by the
  // buffers' bytes, so that a small file cannot ask for the same bytes
  // again and again.
  accessor_bytes_read_ += count * element_size;
  // The budget is four times the buffers' bytes plus 16 MiB. A 1 KB buffer therefore allows 4096 +
  // 16777216 accessor bytes in total, no matter how many accessors point at the same range.
  if (accessor_bytes_read_ > 4 * buffer_bytes_ + (1ULL << 24)) {
    return fail_f(where + " reads bytes that other accessors read already, beyond reason");
  }
  accessor->count = static_cast<std::size_t>(count);
  accessor->components = components;
  accessor->values.resize(static_cast<std::size_t>(count) * components);
  const unsigned char* base =
      reinterpret_cast<const unsigned char*>(buffer.data()) + static_cast<std::size_t>(view_offset + offset);
  for (std::size_t element = 0; element < accessor->count; ++element) {
    const unsigned char* at = base + element * static_cast<std::size_t>(stride);
    for (std::size_t component = 0; component < components; ++component) {
      const unsigned char* item = at + component * component_size;
      double value = 0.0;
      switch (component_type) {
        case 5126: {
          float number;
          // memcpy avoids unaligned reads; the float is taken in host byte order.
          std::memcpy(&number, item, 4);
          value = static_cast<double>(number);
          break;
        }
        // Signed normalisation divides by 127, and the max clamps -128 to -1 rather than to about
        // -1.008.
        case 5120: value = std::max(static_cast<signed char>(item[0]) / 127.0, -1.0); break;
        case 5121: value = item[0] / 255.0; break;
        case 5122: {
          std::int16_t number;
          std::memcpy(&number, item, 2);
          value = std::max(number / 32767.0, -1.0);
          break;
        }
        default: {
          std::uint16_t number;
          std::memcpy(&number, item, 2);
          value = number / 65535.0;
          break;
        }
      }
      // Floats can hold NaN or infinity; such values are refused here so no later arithmetic sees
      // them.
      if (!std::isfinite(value)) return fail_f(where + " holds a value that is not a finite number");
      accessor->values[element * components + component] = value;
    }
  }
  return true;
}

// Works in three passes. It records each node's one parent from `children`, orders every node with
// parents first while detecting cycles, and reads every node's rest transform. node_order_,
// node_parents_ and node_rest_ are then ready for read_f.
bool GLTF_READER_TYPE::nodes_read_f() {
  if (document_.contains("nodes") && !document_["nodes"].is_array()) return fail_f("nodes is not an array");
  const json& nodes = gltf_array_get_f(document_, "nodes");
  node_parents_.assign(nodes.size(), -1);
  node_rest_.assign(nodes.size(), GLTF_TRANSFORM_TYPE());
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    const std::string where = "nodes[" + std::to_string(index) + "]";
    if (!nodes[index].is_object()) return fail_f(where + " is not an object");
    if (!nodes[index].contains("children")) continue;
    const json& children = nodes[index]["children"];
    if (!children.is_array()) return fail_f(where + ".children is not an array");
    for (std::size_t position = 0; position < children.size(); ++position) {
      std::size_t child = 0;
      if (!member_index_get_f(children[position], nodes.size(), where + ".children[" + std::to_string(position) + "]",
                              &child)) {
        return false;
      }
      // A node listed as a child twice, under two parents, or under itself is refused; this keeps
      // node_parents_ a forest.
      if (child == index || node_parents_[child] >= 0) {
        return fail_f(where + ".children names node " + std::to_string(child) + ", which already has a parent");
      }
      node_parents_[child] = static_cast<long>(index);
    }
  }
  // No cycles, and the nodes in an order with parents first: each walk up
  // stops at a node already placed, so the whole costs one visit per node.
  std::vector<char> state(nodes.size(), 0);  // 0 new, 1 on the current walk, 2 placed
  node_order_.clear();
  std::vector<std::size_t> walk;
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    walk.clear();
    long at = static_cast<long>(index);
    // Climbs from the node until it reaches a root or a node already marked. Each node is marked 1
    // while it is on the current climb.
    while (at >= 0 && state[static_cast<std::size_t>(at)] == 0) {
      state[static_cast<std::size_t>(at)] = 1;
      walk.push_back(static_cast<std::size_t>(at));
      at = node_parents_[static_cast<std::size_t>(at)];
    }
    // Stopping on a node marked 1 means the climb met itself again: the parent links form a cycle.
    if (at >= 0 && state[static_cast<std::size_t>(at)] == 1) {
      return fail_f("nodes[" + std::to_string(at) + "] is its own ancestor");
    }
    // The climb went child to parent, so placing it reversed puts each ancestor before its
    // descendants.
    for (auto node = walk.rbegin(); node != walk.rend(); ++node) {
      state[*node] = 2;
      node_order_.push_back(*node);
    }
  }
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    if (!node_transform_get_f(index, &node_rest_[index])) return false;
  }
  return true;
}

// True only for an array of exactly `count` finite numbers, copied into `values`.
bool gltf_numbers_get_f(const json& member, std::size_t count, double* values) {
  if (!member.is_array() || member.size() != count) return false;
  for (std::size_t index = 0; index < count; ++index) {
    if (!member[index].is_number()) return false;
    values[index] = member[index].get<double>();
    if (!std::isfinite(values[index])) return false;
  }
  return true;
}

// With a `matrix`, the column norms give the scale and the normalised columns give the rotation.
// Otherwise the translation, rotation and scale members are read, and any that is missing keeps
// its default. Either way the scale is stored as the mean of its three axes, and that mean must be
// above 0.
bool GLTF_READER_TYPE::node_transform_get_f(std::size_t index, GLTF_TRANSFORM_TYPE* transform) {
  const json& node = document_["nodes"][index];
  const std::string where = "nodes[" + std::to_string(index) + "]";
  Eigen::Vector3d scale(1.0, 1.0, 1.0);
  if (node.contains("matrix")) {
    double values[16];
    if (!gltf_numbers_get_f(node["matrix"], 16, values)) return fail_f(where + ".matrix is not 16 numbers");
    Eigen::Matrix3d linear;
    for (int column = 0; column < 3; ++column) {
      // glTF matrices are column-major, so the element at (row, column) is stored at column * 4 +
      // row.
      for (int row = 0; row < 3; ++row) linear(row, column) = values[column * 4 + row];
    }
    transform->translation = kinematics::VECTOR_TYPE(values[12], values[13], values[14]);
    for (int column = 0; column < 3; ++column) scale[column] = linear.col(column).norm();
    // A reflection shows as a negative determinant. Negating the first scale keeps the columns
    // divided at 704 a proper rotation.
    if (linear.determinant() < 0.0) scale[0] = -scale[0];
    for (int column = 0; column < 3; ++column) {
      if (scale[column] != 0.0) linear.col(column) /= scale[column];
    }
    transform->rotation = kinematics::rotation_normalized_get_f(kinematics::ROTATION_TYPE(linear));
  } else {
    double values[4];
    if (node.contains("translation")) {
      if (!gltf_numbers_get_f(node["translation"], 3, values)) return fail_f(where + ".translation is not 3 numbers");
      transform->translation = kinematics::VECTOR_TYPE(values[0], values[1], values[2]);
    }
    if (node.contains("rotation")) {
      if (!gltf_numbers_get_f(node["rotation"], 4, values)) return fail_f(where + ".rotation is not 4 numbers");
      // glTF stores a quaternion as x, y, z, w. The constructor here takes w first, which is why
      // the values are reordered; 845-848 write them back in glTF order.
      transform->rotation =
          kinematics::rotation_normalized_get_f(kinematics::ROTATION_TYPE(values[3], values[0], values[1], values[2]));
    }
    if (node.contains("scale")) {
      if (!gltf_numbers_get_f(node["scale"], 3, values)) return fail_f(where + ".scale is not 3 numbers");
      scale = Eigen::Vector3d(values[0], values[1], values[2]);
    }
  }
  const double mean = (scale[0] + scale[1] + scale[2]) / 3.0;
  // The negated comparison also catches a NaN mean. A mirrored scale such as (-1, 1, 1) has mean
  // 1/3 and passes; (-1, -1, 1) has mean -1/3 and is refused.
  if (!(mean > 0.0) || !std::isfinite(mean)) return fail_f(where + " has a scale that is not above 0");
  // The test is relative to the mean, so (2, 2, 2.000001) counts as uniform. Only the first
  // non-uniform node in a document warns.
  if ((scale - Eigen::Vector3d::Constant(mean)).cwiseAbs().maxCoeff() > 1e-6 * mean && !non_uniform_warned_) {
    non_uniform_warned_ = true;
    result_->warnings.push_back(where + " has a non-uniform scale, which a skeleton cannot hold: its mean is taken");
  }
  transform->scale = mean;
  return true;
}

// Returns the skin's joint node indices in listed order. They must be in range, not repeated, and
// at least one.
bool GLTF_READER_TYPE::skin_joints_get_f(std::size_t skin, std::vector<std::size_t>* joints) {
  const std::string where = "skins[" + std::to_string(skin) + "]";
  const json& object = document_["skins"][skin];
  if (!object.is_object()) return fail_f(where + " is not an object");
  if (!object.contains("joints") || !object["joints"].is_array() || object["joints"].empty()) {
    return fail_f(where + ".joints is missing or empty");
  }
  const json& list = object["joints"];
  std::set<std::size_t> seen;
  joints->clear();
  for (std::size_t position = 0; position < list.size(); ++position) {
    std::size_t node = 0;
    if (!member_index_get_f(list[position], node_parents_.size(), where + ".joints[" + std::to_string(position) + "]",
                            &node)) {
      return false;
    }
    if (!seen.insert(node).second) {
      return fail_f(where + ".joints lists node " + std::to_string(node) + " twice");
    }
    joints->push_back(node);
  }
  return true;
}

// A name match is tried first, then an index for an all-digit request. For example, "1" picks an
// animation named "1" if there is one, and otherwise animation 1. With several animations, a note
// lists the ones left out.
bool GLTF_READER_TYPE::animation_choose_f(std::size_t* chosen) {
  const json& animations = gltf_array_get_f(document_, "animations");
  std::vector<std::string> names;
  for (std::size_t index = 0; index < animations.size(); ++index) {
    const json& animation = animations[index];
    names.push_back(animation.is_object() && animation.contains("name") && animation["name"].is_string()
                        ? animation["name"].get<std::string>()
                        : "animation " + std::to_string(index));
  }
  const std::string& asked = options_.animation;
  *chosen = 0;
  if (!asked.empty()) {
    bool found = false;
    for (std::size_t index = 0; index < names.size() && !found; ++index) {
      if (names[index] == asked) {
        *chosen = index;
        found = true;
      }
    }
    // Requests of fewer than 10 digits stay far below the range of unsigned long, so stoul cannot
    // throw.
    if (!found && asked.find_first_not_of("0123456789") == std::string::npos && asked.size() < 10) {
      const std::size_t index = static_cast<std::size_t>(std::stoul(asked));
      if (index < names.size()) {
        *chosen = index;
        found = true;
      }
    }
    if (!found) {
      std::string list;
      // Only the first 20 names are listed, so the error stays one bounded line.
      for (std::size_t index = 0; index < names.size() && index < 20; ++index) {
        list += (index == 0 ? "" : ", ") + std::to_string(index) + " \"" + names[index] + "\"";
      }
      return fail_f("--animation " + asked + " names none of the animations: " + list);
    }
  }
  result_->animation_name = names[*chosen];
  if (names.size() > 1) {
    std::string others;
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (index == *chosen) continue;
      // Stops after the entry at index 20 and adds an ellipsis, so the note stays bounded.
      if (index > 20) {
        others += ", ...";
        break;
      }
      others += (others.empty() ? "" : ", ") + std::to_string(index) + " \"" + names[index] + "\"";
    }
    result_->notes.push_back("read the animation \"" + names[*chosen] + "\"; the file holds others (" + others +
                             "): choose one with --animation NAME or INDEX");
  }
  return true;
}

struct GLTF_SAMPLER_TYPE {
  std::vector<double> times;
  GLTF_VECTOR_ACCESSOR_TYPE values;
  // Numbered as read_f maps the `interpolation` text.
  int interpolation = 0;  // 0 LINEAR, 1 STEP, 2 CUBICSPLINE
};

// The value of a sampler at a time: components in `out`.
void gltf_sampler_value_get(const GLTF_SAMPLER_TYPE& sampler, double time, bool rotation, double* out) {
  // Before or at the first key, or with a single key, the first value is returned; at or after the
  // last key, the last value. Otherwise the two keys around the time are interpolated. For
  // example, LINEAR with keys at 0 and 1 s holding 0 and 10 gives 2.5 at 0.25 s.
  const std::size_t components = sampler.values.components;
  const std::size_t count = sampler.times.size();
  const bool cubic = sampler.interpolation == 2;
  // CUBICSPLINE output stores in-tangent, value and out-tangent for each key, so the value of key
  // k is element 3k + 1.
  auto value_at = [&](std::size_t key) { return &sampler.values.values[(cubic ? key * 3 + 1 : key) * components]; };
  const double* value = nullptr;
  if (time <= sampler.times.front() || count == 1) {
    value = value_at(0);
  } else if (time >= sampler.times.back()) {
    value = value_at(count - 1);
  }
  if (value != nullptr) {
    std::copy(value, value + components, out);
  } else {
    // upper_bound finds the first key time after `time`. Since front < time < back, `next` is
    // between 1 and count - 1, and key = next - 1 is valid.
    const std::size_t next =
        static_cast<std::size_t>(std::upper_bound(sampler.times.begin(), sampler.times.end(), time) - sampler.times.begin());
    const std::size_t key = next - 1;
    const double span = sampler.times[next] - sampler.times[key];
    const double u = span > 0.0 ? (time - sampler.times[key]) / span : 0.0;
    const double* from = value_at(key);
    const double* to = value_at(next);
    // Equal neighbouring key times (span 0) are allowed, and the earlier key's value is copied.
    if (sampler.interpolation == 1 || span <= 0.0) {
      std::copy(from, from + components, out);
    } else if (sampler.interpolation == 0) {
      if (rotation) {
        const kinematics::ROTATION_TYPE a =
            kinematics::rotation_normalized_get_f(kinematics::ROTATION_TYPE(from[3], from[0], from[1], from[2]));
        const kinematics::ROTATION_TYPE b =
            kinematics::rotation_normalized_get_f(kinematics::ROTATION_TYPE(to[3], to[0], to[1], to[2]));
        // Quaternions are blended by rotation_interpolate_f, not component by component, and each
        // end is normalised first.
        const kinematics::ROTATION_TYPE r = kinematics::rotation_interpolate_f(a, b, u);
        out[0] = r.x();
        out[1] = r.y();
        out[2] = r.z();
        out[3] = r.w();
      } else {
        for (std::size_t c = 0; c < components; ++c) out[c] = from[c] + (to[c] - from[c]) * u;
      }
    } else {
      // The out-tangent of the earlier key and the in-tangent of the later key, at elements 3k + 2
      // and 3(k + 1).
      const double* out_tangent = &sampler.values.values[(key * 3 + 2) * components];
      const double* in_tangent = &sampler.values.values[(next * 3) * components];
      const double u2 = u * u, u3 = u2 * u;
      for (std::size_t c = 0; c < components; ++c) {
        // Cubic Hermite basis with the tangents scaled by the key span. At u = 0 it gives `from`,
        // at u = 1 it gives `to`.
        out[c] = (2 * u3 - 3 * u2 + 1) * from[c] + (u3 - 2 * u2 + u) * span * out_tangent[c] +
                 (-2 * u3 + 3 * u2) * to[c] + (u3 - u2) * span * in_tangent[c];
      }
    }
  }
}

// The order of steps matters. Nodes are read before anything uses node indices, animation choice
// comes before buffers so a bad name fails cheaply, and buffers come before any accessor. Channels
// are checked before the skin choice, because that choice counts driven joints. The joint tree,
// links and samplers must exist before the keys are sampled.
bool GLTF_READER_TYPE::read_f(const std::uint8_t* data, std::size_t size, std::string* error) {
  if (!container_read_f(data, size) || !nodes_read_f()) {
    *error = error_;
    return false;
  }
  // These members are read through gltf_array_get_f, which would treat a non-array as empty. They
  // are refused here instead.
  for (const char* key : {"skins", "animations", "accessors", "bufferViews"}) {
    if (document_.contains(key) && !document_[key].is_array()) {
      *error = std::string(key) + " is not an array";
      return false;
    }
  }
  const json& skins = gltf_array_get_f(document_, "skins");
  const json& animations = gltf_array_get_f(document_, "animations");
  if (skins.empty() || animations.empty()) {
    *error = std::string("the file is not a skinned animation: it has no ") +
             (skins.empty() && animations.empty() ? "skin and no animation"
              : skins.empty()                     ? "skin (a skeleton)"
                                                  : "animation");
    return false;
  }
  std::size_t chosen = 0;
  if (!animation_choose_f(&chosen) || !buffers_read_f()) {
    *error = error_;
    return false;
  }
  const std::string animation_where = "animations[" + std::to_string(chosen) + "]";
  const json& animation = animations[chosen];
  if (!animation.is_object() || !animation.contains("channels") || !animation["channels"].is_array() ||
      !animation.contains("samplers") || !animation["samplers"].is_array()) {
    *error = animation_where + " has no channels or samplers arrays";
    return false;
  }
  const json& channels = animation["channels"];
  const json& samplers = animation["samplers"];

  // The channels' targets: node and path, checked.
  struct CHANNEL_TYPE {
    std::size_t sampler = 0;
    std::size_t node = 0;
    int path = 0;  // 0 rotation, 1 translation
  };
  std::vector<CHANNEL_TYPE> used;
  bool scale_warned = false, weights_warned = false;
  for (std::size_t index = 0; index < channels.size(); ++index) {
    const std::string where = animation_where + ".channels[" + std::to_string(index) + "]";
    const json& channel = channels[index];
    if (!channel.is_object()) {
      *error = where + " is not an object";
      return false;
    }
    CHANNEL_TYPE description;
    // The sampler index must be below the animation's sampler count, so
    // samplers[description.sampler] is safe later.
    if (!index_get_f(channel, "sampler", samplers.size(), where, &description.sampler)) {
      *error = error_;
      return false;
    }
    if (!channel.contains("target") || !channel["target"].is_object()) {
      *error = where + ".target is missing";
      return false;
    }
    const json& target = channel["target"];
    if (!target.contains("path") || !target["path"].is_string()) {
      *error = where + ".target.path is missing or not text";
      return false;
    }
    // A target without a node drives nothing this reader uses and is skipped before its path is
    // checked.
    if (!target.contains("node")) continue;
    if (!index_get_f(target, "node", node_parents_.size(), where + ".target", &description.node)) {
      *error = error_;
      return false;
    }
    const std::string path = target["path"].get<std::string>();
    if (path == "rotation") {
      description.path = 0;
    } else if (path == "translation") {
      description.path = 1;
    } else if (path == "scale") {
      if (!scale_warned) result_->warnings.push_back(animation_where + " has scale channels, which are ignored");
      scale_warned = true;
      continue;
    } else if (path == "weights") {
      if (!weights_warned) result_->warnings.push_back(animation_where + " has morph-weight channels, which are ignored");
      weights_warned = true;
      continue;
    } else {
      *error = where + ".target.path \"" + path.substr(0, 20) + "\" is not a glTF path";
      return false;
    }
    used.push_back(description);
  }

  // The skin: the one whose joints the animation drives most.
  std::size_t skin = 0;
  std::size_t best = 0;
  std::vector<std::size_t> skin_joints;
  // Every skin is checked, not only the chosen one. The first skin is taken by default, and a
  // later one replaces it only with strictly more driven channels, so ties keep the earlier skin.
  for (std::size_t index = 0; index < skins.size(); ++index) {
    std::vector<std::size_t> joints;
    if (!skin_joints_get_f(index, &joints)) {
      *error = error_;
      return false;
    }
    const std::set<std::size_t> members(joints.begin(), joints.end());
    std::size_t driven = 0;
    // Counts channels, not distinct joints: a joint with both a rotation and a translation channel
    // adds 2.
    for (const CHANNEL_TYPE& channel : used) driven += members.count(channel.node);
    if (index == 0 || driven > best) {
      best = driven;
      skin = index;
      skin_joints = joints;
    }
  }
  if (best == 0) {
    *error = "the file is not a skinned animation: " + animation_where + " drives none of the skin's joints";
    return false;
  }
  if (skins[skin].contains("name") && skins[skin]["name"].is_string()) {
    result_->skin_name = skins[skin]["name"].get<std::string>();
  }

  // The joints' tree: the nearest ancestor among the joints.
  const std::set<std::size_t> members(skin_joints.begin(), skin_joints.end());
  // Every node's nearest ancestor among the joints, parents first.
  std::vector<long> nearest_joint(node_parents_.size(), -1);
  // Runs parents first, so a parent's nearest joint is known before its child copies it. For
  // example, if joint A is the parent of non-joint N, and N is the parent of joint B, then B's
  // nearest joint is A.
  for (const std::size_t node : node_order_) {
    const long parent = node_parents_[node];
    if (parent >= 0) {
      nearest_joint[node] = members.count(static_cast<std::size_t>(parent)) != 0
                                ? parent
                                : nearest_joint[static_cast<std::size_t>(parent)];
    }
  }
  auto joint_parent_node = [&](std::size_t node) -> long { return nearest_joint[node]; };
  std::vector<std::size_t> tops;
  for (const std::size_t node : skin_joints) {
    // Tops are joints with no joint above them; at least one exists, because a joint with the
    // fewest joint ancestors has none.
    if (joint_parent_node(node) < 0) tops.push_back(node);
  }
  // Several tops: their nearest common ancestor (outside the joints) is the
  // root; with none, a new root at the origin.
  long root_node = -1;  // a node of the document; -1 with a new root
  bool synthetic_root = false;
  if (tops.size() == 1) {
    root_node = static_cast<long>(tops[0]);
  } else {
    // The deepest node with every top below it: counts of tops summed from
    // the leaves up (children after parents in node_order_).
    std::vector<std::size_t> below(node_parents_.size(), 0);
    std::vector<std::size_t> depth(node_parents_.size(), 0);
    // Each top counts 1. After the sum from children to parents at 1012, below[n] is the number of
    // tops in n's subtree.
    for (const std::size_t top : tops) below[top] = 1;
    for (const std::size_t node : node_order_) {
      if (node_parents_[node] >= 0) depth[node] = depth[static_cast<std::size_t>(node_parents_[node])] + 1;
    }
    for (auto node = node_order_.rbegin(); node != node_order_.rend(); ++node) {
      if (node_parents_[*node] >= 0) below[static_cast<std::size_t>(node_parents_[*node])] += below[*node];
    }
    for (const std::size_t node : node_order_) {
      // Picks the deepest node whose subtree holds all the tops, which is their nearest common
      // ancestor. Tops that lie under different document roots leave root_node at -1.
      if (below[node] == tops.size() && (root_node < 0 || depth[node] > depth[static_cast<std::size_t>(root_node)])) {
        root_node = static_cast<long>(node);
      }
    }
    synthetic_root = root_node < 0;
  }

  // Joints in order, parents first: a walk from the root through the joints'
  // tree, children in the skin's order.
  std::map<long, std::vector<std::size_t>> children;
  for (const std::size_t node : skin_joints) {
    if (static_cast<long>(node) == root_node) continue;
    const long parent = joint_parent_node(node);
    // Top joints go under root_node: the common-ancestor node, or key -1 when the root is
    // synthetic.
    children[parent < 0 ? root_node : parent].push_back(node);
  }
  std::vector<long> order;        // node per joint (-1: the new root)
  std::vector<int> parents;
  // A depth-first walk from the root. Children are pushed in reverse so they are popped in the
  // skin's order, and each joint's parent is the index it got in `order`.
  std::vector<long> stack{root_node};
  std::vector<int> stack_parent{-1};
  while (!stack.empty()) {
    const long node = stack.back();
    const int parent = stack_parent.back();
    stack.pop_back();
    stack_parent.pop_back();
    order.push_back(node);
    parents.push_back(parent);
    const auto found = children.find(node);
    if (found == children.end()) continue;
    for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
      stack.push_back(static_cast<long>(*child));
      // The node just appended to `order` is the parent of the children pushed now.
      stack_parent.push_back(static_cast<int>(order.size() - 1));
    }
  }
  // One more than the skin's joints when the root is a common-ancestor node or a synthetic root;
  // otherwise equal to it.
  const std::size_t joint_count = order.size();

  // Each joint's link from its parent joint: the rest transforms of the
  // nodes between them (the root: every node above it), and the
  // accumulated scale of its parent joint.
  std::vector<GLTF_TRANSFORM_TYPE> links(joint_count);
  std::vector<double> parent_scales(joint_count, 1.0), joint_scales(joint_count, 1.0);
  for (std::size_t joint = 0; joint < joint_count; ++joint) {
    const long node = order[joint];
    if (node < 0) continue;
    // The walk up stops at the parent joint's node. For the root it runs to the top of the
    // document, so every node above the root is folded into its link.
    const long stop = parents[joint] < 0 ? -1 : order[static_cast<std::size_t>(parents[joint])];
    std::vector<long> between;
    for (long at = node_parents_[static_cast<std::size_t>(node)]; at >= 0 && at != stop;
         at = node_parents_[static_cast<std::size_t>(at)]) {
      between.push_back(at);
    }
    GLTF_TRANSFORM_TYPE link;
    // The nodes between are composed from the top down, so the result maps the joint's parent
    // frame into the joint's node frame.
    for (auto at = between.rbegin(); at != between.rend(); ++at) {
      link = gltf_transform_compose_f(link, node_rest_[static_cast<std::size_t>(*at)]);
    }
    links[joint] = link;
    parent_scales[joint] = parents[joint] < 0 ? 1.0 : joint_scales[static_cast<std::size_t>(parents[joint])];
    // The joint's total scale multiplies the parent's scale, the in-between nodes' scale and its
    // own rest scale. For example, 2 * 1 * 0.5 gives 1 for its children.
    joint_scales[joint] = parent_scales[joint] * link.scale * node_rest_[static_cast<std::size_t>(node)].scale;
  }

  // The samplers the joints' channels use, read once each.
  std::map<long, std::size_t> joint_of_node;
  for (std::size_t joint = 0; joint < joint_count; ++joint) {
    if (order[joint] >= 0) joint_of_node[order[joint]] = joint;
  }
  std::map<std::size_t, GLTF_SAMPLER_TYPE> sampler_values;
  std::map<std::size_t, std::vector<double>> time_values;  // by accessor: shared key times read once
  std::vector<long> rotation_sampler(joint_count, -1), translation_sampler(joint_count, -1);
  std::size_t ignored = 0;
  // Channels on nodes outside the joint tree are counted and noted. For a joint, when two channels
  // drive the same path, the sampler of the later one is kept.
  for (const CHANNEL_TYPE& channel : used) {
    const auto joint = joint_of_node.find(static_cast<long>(channel.node));
    if (joint == joint_of_node.end()) {
      ++ignored;
      continue;
    }
    (channel.path == 0 ? rotation_sampler : translation_sampler)[joint->second] = static_cast<long>(channel.sampler);
    const std::string where = animation_where + ".samplers[" + std::to_string(channel.sampler) + "]";
    const std::size_t wanted = channel.path == 0 ? 4 : 3;
    // A sampler shared by a rotation and a translation channel fits one of them only.
    const auto known = sampler_values.find(channel.sampler);
    if (known != sampler_values.end()) {
      // The first channel fixed the sampler's width: 4 for rotation, 3 for translation. A second
      // use that needs the other width is refused.
      if (known->second.values.components != wanted) {
        *error = where + " drives a rotation and a translation: its output cannot be both";
        return false;
      }
      continue;
    }
    const json& sampler = samplers[channel.sampler];
    if (!sampler.is_object()) {
      *error = where + " is not an object";
      return false;
    }
    GLTF_SAMPLER_TYPE values;
    std::string interpolation = "LINEAR";
    if (sampler.contains("interpolation")) {
      if (!sampler["interpolation"].is_string()) {
        *error = where + ".interpolation is not text";
        return false;
      }
      interpolation = sampler["interpolation"].get<std::string>();
    }
    if (interpolation == "LINEAR") {
      values.interpolation = 0;
    } else if (interpolation == "STEP") {
      values.interpolation = 1;
    } else if (interpolation == "CUBICSPLINE") {
      values.interpolation = 2;
    } else {
      *error = where + ".interpolation \"" + interpolation.substr(0, 20) + "\" is not LINEAR, STEP or CUBICSPLINE";
      return false;
    }
    std::size_t input = 0, output = 0;
    GLTF_VECTOR_ACCESSOR_TYPE times;
    const std::size_t accessor_count = gltf_array_get_f(document_, "accessors").size();
    // The input accessor is read only if its times are not already cached. The output is always
    // read, and each read counts against the accessor budget.
    if (!index_get_f(sampler, "input", accessor_count, where, &input) ||
        !index_get_f(sampler, "output", accessor_count, where, &output) ||
        (time_values.count(input) == 0 && !accessor_read_f(input, where + ".input", &times)) ||
        !accessor_read_f(output, where + ".output", &values.values)) {
      *error = error_;
      return false;
    }
    if (time_values.count(input) != 0) {
      times.values = time_values[input];
      times.count = times.values.size();
      times.components = 1;
    }
    if (times.components != 1) {
      *error = "accessors[" + std::to_string(input) + "] (" + where + ".input) is not SCALAR";
      return false;
    }
    if (values.values.components != wanted) {
      *error = "accessors[" + std::to_string(output) + "] (" + where + ".output) is not " +
               (wanted == 4 ? "VEC4 for a rotation" : "VEC3 for a translation");
      return false;
    }
    // CUBICSPLINE needs three outputs per key time (in-tangent, value, out-tangent); the other
    // modes need one.
    const std::size_t expected = times.count * (values.interpolation == 2 ? 3 : 1);
    if (values.values.count != expected) {
      *error = "accessors[" + std::to_string(output) + "].count (" + where + ".output) is " +
               std::to_string(values.values.count) + ", not " + std::to_string(expected) + " for " +
               std::to_string(times.count) + " key times";
      return false;
    }
    // Times must never decrease; equal times are allowed, and gltf_sampler_value_get handles a
    // zero span.
    for (std::size_t key = 1; key < times.values.size(); ++key) {
      if (times.values[key] < times.values[key - 1]) {
        *error = "accessors[" + std::to_string(input) + "] (" + where + ".input) holds times that go backward";
        return false;
      }
    }
    // Cached by accessor index, so other samplers sharing this input skip the read and the budget
    // charge.
    if (time_values.count(input) == 0) time_values[input] = times.values;
    values.times = std::move(times.values);
    sampler_values.emplace(channel.sampler, std::move(values));
  }
  if (ignored > 0) {
    result_->notes.push_back(std::to_string(ignored) + (ignored == 1 ? " channel" : " channels") + " of " +
                             animation_where + (ignored == 1 ? " drives a node" : " drive nodes") +
                             " outside the skin's joints, left out");
  }

  // The frames: the key times' span at the file's rate or the one asked for.
  std::vector<double> all_times;
  // There is at least one sampler here: the chosen skin has at least one driven joint, and every
  // skin joint is in the tree.
  for (const auto& entry : sampler_values) {
    all_times.insert(all_times.end(), entry.second.times.begin(), entry.second.times.end());
  }
  std::sort(all_times.begin(), all_times.end());
  // After sorting and removing duplicates, front and back give the earliest and latest key times
  // over all channels.
  all_times.erase(std::unique(all_times.begin(), all_times.end()), all_times.end());
  const double first_time = all_times.front();
  const double span = all_times.back() - first_time;
  double rate = options_.frame_rate;
  if (!(rate > 0.0)) {
    double step = 0.0;
    // The smallest gap between distinct key times gives the file's rate. Gaps at or below 1e-6 of
    // the time are float rounding and are skipped.
    for (std::size_t key = 1; key < all_times.size(); ++key) {
      const double difference = all_times[key] - all_times[key - 1];
      // Times stored as floats differ by rounding alone below this.
      if (difference > 1e-6 * std::max(1.0, std::fabs(all_times[key])) && (step == 0.0 || difference < step)) {
        step = difference;
      }
    }
    const double source = result_->source_frame_rate;
    // A single key time gives no step, so the rate comes from extras, or 30 when extras gave none.
    if (step == 0.0) {
      rate = source > 0.0 ? source : 30.0;
    } else if (source > 0.0 && std::fabs(source * step - 1.0) < 1e-3) {
      rate = source;
    } else {
      rate = 1.0 / step;
      // A step of 0.0333334 s gives 29.99994, which is within 1e-4 * rate (about 0.003) of 30, so
      // the rate becomes exactly 30.
      if (std::fabs(rate - std::round(rate)) < 1e-4 * rate) rate = std::round(rate);
    }
  }
  // Frames run from the first key time to the last inclusive. For example, a 1 s span at 30 frames
  // per second gives floor(30.0001) + 1 = 31 frames. The 1e-4 absorbs rounding just below a whole
  // frame.
  const double frames_real = std::floor(span * rate + 1e-4) + 1.0;
  // The negated comparison also catches a NaN or infinite frame count. The check bounds total keys
  // by key_limit and keeps the count within a 32-bit frame number.
  if (!(frames_real * static_cast<double>(joint_count) <= static_cast<double>(options_.key_limit)) ||
      frames_real > 2147483647.0) {
    *error = animation_where + " spans " + gltf_number_text_get_f(span) + " s, which at " +
             gltf_number_text_get_f(rate) + " frames per second is more than " + std::to_string(options_.key_limit) +
             " keys for " + std::to_string(joint_count) + " joints";
    return false;
  }
  const long frame_count = static_cast<long>(frames_real);

  // The motion.
  kinematics::MOTION_TYPE& motion = result_->motion;
  motion = kinematics::MOTION_TYPE();
  motion.frame_rate = rate;
  motion.frame_count = frame_count;
  motion.tracks.resize(joint_count);
  const json& nodes = document_["nodes"];
  std::string synthetic_name = "root";
  std::set<std::string> names_used;
  if (synthetic_root) {
    // The new root takes a name no joint of the file has.
    std::set<std::string> taken;
    // Joint 0 is the synthetic root itself and has no node; the other joints are document nodes.
    for (std::size_t joint = 1; joint < joint_count; ++joint) {
      const json& node = nodes[static_cast<std::size_t>(order[joint])];
      if (node.contains("name") && node["name"].is_string()) taken.insert(node["name"].get<std::string>());
    }
    std::string name = "root";
    for (int suffix = 2; taken.count(name) != 0; ++suffix) name = "root_" + std::to_string(suffix);
    synthetic_name = name;
  }
  for (std::size_t joint = 0; joint < joint_count; ++joint) {
    kinematics::SKELETON_JOINT_TYPE description;
    const long node = order[joint];
    std::string name = synthetic_name;
    if (node >= 0 && nodes[static_cast<std::size_t>(node)].contains("name") &&
        nodes[static_cast<std::size_t>(node)]["name"].is_string()) {
      name = nodes[static_cast<std::size_t>(node)]["name"].get<std::string>();
    } else if (node >= 0) {
      // An unnamed node is named by its index, for example "node 7".
      name = "node " + std::to_string(node);
    }
    if (name.empty()) name = "joint";
    // A repeated name gets the first free suffix: a second "arm" becomes "arm_2", a third becomes
    // "arm_3".
    if (names_used.count(name) != 0) {
      for (int suffix = 2;; ++suffix) {
        const std::string candidate = name + "_" + std::to_string(suffix);
        if (names_used.count(candidate) == 0) {
          name = candidate;
          break;
        }
      }
    }
    names_used.insert(name);
    description.name = name;
    description.parent = parents[joint];
    const GLTF_TRANSFORM_TYPE& link = links[joint];
    // The synthetic root has no node and so uses the identity rest transform; its link is also the
    // identity.
    const GLTF_TRANSFORM_TYPE rest = node >= 0 ? node_rest_[static_cast<std::size_t>(node)] : GLTF_TRANSFORM_TYPE();
    // Maps a translation in the joint node's parent frame into the parent joint's frame, scaled by
    // the parent joint's total scale. For example, a parent scale of 2, an identity link and
    // (0,1,0) give an offset of (0,2,0).
    auto offset_get = [&](const kinematics::VECTOR_TYPE& translation) -> kinematics::VECTOR_TYPE {
      return parent_scales[joint] * (link.translation + link.rotation * (link.scale * translation));
    };
    description.offset = offset_get(rest.translation);
    motion.skeleton.joints.push_back(description);
    kinematics::MOTION_TRACK_TYPE& track = motion.tracks[joint];
    double values[4];
    if (rotation_sampler[joint] >= 0) {
      const GLTF_SAMPLER_TYPE& sampler = sampler_values[static_cast<std::size_t>(rotation_sampler[joint])];
      track.rotations.reserve(static_cast<std::size_t>(frame_count));
      for (long frame = 0; frame < frame_count; ++frame) {
        // Frame f is sampled at first_time + f / rate, so frame 0 is the earliest key time of any
        // channel.
        gltf_sampler_value_get(sampler, first_time + static_cast<double>(frame) / rate, true, values);
        const kinematics::ROTATION_TYPE rotation =
            kinematics::rotation_normalized_get_f(kinematics::ROTATION_TYPE(values[3], values[0], values[1], values[2]));
        // The link's rotation is premultiplied, so the rotations of in-between nodes, and for the
        // root those of all nodes above it, become part of the joint's rotation.
        track.rotations.push_back({frame, kinematics::rotation_normalized_get_f(link.rotation * rotation)});
      }
    } else {
      // With no rotation channel, the rest rotation becomes a single key at frame 0, and only when
      // it differs from the identity.
      const kinematics::ROTATION_TYPE rotation = kinematics::rotation_normalized_get_f(link.rotation * rest.rotation);
      if (!rotation.isApprox(kinematics::ROTATION_TYPE::Identity(), 1e-12)) track.rotations.push_back({0, rotation});
    }
    if (translation_sampler[joint] >= 0) {
      const GLTF_SAMPLER_TYPE& sampler = sampler_values[static_cast<std::size_t>(translation_sampler[joint])];
      track.positions.reserve(static_cast<std::size_t>(frame_count));
      for (long frame = 0; frame < frame_count; ++frame) {
        gltf_sampler_value_get(sampler, first_time + static_cast<double>(frame) / rate, false, values);
        // Translation keys pass through the same mapping as the rest offset, so a position key and
        // the offset are in the same frame and scale.
        track.positions.push_back({frame, offset_get(kinematics::VECTOR_TYPE(values[0], values[1], values[2]))});
      }
    }
  }
  if (synthetic_root) {
    result_->notes.push_back("the skin's joints have no common parent: a joint \"" +
                             motion.skeleton.joints[0].name + "\" at the origin holds them");
  }
  // motion_valid_f is the last check. A failure is reported with the prefix added here, and the
  // result still holds the rejected motion.
  if (!kinematics::motion_valid_f(motion, error)) {
    *error = "the motion read is not sound: " + *error;
    return false;
  }
  return true;
}

}  // namespace

// The result is reset before reading, so nothing from a previous call survives a failure. Only the
// error text is post-processed here.
bool gltf_motion_read_f(const std::uint8_t* data, std::size_t size, const GLTF_READ_OPTIONS_TYPE& options,
                        GLTF_READ_RESULT_TYPE* result, std::string* error) {
  *result = GLTF_READ_RESULT_TYPE();
  GLTF_READER_TYPE reader(options, result);
  if (reader.read_f(data, size, error)) return true;
  // The error, one line whatever the file's names hold: control bytes are
  // written as escapes (a name or path of the document may quote a newline).
  std::string line;
  // Each control byte becomes an escape, for example a newline becomes "\n" and byte 0x01 becomes
  // "\x01". Document names quoted in the error then cannot split the one-line message.
  for (const char character : *error) {
    const unsigned char byte = static_cast<unsigned char>(character);
    if (character == '\n') {
      line += "\\n";
    } else if (character == '\t') {
      line += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      const char* const digits = "0123456789abcdef";
      line += "\\x";
      line += digits[byte >> 4];
      line += digits[byte & 15];
    } else {
      line += character;
    }
  }
  *error = line;
  return false;
}
