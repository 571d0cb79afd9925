// glTF 2.0 files for `movara convert`: a Movara animation written as glTF
// (one file per figure, GLB or JSON with the buffer embedded) and a glTF
// file's skinned animation loaded as a Movara animation. The files themselves
// are the gltf room's (gltf_motion.h); this is the bridge through the
// kinematics core's motions (cli_motion.h).
//
// Units: Movara's lengths are centimetres and glTF's metres, so lengths are
// multiplied by 0.01 on the way out and by 100 on the way in. A BVH input
// reaches the writer in the units convert gave it (--units, --scale; without
// them its numbers are taken as centimetres, and a figure whose height looks
// like another unit gets a warning).
#ifndef CLI_CLI_GLTF_H
#define CLI_CLI_GLTF_H

#include <string>
#include <vector>

#include "cli_verbs.h"

// Metres per centimetre, Movara's length unit.
constexpr double CLI_GLTF_METRES_PER_UNIT = 0.01;

// True for "gltf" and "glb".
bool cli_gltf_format_f(const std::string& format);

// Loads the skinned animation of a glTF or GLB file (`--animation` in
// options.gltf_animation chooses among several) into a new Movara animation
// at the file's key rate. Errors and warnings are printed, one line each,
// naming the file; notes are returned. False when it cannot be loaded.
bool cli_gltf_animation_load_f(const CLI_OPTIONS_TYPE& options, const std::string& path, void** animation,
                               std::vector<std::string>* notes);

// Writes every figure of `animation` over frames start..end as glTF
// ("gltf": JSON with the buffer embedded; "glb": binary), one file per
// figure named as BVH outputs are (OUT_0.glb, OUT_1.glb with several), all
// or none (cli_output.h). Errors are printed; `written` receives the files.
bool cli_gltf_animation_save_f(void* animation, const std::string& path, const std::string& format, long start_frame,
                               long end_frame, std::vector<std::string>* written);

#endif  // CLI_CLI_GLTF_H
