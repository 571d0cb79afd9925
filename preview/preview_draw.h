// Pictures of a scene (preview_scene.h): a contact sheet (PNG, drawn with
// cairo) and an animation (GIF, drawn with cairo and written with giflib).
//
// Both are orthographic views of the scene's y-up space:
// - front: from +z looking back along -z; x to the right, y up;
// - side: from -x (the figure's right when it faces +z); z to the right, y up;
// - above: from +y looking down; x to the right, z down the picture.
// Each view is framed on the scene's box (every point of every figure on
// every frame), so a take of any size, units and travel fits. The ground is
// drawn at the lowest height any foot reaches (the lowest point when no
// feet were found), with a grid of round lengths.
//
// Colours come from one fixed palette (PREVIEW_PALETTE), the figures taking
// PREVIEW_COLOUR_FIGURE + i in turn: an animation's frames are drawn
// without antialiasing, so every pixel is a palette colour and needs no
// quantisation. Pictures are made the same byte for byte on every run.
//
// Without cairo and giflib (a build that found neither, such as a cross
// build) the writers answer false with an error saying so.
#ifndef PREVIEW_PREVIEW_DRAW_H
#define PREVIEW_PREVIEW_DRAW_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "preview_scene.h"

namespace preview {

// ---------------------------------------------------------------- palette

enum PREVIEW_COLOUR_TYPE : int {
  PREVIEW_COLOUR_BACKGROUND = 0,
  PREVIEW_COLOUR_PANEL = 1,   // a panel's own background
  PREVIEW_COLOUR_GRID = 2,
  PREVIEW_COLOUR_GROUND = 3,
  PREVIEW_COLOUR_TEXT = 4,
  PREVIEW_COLOUR_PATH = 5,    // the root's path
  PREVIEW_COLOUR_PLANTED = 6, // a foot on a frame where it is planted
  PREVIEW_COLOUR_FIGURE = 7,  // figure i: PREVIEW_COLOUR_FIGURE + i % PREVIEW_FIGURE_COLOURS
  PREVIEW_COLOUR_GHOST = 11,  // figure i's faint poses: PREVIEW_COLOUR_GHOST + i % PREVIEW_FIGURE_COLOURS
  PREVIEW_COLOUR_COUNT = 16
};
constexpr int PREVIEW_FIGURE_COLOURS = 4;

// Red, green, blue of each colour.
extern const std::array<std::array<std::uint8_t, 3>, PREVIEW_COLOUR_COUNT> PREVIEW_PALETTE;

int preview_figure_colour_get_f(std::size_t figure);
int preview_ghost_colour_get_f(std::size_t figure);

// ---------------------------------------------------------------- views

enum class PREVIEW_VIEW_TYPE { FRONT, SIDE, ABOVE };

// "front", "side", "above".
const char* preview_view_name_get_f(PREVIEW_VIEW_TYPE view);

// A rectangle of the picture that shows a view: a world point lands at
// (origin_x + scale * h, origin_y - scale * v), h and v being the view's
// horizontal and vertical world coordinates (for the view from above v is
// -z, so +z runs down the picture).
struct PREVIEW_PANEL_TYPE {
  PREVIEW_VIEW_TYPE view = PREVIEW_VIEW_TYPE::FRONT;
  double x = 0.0;  // the rectangle, in pixels
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double scale = 1.0;  // pixels per unit of length
  double origin_x = 0.0;
  double origin_y = 0.0;
  double ground_y = 0.0;  // the ground's world height (y)

