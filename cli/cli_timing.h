// Time of the `movara` program's animations: one animation brought to
// another frame rate through the kinematics core's resampling, so that an
// output at another rate than its input gets one key per output frame, the
// pose at that frame's exact time.
#ifndef CLI_CLI_TIMING_H
#define CLI_CLI_TIMING_H

#include <string>

#include "cli_animation.h"

// The animation at `frame_rate`: frame j of the result is the pose at
// j / frame_rate seconds. Every track with keys gets a key at every output
// frame from 0 to the last that lies within the animation's last key
// (frame 0 alone for a one-frame pose); rotations are slerped along the
// shortest arc, channels are linear, the heading is linear after
// unwrapping; before a track's first key it holds that key, after its last
// the last. At the animation's own rate the result is the animation as it
// is, sparse keys and all. False, with `error` set, for a rate not above 0
// or a result beyond the core's key limit.
bool cli_animation_resample_f(const CLI_ANIMATION_TYPE& animation, double frame_rate, CLI_ANIMATION_TYPE* resampled,
                              std::string* error);

// A frame of a range at `from_rate` on the frames of `to_rate`: the first
// output frame at or after its time for a range's start (`first` true), the
// last at or before it for a range's end.
long cli_range_frame_rescaled_get_f(long frame, double from_rate, double to_rate, bool first);

#endif  // CLI_CLI_TIMING_H
