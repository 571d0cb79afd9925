// The stand-in Movara's animation model: animations, figures, skeletons,
// joints, part objects, keys, the stock male, and quaternion maths.
#include <cmath>
#include <cstring>
#include <limits>

#include "movara_internal.h"

using namespace mvh;

namespace {

constexpr double DEGREES_PER_RADIAN = 57.295779513082320876798154814105;

std::string caller_text_get_f(FUNCTION_ID_TYPE caller) { return function_name_get_f(caller); }

// Reports a failed handle lookup. Passing FN_COUNT as the caller makes the lookup a silent probe:
// nothing is counted and no error is set, so callers such as the dispose calls and the control API
// decide for themselves whether a miss counts as misuse. Any other caller increments handle_misuse
// and sets an error naming the caller and the handle.
MVH_NOINLINE void handle_missing(void* handle, FUNCTION_ID_TYPE caller, const char* what) {
  if (caller != FN_COUNT) {
    ++state_get_f().handle_misuse;
    error_set(caller_text_get_f(caller) + ": " + handle_text_get_f(handle) + " is not " + what);
  }
}

// The one lookup that every *_find_f goes through. It returns null for an unknown handle, after
// handle_missing has reported the miss according to the caller.
template <typename VALUE>
inline VALUE* ledger_find_f(const LEDGER_TYPE<VALUE>& ledger, void* handle, FUNCTION_ID_TYPE caller,
                            const char* what) {
  VALUE* found = ledger.find_f(handle);
  if (found == nullptr) handle_missing(handle, caller, what);
  return found;
}

// Creates a skeleton whose owner is the skeleton ledger. Unlike animations, figures and part
// objects, which are keyed by their own address, the entry is keyed by handle_get_f(). The new
// skeleton has no joints, is not completed and has no figure users.
SKELETON_TYPE* skeleton_new_f(const std::string& name) {
  auto skeleton = std::make_unique<SKELETON_TYPE>();
  // The directory pointer points into the object itself. The skeleton lives on the heap behind the
  // unique_ptr, so moving that pointer into the ledger keeps this address valid.
  skeleton->directory_pointer = &skeleton->directory;
  skeleton->directory.kind = fourcc_f("SKEL");
  skeleton->name = name;
  // The raw pointer is taken before the move, because the move empties `skeleton`.
  SKELETON_TYPE* result = skeleton.get();
  state_get_f().skeleton_ledger.emplace(result->handle_get_f(), std::move(skeleton));
  return result;
}

// An empty path clears the model file: has_model_file becomes false and the pointer becomes null.
// The buffer is zeroed before the copy so that no bytes of an earlier, longer path remain after
// the new text.
void skeleton_model_file_set(SKELETON_TYPE* skeleton, const std::string& model_file_path) {
  skeleton->has_model_file = !model_file_path.empty();
  std::memset(skeleton->model_path.text, 0, sizeof(skeleton->model_path.text));
  text_copy(skeleton->model_path.text, FP_FILE_PATH_CAPACITY, model_file_path);
  // sk_skeleton_model_file_path_get_f hands out the address of this pointer, so the pointer is
  // non-null only while a path is set.
  skeleton->model_path_pointer = skeleton->has_model_file ? &skeleton->model_path : nullptr;
}

// Part objects attached to the joints go first, then the library entry. The skeleton's own ledger
// entry goes last, because the loops above still read the skeleton and that entry was given
// ownership of it in skeleton_new_f.
void skeleton_destroy(SKELETON_TYPE* skeleton) {
  STATE_TYPE& state = state_get_f();
  for (JOINT_TYPE& joint : skeleton->joints) {
    if (joint.part_object != nullptr) state.part_object_ledger.erase(joint.part_object);
  }
  // Only the first match is removed. mvh_skeleton_library_add checks in_library before adding, so
  // there is at most one entry.
  for (auto it = state.library.begin(); it != state.library.end(); ++it) {
    if (*it == skeleton) {
      state.library.erase(it);
      break;
    }
  }
  state.skeleton_ledger.erase(skeleton->handle_get_f());
}

// Appends a joint. Without a parent given, the root is the parent of every
// later joint.
void skeleton_joint_add(SKELETON_TYPE* skeleton, const std::string& name, const std::string& internal_name,
                        coord3 offset, short parent = 0) {
  // The first joint always gets parent -1, whatever `parent` says. Every later joint takes
  // `parent` as given, which defaults to 0, the root. With the stock table, the hip gets -1 and
  // the abdomen gets 0.
  JOINT_TYPE joint;
  joint.name = name;
  joint.internal_name = internal_name;
  joint.offset = offset;
  joint.parent = skeleton->joints.empty() ? static_cast<short>(-1) : parent;
  skeleton->joints.push_back(joint);
  // When the name indexes are already built they are kept current here; otherwise
  // skl_skeleton_joint_id_get_f builds them later. emplace leaves an existing key alone, so a
  // repeated name keeps resolving to the earlier joint.
  if (skeleton->names_indexed) {
    const short added = static_cast<short>(skeleton->joints.size() - 1);
    skeleton->internal_name_index.emplace(internal_name, added);
    skeleton->name_index.emplace(name, added);
  }
  // The directory's count follows the joint count after every append.
  skeleton->directory.count = static_cast<MOVARA_LONG_TYPE>(skeleton->joints.size());
}

struct STOCK_JOINT_TYPE {
  const char* name;
  const char* internal_name;
  coord3 offset;  // from the parent joint; the hip's from the floor
  short parent;   // index in this table; -1 for the hip
};

// Each row's parent is an earlier row. Adding the rows in order therefore always names a joint
// that already exists, and joint i of the skeleton is row i. For example, Left Hand (8) leads
// through Left Forearm (7), Left Shoulder (6) and Left Collar (5) up to Chest (2).
const STOCK_JOINT_TYPE stock_male_joints[] = {
    {"Hip", "hip", {0.0f, MVH_STOCK_MALE_HIP_HEIGHT, 0.0f}, -1},
    {"Abdomen", "abdomen", {0.0f, 8.0f, 0.0f}, 0},
    {"Chest", "chest", {0.0f, 16.0f, 0.0f}, 1},
    {"Neck", "neck", {0.0f, 21.0f, 0.0f}, 2},
    {"Head", "head", {0.0f, 9.0f, 0.0f}, 3},
    {"Left Collar", "lCollar", {3.0f, 18.0f, 0.0f}, 2},
    {"Left Shoulder", "lShldr", {14.0f, 0.0f, 0.0f}, 5},
    {"Left Forearm", "lForeArm", {28.0f, 0.0f, 0.0f}, 6},
    {"Left Hand", "lHand", {26.0f, 0.0f, 0.0f}, 7},
    {"Right Collar", "rCollar", {-3.0f, 18.0f, 0.0f}, 2},
    {"Right Shoulder", "rShldr", {-14.0f, 0.0f, 0.0f}, 9},
    {"Right Forearm", "rForeArm", {-28.0f, 0.0f, 0.0f}, 10},
    {"Right Hand", "rHand", {-26.0f, 0.0f, 0.0f}, 11},
    {"Left Thigh", "lThigh", {9.0f, -4.0f, 0.0f}, 0},
    {"Left Shin", "lShin", {0.0f, -44.0f, 0.0f}, 13},
    {"Left Foot", "lFoot", {0.0f, -43.0f, 0.0f}, 14},
    {"Right Thigh", "rThigh", {-9.0f, -4.0f, 0.0f}, 0},
    {"Right Shin", "rShin", {0.0f, -44.0f, 0.0f}, 16},
    {"Right Foot", "rFoot", {0.0f, -43.0f, 0.0f}, 17},
};
static_assert(sizeof(stock_male_joints) / sizeof(stock_male_joints[0]) == 19, "the stock male has 19 joints");

// Each call builds a separate stock skeleton named "male" and marks it human. A figure added
// without a skeleton gets its own copy. Marking it completed lets anm_animation_figure_add_f
// accept it and makes skl_skeleton_joint_create_f refuse to add joints to it.
SKELETON_TYPE* stock_male_new_f() {
  SKELETON_TYPE* skeleton = skeleton_new_f("male");
  skeleton->creator = MODEL_CREATOR_MALE;
  skeleton->human = true;
  for (const STOCK_JOINT_TYPE& joint : stock_male_joints) {
    skeleton_joint_add(skeleton, joint.name, joint.internal_name, joint.offset, joint.parent);
  }
  skeleton->completed = true;
  return skeleton;
}

// A figure stops using its skeleton: the skeleton goes with its last user
// unless the library holds it.
void skeleton_release(SKELETON_TYPE* skeleton) {
  if (skeleton == nullptr) return;
  // The decrement is guarded so the count never goes below zero. If two figures share a skeleton,
  // the first release takes the count from 2 to 1 and keeps the skeleton; the second takes it from
  // 1 to 0 and destroys it, unless in_library is set.
  if (skeleton->figure_users > 0) --skeleton->figure_users;
  if (skeleton->figure_users == 0 && !skeleton->in_library) skeleton_destroy(skeleton);
}

// Each figure's skeleton is released as its figure goes. The animation leaves its list and then
// its ledger last, because the ledger entry owns it.
void animation_destroy(ANIMATION_TYPE* animation) {
  STATE_TYPE& state = state_get_f();
  for (FIGURE_TYPE* figure : animation->figures) {
    // The skeleton is read before the erase because the figure ledger entry owns the figure.
    SKELETON_TYPE* skeleton = figure->skeleton;
    state.figure_ledger.erase(figure);
    skeleton_release(skeleton);
  }
  // The vector now holds pointers to erased figures, so it is emptied before anything else can
  // walk it.
  animation->figures.clear();
  for (auto it = state.animations.begin(); it != state.animations.end(); ++it) {
    if (*it == animation) {
      state.animations.erase(it);
      break;
    }
  }
  state.animation_ledger.erase(animation);
}

// Joints are checked against the figure's track count, which anm_animation_figure_add_f sets to
// the skeleton's joint count. A figure needs a completed skeleton and completed skeletons refuse
// new joints, so the two counts stay equal.
bool joint_valid_f(const FIGURE_TYPE* figure, short joint) {
  return joint >= 0 && static_cast<std::size_t>(joint) < figure->orientations.size();
}

// For example, joint 25 on a stock-male figure gives "<caller>: joint 25 is not a joint of the
// figure's 19 joints".
MVH_NOINLINE void joint_error_set(const FIGURE_TYPE* figure, short joint, FUNCTION_ID_TYPE caller) {
  error_set(caller_text_get_f(caller) + ": joint " + std::to_string(joint) + " is not a joint of the figure's " +
            std::to_string(figure->orientations.size()) + " joints");
}

// The check every key call makes: small enough to inline, the message apart.
inline bool joint_check_f(const FIGURE_TYPE* figure, short joint, FUNCTION_ID_TYPE caller) {
  if (joint_valid_f(figure, joint)) return true;
  joint_error_set(figure, joint, caller);
  return false;
}

// Performs the same range test as joint_check_f, but against a skeleton's joints, and names the
// skeleton in the message.
bool skeleton_joint_check_f(const SKELETON_TYPE* skeleton, short joint, FUNCTION_ID_TYPE caller) {
  if (joint >= 0 && static_cast<std::size_t>(joint) < skeleton->joints.size()) return true;
  error_set(caller_text_get_f(caller) + ": joint " + std::to_string(joint) + " is not a joint of skeleton " +
            skeleton->name);
  return false;
}

// The figure of a key call, found in the state the call fetched already (the
// ledger answers the figure found last without a search).
inline FIGURE_TYPE* key_figure_get_f(STATE_TYPE& state, void* handle, FUNCTION_ID_TYPE caller) {
  return ledger_find_f(state.figure_ledger, handle, caller, "a figure");
}

// The identity rotation, with w = 1. It is returned for unset values and for lengths that cannot
// be normalised.
quaternion identity_get_f() { return quaternion{1.0f, 0.0f, 0.0f, 0.0f}; }

// Hands a quaternion to the caller's record as one 16-byte block. Callers
// pass the record on or copy it whole right away; stored in pieces, a whole
// read of it would wait for the pieces to reach the cache.
inline void quaternion_store(quaternion* q, const quaternion& value) {
  // The components go in w, x, y, z order, the member order every quaternion initialiser in this
  // file uses.
  alignas(16) const float components[4] = {value.w, value.x, value.y, value.z};
  std::memcpy(q, components, sizeof(components));
}

// Normalises in double precision. A zero, NaN or infinite length yields the identity instead of a
// division. For example, (2, 0, 0, 0) has length 2 and becomes (1, 0, 0, 0), and (0, 0, 0, 0)
// becomes the identity.
inline quaternion normalised_get_f(double w, double x, double y, double z) {
  double length = std::sqrt(w * w + x * x + y * y + z * z);
  // Writing !(length > 0.0) also catches NaN, since every comparison with NaN is false.
  if (!(length > 0.0) || !std::isfinite(length)) return identity_get_f();
  return quaternion{static_cast<float>(w / length), static_cast<float>(x / length), static_cast<float>(y / length),
                    static_cast<float>(z / length)};
}

// The caller must already have checked the joint. A negative frame or a track with no keys gives
// the identity. Otherwise the lambda blends two keyed values linearly and normalises the result.
// For example, a = (1, 0, 0, 0), b = (0, 1, 0, 0) and t = 0.5 give (0.5, 0.5, 0, 0), which
// normalises to (0.7071, 0.7071, 0, 0).
quaternion orientation_read_f(const FIGURE_TYPE* figure, std::int32_t frame, short joint) {
  const TRACK_TYPE<quaternion>& track = figure->orientations[static_cast<std::size_t>(joint)];
  if (frame < 0 || track.empty_f()) return identity_get_f();
  return track.sample_f(frame, [](const quaternion& a, const quaternion& b, double t) {
    double dot = static_cast<double>(a.w) * b.w + static_cast<double>(a.x) * b.x +
                 static_cast<double>(a.y) * b.y + static_cast<double>(a.z) * b.z;
    // q and -q are the same rotation. Flipping b when the dot product is negative makes the blend
    // follow the shorter arc rather than the longer one.
    double sign = dot < 0.0 ? -1.0 : 1.0;  // the shorter way round
    return normalised_get_f(a.w + (sign * b.w - a.w) * t, a.x + (sign * b.x - a.x) * t,
                            a.y + (sign * b.y - a.y) * t, a.z + (sign * b.z - a.z) * t);
  });
}

// An explicit base value set with mvh_figure_base_value_set always wins. Otherwise the floor
// channel falls back to vertical translation, and vertical translation falls back to the root
// joint's offset y; every other channel gives 0. On an unconfigured stock-male figure both
// channels therefore read MVH_STOCK_MALE_HIP_HEIGHT.
float base_value_get_f(const FIGURE_TYPE* figure, std::int32_t channel) {
  auto found = figure->base_values.find(channel);
  if (found != figure->base_values.end()) return found->second;
  if (channel == CHANNEL_FLOOR) return base_value_get_f(figure, CHANNEL_TRANSLATION_Y);
  if (channel == CHANNEL_TRANSLATION_Y && !figure->skeleton->joints.empty()) {
    return figure->skeleton->joints.front().offset.y;
  }
  return 0.0f;
}

// A negative frame reads the base value even if keys exist, and so does a channel with no keys.
// Keyed values are interpolated linearly in double precision: before 10, after 20 and t 0.25 give
// 12.5.
float value_read_f(const FIGURE_TYPE* figure, std::int32_t frame, std::int32_t channel) {
  if (frame < 0) return base_value_get_f(figure, channel);
  // The floor channel: Movara's floor is at height 0, so the root's height
  // above it is the vertical translation itself.
  if (channel == CHANNEL_FLOOR) return value_read_f(figure, frame, CHANNEL_TRANSLATION_Y);
  const TRACK_TYPE<float>* track = figure->channels.find_f(channel);
  if (track == nullptr || track->empty_f()) return base_value_get_f(figure, channel);
  return track->sample_f(frame, [](float before, float after, double t) {
    return static_cast<float>(before + (static_cast<double>(after) - before) * t);
  });
}

}  // namespace

