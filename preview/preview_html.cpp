#include "preview_html.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <nlohmann/json.hpp>

#include "preview_player_page.h"

namespace preview {

namespace {

namespace fs = std::filesystem;

// The largest magnitude of a stored offset: the int16 range, kept symmetric.
constexpr double PREVIEW_HTML_OFFSET_STEPS = 32767.0;

void preview_base64_append(const std::vector<unsigned char>& bytes, std::string* text) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  text->reserve(text->size() + (bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const unsigned value = (static_cast<unsigned>(bytes[at]) << 16) | (static_cast<unsigned>(bytes[at + 1]) << 8) |
                           static_cast<unsigned>(bytes[at + 2]);
    text->push_back(digits[(value >> 18) & 63U]);
    text->push_back(digits[(value >> 12) & 63U]);
    text->push_back(digits[(value >> 6) & 63U]);
    text->push_back(digits[value & 63U]);
  }
  const std::size_t rest = bytes.size() - at;
  if (rest == 0) return;
  unsigned value = static_cast<unsigned>(bytes[at]) << 16;
  if (rest == 2) value |= static_cast<unsigned>(bytes[at + 1]) << 8;
  text->push_back(digits[(value >> 18) & 63U]);
  text->push_back(digits[(value >> 12) & 63U]);
  text->push_back(rest == 2 ? digits[(value >> 6) & 63U] : '=');
  text->push_back('=');
}

std::string preview_base64_get_f(const std::vector<unsigned char>& bytes) {
  std::string text;
  preview_base64_append(bytes, &text);
  return text;
}

void preview_float_append(float value, std::vector<unsigned char>* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, &value, sizeof word);
  for (int shift = 0; shift < 32; shift += 8) bytes->push_back(static_cast<unsigned char>((word >> shift) & 0xFFU));
}

void preview_short_append(long value, std::vector<unsigned char>* bytes) {
  const std::uint16_t word = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
  bytes->push_back(static_cast<unsigned char>(word & 0xFFU));
  bytes->push_back(static_cast<unsigned char>(word >> 8));
}

// One figure as the page reads it (see the header for the layout).
bool preview_figure_json_get_f(const PREVIEW_FIGURE_TYPE& figure, nlohmann::json* described, std::string* error) {
  const std::size_t points = figure.point_count_get_f();
  const std::size_t frames = static_cast<std::size_t>(std::max(0L, figure.frame_count));
  if (figure.positions.size() != points * frames * 3 || figure.root_path.size() != frames * 3 ||
      figure.parents.size() != points || figure.end_sites.size() != points) {
    *error = figure.label + ": the scene's figure is not whole";
    return false;
  }
  for (const float value : figure.positions) {
    if (!std::isfinite(value)) {
      *error = figure.label + ": a position is not a finite number";
      return false;
    }
  }
  for (const float value : figure.root_path) {
    if (!std::isfinite(value)) {
      *error = figure.label + ": the root's path holds a value that is not a finite number";
      return false;
    }
  }
  // Each axis scaled to the figure's largest reach from its root on it.
  std::array<double, 3> reach{{0.0, 0.0, 0.0}};
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t point = 0; point < points; ++point) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const double offset = static_cast<double>(figure.positions[(frame * points + point) * 3 + axis]) -
                              static_cast<double>(figure.root_path[frame * 3 + axis]);
        reach[axis] = std::max(reach[axis], std::fabs(offset));
      }
    }
  }
  std::array<double, 3> scale{};
  for (std::size_t axis = 0; axis < 3; ++axis) scale[axis] = reach[axis] > 0.0 ? reach[axis] / PREVIEW_HTML_OFFSET_STEPS : 1.0;

  std::vector<unsigned char> root_bytes;
  root_bytes.reserve(figure.root_path.size() * 4);
  for (const float value : figure.root_path) preview_float_append(value, &root_bytes);
  std::vector<unsigned char> offset_bytes;
  offset_bytes.reserve(figure.positions.size() * 2);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::size_t point = 0; point < points; ++point) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const double offset = static_cast<double>(figure.positions[(frame * points + point) * 3 + axis]) -
                              static_cast<double>(figure.root_path[frame * 3 + axis]);
        const double steps = std::clamp(std::round(offset / scale[axis]), -PREVIEW_HTML_OFFSET_STEPS, PREVIEW_HTML_OFFSET_STEPS);
        preview_short_append(static_cast<long>(steps), &offset_bytes);
      }
    }
  }
  // Planted flags of the feet only, frame-major.
  std::vector<int> feet;
  for (const int foot : figure.feet) {
    if (foot >= 0 && static_cast<std::size_t>(foot) < points) feet.push_back(foot);
  }
  std::vector<unsigned char> planted_bytes;
  planted_bytes.reserve(frames * feet.size());
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (const int foot : feet) {
      const std::size_t at = frame * points + static_cast<std::size_t>(foot);
      planted_bytes.push_back(at < figure.planted.size() && figure.planted[at] != 0 ? 1 : 0);
    }
  }

  nlohmann::json result;
  result["label"] = figure.label;
  result["names"] = figure.names;
  result["parents"] = figure.parents;
  std::vector<int> end_sites;
  for (const bool end_site : figure.end_sites) end_sites.push_back(end_site ? 1 : 0);
  result["end_sites"] = end_sites;
  result["feet"] = feet;
  result["frame_rate"] = figure.frame_rate;
  result["frame_count"] = frames;
  result["height"] = std::isfinite(figure.height) ? figure.height : 0.0;
  result["units"] = figure.units;
  result["scale"] = scale;
  result["root"] = preview_base64_get_f(root_bytes);
  result["offsets"] = preview_base64_get_f(offset_bytes);
  result["planted"] = preview_base64_get_f(planted_bytes);
  *described = std::move(result);
  return true;
}

}  // namespace

