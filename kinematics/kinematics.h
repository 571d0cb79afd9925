// The kinematics core: skeletons, rotations, motions and their forward
// kinematics, shared by the `movara` program's verbs (never by the
// plug-ins). Everything lives in namespace `kinematics`.
//
// Conventions
// - Space is right-handed; the figure's up is +y (Movara's own convention).
//   Files that are Z-up or in other units keep their numbers here: the core
//   only reports what a figure looks like (motion_measure_f and the like),
//   it never turns or scales anything on its own.
// - Lengths are in the units of the source (no unit is imposed); angles
//   given or returned as numbers are degrees.
// - A rotation is a unit quaternion (w, x, y, z) held as Eigen::Quaterniond,
//   acting on column vectors: v' = q v. Composition reads left to right as
//   parent to child: world = parent_world * local.
// - Euler angles follow a rotation order of three different axes listed as
//   a file lists its channels ("ZXY": Zrotation Xrotation Yrotation): the
//   rotation is R = R1(a1) R2(a2) R3(a3), the first listed axis outermost.
//   Angles read back from a rotation have the middle one in [-90, 90] and the
//   others in [-180, 180]; at the middle angle's poles (gimbal lock) only
//   the sum or difference of the outer ones is known and the last is 0.
// - The heading is a rotation in degrees about +y applied above the root:
//   the root's world rotation is Ry(heading) * R(root), its world position
//   the root's position (the heading does not turn the root's path).
//   rotation_heading_get_f takes it from a rotation as the y angle of the
//   y-x-z order.
// - A motion holds keys at whole frames of its frame rate: frame f is at
//   f / frame_rate seconds. Between keys rotations are slerped along the
//   shortest arc, positions are linear, headings are linear after
//   unwrapping (350 then 10 passes through 360, not back through 180).
//   Before its first key a track holds its first value, after its last its
//   last; a track with no keys is the rest pose (identity rotation, the
//   joint's offset).
// - Eigen's fixed-size types carry no alignment demand here
//   (EIGEN_MAX_STATIC_ALIGN_BYTES=0, which the `kinematics` target passes on
//   to everything that links it): keys live in plain std::vectors on every
//   platform, 32-bit Windows' 8-byte heap included.
#ifndef KINEMATICS_KINEMATICS_H
#define KINEMATICS_KINEMATICS_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace kinematics {

using VECTOR_TYPE = Eigen::Vector3d;
using ROTATION_TYPE = Eigen::Quaterniond;

// Axes are numbered 0 (x), 1 (y), 2 (z).
constexpr int AXIS_X = 0;
constexpr int AXIS_Y = 1;
constexpr int AXIS_Z = 2;

// ---------------------------------------------------------------- rotations

// Three different axes in the order a file lists them; the default is the
// order BVH files write most (Zrotation Xrotation Yrotation).
struct ROTATION_ORDER_TYPE {
  std::array<int, 3> axes{{AXIS_Z, AXIS_X, AXIS_Y}};
};

// True when the three axes are 0, 1 and 2 in some order.
bool rotation_order_valid_f(const ROTATION_ORDER_TYPE& order);
// The six orders: XYZ, XZY, YXZ, YZX, ZXY, ZYX.
const std::array<ROTATION_ORDER_TYPE, 6>& rotation_orders_get_f();
// "ZXY" for an order; "" for an order that is not valid.
std::string rotation_order_text_get_f(const ROTATION_ORDER_TYPE& order);
// Reads "ZXY" (any case). False for anything but three different letters of x, y, z.
bool rotation_order_parse_f(const std::string& text, ROTATION_ORDER_TYPE* order);

// A rotation of `degrees` about one axis.
ROTATION_TYPE rotation_axis_get_f(int axis, double degrees);
// R1 R2 ... Rn for `count` rotations about `axes` by `degrees`, in that
// order (a joint's rotation channels, however many it has).
ROTATION_TYPE rotation_axes_compose_f(const int* axes, const double* degrees, std::size_t count);
// R1(a1) R2(a2) R3(a3) for an order and its three angles.
ROTATION_TYPE rotation_euler_get_f(const ROTATION_ORDER_TYPE& order, const std::array<double, 3>& degrees);
// The angles of `rotation` in `order` (see the conventions above). The
// rotation is normalised first; a zero or non-finite one reads as identity.
std::array<double, 3> rotation_euler_angles_get_f(const ROTATION_TYPE& rotation, const ROTATION_ORDER_TYPE& order);
// The unit rotation of a quaternion; identity when it is zero or not finite.
ROTATION_TYPE rotation_normalized_get_f(const ROTATION_TYPE& rotation);

