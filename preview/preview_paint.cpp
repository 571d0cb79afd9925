/*
 * Drawing helpers for the preview pictures, all working on a cairo context the caller owns.
 * paint_backdrop fills a panel, draws its grid, ground line and name, and leaves the clip on the
 * panel, so the paths, footprints and poses drawn after it stay inside until cairo_reset_clip.
 * Each helper sets its own colour and line width from the palette. paint_text cleans its string
 * first, so bad text cannot put the context into an error state.
 */
#include "preview_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fontconfig/fontconfig.h>

namespace preview {

namespace {

// Text as cairo takes it: valid UTF-8 without control characters (an
// invalid string would put the whole drawing in an error state). Anything
// else becomes '?'.
std::string paint_text_clean_get_f(const std::string& text) {
  std::string clean;
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // Length from the lead byte's high bits: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx
    // four; a continuation byte or 0xf8 and above gets 0 and is rejected.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    bool sound = length > 0 && at + length <= text.size();
    for (std::size_t next = 1; sound && next < length; ++next) {
      sound = (static_cast<unsigned char>(text[at + next]) & 0xc0) == 0x80;
    }
    // Lead bytes 0xc0 and 0xc1 can only encode values below 0x80.
    if (sound && length == 2 && lead < 0xc2) sound = false;  // overlong
    if (sound && length == 3) {
      const unsigned code = ((lead & 0x0fu) << 12) | ((static_cast<unsigned char>(text[at + 1]) & 0x3fu) << 6) |
                            (static_cast<unsigned char>(text[at + 2]) & 0x3fu);
      // Rejects three-byte forms of values below 0x800 and the surrogate range, which UTF-8 does
      // not allow.
      sound = code >= 0x800 && (code < 0xd800 || code > 0xdfff);
    }
    if (sound && length == 4) {
      const unsigned code = ((lead & 0x07u) << 18) | ((static_cast<unsigned char>(text[at + 1]) & 0x3fu) << 12) |
                            ((static_cast<unsigned char>(text[at + 2]) & 0x3fu) << 6) |
                            (static_cast<unsigned char>(text[at + 3]) & 0x3fu);
      // Four-byte forms must lie between 0x10000 and the Unicode maximum 0x10ffff.
      sound = code >= 0x10000 && code <= 0x10ffff;
    }
    // Control characters and DEL become '?' as well.
    if (sound && length == 1 && (lead < 0x20 || lead == 0x7f)) sound = false;
    if (sound) {
      clean.append(text, at, length);
      at += length;
    } else {
      clean.push_back('?');
      ++at;
    }
  }
  return clean;
}

// The grid's lines run over the panel from the view's coordinate `from` on,
// every `step`; at most this many, so a tiny step cannot cost much.
constexpr int PAINT_GRID_LINE_LIMIT = 400;

}  // namespace

void paint_colour_set(cairo_t* cairo, int colour) {
  // The index is taken modulo the palette size, so any int maps to some entry.
  const std::array<std::uint8_t, 3>& rgb = PREVIEW_PALETTE[static_cast<std::size_t>(colour) % PREVIEW_PALETTE.size()];
  cairo_set_source_rgb(cairo, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
}

// Example: a largest extent of 37 gives rough 3.7 and power 1; 1 and 2 fall short of 0.75 * 3.7 =
// 2.775, so the step is 5. A zero, negative or non-finite extent gives 1.
double paint_grid_step_get_f(const PREVIEW_SCENE_TYPE& scene) {
  const double largest = (scene.high - scene.low).maxCoeff();
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  const double rough = largest / 10.0;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough * 0.75) return factor * power;
  }
  // Reached when rough is well above its power of ten; for example, an extent of 80 gives 5 < 0.75
  // * 8 = 6, so the step is 10.
  return 10.0 * power;
}

