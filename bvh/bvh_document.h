// A BVH motion file held in memory: the joint tree with offsets and channel
// lists, the frame time, and the frames of numbers. The reader
// (bvh_reader.h) fills it, the writer (bvh_writer.h) writes it; nothing here
// knows Movara.
#ifndef BVH_BVH_DOCUMENT_H
#define BVH_BVH_DOCUMENT_H

#include <cstddef>
#include <string>
#include <vector>

// The six channel kinds. Positions are lengths in the file's units,
// rotations degrees about the named axis.
enum BVH_CHANNEL_TYPE : unsigned char {
  BVH_CHANNEL_X_POSITION = 0,
  BVH_CHANNEL_Y_POSITION = 1,
  BVH_CHANNEL_Z_POSITION = 2,
  BVH_CHANNEL_X_ROTATION = 3,
  BVH_CHANNEL_Y_ROTATION = 4,
  BVH_CHANNEL_Z_ROTATION = 5,
};

// The channel's name as files write it ("Xposition", "Zrotation").
const char* bvh_channel_name_get_f(BVH_CHANNEL_TYPE channel);
inline bool bvh_channel_rotation_f(BVH_CHANNEL_TYPE channel) { return channel >= BVH_CHANNEL_X_ROTATION; }
// The axis of a channel: 0 for x, 1 for y, 2 for z.
inline int bvh_channel_axis_get_f(BVH_CHANNEL_TYPE channel) { return static_cast<int>(channel) % 3; }

// Names are at most this many bytes.
constexpr std::size_t BVH_NAME_LENGTH_LIMIT = 255;
// Joints nest at most this deep (the root is at depth 1).
constexpr std::size_t BVH_DEPTH_LIMIT = 256;
// A file holds at most this many joints (a joint id of 16 bits).
constexpr std::size_t BVH_JOINT_COUNT_LIMIT = 32767;
// A file declares at most this many frames (a frame index of 32 bits).
constexpr std::size_t BVH_FRAME_COUNT_LIMIT = 2147483647u;

struct BVH_JOINT_TYPE {
  std::string name;
  int parent = -1;  // index of the parent joint in the document; -1 for the root
  float offset[3] = {0.0f, 0.0f, 0.0f};
  std::vector<BVH_CHANNEL_TYPE> channels;  // in the order of the file
  std::size_t channel_first = 0;           // index of its first channel on a frame line
  bool end_site = false;                   // an End Site follows the joint
  float end_site_offset[3] = {0.0f, 0.0f, 0.0f};
};

struct BVH_DOCUMENT_TYPE {
  // In file order, parents before children (depth first); joints[0] is the root.
  std::vector<BVH_JOINT_TYPE> joints;
  std::size_t channel_count = 0;  // numbers on each frame line
  double frame_time = 0.0;        // seconds per frame, above 0
  std::size_t frame_count = 0;    // frames held (read from a file that declares more: those it holds)
  // frame_count x channel_count numbers, frame after frame.
  std::vector<float> values;
  // Things a reader accepted but a person should hear about, each
  // "line L: ...".
  std::vector<std::string> warnings;
};

// Sets channel_first of every joint and channel_count from the channel lists.
void bvh_document_channels_number(BVH_DOCUMENT_TYPE* document);

#endif  // BVH_BVH_DOCUMENT_H