// Each wrapper searches its own ledger. When the caller is FN_COUNT, a miss returns null silently.
ANIMATION_TYPE* mvh::animation_find_f(void* handle, FUNCTION_ID_TYPE caller) {
  return ledger_find_f(state_get_f().animation_ledger, handle, caller, "an animation");
}
FIGURE_TYPE* mvh::figure_find_f(void* handle, FUNCTION_ID_TYPE caller) {
  return ledger_find_f(state_get_f().figure_ledger, handle, caller, "a figure");
}
SKELETON_TYPE* mvh::skeleton_find_f(void* handle, FUNCTION_ID_TYPE caller) {
  return ledger_find_f(state_get_f().skeleton_ledger, handle, caller, "a skeleton");
}
PART_OBJECT_TYPE* mvh::part_object_find_f(void* handle, FUNCTION_ID_TYPE caller) {
  return ledger_find_f(state_get_f().part_object_ledger, handle, caller, "a part object");
}

// Clears everything without the destroy functions, so no misuse is counted and skeleton_release is
// not run. The lists of raw pointers are emptied alongside the ledgers that own their targets.
// After the serial reset, the next animation gets serial 1.
void mvh::model_reset() {
  STATE_TYPE& state = state_get_f();
  state.animations.clear();
  state.figure_ledger.clear();
  state.animation_ledger.clear();
  state.library.clear();
  state.skeleton_ledger.clear();
  state.part_object_ledger.clear();
  state.animation_serial = 0;
}

