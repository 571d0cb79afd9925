// BVH files and Movara's animation model: a BVH document becomes an animation
// description of one figure (cli_animation.h), and a figure of a Movara
// animation is written as a BVH file.
//
// The mapping, both ways:
// - Skeleton. A file whose joints are exactly the stock male's 19 internal
//   names, rooted at "hip", is Movara's stock male figure (which keeps its own
//   tree and offsets). Any other file makes a built skeleton named after the
//   file, with the file's joints in file order, their parents and offsets, and
//   the file as its model file. Written out, a skeleton gives its tree and
//   offsets; the stock male and other 'MALE' skeletons are written with their
//   internal names, others with their ordinary names.
// - Rotations. A joint's rotation channels, in the order the file lists them,
//   compose one rotation R = R1 R2 R3 (angles in degrees), stored as the
//   quaternion (w, x, y, z) of Movara's convention. Written out, every joint
//   takes three rotation channels, in the order a BVH input gave that joint,
//   else Zrotation Xrotation Yrotation.
// - Root translation and heading. The root's position channels are its
//   position, replacing its OFFSET (a root without them stays at its OFFSET);
//   they are channels 1, 2 and 3. A joint other than the root without
//   rotation channels gets no orientation keys (it keeps its rest pose at no
//   cost), and is written back without channels while it has no keys.
//   Movara turns a figure by its heading,
//   channel 1000000, about the vertical axis on top of the root joint's own
//   rotation: the root's whole rotation is Ry(heading) R(root). Reading, the
//   heading takes the yaw of the file's root rotation (its y angle in y-x-z
//   order) and the root joint keeps the rest; writing, the root's rotation is
//   Ry(heading) R(root) again. So a file read and written back gives its own
//   rotations, and a figure whose root rotation carries no yaw of its own
//   comes back with the same heading and root keys.
// - Time. BVH frame i is Movara frame i (or start + i when writing a range);
//   the frame rate is 1 / Frame Time, taken as the nearest whole number when
//   it lies within 0.01% of one, since files write the frame time rounded
//   (0.033333 for 30 frames per second).
// - A root that never moves. Where the root and the joints below it down to
//   one joint form a chain of only children that never moves (differences
//   below 1e-4 of the figure's height or 0.001 degrees are rounding), and
//   that joint's position channels carry the travel, the still joints are
//   dropped and that joint becomes the root, their place and turn folded
//   into its keys: every other joint keeps its world position.
// - Position channels on other joints cannot be kept (Movara keys only the
//   root's translation); where they move joints away from their OFFSET by
//   more than 1e-4 of the figure's height, one warning names them and the
//   largest displacement, in file units and as a share of the height.
// - Stock male proportions. A file whose stock-named joints have offsets
//   other than the stock male's has its root translation scaled by the stock
//   male's hip height over the file's (each above its lowest rest point), so
//   the stock male's feet stay on the floor; the notes say by how much.
// - Axes and units are reported (height, up axis, likely units), and changed
//   only when asked: `up_z` turns a Z-up file y-up, `scale` multiplies every
//   length (offsets, end sites, position channels).
#ifndef CLI_CLI_BVH_H
#define CLI_CLI_BVH_H

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bvh_document.h"
#include "bvh_writer.h"
#include "cli_animation.h"

// Position differences below this share of the figure's height, and
// rotation differences below this many degrees, are rounding in a file.
constexpr double CLI_ROUNDING_SHARE = 1e-4;
constexpr double CLI_ROUNDING_DEGREES = 1e-3;

// How a BVH input laid out its joints, by joint name: kept so that writing
// the same figure gives the same rotation orders and End Sites.
struct CLI_BVH_LAYOUT_TYPE {
  std::map<std::string, std::array<BVH_CHANNEL_TYPE, 3>> rotation_orders;
  std::map<std::string, std::array<float, 3>> end_sites;
  std::set<std::string> without_rotations;  // joints (not the root) without rotation channels
};

// How a BVH input is turned and scaled on its way in (asked for by the user;
// never guessed).
struct CLI_BVH_SHAPE_TYPE {
  bool up_z = false;         // the file is Z-up: (x, y, z) becomes (x, z, -y)
  double scale = 1.0;        // every length times this
  bool scale_given = false;  // the user chose the lengths' scale (no hint then)
};

// The animation of one figure that a document describes. False, with
// `error`, when Movara cannot hold it (two joints of one name, a frame rate
// out of range); things it drops go to `warnings` (one line per kind), and
// what the conversion found and did goes to `notes` (the figure's height,
// up axis and likely units, a folded root, a scaled root translation).
// `path` names the file (the built skeleton's name and model file).
bool cli_bvh_animation_get_f(const BVH_DOCUMENT_TYPE& document, const std::string& path,
                             const CLI_BVH_SHAPE_TYPE& shape, CLI_ANIMATION_TYPE* animation,
                             CLI_BVH_LAYOUT_TYPE* layout, std::vector<std::string>* warnings,
                             std::vector<std::string>* notes, std::string* error);

// Reads a BVH file, with Movara's status window showing the bytes read.
bool cli_bvh_file_read_f(const std::string& path, BVH_DOCUMENT_TYPE* document, std::string* error);

// The numbers on each frame line of the BVH file of a figure: three
// positions of the root and three rotations of every joint, but none for a
// joint that `layout` names as without rotations while it has no keys.
std::size_t cli_bvh_figure_line_numbers_get_f(void* figure, const CLI_BVH_LAYOUT_TYPE& layout);

// Writes one figure over Movara frames [start_frame, end_frame] (one frame
// line each) to `sink`, at `frame_rate`, with Movara's status window naming
// `path`. False, with `error`, when the figure cannot be written or the sink
// fails; `warnings` tells what the file cannot show (a skeleton without a
// tree). A figure that the BVH reader would refuse (two joints of one name,
// joints nested deeper than a BVH file holds, a name a BVH file cannot
// hold) is refused with `error` before anything is written.
bool cli_bvh_figure_write_f(void* figure, double frame_rate, long start_frame, long end_frame,
                            const CLI_BVH_LAYOUT_TYPE& layout, const std::string& path, BVH_SINK_TYPE sink,
                            void* sink_data, std::vector<std::string>* warnings, std::string* error);

#endif  // CLI_CLI_BVH_H
