// The animation: the take from the front and the side at its own speed with
// a frame counter, as a looping GIF. Frames are drawn by cairo without
// antialiasing, so every pixel is a palette colour; each frame after the
// first stores only the rectangle that changed (kept under the next one), so
// a long take costs little more than its moving figure.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <gif_lib.h>

#include "preview_paint.h"

namespace preview {

namespace {

// Handed to giflib as user data and read back in the write callback: the open file, plus the first
// errno seen, so the message can name the system's reason rather than a giflib code.
struct GIF_SINK_TYPE {
  std::FILE* file = nullptr;
  int cause = 0;
};

// Returns what fwrite managed, so giflib sees a short write as a failed call; only the first
// failure's cause is kept, with EIO when fwrite set no errno.
int gif_sink_write_f(GifFileType* gif, const GifByteType* data, int length) {
  GIF_SINK_TYPE* sink = static_cast<GIF_SINK_TYPE*>(gif->UserData);
  if (length <= 0) return 0;
  // Cleared so an errno left from earlier work is never taken as this write's cause.
  errno = 0;
  const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(length), sink->file);
  if (written != static_cast<std::size_t>(length) && sink->cause == 0) sink->cause = errno != 0 ? errno : EIO;
  return static_cast<int>(written);
}

// Maps the pixels of a drawn frame to palette indices: exact colours (all
// there are without antialiasing) found at once, anything else the nearest.
class GIF_PALETTE_MAP_TYPE {
 public:
  // Packs each entry as 0xRRGGBB, the layout of a cairo RGB24 pixel read as a native 32-bit word
  // once its unused top byte is masked.
  GIF_PALETTE_MAP_TYPE() {
    for (std::size_t index = 0; index < PREVIEW_PALETTE.size(); ++index) {
      const std::array<std::uint8_t, 3>& rgb = PREVIEW_PALETTE[index];
      values[index] = (static_cast<std::uint32_t>(rgb[0]) << 16) | (static_cast<std::uint32_t>(rgb[1]) << 8) | rgb[2];
    }
  }

  // Repeats of the previous pixel come from a one-entry cache; then an exact match is tried, else
  // the smallest squared RGB distance wins. For example, 0x102030 against black gives 16² + 32² +
  // 48² = 3584.
  GifByteType index_get_f(std::uint32_t pixel) {
    pixel &= 0xffffffu;
    if (pixel == last_value) return last_index;
    for (std::size_t index = 0; index < values.size(); ++index) {
      if (values[index] == pixel) return remember_f(pixel, static_cast<GifByteType>(index));
    }
    long best = -1;
    std::size_t best_index = 0;
    // The nearest search looks at every entry but the last; on a tie, the lower index is kept.
    for (std::size_t index = 0; index + 1 < values.size(); ++index) {
      long distance = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const long difference = static_cast<long>((pixel >> shift) & 0xffu) - static_cast<long>((values[index] >> shift) & 0xffu);
        distance += difference * difference;
      }
      if (best < 0 || distance < best) {
        best = distance;
        best_index = index;
      }
    }
    return remember_f(pixel, static_cast<GifByteType>(best_index));
  }

 private:
  GifByteType remember_f(std::uint32_t pixel, GifByteType index) {
    last_value = pixel;
    last_index = index;
    return index;
  }

  std::array<std::uint32_t, PREVIEW_COLOUR_COUNT> values{};
  // No masked pixel equals 0xffffffff, so the first lookup never returns the cache's default
  // index.
  std::uint32_t last_value = 0xffffffffu;
  GifByteType last_index = 0;
};

// GifErrorString can give null for a code it doesn't know; the number is shown then.
std::string gif_error_text_get_f(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? std::string(text) : "giflib error " + std::to_string(code);
}