// ===========================================================================
// anm_: animations.

void* MOVARA_CALL anm_animation_create_f() {
  // The all-ones pointer is the failure value; anm_animation_dispose treats it as naming no
  // animation.
  void* failure = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
  if (fallible_call_fails_f(FN_anm_animation_create_f)) return failure;
  STATE_TYPE& state = state_get_f();
  auto animation = std::make_unique<ANIMATION_TYPE>();
  // Serials start at 1 after a reset and increase with each creation. Disposing of an animation
  // never frees its serial for reuse.
  animation->serial = ++state.animation_serial;
  ANIMATION_TYPE* result = animation.get();
  state.animation_ledger.emplace(result, std::move(animation));
  // The ledger owns the animation, while this list keeps creation order for mvh_animations_get_f
  // and for the skeleton search.
  state.animations.push_back(result);
  return result;
}

void MOVARA_CALL anm_animation_dispose(void* animation) {
  journal(FN_anm_animation_dispose);
  // Null and Movara's "no animation" (-1) name no animation: disposing of
  // them does nothing but count a misuse.
  ANIMATION_TYPE* found = animation_find_f(animation, FN_COUNT);
  if (found == nullptr) {
    ++state_get_f().handle_misuse;
    return;
  }
  animation_destroy(found);
}

void MOVARA_CALL anm_animation_frame_rate_set(void* animation, float rate) {
  journal(FN_anm_animation_frame_rate_set);
  ANIMATION_TYPE* found = animation_find_f(animation, FN_anm_animation_frame_rate_set);
  // The rate is stored as given, unchecked. An unknown handle leaves every animation unchanged and
  // only sets the error.
  if (found != nullptr) found->frame_rate = rate;
}

float MOVARA_CALL anm_animation_frame_rate_get_f(void* animation) {
  journal(FN_anm_animation_frame_rate_get_f);
  ANIMATION_TYPE* found = animation_find_f(animation, FN_anm_animation_frame_rate_get_f);
  return found != nullptr ? found->frame_rate : 0.0f;
}

// Every failure returns before anything is created. A null skeleton makes a fresh stock male just
// for this figure: it starts with no users and gets its single user below, so it goes away with
// the figure unless it is later added to the library. A skeleton that is passed in must be
// completed.
void* MOVARA_CALL anm_animation_figure_add_f(void* animation, void* skeleton, unsigned char flag) {
  if (fallible_call_fails_f(FN_anm_animation_figure_add_f)) return nullptr;
  ANIMATION_TYPE* found = animation_find_f(animation, FN_anm_animation_figure_add_f);
  if (found == nullptr) return nullptr;
  SKELETON_TYPE* used = nullptr;
  if (skeleton != nullptr) {
    used = skeleton_find_f(skeleton, FN_anm_animation_figure_add_f);
    if (used == nullptr) return nullptr;
    if (!used->completed) {
      error_set("anm_animation_figure_add_f: skeleton " + used->name + " is not completed");
      return nullptr;
    }
  } else {
    used = stock_male_new_f();
  }
  // This count is what makes skeleton_release keep the skeleton and skl_skeleton_dispose refuse it
  // while the figure lives.
  ++used->figure_users;
  auto figure = std::make_unique<FIGURE_TYPE>();
  figure->animation = found;
  figure->skeleton = used;
  figure->add_flag = flag;
  // The figure gets one orientation track per skeleton joint; joint_valid_f checks against this
  // size.
  figure->orientations.resize(used->joints.size());
  FIGURE_TYPE* result = figure.get();
  state_get_f().figure_ledger.emplace(result, std::move(figure));
  found->figures.push_back(result);
  return result;
}

