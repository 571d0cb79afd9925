// `movara convert IN OUT --onto male|FILE [--map FILE.json]`: the input's
// motion retargeted (retarget/) onto Movara's stock male or onto the
// skeleton of a BVH or JSON file, before the output is written as convert
// writes any animation.
#ifndef CLI_CLI_ONTO_H
#define CLI_CLI_ONTO_H

#include <string>
#include <vector>

#include "cli_bvh.h"
#include "cli_verbs.h"
#include "kinematics.h"
#include "retarget_map.h"

// Replaces `*animation` (loaded from `input_path`) by its motion retargeted
// onto `onto` ("male", or a .bvh or .json file with a skeleton), every
// figure onto the same target; `map_path` (may be empty) overrides the
// joint map. `layout` becomes the target file's (its rotation orders and
// end sites), and what was assumed and done goes to `notes`. False after
// printing the error (one line naming the file); `*animation` is then
// disposed of and null.
bool cli_onto_animation_retarget_f(const CLI_OPTIONS_TYPE& options, const std::string& input_path,
                                   const std::string& onto, const std::string& map_path, void** animation,
                                   CLI_BVH_LAYOUT_TYPE* layout, std::vector<std::string>* notes);

#endif  // CLI_CLI_ONTO_H