std::string gif_number_text_get_f(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// A rectangle of pixels: columns left .. right - 1, rows top .. bottom - 1.
struct GIF_RECTANGLE_TYPE {
  // All zero by default, so a default rectangle is empty; right <= left or bottom <= top counts as
  // empty throughout.
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Bones are stroked this wide, and the same width sizes the margin around the figures' box.
constexpr double GIF_LINE_WIDTH = 2.0;
// The band at the bottom that holds the frame counter.
constexpr int GIF_COUNTER_HEIGHT = 28;

// Gives the bounding box of both, ignoring an empty side; {0,0,10,10} and {20,20,30,30} give
// {0,0,30,30}, the gap included.
GIF_RECTANGLE_TYPE gif_rectangle_union_get_f(const GIF_RECTANGLE_TYPE& a, const GIF_RECTANGLE_TYPE& b) {
  if (a.right <= a.left || a.bottom <= a.top) return b;
  if (b.right <= b.left || b.bottom <= b.top) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Where the figures at `time` can leave pixels in a panel: the box of their
// points with room for the lines and the planted feet, within the panel.
GIF_RECTANGLE_TYPE gif_figures_rectangle_get_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_PANEL_TYPE& panel,
                                               double time, int width, int height) {
  // With no points these stay at ±1e300, so right ends below left further down and an empty
  // rectangle is returned.
  double low_x = 1e300, low_y = 1e300, high_x = -1e300, high_y = -1e300;
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    if (figure.frame_count <= 0) continue;
    const std::size_t points = figure.point_count_get_f();
    const long frame = preview_figure_frame_get_f(figure, time);
    for (std::size_t point = 0; point < points; ++point) {
      double x = 0.0, y = 0.0;
      // Positions run frame after frame, three floats per point: point p of frame f starts at (f *
      // points + p) * 3.
      panel.point_project(&figure.positions[(static_cast<std::size_t>(frame) * points + point) * 3], &x, &y);
      low_x = std::min(low_x, x);
      high_x = std::max(high_x, x);
      low_y = std::min(low_y, y);
      high_y = std::max(high_y, y);
    }
  }
  // Taken when a projected coordinate is infinite.
  if (!std::isfinite(low_x) || !std::isfinite(high_x) || !std::isfinite(low_y) || !std::isfinite(high_y)) {
    // Points beyond any picture (or none): the whole panel.
    low_x = panel.x;
    high_x = panel.x + panel.width;
    low_y = panel.y;
    high_y = panel.y + panel.height;
  }
  // 3 * 2 + 2 = 8 pixels, more than half a stroke with its round cap, or paint_pose's planted-foot
  // dot of radius max(2.5, 2 * 1.3) = 2.6.
  const double room = 3.0 * GIF_LINE_WIDTH + 2.0;
  // Clamped to the panel and the image, so the copy and conversion loops stay inside the surfaces
  // and indices.
  const double left = std::max({low_x - room, panel.x, 0.0});
  const double top = std::max({low_y - room, panel.y, 0.0});
  const double right = std::min({high_x + room, panel.x + panel.width, static_cast<double>(width)});
  const double bottom = std::min({high_y + room, panel.y + panel.height, static_cast<double>(height)});
  if (!(right > left && bottom > top)) return {};
  // Floor and ceil widen to whole pixels, so a partly touched pixel is still inside.
  return {static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)), static_cast<int>(std::ceil(right)),
          static_cast<int>(std::ceil(bottom))};
}

using SURFACE_POINTER_TYPE = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;
using CONTEXT_POINTER_TYPE = std::unique_ptr<cairo_t, void (*)(cairo_t*)>;