MOVARA_LONG_TYPE MOVARA_CALL anm_animation_figure_count_get_f(void* animation) {
  journal(FN_anm_animation_figure_count_get_f);
  ANIMATION_TYPE* found = animation_find_f(animation, FN_anm_animation_figure_count_get_f);
  return found != nullptr ? static_cast<MOVARA_LONG_TYPE>(found->figures.size()) : 0;
}

void* MOVARA_CALL anm_animation_figure_get_by_index_f(void* animation, MOVARA_LONG_TYPE index) {
  journal(FN_anm_animation_figure_get_by_index_f);
  ANIMATION_TYPE* found = animation_find_f(animation, FN_anm_animation_figure_get_by_index_f);
  // A negative or too-large index returns null without setting an error; only an unknown animation
  // reports one.
  if (found == nullptr || index < 0 || static_cast<std::size_t>(index) >= found->figures.size()) return nullptr;
  return found->figures[static_cast<std::size_t>(index)];
}

namespace {
// A skeleton never matches itself. A match needs an equal name, an equal joint count and the same
// joint names in the same order; internal names and offsets are not compared. Any two stock males
// therefore match each other.
bool skeleton_match_f(const SKELETON_TYPE* held, const SKELETON_TYPE* wanted) {
  if (held == wanted || held->name != wanted->name || held->joints.size() != wanted->joints.size()) return false;
  for (std::size_t i = 0; i < held->joints.size(); ++i) {
    if (held->joints[i].name != wanted->joints[i].name) return false;
  }
  return true;
}
}  // namespace

// The library is searched first, then the skeletons of live figures, in animation creation order
// and then figure order, and the first match wins. Because a skeleton never matches itself,
// passing a stock male finds some other stock male.
void* MOVARA_CALL anm_animations_skeleton_search_f(void* skeleton, void* animation) {
  journal(FN_anm_animations_skeleton_search_f);
  (void)animation;  // every live animation is searched
  SKELETON_TYPE* wanted = skeleton_find_f(skeleton, FN_anm_animations_skeleton_search_f);
  if (wanted == nullptr) return nullptr;
  STATE_TYPE& state = state_get_f();
  for (SKELETON_TYPE* held : state.library) {
    if (skeleton_match_f(held, wanted)) return held->handle_get_f();
  }
  for (ANIMATION_TYPE* live : state.animations) {
    for (FIGURE_TYPE* figure : live->figures) {
      if (skeleton_match_f(figure->skeleton, wanted)) return figure->skeleton->handle_get_f();
    }
  }
  return nullptr;
}

// ===========================================================================
// fig_: figures.

void* MOVARA_CALL fig_figure_get_skel(void* figure) {
  journal(FN_fig_figure_get_skel);
  FIGURE_TYPE* found = figure_find_f(figure, FN_fig_figure_get_skel);
  // Returns the handle, not the pointer, matching what the skeleton lookups expect.
  return found != nullptr ? found->skeleton->handle_get_f() : nullptr;
}

void MOVARA_CALL fig_figure_pin_to_floor_set(void* figure, unsigned char pinned) {
  journal(FN_fig_figure_pin_to_floor_set);
  FIGURE_TYPE* found = figure_find_f(figure, FN_fig_figure_pin_to_floor_set);
  // Any nonzero byte pins the figure, and the getter reports 1.
  if (found != nullptr) found->pinned = pinned != 0;
}

unsigned char MOVARA_CALL fig_figure_pin_to_floor_get_f(void* figure) {
  journal(FN_fig_figure_pin_to_floor_get_f);
  FIGURE_TYPE* found = figure_find_f(figure, FN_fig_figure_pin_to_floor_get_f);
  return found != nullptr && found->pinned ? 1 : 0;
}

void MOVARA_CALL fig_figure_joint_offset_get(void* figure, short joint, coord3* offset) {
  journal(FN_fig_figure_joint_offset_get);
  // After the null check, the output is zeroed so that every later failure leaves zeros. The
  // offset comes from the skeleton, so all figures sharing it read the same value.
  if (call_misuse_check_f(offset == nullptr)) return;
  *offset = coord3{0.0f, 0.0f, 0.0f};
  FIGURE_TYPE* found = figure_find_f(figure, FN_fig_figure_joint_offset_get);
  if (found == nullptr || !joint_check_f(found, joint, FN_fig_figure_joint_offset_get)) return;
  *offset = found->skeleton->joints[static_cast<std::size_t>(joint)].offset;
}

// ===========================================================================
// fgf_: keys.

unsigned char MOVARA_CALL fgf_frame_joint_orientation_key_f(void* figure, MOVARA_LONG_TYPE frame, short joint,
                                                            unsigned char flag) {
  STATE_TYPE& state = state_get_f();
  journal(state, FN_fgf_frame_joint_orientation_key_f);
  (void)flag;
  FIGURE_TYPE* found = key_figure_get_f(state, figure, FN_fgf_frame_joint_orientation_key_f);
  if (found == nullptr || !joint_check_f(found, joint, FN_fgf_frame_joint_orientation_key_f)) return 0;
  // The flag is ignored. key_f alone decides whether a key exists at this frame.
  return found->orientations[static_cast<std::size_t>(joint)].key_f(frame) ? 1 : 0;
}

void MOVARA_CALL fgf_frame_joint_orientation_get(void* figure, MOVARA_LONG_TYPE frame, short joint, quaternion* q,
                                                 unsigned char flag) {
  STATE_TYPE& state = state_get_f();
  journal(state, FN_fgf_frame_joint_orientation_get);
  (void)flag;
  // The identity is written before the lookup, so an unknown figure, a bad joint, a negative frame
  // or an unkeyed joint all leave the identity.
  if (call_misuse_check_f(q == nullptr)) return;
  *q = identity_get_f();
  FIGURE_TYPE* found = key_figure_get_f(state, figure, FN_fgf_frame_joint_orientation_get);
  if (found == nullptr || !joint_check_f(found, joint, FN_fgf_frame_joint_orientation_get)) return;
  quaternion_store(q, orientation_read_f(found, frame, joint));
}

namespace {

// Why a key set was refused, for the error state. Kept out of line so that
// the set calls themselves stay small.
enum KEY_REFUSAL_TYPE { KEY_NO_VALUE, KEY_NEGATIVE_FRAME, KEY_FLOOR_CHANNEL, KEY_NO_MEMORY };

// KEY_NO_MEMORY, and any value not listed, takes the default branch.
MVH_NOINLINE void orientation_key_refuse(KEY_REFUSAL_TYPE refusal, short joint, MOVARA_LONG_TYPE frame) {
  switch (refusal) {
    case KEY_NO_VALUE:
      error_set("fgf_frame_joint_orientation_set: no quaternion");
      break;
    case KEY_NEGATIVE_FRAME:
      error_set("cannot set an orientation key of joint " + std::to_string(joint) + " at frame " +
                std::to_string(frame) + ": frames start at 0");
      break;
    default:
      error_set("out of memory: cannot keep an orientation key of joint " + std::to_string(joint));
      break;
  }
}

// Returning -1 lets fgf_frame_value_set_f hand its result straight back as the call's failure
// code.
MVH_NOINLINE MOVARA_LONG_TYPE value_key_refuse_f(KEY_REFUSAL_TYPE refusal, MOVARA_LONG_TYPE channel,
                                                 MOVARA_LONG_TYPE frame) {
  switch (refusal) {
    case KEY_NEGATIVE_FRAME:
      error_set("cannot set a key of channel " + std::to_string(channel) + " at frame " + std::to_string(frame) +
                ": frames start at 0");
      break;
    case KEY_FLOOR_CHANNEL:
      error_set("cannot set a key of channel 1000001: the floor channel is read from channel 2");
      break;
    default:
      error_set("out of memory: cannot keep a key of channel " + std::to_string(channel));
      break;
  }
  return -1;
}

}  // namespace