// The heading of a rotation: its y angle in y-x-z order, in [-180, 180].
double rotation_heading_get_f(const ROTATION_TYPE& rotation);
// Ry(heading) * rotation.
ROTATION_TYPE rotation_heading_apply_f(double heading, const ROTATION_TYPE& rotation);

// The rotation a fraction `u` (0 to 1) of the way from `from` to `to` along
// the shortest arc (q and -q are one rotation); exactly `from` at 0 and
// `to` (or -to) at 1.
ROTATION_TYPE rotation_interpolate_f(const ROTATION_TYPE& from, const ROTATION_TYPE& to, double u);
// A heading a fraction `u` of the way from `from` to `to` through the
// smaller turn: 350 to 10 at 0.5 is 360.
double heading_interpolate_f(double from, double to, double u);
// Makes a run of headings continuous: each differs from the one before by
// at most 180 (multiples of 360 added), the first is kept.
void headings_unwrap(std::vector<double>* headings);

// ---------------------------------------------------------------- skeletons

struct SKELETON_JOINT_TYPE {
  std::string name;
  int parent = -1;                               // index of the parent; -1 for the root only
  VECTOR_TYPE offset = VECTOR_TYPE::Zero();      // rest position in the parent's frame
  ROTATION_ORDER_TYPE order;                     // the order its source gives Euler angles in
  bool end_site = false;                         // a tip beyond the joint (a BVH End Site)
  VECTOR_TYPE end_offset = VECTOR_TYPE::Zero();  // the tip in the joint's frame
};

// Joints with parents before children; joint 0 is the root.
struct SKELETON_TYPE {
  std::vector<SKELETON_JOINT_TYPE> joints;
};

// False, with `error` set, unless joint 0 alone has no parent, every
// parent comes before its child, and every offset is finite.
bool skeleton_valid_f(const SKELETON_TYPE& skeleton, std::string* error);
// The index of the joint named `name`, or -1.
int skeleton_joint_find_f(const SKELETON_TYPE& skeleton, const std::string& name);

struct MOTION_TYPE;
struct WORLD_POSE_TYPE;

// What a figure looks like (joints and end sites).
struct FIGURE_MEASURE_TYPE {
  VECTOR_TYPE low = VECTOR_TYPE::Zero();   // the box around every point
  VECTOR_TYPE high = VECTOR_TYPE::Zero();
  int up_axis = AXIS_Y;    // the likely up axis
  int up_sign = 1;         // +1 when up is the axis' positive direction
  int lateral_axis = AXIS_X;  // the axis the figure is mirror-symmetric across
  double height = 0.0;     // the box's size along the up axis
  std::string units;       // the likely length unit: "m", "cm", "mm", "in", or "" when no guess fits
};

// Measures a figure in a pose (its joints and end sites). The lateral axis
// is the one across which the points are most nearly mirror images of each
// other about the root; up is the longer of the other two (the only long
// one for a straight chain); its sign points to the end whose extreme points
// lie on the middle (a head) rather than off it (two feet). Units are
// guessed from the height taken as a human's (1.2 to 2.2 m). A report, not
// a decision.
FIGURE_MEASURE_TYPE pose_measure_f(const SKELETON_TYPE& skeleton, const WORLD_POSE_TYPE& world);
// The measure of the rest pose (all rotations identity).
FIGURE_MEASURE_TYPE skeleton_measure_f(const SKELETON_TYPE& skeleton);
// The measure of a motion as it plays (the rest pose when it has no
// frames): up to 16 frames spread over the take vote on the up direction,
// and the first frame that agrees with the majority is measured. Files
// whose rest pose is no standing figure (offsets along each bone's own
// axis, turned upright by the frames' rotations) are measured standing.
FIGURE_MEASURE_TYPE motion_measure_f(const MOTION_TYPE& motion);
// The units a human figure of this height is likely given in ("" when none fits).
std::string figure_units_guess_f(double height);

// ---------------------------------------------------------------- motions

template <typename VALUE_TYPE>
struct KEY_TYPE {
  long frame = 0;
  VALUE_TYPE value;
};
using ROTATION_KEY_TYPE = KEY_TYPE<ROTATION_TYPE>;
using VECTOR_KEY_TYPE = KEY_TYPE<VECTOR_TYPE>;
using SCALAR_KEY_TYPE = KEY_TYPE<double>;