void paint_backdrop(cairo_t* cairo, const PREVIEW_PANEL_TYPE& panel, double grid_step, bool named) {
  cairo_reset_clip(cairo);
  cairo_rectangle(cairo, panel.x, panel.y, panel.width, panel.height);
  paint_colour_set(cairo, PREVIEW_COLOUR_PANEL);
  // fill_preserve keeps the rectangle as the current path, so the clip below is the same panel
  // rectangle.
  cairo_fill_preserve(cairo);
  cairo_clip(cairo);
  // Grid step in pixels; grids finer than 4 pixels are left out.
  const double step = grid_step * panel.scale;
  // Screen y of the ground; y grows downward, hence the minus.
  const double ground = panel.origin_y - panel.scale * panel.ground_y;
  cairo_set_line_width(cairo, 1.0);
  paint_colour_set(cairo, PREVIEW_COLOUR_GRID);
  if (step >= 4.0 && std::isfinite(step)) {
    // Vertical lines at whole steps of the horizontal coordinate.
    const double first = std::ceil((panel.x - panel.origin_x) / step);
    for (int line = 0; line < PAINT_GRID_LINE_LIMIT; ++line) {
      // A floored position plus 0.5 centres the 1-pixel line on one pixel column, so it stays one
      // pixel wide.
      const double x = std::floor(panel.origin_x + (first + line) * step) + 0.5;
      if (x > panel.x + panel.width) break;
      cairo_move_to(cairo, x, panel.y);
      cairo_line_to(cairo, x, panel.view == PREVIEW_VIEW_TYPE::ABOVE ? panel.y + panel.height : ground);
    }
    // Horizontal lines: above the ground in an upright view, everywhere from above.
    const double top_origin = panel.view == PREVIEW_VIEW_TYPE::ABOVE ? panel.origin_y : ground;
    const double first_row = std::ceil((panel.y - top_origin) / step);
    for (int line = 0; line < PAINT_GRID_LINE_LIMIT; ++line) {
      const double y = std::floor(top_origin + (first_row + line) * step) + 0.5;
      if (y > panel.y + panel.height || (panel.view != PREVIEW_VIEW_TYPE::ABOVE && y > ground)) break;
      cairo_move_to(cairo, panel.x, y);
      cairo_line_to(cairo, panel.x + panel.width, y);
    }
    cairo_stroke(cairo);
  }
  if (panel.view != PREVIEW_VIEW_TYPE::ABOVE) {
    cairo_set_line_width(cairo, 2.0);
    paint_colour_set(cairo, PREVIEW_COLOUR_GROUND);
    // A 2-pixel line centred at floor(ground) + 1 covers rows floor(ground) and floor(ground) + 1.
    cairo_move_to(cairo, panel.x, std::floor(ground) + 1.0);
    cairo_line_to(cairo, panel.x + panel.width, std::floor(ground) + 1.0);
    cairo_stroke(cairo);
  }
  if (named) paint_text(cairo, panel.x + 6.0, panel.y + 14.0, 12.0, preview_view_name_get_f(panel.view), PREVIEW_COLOUR_TEXT);
}

void paint_root_paths(cairo_t* cairo, const PREVIEW_SCENE_TYPE& scene, const PREVIEW_PANEL_TYPE& panel) {
  cairo_set_line_width(cairo, 2.0);
  cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
  // Round ends: the path of a root that never moves is a dot.
  cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
  paint_colour_set(cairo, PREVIEW_COLOUR_PATH);
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    // At most about 2,000 points of the path: enough for any panel.
    const long stride = std::max(1L, figure.frame_count / 2000);
    double last_x = 0.0, last_y = 0.0;
    for (long frame = 0; frame < figure.frame_count; frame += stride) {
      double x = 0.0, y = 0.0;
      panel.point_project(&figure.root_path[static_cast<std::size_t>(frame) * 3], &x, &y);
      if (frame == 0) {
        cairo_move_to(cairo, x, y);
      } else {
        cairo_line_to(cairo, x, y);
      }
      last_x = x;
      last_y = y;
    }
    // Adds the last frame when the stride skipped it; for a one-frame take, the zero-length
    // segment becomes a dot through the round cap.
    if (figure.frame_count > 0) {
      double x = 0.0, y = 0.0;
      panel.point_project(&figure.root_path[static_cast<std::size_t>(figure.frame_count - 1) * 3], &x, &y);
      if (x != last_x || y != last_y || figure.frame_count == 1) cairo_line_to(cairo, x, y);
    }
    cairo_stroke(cairo);
  }
}