// Checks run in this order: injected failure, figure, joint range, null quaternion, negative
// frame. The quaternion is stored as passed, without being normalised here.
void MOVARA_CALL fgf_frame_joint_orientation_set(void* figure, MOVARA_LONG_TYPE frame, short joint, quaternion* q) {
  STATE_TYPE& state = state_get_f();
  if (fallible_call_fails_f(state, FN_fgf_frame_joint_orientation_set)) return;
  FIGURE_TYPE* found = key_figure_get_f(state, figure, FN_fgf_frame_joint_orientation_set);
  if (found == nullptr || !joint_check_f(found, joint, FN_fgf_frame_joint_orientation_set)) return;
  // A void function may return a void call's result, which keeps each refusal to one line.
  if (q == nullptr) return orientation_key_refuse(KEY_NO_VALUE, joint, frame);
  if (frame < 0) return orientation_key_refuse(KEY_NEGATIVE_FRAME, joint, frame);
  // The call treats set_f returning false as being out of memory.
  if (!found->orientations[static_cast<std::size_t>(joint)].set_f(frame, *q)) {
    orientation_key_refuse(KEY_NO_MEMORY, joint, frame);
  }
}

unsigned char MOVARA_CALL fgf_frame_value_key_f(void* figure, MOVARA_LONG_TYPE frame, MOVARA_LONG_TYPE channel) {
  STATE_TYPE& state = state_get_f();
  journal(state, FN_fgf_frame_value_key_f);
  FIGURE_TYPE* found = key_figure_get_f(state, figure, FN_fgf_frame_value_key_f);
  if (found == nullptr) return 0;
  // The floor channel reports the keys of vertical translation, matching value_read_f. find_f does
  // not add a track, so an unkeyed channel answers 0.
  if (channel == CHANNEL_FLOOR) channel = CHANNEL_TRANSLATION_Y;
  const TRACK_TYPE<float>* track = found->channels.find_f(channel);
  return track != nullptr && track->key_f(frame) ? 1 : 0;
}

float MOVARA_CALL fgf_frame_value_get_f(void* figure, MOVARA_LONG_TYPE frame, MOVARA_LONG_TYPE channel) {
  STATE_TYPE& state = state_get_f();
  journal(state, FN_fgf_frame_value_get_f);
  FIGURE_TYPE* found = key_figure_get_f(state, figure, FN_fgf_frame_value_get_f);
  if (found == nullptr) return 0.0f;
  // Unlike the key query, a negative frame here gives the base value; see value_read_f.
  return value_read_f(found, frame, channel);
}

// Returns 0 on success and -1 on every failure. Keys on the floor channel are refused because
// reads of that channel come from vertical translation. track_get_f is used here where the readers
// use find_f, which can return null.
MOVARA_LONG_TYPE MOVARA_CALL fgf_frame_value_set_f(void* figure, MOVARA_LONG_TYPE frame, MOVARA_LONG_TYPE channel,
                                                   float value) {
  STATE_TYPE& state = state_get_f();
  if (fallible_call_fails_f(state, FN_fgf_frame_value_set_f)) return -1;
  FIGURE_TYPE* found = key_figure_get_f(state, figure, FN_fgf_frame_value_set_f);
  if (found == nullptr) return -1;
  if (frame < 0) return value_key_refuse_f(KEY_NEGATIVE_FRAME, channel, frame);
  if (channel == CHANNEL_FLOOR) return value_key_refuse_f(KEY_FLOOR_CHANNEL, channel, frame);
  if (!found->channels.track_get_f(channel).set_f(frame, value)) {
    return value_key_refuse_f(KEY_NO_MEMORY, channel, frame);
  }
  return 0;
}

// ===========================================================================
// skl_: skeletons.

void* MOVARA_CALL skl_skeleton_skel_create_f(char* name) {
  // A null name is counted as misuse, but the skeleton is still created. For example, "arm" gives
  // the path "arm", "arm.v2" gives "arm.v2." and an empty name sets no model file. The skeleton
  // starts with no joints and is not completed.
  if (fallible_call_fails_f(FN_skl_skeleton_skel_create_f)) return nullptr;
  (void)call_misuse_check_f(name == nullptr);
  const std::string text = text_get_f(name);
  SKELETON_TYPE* skeleton = skeleton_new_f(text);
  // A skeleton made from a name is made from the model file of that name.
  // The stand-in reads no model file; it keeps the name as the model file's
  // path, with a '.' added when the name holds one, so that the file name
  // without its extension is the name again and an export names the
  // skeleton as it was named.
  if (!text.empty()) {
    skeleton_model_file_set(skeleton, text.find('.') == std::string::npos ? text : text + ".");
  }
  return skeleton->handle_get_f();
}

// The name is used as both the name and the internal name, with a zero offset and the root as
// parent; the very first joint gets parent -1. The new index is returned, so the first call
// returns 0 and the second returns 1.
short MOVARA_CALL skl_skeleton_joint_create_f(void* skeleton, char* name) {
  if (fallible_call_fails_f(FN_skl_skeleton_joint_create_f)) return -1;
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skl_skeleton_joint_create_f);
  if (found == nullptr) return -1;
  (void)call_misuse_check_f(name == nullptr);
  if (found->completed) {
    error_set("cannot add joint " + text_get_f(name) + " to skeleton " + found->name + ": it is completed");
    return -1;
  }
  // Capping the count at 32767 keeps it representable as a short for
  // skl_skeleton_joint_count_get_f, with indexes 0 to 32766.
  if (found->joints.size() >= 32767) {
    error_set("cannot add joint " + text_get_f(name) + " to skeleton " + found->name + ": it has 32767 joints");
    return -1;
  }
  std::string text = text_get_f(name);
  skeleton_joint_add(found, text, text, coord3{0.0f, 0.0f, 0.0f});
  return static_cast<short>(found->joints.size() - 1);
}

