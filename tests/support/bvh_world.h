// A forward kinematics of BVH documents written for the tests, independent
// of the program's: plain 4x4 matrices of doubles, each joint translated to
// its OFFSET (or its position channels, which replace it) and then turned by
// each rotation channel in the order the file lists them. Header only, so
// that any test linking the BVH reader can use it.
#ifndef TESTS_SUPPORT_BVH_WORLD_H
#define TESTS_SUPPORT_BVH_WORLD_H

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "bvh_document.h"

using BVH_WORLD_MATRIX_TYPE = std::array<std::array<double, 4>, 4>;

inline BVH_WORLD_MATRIX_TYPE bvh_world_identity_get_f() {
  BVH_WORLD_MATRIX_TYPE m{};
  for (std::size_t at = 0; at < 4; ++at) m[at][at] = 1.0;
  return m;
}

inline BVH_WORLD_MATRIX_TYPE bvh_world_product_get_f(const BVH_WORLD_MATRIX_TYPE& a, const BVH_WORLD_MATRIX_TYPE& b) {
  BVH_WORLD_MATRIX_TYPE m{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      for (std::size_t at = 0; at < 4; ++at) m[row][column] += a[row][at] * b[at][column];
    }
  }
  return m;
}

inline BVH_WORLD_MATRIX_TYPE bvh_world_translation_get_f(double x, double y, double z) {
  BVH_WORLD_MATRIX_TYPE m = bvh_world_identity_get_f();
  m[0][3] = x;
  m[1][3] = y;
  m[2][3] = z;
  return m;
}

inline BVH_WORLD_MATRIX_TYPE bvh_world_rotation_get_f(int axis, double degrees) {
  const double radians = degrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  BVH_WORLD_MATRIX_TYPE m = bvh_world_identity_get_f();
  const std::size_t a = static_cast<std::size_t>(axis + 1) % 3;
  const std::size_t b = static_cast<std::size_t>(axis + 2) % 3;
  m[a][a] = c;
  m[a][b] = -s;
  m[b][a] = s;
  m[b][b] = c;
  return m;
}

// World matrices of every joint of a document on one frame line (`row`
// holds the frame's channel values); a joint's world position is column 3.
inline std::vector<BVH_WORLD_MATRIX_TYPE> bvh_world_matrices_get_f(const BVH_DOCUMENT_TYPE& document, const float* row) {
  std::vector<BVH_WORLD_MATRIX_TYPE> world(document.joints.size());
  for (std::size_t index = 0; index < document.joints.size(); ++index) {
    const BVH_JOINT_TYPE& joint = document.joints[index];
    double position[3] = {joint.offset[0], joint.offset[1], joint.offset[2]};
    for (std::size_t at = 0; at < joint.channels.size(); ++at) {
      if (!bvh_channel_rotation_f(joint.channels[at])) {
        position[bvh_channel_axis_get_f(joint.channels[at])] = row[joint.channel_first + at];
      }
    }
    BVH_WORLD_MATRIX_TYPE local = bvh_world_translation_get_f(position[0], position[1], position[2]);
    for (std::size_t at = 0; at < joint.channels.size(); ++at) {
      if (bvh_channel_rotation_f(joint.channels[at])) {
        local = bvh_world_product_get_f(local, bvh_world_rotation_get_f(bvh_channel_axis_get_f(joint.channels[at]),
                                                                        row[joint.channel_first + at]));
      }
    }
    world[index] =
        joint.parent < 0 ? local : bvh_world_product_get_f(world[static_cast<std::size_t>(joint.parent)], local);
  }
  return world;
}

#endif  // TESTS_SUPPORT_BVH_WORLD_H