// One joint's keys: its local rotation, and its position in the parent's
// frame where the source moves it (the root's path; empty: at its offset).
struct MOTION_TRACK_TYPE {
  std::vector<ROTATION_KEY_TYPE> rotations;
  std::vector<VECTOR_KEY_TYPE> positions;
};

// A motion: a skeleton, keys at whole frames of a frame rate, and a heading.
// Keys of a track are in increasing frame order, within 0 .. frame_count-1.
struct MOTION_TYPE {
  SKELETON_TYPE skeleton;
  double frame_rate = 30.0;           // frames per second, above 0
  long frame_count = 0;               // frames 0 .. frame_count - 1
  std::vector<MOTION_TRACK_TYPE> tracks;  // one per joint of the skeleton
  std::vector<SCALAR_KEY_TYPE> headings;  // degrees about +y above the root
};

// False, with `error` set, when the skeleton is not valid, the rate is not
// above 0, the tracks do not match the joints, or keys are out of order,
// out of the frames or not finite.
bool motion_valid_f(const MOTION_TYPE& motion, std::string* error);
// motion_valid_f in parts, for a caller that goes through a large motion
// track by track and checks each track just before it reads it (while its
// keys are in the cache): everything but the tracks' keys (the skeleton,
// the rate, the frame count, a track per joint, the headings), and the keys
// of the track of joint `index` (of a motion whose outline is valid). A
// motion is valid when its outline and every track are.
bool motion_outline_valid_f(const MOTION_TYPE& motion, std::string* error);
bool motion_track_valid_f(const MOTION_TYPE& motion, std::size_t index, std::string* error);

// A pose: each joint's local rotation and position, and the heading.
struct POSE_TYPE {
  std::vector<ROTATION_TYPE> rotations;
  std::vector<VECTOR_TYPE> positions;
  double heading = 0.0;
};

// Where every joint is: world positions and rotations, and the world
// position of each joint's end site (the joint's own position when it has
// none).
struct WORLD_POSE_TYPE {
  std::vector<VECTOR_TYPE> positions;
  std::vector<ROTATION_TYPE> rotations;
  std::vector<VECTOR_TYPE> end_positions;
};

// The pose at a frame position (a whole frame, or between two); exactly the
// keys where a key sits at that frame.
void motion_pose_sample(const MOTION_TYPE& motion, double frame, POSE_TYPE* pose);
POSE_TYPE motion_pose_sample_f(const MOTION_TYPE& motion, double frame);
// The pose at a time in seconds (frame 0 at time 0).
POSE_TYPE motion_pose_time_sample_f(const MOTION_TYPE& motion, double seconds);
// The skeleton at rest.
POSE_TYPE skeleton_rest_pose_get_f(const SKELETON_TYPE& skeleton);

// Forward kinematics of a pose on its skeleton; `world` is reused.
void skeleton_pose_world_compute(const SKELETON_TYPE& skeleton, const POSE_TYPE& pose, WORLD_POSE_TYPE* world);
WORLD_POSE_TYPE skeleton_pose_world_get_f(const SKELETON_TYPE& skeleton, const POSE_TYPE& pose);
// The world pose at a frame position.
WORLD_POSE_TYPE motion_world_get_f(const MOTION_TYPE& motion, double frame);

// The box around every joint and end site over every frame of the motion
// (the rest pose when it has no frames).
void motion_extent_get(const MOTION_TYPE& motion, VECTOR_TYPE* low, VECTOR_TYPE* high);

// At most this many keys in a resampled motion.
constexpr std::size_t MOTION_RESAMPLE_KEY_LIMIT = 100000000;

// The motion at another frame rate: frame j of the result is the pose at
// j / frame_rate seconds, sampled from `motion`; one key per output frame
// on every track that has keys (tracks without keys stay without), as many
// frames as fit within the motion's duration (at least one when it has
// any). At the motion's own rate it is the motion unchanged, sparse keys
// and all. False, with `error` set, for a rate not above 0 or not finite,
// or a result of more than MOTION_RESAMPLE_KEY_LIMIT keys.
bool motion_resample_f(const MOTION_TYPE& motion, double frame_rate, MOTION_TYPE* resampled, std::string* error);

}  // namespace kinematics

#endif  // KINEMATICS_KINEMATICS_H