// A joint holds at most one part object and a part object hangs on at most one joint. An occupied
// joint refuses quietly, while a part object already attached elsewhere sets an error. Once
// attached, a part object is erased together with its skeleton in skeleton_destroy.
unsigned char MOVARA_CALL skl_skeleton_part_object_attach_f(void* skeleton, short joint, void* object) {
  if (fallible_call_fails_f(FN_skl_skeleton_part_object_attach_f)) return 0;
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skl_skeleton_part_object_attach_f);
  if (found == nullptr || !skeleton_joint_check_f(found, joint, FN_skl_skeleton_part_object_attach_f)) return 0;
  PART_OBJECT_TYPE* part = part_object_find_f(object, FN_skl_skeleton_part_object_attach_f);
  if (part == nullptr) return 0;
  JOINT_TYPE& target = found->joints[static_cast<std::size_t>(joint)];
  if (target.part_object != nullptr) return 0;  // the joint has one already: no error
  if (part->attached) {
    error_set("skl_skeleton_part_object_attach_f: the part object is attached to another joint");
    return 0;
  }
  part->attached = true;
  target.part_object = part;
  return 1;
}

// The text is only checked for null. At least one joint is required, and completing an already
// completed skeleton succeeds again.
unsigned char MOVARA_CALL skl_skeleton_skel_completed_f(void* skeleton, char* text) {
  if (fallible_call_fails_f(FN_skl_skeleton_skel_completed_f)) return 0;
  (void)call_misuse_check_f(text == nullptr);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skl_skeleton_skel_completed_f);
  if (found == nullptr || found->joints.empty()) return 0;
  found->completed = true;
  return 1;
}

void MOVARA_CALL skl_skeleton_dispose(void* skeleton) {
  journal(FN_skl_skeleton_dispose);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  // A silent lookup, with misuse counted here: skeletons in use by figures or held by the library
  // only go through skeleton_release or model_reset.
  if (found == nullptr || found->figure_users > 0 || found->in_library) {
    ++state_get_f().handle_misuse;  // not a skeleton, or not the caller's to dispose of
    return;
  }
  skeleton_destroy(found);
}

short MOVARA_CALL skl_skeleton_joint_id_get_f(void* skeleton, char* name) {
  journal(FN_skl_skeleton_joint_id_get_f);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skl_skeleton_joint_id_get_f);
  if (found == nullptr || call_misuse_check_f(name == nullptr)) return -1;
  // The first joint whose internal name is `name`, else the first whose name is.
  if (!found->names_indexed) {
    // Clearing first drops entries from before an internal name was changed with
    // mvh_skeleton_internal_name_set.
    found->internal_name_index.clear();
    found->name_index.clear();
    for (std::size_t i = 0; i < found->joints.size(); ++i) {
      found->internal_name_index.emplace(found->joints[i].internal_name, static_cast<short>(i));
      found->name_index.emplace(found->joints[i].name, static_cast<short>(i));
    }
    found->names_indexed = true;
  }
  const std::string text = name;
  const auto internal = found->internal_name_index.find(text);
  if (internal != found->internal_name_index.end()) return internal->second;
  const auto ordinary = found->name_index.find(text);
  return ordinary != found->name_index.end() ? ordinary->second : static_cast<short>(-1);
}

short MOVARA_CALL skl_skeleton_joint_count_get_f(void* skeleton) {
  journal(FN_skl_skeleton_joint_count_get_f);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skl_skeleton_joint_count_get_f);
  // The count fits in a short because of the 32767-joint cap in skl_skeleton_joint_create_f.
  return found != nullptr ? static_cast<short>(found->joints.size()) : 0;
}

short MOVARA_CALL skl_skeleton_root_id_get_f(void* skeleton) {
  journal(FN_skl_skeleton_root_id_get_f);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skl_skeleton_root_id_get_f);
  // Only the first joint gets parent -1, and mvh_skeleton_joint_parent_set_f cannot reparent joint
  // 0, so any non-empty skeleton has its root at 0.
  return found != nullptr && !found->joints.empty() ? 0 : -1;
}

// ===========================================================================
// sk_, skj_, hms_: through the skeleton's directory.

FP_FILE_PATH_TYPE** MOVARA_CALL sk_skeleton_model_file_path_get_f(DT_DATA_DIRECTORY_TYPE** skeleton) {
  journal(FN_sk_skeleton_model_file_path_get_f);
  // The skeleton parameter is looked up as a handle like any other.
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_sk_skeleton_model_file_path_get_f);
  if (found == nullptr || !found->has_model_file) return nullptr;
  // Returns the address of the skeleton's own pointer member, so the result stays valid only while
  // the skeleton lives. It is null when no model file is set.
  return &found->model_path_pointer;
}

MOVARA_LONG_TYPE MOVARA_CALL sk_skeleton_model_creator_get_f(DT_DATA_DIRECTORY_TYPE** skeleton) {
  journal(FN_sk_skeleton_model_creator_get_f);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_sk_skeleton_model_creator_get_f);
  // stock_male_new_f and mvh_skeleton_model_set set the creator; an unknown handle gives 0.
  return found != nullptr ? found->creator : 0;
}

MOVARA_LONG_TYPE MOVARA_CALL skj_joint_internal_name_get_e(DT_DATA_DIRECTORY_TYPE** skeleton, short joint,
                                                           char* buffer) {
  journal(FN_skj_joint_internal_name_get_e);
  (void)call_misuse_check_f(buffer == nullptr);
  // The buffer is emptied before the lookup, so a failure leaves an empty string alongside the -1
  // result.
  text_copy(buffer, MOVARA_TEXT_CAPACITY, std::string());
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skj_joint_internal_name_get_e);
  if (found == nullptr || !skeleton_joint_check_f(found, joint, FN_skj_joint_internal_name_get_e)) return -1;
  text_copy(buffer, MOVARA_TEXT_CAPACITY, found->joints[static_cast<std::size_t>(joint)].internal_name);
  return 0;
}

MOVARA_LONG_TYPE MOVARA_CALL skj_joint_name_get_e(DT_DATA_DIRECTORY_TYPE** skeleton, short joint, char* buffer) {
  journal(FN_skj_joint_name_get_e);
  (void)call_misuse_check_f(buffer == nullptr);
  // Follows the same pattern as the internal-name getter, but copies the display name.
  text_copy(buffer, MOVARA_TEXT_CAPACITY, std::string());
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_skj_joint_name_get_e);
  if (found == nullptr || !skeleton_joint_check_f(found, joint, FN_skj_joint_name_get_e)) return -1;
  text_copy(buffer, MOVARA_TEXT_CAPACITY, found->joints[static_cast<std::size_t>(joint)].name);
  return 0;
}

unsigned char MOVARA_CALL hms_human_skeleton_check_f(DT_DATA_DIRECTORY_TYPE** skeleton) {
  journal(FN_hms_human_skeleton_check_f);
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_hms_human_skeleton_check_f);
  // Only stock_male_new_f and mvh_skeleton_human_set set this flag.
  return found != nullptr && found->human ? 1 : 0;
}

// ===========================================================================
// pob_: part objects.

void* MOVARA_CALL pob_part_object_obj_create_f(short kind) {
  // The kind is stored unchecked. The new part object stays loose, owned by the ledger alone,
  // until it is attached to a joint.
  if (fallible_call_fails_f(FN_pob_part_object_obj_create_f)) return nullptr;
  auto part = std::make_unique<PART_OBJECT_TYPE>();
  part->kind = kind;
  PART_OBJECT_TYPE* result = part.get();
  state_get_f().part_object_ledger.emplace(result, std::move(part));
  return result;
}