// A context that draws without antialiasing, shapes and text alike.
CONTEXT_POINTER_TYPE gif_context_create_f(cairo_surface_t* surface) {
  // Without antialiasing, cairo writes only exact palette colours, which the palette map finds at
  // once; the font options give text the same, with full hinting.
  CONTEXT_POINTER_TYPE context(cairo_create(surface), cairo_destroy);
  cairo_set_antialias(context.get(), CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* font_options = cairo_font_options_create();
  cairo_font_options_set_antialias(font_options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(font_options, CAIRO_HINT_STYLE_FULL);
  cairo_set_font_options(context.get(), font_options);
  cairo_font_options_destroy(font_options);
  return context;
}

}  // namespace

// Draws the unchanging backdrop once into base. For each planned time it restores the dirty
// rectangles of frame_surface from base and draws the figures and the counter. It then turns those
// rectangles into palette indices and writes only the box whose indices changed. Once the file is
// open, a failure clears sound, which skips the remaining work but still reaches the closing of
// gif and file.
bool preview_gif_write_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_GIF_OPTIONS_TYPE& options,
                         const std::string& path, std::string* error) {
  PREVIEW_GIF_PLAN_TYPE plan;
  if (!preview_gif_plan_get_f(scene, options, &plan, error)) return false;
  paint_caches_release_at_exit();
  const int width = plan.width;
  const int height = plan.height;

  // What every frame shares: the panels, their grids and the roots' paths.
  SURFACE_POINTER_TYPE base(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  {
    CONTEXT_POINTER_TYPE context = gif_context_create_f(base.get());
    cairo_t* cairo = context.get();
    paint_colour_set(cairo, PREVIEW_COLOUR_BACKGROUND);
    cairo_paint(cairo);
    const double grid_step = paint_grid_step_get_f(scene);
    for (const PREVIEW_PANEL_TYPE& panel : plan.views) {
      paint_backdrop(cairo, panel, grid_step, true);
      paint_root_paths(cairo, scene, panel);
      // Drops the panel clip that paint_backdrop set and the root paths were drawn within.
      cairo_reset_clip(cairo);
    }
    // Flushed because memcpy reads base's pixels directly below.
    cairo_surface_flush(base.get());
  }
  SURFACE_POINTER_TYPE frame_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height),
                                     cairo_surface_destroy);
  // A failed cairo_image_surface_create still returns a surface in an error state, so status is
  // checked before any pixel is touched.
  std::string failure = paint_surface_error_get_f(base.get());
  if (failure.empty()) failure = paint_surface_error_get_f(frame_surface.get());
  if (!failure.empty()) {
    *error = "cannot be drawn (" + failure + ")";
    return false;
  }
  // Both surfaces share format and width, so one stride serves both copy loops.
  const int stride = cairo_image_surface_get_stride(base.get());

  GIF_SINK_TYPE sink;
  // Cleared so a stale errno is not reported; EIO is used when fopen sets none.
  errno = 0;
  sink.file = std::fopen(path.c_str(), "wb");
  if (sink.file == nullptr) {
    *error = "cannot be created (" + std::generic_category().message(errno != 0 ? errno : EIO) + ")";
    return false;
  }
  int code = 0;
  GifFileType* gif = EGifOpen(&sink, gif_sink_write_f, &code);
  if (gif == nullptr) {
    // EGifOpen failed, so the file is closed here.
    std::fclose(sink.file);
    *error = "cannot be written (" + gif_error_text_get_f(code) + ")";
    return false;
  }
  // Asks for a GIF89 header, which the control and application extensions below need.
  EGifSetGifVersion(gif, true);
  GifColorType colours[PREVIEW_COLOUR_COUNT];
  for (std::size_t index = 0; index < PREVIEW_PALETTE.size(); ++index) {
    colours[index].Red = PREVIEW_PALETTE[index][0];
    colours[index].Green = PREVIEW_PALETTE[index][1];
    colours[index].Blue = PREVIEW_PALETTE[index][2];
  }
  ColorMapObject* map = GifMakeMapObject(PREVIEW_COLOUR_COUNT, colours);
  // A null map or a failed descriptor clears sound, and every later step checks it.
  bool sound = map != nullptr && EGifPutScreenDesc(gif, width, height, 8, PREVIEW_COLOUR_BACKGROUND, map) == GIF_OK;
  GifFreeMapObject(map);
  // Loop for ever.
  if (sound) {
    static const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    sound = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
            EGifPutExtensionBlock(gif, sizeof(application), application) == GIF_OK &&
            EGifPutExtensionBlock(gif, sizeof(loop), loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
  }

  // The indices of the frame shown so far. Each frame redraws only its
  // dirty rectangles (where the figures were and are, and the counter),
  // restored from the base first; the rest of the picture never changes.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Palette indices currently shown, row after row of width entries; a pixel counts as changed
  // only when its new index differs.
  std::vector<GifByteType> indices(pixels, 0);
  GIF_PALETTE_MAP_TYPE palette;
  const long frame_count = static_cast<long>(plan.times.size());
  // The first figure gives the counter's total, and also the frame it shows.
  const long first_count = scene.figures.empty() ? 0 : scene.figures.front().frame_count;
  // Starts empty, so each view's first union is just the current box.
  std::vector<GIF_RECTANGLE_TYPE> drawn(plan.views.size());  // where each panel's figures were drawn
  std::string draw_failure;
  unsigned char* data = cairo_image_surface_get_data(frame_surface.get());
  const unsigned char* base_data = cairo_image_surface_get_data(base.get());
  for (long frame = 0; sound && frame < frame_count; ++frame) {
    const double time = plan.times[static_cast<std::size_t>(frame)];
    std::vector<GIF_RECTANGLE_TYPE> dirty;
    // Frame 0 converts the whole image. Later frames convert only the counter band and, per view,
    // the box where the figures were and are, so old figure pixels are restored from base.
    if (frame == 0) {
      dirty.push_back({0, 0, width, height});
    } else {
      dirty.push_back({0, height - GIF_COUNTER_HEIGHT, width, height});
    }
    for (std::size_t view = 0; view < plan.views.size(); ++view) {
      const GIF_RECTANGLE_TYPE now = gif_figures_rectangle_get_f(scene, plan.views[view], time, width, height);
      dirty.push_back(gif_rectangle_union_get_f(drawn[view], now));
      drawn[view] = now;
    }
    // Flush before writing pixels directly and mark_dirty after, as cairo requires around direct
    // access to an image surface's data.
    cairo_surface_flush(frame_surface.get());
    for (const GIF_RECTANGLE_TYPE& rectangle : dirty) {
      for (int row = rectangle.top; row < rectangle.bottom; ++row) {
        // Four bytes per RGB24 pixel: row 10, left 3 and stride 2560 give 25612.
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) +
                               static_cast<std::size_t>(rectangle.left) * 4;
        std::memcpy(data + at, base_data + at, static_cast<std::size_t>(rectangle.right - rectangle.left) * 4);
      }
    }
    cairo_surface_mark_dirty(frame_surface.get());
    {
      CONTEXT_POINTER_TYPE context = gif_context_create_f(frame_surface.get());
      cairo_t* cairo = context.get();
      for (const PREVIEW_PANEL_TYPE& panel : plan.views) {
        // Each panel's clip keeps a limb reaching past its edge off the neighbouring panel.
        cairo_reset_clip(cairo);
        cairo_rectangle(cairo, panel.x, panel.y, panel.width, panel.height);
        cairo_clip(cairo);
        for (std::size_t index = 0; index < scene.figures.size(); ++index) {
          const PREVIEW_FIGURE_TYPE& figure = scene.figures[index];
          paint_pose(cairo, figure, preview_figure_frame_get_f(figure, time), panel, preview_figure_colour_get_f(index),
                     GIF_LINE_WIDTH, true);
        }
      }
      cairo_reset_clip(cairo);
      // First_frame 100, 50 frames and shown 7 read "frame 107 of 149" and the time.
      const long shown = scene.figures.empty() ? 0 : preview_figure_frame_get_f(scene.figures.front(), time);
      paint_text(cairo, 10.0, static_cast<double>(height) - 10.0, 13.0,
                 "frame " + std::to_string(options.first_frame + shown) + " of " +
                     std::to_string(options.first_frame + std::max(0L, first_count - 1)) + "   " +
                     gif_number_text_get_f(time, "%.2f s"),
                 PREVIEW_COLOUR_TEXT);
      cairo_surface_flush(frame_surface.get());
      // A failure ends the loop, and draw_failure then takes priority in the message.
      if (cairo_status(cairo) != CAIRO_STATUS_SUCCESS) {
        draw_failure = std::string("cannot be drawn (cairo: ") + cairo_status_to_string(cairo_status(cairo)) + ")";
        sound = false;
        break;
      }
    }
    // The dirty rectangles as indices, and the box of what changed.
    GIF_RECTANGLE_TYPE changed{width, height, 0, 0};
    // Starts inverted (left = width, right = 0), so the first changed pixel sets it.
    for (const GIF_RECTANGLE_TYPE& rectangle : dirty) {
      for (int row = rectangle.top; row < rectangle.bottom; ++row) {
        const unsigned char* line = data + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
        GifByteType* out = &indices[static_cast<std::size_t>(row) * static_cast<std::size_t>(width)];
        for (int column = rectangle.left; column < rectangle.right; ++column) {
          std::uint32_t pixel = 0;
          std::memcpy(&pixel, line + static_cast<std::size_t>(column) * 4, 4);
          const GifByteType index = palette.index_get_f(pixel);
          // Frame 0 counts every pixel, since indices start at zero and could match by chance.
          if (index != out[column] || frame == 0) {
            out[column] = index;
            changed.left = std::min(changed.left, column);
            changed.right = std::max(changed.right, column + 1);
            changed.top = std::min(changed.top, row);
            changed.bottom = std::max(changed.bottom, row + 1);
          }
        }
      }
    }
    if (frame == 0) changed = {0, 0, width, height};
    // Nothing moved: one pixel, as it is.
    if (changed.right <= changed.left) changed = {0, 0, 1, 1};
    // DISPOSE_DO_NOT keeps each frame on screen under the next, which lets later frames hold only
    // their changed box; delays are in hundredths of a second.
    GraphicsControlBlock control;
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = plan.delays[static_cast<std::size_t>(frame)];
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t extension_size = EGifGCBToExtension(&control, extension);
    const int changed_width = changed.right - changed.left;
    sound = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extension_size), extension) == GIF_OK &&
            EGifPutImageDesc(gif, changed.left, changed.top, changed_width, changed.bottom - changed.top, false,
                             nullptr) == GIF_OK;
    // Rows come straight from indices, offset by the box's left column; a failed line stops the
    // rest.
    for (int row = changed.top; sound && row < changed.bottom; ++row) {
      sound = EGifPutLine(gif, &indices[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                        static_cast<std::size_t>(changed.left)],
                          changed_width) == GIF_OK;
    }
  }
  // Read before EGifCloseFile, which frees gif.
  const int write_error = gif->Error;
  int close_code = 0;
  const bool closed = EGifCloseFile(gif, &close_code) == GIF_OK;
  errno = 0;
  const bool file_closed = std::fclose(sink.file) == 0;
  if (!file_closed && sink.cause == 0) sink.cause = errno != 0 ? errno : EIO;
  // The message prefers a drawing failure, then the sink's system cause, then giflib: the write
  // error if closing worked, else the close error.
  if (!sound || !closed || !file_closed) {
    *error = !draw_failure.empty() ? draw_failure
             : sink.cause != 0     ? "cannot be written (" + std::generic_category().message(sink.cause) + ")"
                                   : "cannot be written (" + gif_error_text_get_f(closed ? write_error : close_code) + ")";
    return false;
  }
  return true;
}

}  // namespace preview