void paint_footprints(cairo_t* cairo, const PREVIEW_SCENE_TYPE& scene, const PREVIEW_PANEL_TYPE& panel) {
  paint_colour_set(cairo, PREVIEW_COLOUR_PLANTED);
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    const std::size_t points = figure.point_count_get_f();
    // Planted flags are indexed frame * points + foot, like positions without the factor of three;
    // each figure's squares are filled at once.
    const long stride = std::max(1L, figure.frame_count / 1000);
    for (const int foot : figure.feet) {
      for (long frame = 0; frame < figure.frame_count; frame += stride) {
        const std::size_t at = static_cast<std::size_t>(frame) * points + static_cast<std::size_t>(foot);
        if (figure.planted[at] == 0) continue;
        double x = 0.0, y = 0.0;
        panel.point_project(&figure.positions[at * 3], &x, &y);
        cairo_rectangle(cairo, x - 1.0, y - 1.0, 2.0, 2.0);
      }
    }
    cairo_fill(cairo);
  }
}

void paint_pose(cairo_t* cairo, const PREVIEW_FIGURE_TYPE& figure, long frame, const PREVIEW_PANEL_TYPE& panel,
                int colour, double line_width, bool feet) {
  if (figure.frame_count <= 0) return;
  const std::size_t points = figure.point_count_get_f();
  const float* pose = &figure.positions[static_cast<std::size_t>(frame) * points * 3];
  cairo_set_line_width(cairo, line_width);
  cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
  paint_colour_set(cairo, colour);
  for (std::size_t point = 0; point < points; ++point) {
    // Every point with a parent gives one bone from parent to point; points with a negative parent
    // are roots.
    const int parent = figure.parents[point];
    if (parent < 0) continue;
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    panel.point_project(&pose[static_cast<std::size_t>(parent) * 3], &x0, &y0);
    panel.point_project(&pose[point * 3], &x1, &y1);
    cairo_move_to(cairo, x0, y0);
    cairo_line_to(cairo, x1, y1);
  }
  // A single point has no bone, so a zero-length segment is stroked and the round cap draws it as
  // a dot.
  if (points == 1) {
    double x = 0.0, y = 0.0;
    panel.point_project(pose, &x, &y);
    cairo_move_to(cairo, x, y);
    cairo_line_to(cairo, x, y);
  }
  cairo_stroke(cairo);
  if (!feet) return;
  paint_colour_set(cairo, PREVIEW_COLOUR_PLANTED);
  // For example, width 2 gives max(2.5, 2.6) = 2.6.
  const double radius = std::max(2.5, line_width * 1.3);
  for (const int foot : figure.feet) {
    if (figure.planted[static_cast<std::size_t>(frame) * points + static_cast<std::size_t>(foot)] == 0) continue;
    double x = 0.0, y = 0.0;
    panel.point_project(&pose[static_cast<std::size_t>(foot) * 3], &x, &y);
    // A new sub-path keeps each circle from being joined to the previous one by a line.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, x, y, radius, 0.0, 2.0 * M_PI);
  }
  cairo_fill(cairo);
}

void paint_text(cairo_t* cairo, double x, double y, double size, const std::string& text, int colour) {
  cairo_select_font_face(cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, size);
  paint_colour_set(cairo, colour);
  cairo_move_to(cairo, x, y);
  cairo_show_text(cairo, paint_text_clean_get_f(text).c_str());
  // cairo_show_text leaves the current point at the text's end; clearing the path keeps later
  // drawing from starting there.
  cairo_new_path(cairo);
}

void paint_caches_release_at_exit() {
  static std::once_flag registered;
  // call_once keeps repeated writes from registering the exit handler more than once.
  std::call_once(registered, [] {
    std::atexit([] {
      cairo_debug_reset_static_data();
      FcFini();
    });
  });
}

std::string paint_surface_error_get_f(cairo_surface_t* surface) {
  const cairo_status_t status = cairo_surface_status(surface);
  return status == CAIRO_STATUS_SUCCESS ? std::string() : std::string("cairo: ") + cairo_status_to_string(status);
}

}  // namespace preview