  // Where a world point lands, in pixels.
  void point_project(const float* point, double* pixel_x, double* pixel_y) const;
};

// The ground's height: the lowest any foot of any figure reaches, or the
// scene's lowest point when no figure has feet.
double preview_ground_height_get_f(const PREVIEW_SCENE_TYPE& scene);

// The frame of `figure` shown at `seconds` (the nearest, within the take).
long preview_figure_frame_get_f(const PREVIEW_FIGURE_TYPE& figure, double seconds);

// The longest duration of the scene's figures, in seconds.
double preview_scene_duration_get_f(const PREVIEW_SCENE_TYPE& scene);

// ---------------------------------------------------------------- contact sheet

struct PREVIEW_SHEET_OPTIONS_TYPE {
  int width = 1280;        // pixels
  int pose_count = 8;      // poses in the row
  bool above = false;      // also the view from above
  long first_frame = 0;    // the input's number of the scene's frame 0 (a range's start)
};

struct PREVIEW_SHEET_LAYOUT_TYPE {
  int width = 0;
  int height = 0;
  PREVIEW_PANEL_TYPE caption;               // the caption's band (x, y, width, height only)
  std::vector<PREVIEW_PANEL_TYPE> views;    // front, side (and above)
  std::vector<PREVIEW_PANEL_TYPE> poses;    // the row of poses, in time order
  std::vector<double> pose_times;           // the time each pose shows, seconds
};

// The sheet's layout for a scene: what preview_png_write_f draws where.
PREVIEW_SHEET_LAYOUT_TYPE preview_sheet_layout_get_f(const PREVIEW_SCENE_TYPE& scene,
                                                     const PREVIEW_SHEET_OPTIONS_TYPE& options);

// The lines of the caption: one per figure ("walk.bvh: 31 joints, 278
// frames at 120 fps, 2.31 s, height 170 cm").
std::vector<std::string> preview_caption_lines_get_f(const PREVIEW_SCENE_TYPE& scene);

// Writes the contact sheet of `scene` as a PNG file at `path`. False, with
// `error` (without the path), when it cannot be drawn or written.
bool preview_png_write_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_SHEET_OPTIONS_TYPE& options,
                         const std::string& path, std::string* error);

// ---------------------------------------------------------------- animation

// GIF delays are whole hundredths of a second; a browser plays a delay
// below 2 hundredths slower than asked, so no animation runs above 50
// frames per second.
constexpr double PREVIEW_GIF_RATE_HIGHEST = 50.0;
// At most this many frames in one animation (bounded work).
constexpr long PREVIEW_GIF_FRAME_LIMIT = 3000;

struct PREVIEW_GIF_OPTIONS_TYPE {
  int width = 800;         // pixels
  int height = 420;
  double frame_rate = 0.0; // frames per second; 0: the first figure's own (see below)
  long first_frame = 0;    // the input's number of the scene's frame 0
};

struct PREVIEW_GIF_PLAN_TYPE {
  int width = 0;
  int height = 0;
  double frame_rate = 0.0;
  std::vector<double> times;          // the time each frame shows, seconds
  std::vector<int> delays;            // hundredths of a second each frame stays
  std::vector<PREVIEW_PANEL_TYPE> views;  // front and side
};

// The default rate of an animation of a take at `frame_rate`: the take's
// own when it is at most PREVIEW_GIF_RATE_HIGHEST, else the take's divided
// by the smallest whole number that brings it there (120 fps plays at 40),
// so every frame shown is a frame of the take.
double preview_gif_rate_get_f(double frame_rate);

// What the animation holds: frame k shows the time k / rate, from 0 to the
// longest duration; frame k stays from round(100 k / rate) to
// round(100 (k + 1) / rate) hundredths, so the delays alternate where the
// rate does not divide 100 and the whole loop lasts frames / rate seconds
// to the nearest hundredth (the take's duration plus its last frame's own
// time). False, with `error`, for a rate out of range or more frames than
// PREVIEW_GIF_FRAME_LIMIT.
bool preview_gif_plan_get_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_GIF_OPTIONS_TYPE& options,
                            PREVIEW_GIF_PLAN_TYPE* plan, std::string* error);

// Writes the animation of `scene` as a looping GIF file at `path`. False,
// with `error` (without the path), when it cannot be drawn or written.
bool preview_gif_write_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_GIF_OPTIONS_TYPE& options,
                         const std::string& path, std::string* error);

}  // namespace preview

#endif  // PREVIEW_PREVIEW_DRAW_H
