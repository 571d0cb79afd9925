// A skeleton given back to a figure read from a SEQ file, and what the
// summary says of a figure's shape.
//
// A SEQ file keeps joint names only: no tree, no offsets, and channel 2 (the
// root's height) relative to the root's rest height. Vestan builds such a
// file's figure on a skeleton named after the file, one unit cube per
// joint, every joint a child of the root at offset zero, so the figure is a
// point that stands its root's rest height too low. A file named "male" is
// Movara's stock male, with its own tree and offsets and its heights made
// whole again (the import adds the stock hip's rest height).
//
// `--skeleton FILE` (a BVH or JSON file) gives the figure back its shape:
// - Joints are matched by name, the figure's ordinary or internal name
//   against the file's name (and its internal name, in a JSON file).
//   Joints of the figure the file lacks lose their keys, joints of the file
//   the figure lacks stay at rest: one warning names both. Nothing matching
//   is an error.
// - The result is the file's skeleton (its tree, offsets, names and joint
//   order) with the figure's rotation keys on the matching joints and the
//   figure's root path and heading on the file's root.
// - Heights. A built figure's root path is relative to the root's rest
//   height: the file's root rest height (its OFFSET's y) is added. The
//   stock male's path is whole but scaled to its proportions (a figure of
//   other proportions was scaled by the stock hip height over its own on
//   its way to the stock male), so it is scaled back by the file's hip
//   height over the stock male's: the given skeleton replaces the stock
//   male's, and the figure keeps its feet where its own legs put them.
// - A BVH file is read as `convert` reads one (its still root chain folded
//   the same way, so a file and the SEQ file made from it agree on their
//   root), taken as it is (no turn or scale), and its rotation orders and
//   End Sites lay out a BVH output the way the file does.
#ifndef CLI_CLI_SKELETON_H
#define CLI_CLI_SKELETON_H

#include <string>
#include <vector>

#include "cli_bvh.h"

// Gives every figure of `*animation` (read from a SEQ file) the skeleton of
// the BVH or JSON file `skeleton_path` (its first figure), as above: the
// animation is built anew in place of the one given. `layout`, when given,
// receives the BVH file's layout. What was done goes to `notes`, what was
// lost to `warnings` (one line each, without the path). False, with
// `error`, when the file cannot be read, holds no skeleton, or no joint
// matches; `*animation` is then as it was.
bool cli_animation_skeleton_give_f(void** animation, const std::string& skeleton_path, CLI_BVH_LAYOUT_TYPE* layout,
                                   std::vector<std::string>* notes, std::vector<std::string>* warnings,
                                   std::string* error);

// True for a figure whose skeleton is built without a tree: more than one
// joint, every one a child of the root at offset zero (what Vestan builds
// for a SEQ file that does not name the stock male).
bool cli_figure_skeleton_flat_f(void* figure);

// The warning for a figure on such a skeleton (named `skeleton_name`)
// written to a format that keeps a tree.
std::string cli_skeleton_flat_warning_get_f(const std::string& skeleton_name);

// One line per figure for a conversion's summary: its height, likely up
// axis and units ("figure: height 170 file units, up +y, units look like
// cm"), measured as it plays; for a flat skeleton, that it has no height.
std::vector<std::string> cli_animation_figure_notes_get_f(void* animation);

#endif  // CLI_CLI_SKELETON_H