unsigned char MOVARA_CALL pob_part_object_cube_add(void* object, float width, float height, float depth,
                                                   MOVARA_LONG_TYPE flags) {
  if (fallible_call_fails_f(FN_pob_part_object_cube_add)) return 0;
  PART_OBJECT_TYPE* part = part_object_find_f(object, FN_pob_part_object_cube_add);
  if (part == nullptr) return 0;
  // Sizes and flags are stored unchecked, and a part object may hold any number of cubes.
  part->cubes.push_back(PART_OBJECT_TYPE::CUBE_TYPE{width, height, depth, flags});
  return 1;
}

// ===========================================================================
// qt_: quaternions (w, x, y, z; w the scalar part).

void MOVARA_CALL qt_normalize(quaternion* q) {
  journal(FN_qt_normalize);
  if (call_misuse_check_f(q == nullptr)) return;
  // Normalises in place. For example, (0, 3, 0, 4) becomes (0, 0.6, 0, 0.8), and a zero or
  // non-finite quaternion becomes the identity.
  quaternion_store(q, normalised_get_f(q->w, q->x, q->y, q->z));
}

// The inverse of order 12: for R = Ry(y) Rx(x) Rz(z),
//   R12 = -sin x, R02 / R22 = tan y, R10 / R11 = tan z.
// At the poles (cos x = 0) z is taken as 0 and y read from R00 and R20.
void MOVARA_CALL qt_to_angles_yxz(coord3* angles, quaternion* q) {
  journal(FN_qt_to_angles_yxz);
  if (call_misuse_check_f(angles == nullptr)) return;
  *angles = coord3{0.0f, 0.0f, 0.0f};
  if (call_misuse_check_f(q == nullptr)) return;
  // The input is normalised first, so a scaled copy of a rotation gives the same angles.
  quaternion n = normalised_get_f(q->w, q->x, q->y, q->z);
  double w = n.w, x = n.x, y = n.y, z = n.z;
  double r00 = 1.0 - 2.0 * (y * y + z * z);
  double r02 = 2.0 * (x * z + w * y);
  double r10 = 2.0 * (x * y + w * z);
  double r11 = 1.0 - 2.0 * (x * x + z * z);
  double r12 = 2.0 * (y * z - w * x);
  double r20 = 2.0 * (x * z - w * y);
  double r22 = 1.0 - 2.0 * (x * x + y * y);
  double sin_x = -r12;
  // Rounding can push the value just past ±1, where asin would return NaN, so it is clamped.
  if (sin_x > 1.0) sin_x = 1.0;
  if (sin_x < -1.0) sin_x = -1.0;
  double angle_x = std::asin(sin_x);
  double angle_y = 0.0;
  double angle_z = 0.0;
  // Near the poles, cos x is close to zero and both ratios lose meaning. Example: (0.7071, 0,
  // 0.7071, 0) has r12 = 0, r02 = 1 and r22 = 0, giving (0, 90, 0). Example: (0.7071, 0.7071, 0,
  // 0) has r12 = -1, takes the pole branch and gives (90, 0, 0).
  if (std::fabs(sin_x) < 0.9999999) {
    angle_y = std::atan2(r02, r22);
    angle_z = std::atan2(r10, r11);
  } else {
    angle_y = std::atan2(-r20, r00);
  }
  *angles = coord3{static_cast<float>(angle_x * DEGREES_PER_RADIAN), static_cast<float>(angle_y * DEGREES_PER_RADIAN),
                   static_cast<float>(angle_z * DEGREES_PER_RADIAN)};
}

// Order 12 (and, in the stand-in, every other code): q = Ry(y) * Rx(x) * Rz(z).
void MOVARA_CALL qt_angles_to_quat(quaternion* q, coord3* angles, short order) {
  journal(FN_qt_angles_to_quat);
  // The order is recorded before any check, even for null arguments, and
  // mvh_angle_order_last_get_f reads it back. It has no other effect on the result.
  state_get_f().last_angle_order = order;
  if (call_misuse_check_f(q == nullptr)) return;
  if (call_misuse_check_f(angles == nullptr)) {
    *q = identity_get_f();
    return;
  }
  // Converts degrees to radians and halves them, since a rotation quaternion is built from
  // half-angles. Example: (0, 90, 0) gives hy = 45°, so aw = ay = 0.7071 and the result is
  // (0.7071, 0, 0.7071, 0).
  double hx = angles->x / DEGREES_PER_RADIAN / 2.0;
  double hy = angles->y / DEGREES_PER_RADIAN / 2.0;
  double hz = angles->z / DEGREES_PER_RADIAN / 2.0;
  double cx = std::cos(hx), sx = std::sin(hx);
  double cy = std::cos(hy), sy = std::sin(hy);
  double cz = std::cos(hz), sz = std::sin(hz);
  // Ry * Rx = (cy cx, cy sx, sy cx, -sy sx)
  double aw = cy * cx, ax = cy * sx, ay = sy * cx, az = -sy * sx;
  // (Ry Rx) * Rz with Rz = (cz, 0, 0, sz)
  double w = aw * cz - az * sz;
  double x = ax * cz + ay * sz;
  double y = ay * cz - ax * sz;
  double z = az * cz + aw * sz;
  quaternion_store(q, quaternion{static_cast<float>(w), static_cast<float>(x), static_cast<float>(y),
                                 static_cast<float>(z)});
}

// ===========================================================================
// The control API.

long mvh_animation_count_get_f() { return static_cast<long>(state_get_f().animations.size()); }
// The count includes skeletons in use and skeletons held by the library.
long mvh_skeleton_count_get_f() { return static_cast<long>(state_get_f().skeleton_ledger.size()); }

// Loose skeletons have no figure users and no library entry, so only skl_skeleton_dispose or
// model_reset removes them. This includes skeletons that were just created.
long mvh_skeleton_loose_count_get_f() {
  long count = 0;
  for (const auto& entry : state_get_f().skeleton_ledger) {
    if (entry.second->figure_users == 0 && !entry.second->in_library) ++count;
  }
  return count;
}

long mvh_part_object_count_get_f() { return static_cast<long>(state_get_f().part_object_ledger.size()); }

long mvh_part_object_loose_count_get_f() {
  long count = 0;
  for (const auto& entry : state_get_f().part_object_ledger) {
    // Loose part objects are those not attached to any joint.
    if (!entry.second->attached) ++count;
  }
  return count;
}

void mvh_skeleton_model_set(void* skeleton, long creator, const std::string& model_file_path) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found == nullptr) return;
  found->creator = static_cast<std::int32_t>(creator);
  // An empty path clears the model file, as in skeleton_model_file_set.
  skeleton_model_file_set(found, model_file_path);
}

void mvh_skeleton_human_set(void* skeleton, bool human) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found != nullptr) found->human = human;
}

void mvh_skeleton_internal_name_set(void* skeleton, short joint, const std::string& internal_name) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= found->joints.size()) return;
  found->joints[static_cast<std::size_t>(joint)].internal_name = internal_name;
  // The indexes are dropped so the next skl_skeleton_joint_id_get_f rebuilds them; otherwise the
  // old internal name would still resolve.
  found->names_indexed = false;
}