bool preview_html_text_get_f(const PREVIEW_SCENE_TYPE& scene, std::string* page, std::string* error) {
  if (scene.figures.empty()) {
    *error = "the scene holds no figure to play";
    return false;
  }
  std::size_t total = 0;
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    total += figure.point_count_get_f() * static_cast<std::size_t>(std::max(0L, figure.frame_count));
  }
  if (total > PREVIEW_HTML_POINT_FRAME_LIMIT) {
    *error = "the take has " + std::to_string(total) + " points times frames, more than a player page holds (" +
             std::to_string(PREVIEW_HTML_POINT_FRAME_LIMIT) + "); choose a range with --start and --end";
    return false;
  }
  nlohmann::json described;
  described["version"] = 1;
  described["low"] = {scene.low.x(), scene.low.y(), scene.low.z()};
  described["high"] = {scene.high.x(), scene.high.y(), scene.high.z()};
  described["figures"] = nlohmann::json::array();
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    nlohmann::json one;
    if (!preview_figure_json_get_f(figure, &one, error)) return false;
    described["figures"].push_back(std::move(one));
  }
  // Names are the file's bytes: anything not UTF-8 becomes U+FFFD, and every
  // '<' (only ever inside a string) is escaped, so no name can close the
  // script element that holds the data.
  const std::string data = described.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string text;
  text.reserve(sizeof(PREVIEW_PLAYER_PAGE_HEAD) + data.size() + sizeof(PREVIEW_PLAYER_PAGE_TAIL) + 64);
  text.append(reinterpret_cast<const char*>(PREVIEW_PLAYER_PAGE_HEAD), sizeof(PREVIEW_PLAYER_PAGE_HEAD));
  for (const char character : data) {
    if (character == '<') {
      text += "\\u003c";
    } else {
      text.push_back(character);
    }
  }
  text.append(reinterpret_cast<const char*>(PREVIEW_PLAYER_PAGE_TAIL), sizeof(PREVIEW_PLAYER_PAGE_TAIL));
  *page = std::move(text);
  return true;
}

bool preview_html_write_f(const PREVIEW_SCENE_TYPE& scene, const std::string& path, std::string* error) {
  std::string page;
  if (!preview_html_text_get_f(scene, &page, error)) {
    *error = path + ": " + *error;
    return false;
  }
  const fs::path target(path);
  std::random_device device;
  const fs::path scratch =
      target.parent_path() / ("." + target.filename().string() + "." + std::to_string(device()) + ".tmp");
  {
    std::ofstream stream(scratch, std::ios::binary | std::ios::trunc);
    if (stream) {
      stream.write(page.data(), static_cast<std::streamsize>(page.size()));
      stream.close();
    }
    if (!stream) {
      std::error_code ignored;
      fs::remove(scratch, ignored);
      *error = path + ": cannot be written";
      return false;
    }
  }
  std::error_code moved;
  fs::rename(scratch, target, moved);
  if (moved) {
    std::error_code ignored;
    fs::remove(scratch, ignored);
    *error = path + ": cannot be put in place (" + moved.message() + ")";
    return false;
  }
  return true;
}

}  // namespace preview
