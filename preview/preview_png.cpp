// The contact sheet: a caption, the take from the front and the side (and
// from above), and a row of poses spread over the take, as one PNG file
// written by cairo.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "preview_paint.h"

namespace preview {

namespace {

// The closure handed to cairo's PNG stream writer: the open file, and `cause`, which holds the
// first errno seen while writing or closing (0 until something fails), so the message can name the
// system error instead of cairo's generic write error.
struct PNG_SINK_TYPE {
  std::FILE* file = nullptr;
  int cause = 0;
};

// cairo calls this with each chunk of encoded PNG, and it succeeds only when fwrite takes the
// whole chunk. errno is cleared first, so a short write that sets no errno reports EIO rather than
// a stale value, and only the first failure's cause is kept.
cairo_status_t png_sink_write_f(void* closure, const unsigned char* data, unsigned int length) {
  PNG_SINK_TYPE* sink = static_cast<PNG_SINK_TYPE*>(closure);
  errno = 0;
  if (std::fwrite(data, 1, length, sink->file) == length) return CAIRO_STATUS_SUCCESS;
  if (sink->cause == 0) sink->cause = errno != 0 ? errno : EIO;
  return CAIRO_STATUS_WRITE_ERROR;
}

std::string png_number_text_get_f(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// Lays out the sheet, paints it onto an RGB24 image surface of the layout's size, checks cairo's
// state, and only then creates the file, so a drawing failure leaves no file behind. On failure it
// returns false with `error` set to a phrase starting "cannot be", so `error` must be non-null.
bool preview_png_write_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_SHEET_OPTIONS_TYPE& options,
                         const std::string& path, std::string* error) {
  const PREVIEW_SHEET_LAYOUT_TYPE layout = preview_sheet_layout_get_f(scene, options);
  paint_caches_release_at_exit();
  // The deleters free the surface and the context on every return. The context is declared second,
  // so it is destroyed before the surface it draws on.
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height), cairo_surface_destroy);
  std::unique_ptr<cairo_t, void (*)(cairo_t*)> context(cairo_create(surface.get()), cairo_destroy);
  cairo_t* cairo = context.get();
  paint_colour_set(cairo, PREVIEW_COLOUR_BACKGROUND);
  cairo_paint(cairo);

