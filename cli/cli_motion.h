// The one bridge between Movara's animation model and the kinematics core:
// a figure of a Movara animation read as a kinematics motion, and a motion
// turned into the figure description (cli_animation.h) that builds a Movara
// animation. Every verb that works on motion (retargeting, pictures, glTF)
// goes through here, so any input reaches any output by one road.
//
// The mapping, both ways:
// - Skeleton. The figure's joints in Movara's order, with their ordinary
//   names, their parents (Movara's tree; a skeleton built without one has
//   every joint on the root) and their offsets; the root's offset is its
//   rest position above the floor. Movara keeps no end sites.
// - Rotations. A joint's orientation keys are its local rotation keys, at
//   the same frames.
// - Root path. Channels 1, 2 and 3 are the root's position (x, y, z); where
//   any of them holds keys the root gets a position key at every frame that
//   one of them keys, each channel read there as Movara reads it
//   (interpolated between its keys, its base value where it has none; the
//   base of channel 2 is the root's rest height). With none keyed the root
//   stays at its offset.
// - Heading. Channel 1000000 is the motion's heading, degrees about +y above
//   the root. Written back, the root's whole rotation Ry(heading) R(root) is
//   split again into a heading (its y angle in y-x-z order) and the rest, the
//   way a BVH file's root rotation is read, so a motion read and written
//   back keeps its keys.
#ifndef CLI_CLI_MOTION_H
#define CLI_CLI_MOTION_H

#include <string>
#include <vector>

#include "cli_animation.h"
#include "cli_bvh.h"
#include "cli_verbs.h"
#include "kinematics.h"

// The motion of a Movara figure at `frame_rate` (the animation's rate):
// frames 0 .. the last keyed frame (one frame when nothing is keyed). False,
// with `error`, for a figure whose skeleton the core cannot hold (no
// joints, a parent after its child).
bool cli_figure_motion_get_f(void* figure, double frame_rate, kinematics::MOTION_TYPE* motion, std::string* error);

// The internal names of a figure's joints, in the order of its motion's
// joints (the stock male's "lShldr" beside its ordinary "Left Shoulder").
std::vector<std::string> cli_figure_internal_names_get_f(void* figure);

// The figure description of a motion on `skeleton`: its orientation tracks
// (every joint with rotation keys, named as the motion names it), channels
// 1, 2 and 3 from the root's position keys, and the heading split from the
// root's rotation as above (keys at every frame that keys the root's
// rotation or the motion's heading). `skeleton` is kept as given (the stock
// male, or a built skeleton); its joints must carry the motion's names.
CLI_FIGURE_TYPE cli_motion_figure_get_f(const kinematics::MOTION_TYPE& motion, const CLI_SKELETON_TYPE& skeleton);

// A built skeleton description of a motion's skeleton: its joints, parents
// and offsets, under `name` with `model_file`.
CLI_SKELETON_TYPE cli_motion_skeleton_get_f(const kinematics::SKELETON_TYPE& skeleton, const std::string& name,
                                            const std::string& model_file);

// Movara's stock male as the core sees it: 19 joints, ordinary names
// ("Hip", "Left Shoulder", ...), tree and offsets (hip at rest above the
// floor). `internal_names`, when given, receives "hip", "lShldr", ...
kinematics::SKELETON_TYPE cli_stock_male_skeleton_get_f(std::vector<std::string>* internal_names = nullptr);

// True when `skeleton` is the stock male's: his 19 joints, each named by
// his ordinary or internal name, on his tree (offsets aside). Such a figure
// becomes Movara's stock male, as a BVH file of his joints does.
bool cli_skeleton_stock_male_f(const kinematics::SKELETON_TYPE& skeleton);

// Every figure of a Movara animation as motions, in figure order; false, with
// `error`, as cli_figure_motion_get_f.
bool cli_animation_motions_get_f(void* animation, std::vector<kinematics::MOTION_TYPE>* motions, std::string* error);

// The turn and scale that --up, --scale and --units ask for, for a BVH
// input (`from` "bvh"); any other input (`from` names it) has Movara's axes
// and units, and asking is refused. False, with `error`, for that or for a
// scale not above 0.
bool cli_length_shape_get_f(const CLI_LENGTH_OPTIONS_TYPE& lengths, const std::string& from, CLI_BVH_SHAPE_TYPE* shape,
                            std::string* error);

// Loads any input `convert` reads into a new Movara animation, as convert
// does: a SEQ file through Vestan (its frame rate set to the file's 30), a
// JSON document, or a BVH file turned and scaled by `shape` (its layout and
// the conversion's notes returned). Errors and warnings are printed, one
// line each, naming the file; false when the input cannot be loaded.
bool cli_input_animation_load_f(const CLI_OPTIONS_TYPE& options, const std::string& path, const std::string& format,
                                const CLI_BVH_SHAPE_TYPE& shape, void** animation, CLI_BVH_LAYOUT_TYPE* layout,
                                std::vector<std::string>* notes);

#endif  // CLI_CLI_MOTION_H
