// What the verbs that retarget share: the options --onto and --map, the
// target skeleton they name, the user's joint map file, and the `map` verb
// that prints the joint mapping --onto uses.
//
// The --map file is a JSON object: each member names a joint of the target
// (for the stock male its ordinary name, "Left Forearm", or its internal
// one, "lForeArm") and gives the source joint it takes its motion from, or
// null or "" to leave it out:
//   {"Left Forearm": "L_lowerarm", "Left Hand": null}
// Members override the automatic mapping joint by joint; the rest of it
// stands.
#ifndef CLI_CLI_RETARGET_H
#define CLI_CLI_RETARGET_H

#include <string>
#include <vector>

#include "cli_animation.h"
#include "cli_verbs.h"
#include "kinematics.h"
#include "retarget_map.h"

struct CLI_RETARGET_OPTIONS_TYPE {
  std::string onto;      // "male", or a BVH or JSON file whose first figure's skeleton is the target; empty: none
  std::string map_path;  // a --map file; empty: none
};

// Adds --onto and --map to a verb of the command line (a CLI11 App; kept a
// template so that only the program's main file needs CLI11).
template <typename APP_TYPE>
void cli_retarget_options_add(APP_TYPE* verb, CLI_RETARGET_OPTIONS_TYPE* options, bool onto_required) {
  auto* onto = verb->add_option("--onto", options->onto,
                                "Retarget onto Movara's stock male (male) or onto the skeleton of a BVH or JSON file");
  if (onto_required) onto->required();
  verb->add_option("--map", options->map_path,
                   "A JSON file of target joint -> source joint (null: left out) overriding the automatic joint map");
}

// The skeleton --onto names.
struct CLI_RETARGET_TARGET_TYPE {
  kinematics::SKELETON_TYPE skeleton;
  std::string name;         // "the stock male", or the file's path
  bool stock_male = false;
  std::vector<std::string> internal_names;  // the stock male's internal names, by joint ("lShldr")
  CLI_SKELETON_TYPE description;            // how an output's figure is built on it
};

// Loads the target of --onto: "male" (any case), or the first figure of a
// BVH or JSON file read as convert reads it. False, with a one-line `error`
// naming the file, when it cannot be.
bool cli_retarget_target_load_f(const CLI_OPTIONS_TYPE& options, const std::string& onto,
                                CLI_RETARGET_TARGET_TYPE* target, std::string* error);

// Reads a --map file (see above): target joint names checked against the
// target (the stock male's internal names taken for its ordinary ones),
// source joint names against `source`. False, with a one-line `error`
// naming the file and the member, for anything else.
bool cli_retarget_user_map_read_f(const std::string& path, const CLI_RETARGET_TARGET_TYPE& target,
                                  const kinematics::SKELETON_TYPE& source, retarget::RETARGET_USER_MAP_TYPE* map,
                                  std::string* error);

// The map of `source` (called `source_name` in messages: the input file, and
// its figure where it has several) onto the target with the user's map of
// `map_path` (none when empty). False with a one-line `error` naming the
// --map file for a fault of it, the source for a map that cannot be built.
bool cli_retarget_map_get_f(const CLI_RETARGET_TARGET_TYPE& target, const kinematics::SKELETON_TYPE& source,
                            const std::string& source_name, const std::string& map_path,
                            retarget::RETARGET_MAP_TYPE* map, std::string* error);

struct CLI_MAP_OPTIONS_TYPE {
  std::string input_path;
  std::string from;  // "seq", "json" or "bvh"; empty: told by the input's extension
  CLI_LENGTH_OPTIONS_TYPE lengths;
  CLI_RETARGET_OPTIONS_TYPE retarget;
};

// Prints the joint map of every figure of the input onto the target: each
// target joint with the source joints it takes its motion from and how the
// match was made, then the joints left out on both sides.
int cli_map_run_f(const CLI_OPTIONS_TYPE& options, const CLI_MAP_OPTIONS_TYPE& map);

#endif  // CLI_CLI_RETARGET_H