  // The caption: a swatch of each figure's colour and its line.
  const std::vector<std::string> lines = preview_caption_lines_get_f(scene);
  // Each line sits 20 px below the last, matching the layout's 20 px per figure. The swatch uses
  // the same index as the figure colour, so line i's swatch matches figure i's solid pose.
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const double y = layout.caption.y + 20.0 * static_cast<double>(index);
    cairo_rectangle(cairo, layout.caption.x, y + 4.0, 12.0, 12.0);
    paint_colour_set(cairo, preview_figure_colour_get_f(index));
    cairo_fill(cairo);
    paint_text(cairo, layout.caption.x + 20.0, y + 15.0, 14.0, lines[index], PREVIEW_COLOUR_TEXT);
  }

  const double grid_step = paint_grid_step_get_f(scene);
  // For example, a step of 0.5 with units "m" gives "grid 0.5 m". Only the first figure's units
  // are shown.
  const std::string grid_text = "grid " + png_number_text_get_f(grid_step, "%g") +
                                (scene.figures.empty() || scene.figures.front().units.empty()
                                     ? std::string(" units")
                                     : " " + scene.figures.front().units);
  for (const PREVIEW_PANEL_TYPE& panel : layout.views) {
    paint_backdrop(cairo, panel, grid_step, true);
    // Faint poses over the take, the root's path, the footprints, then the
    // first pose in full colour.
    for (std::size_t index = 0; index < scene.figures.size(); ++index) {
      const PREVIEW_FIGURE_TYPE& figure = scene.figures[index];
      // Starts at 1 because pose_times[0] is always 0, which is frame 0, and frame 0 is drawn
      // below in full colour.
      for (std::size_t pose = 1; pose < layout.pose_times.size(); ++pose) {
        paint_pose(cairo, figure, preview_figure_frame_get_f(figure, layout.pose_times[pose]), panel,
                   preview_ghost_colour_get_f(index), 1.2, false);
      }
    }
    paint_root_paths(cairo, scene, panel);
    paint_footprints(cairo, scene, panel);
    for (std::size_t index = 0; index < scene.figures.size(); ++index) {
      // Drawn last, thicker, so the solid pose sits on top of the ghosts, path and footprints.
      paint_pose(cairo, scene.figures[index], 0, panel, preview_figure_colour_get_f(index), 2.5, true);
    }
    paint_text(cairo, panel.x + panel.width - 90.0, panel.y + 14.0, 11.0, grid_text, PREVIEW_COLOUR_GROUND);
    cairo_reset_clip(cairo);
  }

  for (std::size_t cell = 0; cell < layout.poses.size(); ++cell) {
    const PREVIEW_PANEL_TYPE& panel = layout.poses[cell];
    const double time = layout.pose_times[cell];
    paint_backdrop(cairo, panel, grid_step, false);
    for (std::size_t index = 0; index < scene.figures.size(); ++index) {
      const PREVIEW_FIGURE_TYPE& figure = scene.figures[index];
      paint_pose(cairo, figure, preview_figure_frame_get_f(figure, time), panel, preview_figure_colour_get_f(index),
                 2.5, true);
    }
    // Reset before the labels, which lie below the panel at panel.y + height + 14 and +29, outside
    // its area.
    cairo_reset_clip(cairo);
    // Uses the first figure's frame, offset by options.first_frame; for example, at 30 fps, time
    // 0.5 s gives frame 15, and a first_frame of 100 prints "frame 115".
    const long frame = scene.figures.empty() ? 0 : preview_figure_frame_get_f(scene.figures.front(), time);
    paint_text(cairo, panel.x + 2.0, panel.y + panel.height + 14.0, 12.0,
               "frame " + std::to_string(options.first_frame + frame), PREVIEW_COLOUR_TEXT);
    paint_text(cairo, panel.x + 2.0, panel.y + panel.height + 29.0, 12.0,
               png_number_text_get_f(time, "%.2f s") +
                   (cell == 0 ? std::string("  (") + preview_view_name_get_f(panel.view) + ")" : std::string()),
               PREVIEW_COLOUR_GROUND);
  }

  // Flushed before the status checks and the PNG encoding read the pixels.
  cairo_surface_flush(surface.get());
  // A surface error takes precedence; the context status is consulted only when the surface
  // reports none.
  std::string failure = paint_surface_error_get_f(surface.get());
  if (failure.empty() && cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
    failure = std::string("cairo: ") + cairo_status_to_string(cairo_status(cairo));
  }
  if (!failure.empty()) {
    *error = "cannot be drawn (" + failure + ")";
    return false;
  }
  PNG_SINK_TYPE sink;
  // Cleared so that an fopen failure that sets no errno reports EIO rather than a leftover value.
  errno = 0;
  sink.file = std::fopen(path.c_str(), "wb");
  if (sink.file == nullptr) {
    *error = "cannot be created (" + std::generic_category().message(errno != 0 ? errno : EIO) + ")";
    return false;
  }
  const cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), png_sink_write_f, &sink);
  // fclose runs even after a failed write, so the handle is always released. errno is cleared so a
  // close failure (such as a failed final flush) gets its own cause, unless a write failure
  // already set one.
  errno = 0;
  const bool closed = std::fclose(sink.file) == 0;
  if (!closed && sink.cause == 0) sink.cause = errno != 0 ? errno : EIO;
  if (written != CAIRO_STATUS_SUCCESS || !closed) {
    *error = sink.cause != 0 ? "cannot be written (" + std::generic_category().message(sink.cause) + ")"
                             : std::string("cannot be written (cairo: ") + cairo_status_to_string(written) + ")";
    return false;
  }
  return true;
}

}  // namespace preview
