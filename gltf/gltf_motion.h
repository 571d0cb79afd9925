// glTF 2.0 for motions of the kinematics core: a motion written as a skinned
// skeleton with one animation (GLB, or JSON with the buffer embedded), and a
// skinned animation of a glTF or GLB file read back as a motion.
//
// The container is read and written on nlohmann JSON: the subset a motion
// needs (nodes, one skin, one animation, float accessors) is small, and every
// member is checked here against the bytes that hold it, so that a malformed
// file gets one line naming the member (`accessors[3].count`) and bounded
// work whatever it claims.
//
// The written file, for a motion in source units times `scale` (metres):
// - one node per joint, named as the joint (made unique with "_2", "_3"
//   where two share a name), the rest offset as its translation, the tree as
//   the skeleton's; one scene whose only root node is the root joint;
// - one skin listing every joint, with inverse bind matrices of the rest
//   pose (a joint's rest world transform is a translation, so its inverse
//   is the negated translation), and no mesh: the skin is unused, which the
//   validator reports as an information only;
// - one animation: one time accessor shared by every channel, frame f of the
//   range at (f - start) / frame_rate seconds computed in double precision,
//   with min and max; a LINEAR rotation channel for every joint (unit,
//   sign-continuous quaternions, a key per frame), the heading folded into
//   the root's rotation (Ry(heading) R(root)), and a translation channel for
//   the root and for every other joint whose track moves it;
// - +Y up (the core's convention) and the source frame rate, units and
//   scale in the `extras` of the asset and of the animation.
//
// Read back: see gltf_motion_read_f.
#ifndef GLTF_GLTF_MOTION_H
#define GLTF_GLTF_MOTION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kinematics.h"

struct GLTF_WRITE_OPTIONS_TYPE {
  bool binary = true;              // GLB; else glTF JSON with the buffer as a base64 data URI
  double scale = 1.0;              // source lengths times this are metres
  std::string source_units;        // for `extras` ("cm"); empty: not told
  std::string generator = "movara";
  long start_frame = 0;            // the frames written, start .. end; frames past the
  long end_frame = -1;             // motion's last hold its last pose; -1: the last frame
};

// The largest file written or read, in bytes (a GLB's lengths are 32-bit).
constexpr std::uint64_t GLTF_FILE_SIZE_LIMIT = 2000000000ULL;
// The most keys (frames times joints) a file read may become.
constexpr std::uint64_t GLTF_READ_KEY_LIMIT = 50000000ULL;

// The file of a motion in `bytes`. False, with `error`, for a motion that is
// not valid, a range that is none (a start below 0, an end before it), or a
// file beyond GLTF_FILE_SIZE_LIMIT.
bool gltf_motion_write_f(const kinematics::MOTION_TYPE& motion, const GLTF_WRITE_OPTIONS_TYPE& options,
                         std::string* bytes, std::string* error);

// Loads the bytes of a file that a glTF document names by a relative URI
// (a .bin beside it); false with `error` when it cannot. Used by the reader
// for every buffer that is neither GLB's own chunk nor a data URI.
using GLTF_URI_LOAD_FUNCTION = bool (*)(const std::string& uri, std::uint64_t byte_limit, std::string* bytes,
                                        std::string* error, void* user_data);

struct GLTF_READ_OPTIONS_TYPE {
  std::string animation;  // the animation's name or index; empty: the first
  double frame_rate = 0;  // sample at this rate; 0: at the rate of the file's key times
  GLTF_URI_LOAD_FUNCTION uri_load = nullptr;  // nullptr: external buffers are refused
  std::uint64_t key_limit = GLTF_READ_KEY_LIMIT;  // the most keys (frames times joints) read
  void* uri_user_data = nullptr;
};

struct GLTF_READ_RESULT_TYPE {
  kinematics::MOTION_TYPE motion;     // in metres, +Y up, as the file is
  std::string skin_name;              // the skin's name, else ""
  std::string animation_name;         // the animation's name, else "animation N"
  double source_frame_rate = 0;       // a rate this program wrote in extras, else 0
  std::vector<std::string> warnings;  // one line each
  std::vector<std::string> notes;     // one line each
};

// Reads a glTF (JSON) or GLB document as a motion:
// - The skeleton: the joints of the skin (the one whose joints the chosen
//   animation drives most, the first on a tie), each joint's parent its
//   nearest ancestor among them. Joints with no such ancestor hang under
//   their nearest common ancestor node, made the root, or under a new root
//   "root" when they share none. The transforms of the nodes above the root
//   are folded into it (translation, rotation, uniform scale). A joint's
//   offset is its node's translation (or matrix's), times the uniform scale
//   of its ancestors; a rest rotation becomes a key at frame 0 where no
//   channel animates it; a non-uniform scale warns and counts as its mean.
// - The keys: the animation's rotation and translation channels on joints;
//   scale and weight channels are ignored with a warning, channels on other
//   nodes with a note. Frame 0 is the earliest key time; at the file's own
//   rate (the reciprocal of the smallest step between key times, taken as a
//   whole number of frames per second when it is within 1e-4 of one) or at
//   `frame_rate`, every frame holds a key sampled by the channel's
//   interpolation (LINEAR, STEP, CUBICSPLINE).
// False with `error`, one line naming the member, for a document that is
// not glTF 2.0, one that is not a skinned animation, or malformed content.
// Work and memory are bounded by the input's size and the key limit.
bool gltf_motion_read_f(const std::uint8_t* data, std::size_t size, const GLTF_READ_OPTIONS_TYPE& options,
                        GLTF_READ_RESULT_TYPE* result, std::string* error);

#endif  // GLTF_GLTF_MOTION_H