void mvh_skeleton_joint_offset_set(void* skeleton, short joint, coord3 offset) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= found->joints.size()) return;
  // The change shows at once in every figure sharing the skeleton, since offsets are read from the
  // skeleton.
  found->joints[static_cast<std::size_t>(joint)].offset = offset;
}

bool mvh_skeleton_joint_parent_set_f(void* skeleton, short joint, short parent) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  // The root cannot be reparented, and a parent must come before its joint, so no cycle can form.
  // Joint 5 may take parent 2, but parents 5 and 7 are refused.
  if (found == nullptr || joint <= 0 || static_cast<std::size_t>(joint) >= found->joints.size() || parent < 0 ||
      parent >= joint) {
    return false;
  }
  found->joints[static_cast<std::size_t>(joint)].parent = parent;
  return true;
}

short mvh_skeleton_joint_parent_get_f(void* skeleton, short joint) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  // Returns -1 for a bad handle or joint, which the caller cannot tell apart from the root's own
  // -1.
  if (found == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= found->joints.size()) return -1;
  return found->joints[static_cast<std::size_t>(joint)].parent;
}

coord3 mvh_skeleton_joint_offset_get_f(void* skeleton, short joint) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= found->joints.size()) {
    return coord3{0.0f, 0.0f, 0.0f};
  }
  return found->joints[static_cast<std::size_t>(joint)].offset;
}

std::string mvh_skeleton_name_get_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  return found != nullptr ? found->name : std::string();
}

std::string mvh_skeleton_model_file_path_get_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  // The path is read from the buffer up to its first zero byte.
  return found != nullptr && found->has_model_file ? std::string(found->model_path.text) : std::string();
}

bool mvh_skeleton_completed_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  return found != nullptr && found->completed;
}

bool mvh_skeleton_human_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  return found != nullptr && found->human;
}

long mvh_skeleton_part_object_count_get_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found == nullptr) return 0;
  long count = 0;
  for (const JOINT_TYPE& joint : found->joints) {
    if (joint.part_object != nullptr) ++count;
  }
  return count;
}

long mvh_skeleton_cube_count_get_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  if (found == nullptr) return 0;
  long count = 0;
  for (const JOINT_TYPE& joint : found->joints) {
    // Counts the cubes of every part object attached to the skeleton.
    if (joint.part_object != nullptr) count += static_cast<long>(joint.part_object->cubes.size());
  }
  return count;
}

void mvh_skeleton_library_add(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  // Adding twice does nothing. A library skeleton survives skeleton_release and
  // skl_skeleton_dispose, and anm_animations_skeleton_search_f searches it first.
  if (found == nullptr || found->in_library) return;
  found->in_library = true;
  if (!found->joints.empty()) found->completed = true;  // the library holds finished skeletons
  state_get_f().library.push_back(found);
}

bool mvh_skeleton_in_library_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  return found != nullptr && found->in_library;
}

long mvh_skeleton_figure_user_count_get_f(void* skeleton) {
  SKELETON_TYPE* found = skeleton_find_f(skeleton, FN_COUNT);
  return found != nullptr ? found->figure_users : 0;
}

// The new skeleton has no users and is not in the library, so it counts as loose until a figure
// uses it.
void* mvh_stock_male_skeleton_create_f() { return stock_male_new_f()->handle_get_f(); }

void mvh_figure_base_value_set(void* figure, long channel, float value) {
  FIGURE_TYPE* found = figure_find_f(figure, FN_COUNT);
  // The base value replaces the fallbacks in base_value_get_f for this channel. It is used at
  // negative frames and for unkeyed channels, and it can be set even for the floor channel, which
  // refuses keys.
  if (found != nullptr) found->base_values[static_cast<std::int32_t>(channel)] = value;
}

std::vector<MVH_VALUE_KEY_TYPE> mvh_figure_value_keys_get_f(void* figure, long channel) {
  std::vector<MVH_VALUE_KEY_TYPE> keys;
  FIGURE_TYPE* found = figure_find_f(figure, FN_COUNT);
  if (found == nullptr) return keys;
  // The channel is used raw, with no floor mapping, so the floor channel has no keys here.
  const TRACK_TYPE<float>* track = found->channels.find_f(static_cast<std::int32_t>(channel));
  if (track == nullptr) return keys;
  keys.reserve(track->size_get_f());
  for (std::size_t i = 0; i < track->size_get_f(); ++i) {
    keys.push_back(MVH_VALUE_KEY_TYPE{track->frame_get_f(i), track->value_get_f(i)});
  }
  return keys;
}

std::vector<MVH_ORIENTATION_KEY_TYPE> mvh_figure_orientation_keys_get_f(void* figure, short joint) {
  std::vector<MVH_ORIENTATION_KEY_TYPE> keys;
  FIGURE_TYPE* found = figure_find_f(figure, FN_COUNT);
  // joint_valid_f is used rather than joint_check_f, so a bad joint returns an empty list without
  // setting an error.
  if (found == nullptr || !joint_valid_f(found, joint)) return keys;
  const auto& track = found->orientations[static_cast<std::size_t>(joint)];
  keys.reserve(track.size_get_f());
  for (std::size_t i = 0; i < track.size_get_f(); ++i) {
    keys.push_back(MVH_ORIENTATION_KEY_TYPE{track.frame_get_f(i), track.value_get_f(i)});
  }
  return keys;
}

std::vector<long> mvh_figure_keyed_channels_get_f(void* figure) {
  std::vector<long> channels;
  FIGURE_TYPE* found = figure_find_f(figure, FN_COUNT);
  if (found == nullptr) return channels;
  for (const auto& entry : found->channels.entries_get_f()) {
    // Tracks that exist but hold no keys are skipped.
    if (!entry.second.empty_f()) channels.push_back(entry.first);
  }
  return channels;
}

long mvh_figure_key_count_get_f(void* figure) {
  FIGURE_TYPE* found = figure_find_f(figure, FN_COUNT);
  if (found == nullptr) return 0;
  long count = 0;
  // Sums every key across orientation and value tracks.
  for (const auto& track : found->orientations) count += static_cast<long>(track.size_get_f());
  for (const auto& entry : found->channels.entries_get_f()) count += static_cast<long>(entry.second.size_get_f());
  return count;
}

std::vector<void*> mvh_animations_get_f() {
  std::vector<void*> result;
  // Copies the live animations in creation order.
  for (ANIMATION_TYPE* animation : state_get_f().animations) result.push_back(animation);
  return result;
}

// These probes pass FN_COUNT, so a dead handle sets no error and counts no misuse.
bool mvh_animation_live_f(void* animation) { return animation_find_f(animation, FN_COUNT) != nullptr; }
bool mvh_figure_live_f(void* figure) { return figure_find_f(figure, FN_COUNT) != nullptr; }
bool mvh_skeleton_live_f(void* skeleton) { return skeleton_find_f(skeleton, FN_COUNT) != nullptr; }
// Returns the order most recently passed to qt_angles_to_quat.
short mvh_angle_order_last_get_f() { return state_get_f().last_angle_order; }
