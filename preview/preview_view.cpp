// The pictures' geometry without any drawing: the palette, the views'
// projections, the contact sheet's layout and the animation's timing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "preview_draw.h"

namespace preview {

// Indexed by the PREVIEW_COLOUR_* numbers, so its order must stay in step with them. Figure
// colours and ghost colours each form a consecutive run of PREVIEW_FIGURE_COLOURS entries, which
// the index arithmetic below relies on.
const std::array<std::array<std::uint8_t, 3>, PREVIEW_COLOUR_COUNT> PREVIEW_PALETTE = {{
    {{250, 250, 247}},  // background
    {{255, 255, 255}},  // panel
    {{226, 228, 232}},  // grid
    {{120, 124, 130}},  // ground
    {{40, 42, 46}},     // text
    {{236, 140, 20}},   // root path
    {{214, 36, 36}},    // planted foot
    {{36, 84, 196}},    // figure 1: blue
    {{22, 140, 70}},    // figure 2: green
    {{150, 60, 170}},   // figure 3: purple
    {{0, 140, 150}},    // figure 4: teal
    {{176, 192, 228}},  // ghosts of figure 1
    {{170, 214, 186}},  // ghosts of figure 2
    {{214, 186, 222}},  // ghosts of figure 3
    {{160, 212, 216}},  // ghosts of figure 4
    {{0, 0, 0}},        // unused
}};

// Wraps around, so any number of figures gets a colour, and figures PREVIEW_FIGURE_COLOURS apart
// share one.
int preview_figure_colour_get_f(std::size_t figure) {
  return PREVIEW_COLOUR_FIGURE + static_cast<int>(figure % PREVIEW_FIGURE_COLOURS);
}

// Wraps the same way as the figure colours, so a figure's ghost run entry lines up with its solid
// one.
int preview_ghost_colour_get_f(std::size_t figure) {
  return PREVIEW_COLOUR_GHOST + static_cast<int>(figure % PREVIEW_FIGURE_COLOURS);
}

// Names the view in the pose row's first label. The empty string is reached only for a value
// outside the three cases.
const char* preview_view_name_get_f(PREVIEW_VIEW_TYPE view) {
  switch (view) {
    case PREVIEW_VIEW_TYPE::FRONT:
      return "front";
    case PREVIEW_VIEW_TYPE::SIDE:
      return "side";
    case PREVIEW_VIEW_TYPE::ABOVE:
      return "above";
  }
  return "";
}

namespace {

// A world point's horizontal and vertical coordinates in a view.
void preview_view_coordinates_get(PREVIEW_VIEW_TYPE view, const double* point, double* h, double* v) {
  // Front looks along z, and side looks along x with z running across. Above looks down y, with v
  // = -z, so after point_project flips v, larger z lands lower on the page. Callers initialise h
  // and v, which stay unchanged for any other value.
  switch (view) {
    case PREVIEW_VIEW_TYPE::FRONT:
      *h = point[0];
      *v = point[1];
      return;
    case PREVIEW_VIEW_TYPE::SIDE:
      *h = point[2];
      *v = point[1];
      return;
    case PREVIEW_VIEW_TYPE::ABOVE:
      *h = point[0];
      *v = -point[2];
      return;
  }
}

// Room left around a view's content, as a share of the panel, and the band
// at a panel's top that holds its name.
constexpr double PREVIEW_PANEL_MARGIN_SHARE = 0.06;
constexpr double PREVIEW_PANEL_LABEL_HEIGHT = 18.0;

// Frames `panel` on the box [low_h, high_h] x [low_v, high_v] (centred; the
// smaller of the two scales that fit). `min_span` keeps a box with no
// extent (one point, a flat figure) from an endless scale.
void preview_panel_fit(PREVIEW_PANEL_TYPE* panel, double low_h, double high_h, double low_v, double high_v,
                       double min_span, double top_band) {
  // The floor of min_span keeps a zero extent from dividing to an endless scale; for a single
  // point, both spans are min_span.
  const double span_h = std::max(high_h - low_h, min_span);
  const double span_v = std::max(high_v - low_v, min_span);
  // The margin is 6% of the smaller side; for example, a 400 x 420 panel gets 24 px.
  const double margin = PREVIEW_PANEL_MARGIN_SHARE * std::min(panel->width, panel->height);
  // Clamped to 1 px so a tiny panel still yields a positive, finite scale.
  const double room_w = std::max(1.0, panel->width - 2.0 * margin);
  const double room_h = std::max(1.0, panel->height - 2.0 * margin - top_band);
  // Takes the smaller scale so the box fits both ways; for example, room of 352 x 354 and spans of
  // 1 x 2 give min(352, 177) = 177.
  panel->scale = std::min(room_w / span_h, room_h / span_v);
  const double centre_h = 0.5 * (low_h + high_h);
  const double centre_v = 0.5 * (low_v + high_v);
  // Puts the box's horizontal centre at the panel's centre.
  panel->origin_x = panel->x + 0.5 * panel->width - panel->scale * centre_h;
  if (panel->view == PREVIEW_VIEW_TYPE::ABOVE) {
    // The plus sign is there because point_project subtracts scale * v, so centre_v lands midway
    // down the area below the band.
    panel->origin_y = panel->y + top_band + 0.5 * (panel->height - top_band) + panel->scale * centre_v;
  } else {
    // Upright views stand on the panel's bottom margin: the room left over
    // goes above the figure.
    panel->origin_y = panel->y + panel->height - margin + panel->scale * low_v;
  }
}

// The scene's box as a view sees it.
void preview_view_box_get(const PREVIEW_SCENE_TYPE& scene, PREVIEW_VIEW_TYPE view, double* low_h, double* high_h,
                          double* low_v, double* high_v) {
  // Only the box's two corners are projected. The min and max afterwards are needed because the
  // above view negates z: z from -1 to 3 becomes v from 1 to -3, so low_v is -3 and high_v is 1.
  const double low[3] = {scene.low.x(), scene.low.y(), scene.low.z()};
  const double high[3] = {scene.high.x(), scene.high.y(), scene.high.z()};
  double a_h = 0.0, a_v = 0.0, b_h = 0.0, b_v = 0.0;
  preview_view_coordinates_get(view, low, &a_h, &a_v);
  preview_view_coordinates_get(view, high, &b_h, &b_v);
  *low_h = std::min(a_h, b_h);
  *high_h = std::max(a_h, b_h);
  *low_v = std::min(a_v, b_v);
  *high_v = std::max(a_v, b_v);
}

// The smallest span a view frames: a hundredth of the scene's largest, and
// never 0.
double preview_min_span_get_f(const PREVIEW_SCENE_TYPE& scene) {
  // For example, a scene 2 units tall at most gives 0.02. An empty scene, or one point, has a
  // largest extent of 0 and gets 1.0.
  const double largest = (scene.high - scene.low).maxCoeff();
  return largest > 0.0 && std::isfinite(largest) ? largest / 100.0 : 1.0;
}

// The widths of views side by side in `room` pixels: each in proportion to
// how wide its box is for its height, so that the views come out near one
// scale (a walk along z gets a wide side view and a narrow front one), but
// none narrower than PREVIEW_VIEW_SHARE_LEAST of an even share.
constexpr double PREVIEW_VIEW_SHARE_LEAST = 0.5;

// Shares start in proportion to each view's aspect. Any share below `least` is pinned there, and
// the rest split what is left in proportion. For example, aspects 0.2 and 1.8 give shares 0.1 and
// 0.9; `least` is 0.25, so the first is pinned at 0.25 and the second gets 0.9 / 0.9 * 0.75 =
// 0.75. `views` must be non-empty, since `even` divides by its size.
std::vector<double> preview_view_widths_get_f(const PREVIEW_SCENE_TYPE& scene, const std::vector<PREVIEW_VIEW_TYPE>& views,
                                              double room, double min_span) {
  std::vector<double> aspects;
  double total = 0.0;
  for (const PREVIEW_VIEW_TYPE view : views) {
    double low_h = 0.0, high_h = 0.0, low_v = 0.0, high_v = 0.0;
    preview_view_box_get(scene, view, &low_h, &high_h, &low_v, &high_v);
    const double aspect = std::max(high_h - low_h, min_span) / std::max(high_v - low_v, min_span);
    // A NaN or infinite aspect counts as 1, so one bad box cannot swallow the total.
    aspects.push_back(std::isfinite(aspect) ? aspect : 1.0);
    total += aspects.back();
  }
  const double even = 1.0 / static_cast<double>(views.size());
  const double least = PREVIEW_VIEW_SHARE_LEAST * even;
  std::vector<double> shares;
  double free_total = 0.0;
  double fixed = 0.0;
  for (const double aspect : aspects) {
    const double share = total > 0.0 ? aspect / total : even;
    shares.push_back(share);
    if (share < least) {
      fixed += least;
    } else {
      free_total += share;
    }
  }
  std::vector<double> widths;
  for (const double share : shares) {
    // When no share is free (every view is pinned), each view gets an even share. Otherwise the
    // fitted shares sum to 1, so the widths fill `room`.
    const double fitted = share < least ? least : (free_total > 0.0 ? share / free_total * (1.0 - fixed) : even);
    widths.push_back(fitted * room);
  }
  return widths;
}

std::string preview_number_text_get_f(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// Image y grows downward, so v is subtracted: a higher point gets a smaller pixel_y.
void PREVIEW_PANEL_TYPE::point_project(const float* point, double* pixel_x, double* pixel_y) const {
  const double world[3] = {point[0], point[1], point[2]};
  double h = 0.0, v = 0.0;
  preview_view_coordinates_get(view, world, &h, &v);
  *pixel_x = origin_x + scale * h;
  *pixel_y = origin_y - scale * v;
}

// Takes the lowest height any foot reaches on any frame of any figure. With no feet anywhere, it
// falls back to the scene box's lowest y.
double preview_ground_height_get_f(const PREVIEW_SCENE_TYPE& scene) {
  double ground = std::numeric_limits<double>::infinity();
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    const std::size_t points = figure.point_count_get_f();
    for (const int foot : figure.feet) {
      for (long frame = 0; frame < figure.frame_count; ++frame) {
        ground = std::min(ground, static_cast<double>(
                                      figure.positions[(static_cast<std::size_t>(frame) * points + static_cast<std::size_t>(foot)) * 3 + 1]));
      }
    }
  }
  return std::isfinite(ground) ? ground : scene.low.y();
}

// Rounds to the nearest frame and clamps to [0, frame_count - 1]; for example, 0.51 s at 30 fps
// gives floor(15.3 + 0.5) = 15. A NaN or negative time fails the `frame > 0` test and gives 0.
long preview_figure_frame_get_f(const PREVIEW_FIGURE_TYPE& figure, double seconds) {
  if (figure.frame_count <= 1) return 0;
  const double frame = std::floor(seconds * figure.frame_rate + 0.5);
  if (!(frame > 0.0)) return 0;
  return frame >= static_cast<double>(figure.frame_count - 1) ? figure.frame_count - 1 : static_cast<long>(frame);
}

// The longest figure's duration, or 0 for an empty scene or one whose figures have one frame each.
double preview_scene_duration_get_f(const PREVIEW_SCENE_TYPE& scene) {
  double duration = 0.0;
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) duration = std::max(duration, figure.duration_get_f());
  return duration;
}

// One line per figure, in figure order so the lines match the swatch colours. End sites are not
// counted as joints. For example: "walk: 24 joints, 121 frames at 30 fps, 4.00 s, height 1.75 m",
// where 4.00 = (121 - 1) / 30.
std::vector<std::string> preview_caption_lines_get_f(const PREVIEW_SCENE_TYPE& scene) {
  std::vector<std::string> lines;
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    const long joints = static_cast<long>(std::count(figure.end_sites.begin(), figure.end_sites.end(), false));
    std::string line = figure.label + ": " + std::to_string(joints) + (joints == 1 ? " joint, " : " joints, ") +
                       std::to_string(figure.frame_count) + (figure.frame_count == 1 ? " frame" : " frames") +
                       " at " + preview_number_text_get_f(figure.frame_rate, "%g") + " fps, " +
                       preview_number_text_get_f(figure.duration_get_f(), "%.2f") + " s, height " +
                       preview_number_text_get_f(figure.height, "%.3g") + " " +
                       (figure.units.empty() ? std::string("(units unknown)") : figure.units);
    lines.push_back(line);
  }
  return lines;
}

PREVIEW_SHEET_LAYOUT_TYPE preview_sheet_layout_get_f(const PREVIEW_SCENE_TYPE& scene,
                                                     const PREVIEW_SHEET_OPTIONS_TYPE& options) {
  constexpr double margin = 16.0;
  constexpr double gap = 12.0;
  constexpr double caption_line = 20.0;
  constexpr double view_height = 420.0;
  constexpr double pose_height = 230.0;
  constexpr double pose_label = 34.0;
  PREVIEW_SHEET_LAYOUT_TYPE layout;
  layout.width = std::max(320, options.width);
  const double width = static_cast<double>(layout.width);
  layout.caption.x = margin;
  layout.caption.y = margin;
  layout.caption.width = width - 2.0 * margin;
  // Room for at least one caption line even with no figures, plus 4 px of slack.
  layout.caption.height = caption_line * static_cast<double>(std::max<std::size_t>(1, scene.figures.size())) + 4.0;

  const double min_span = preview_min_span_get_f(scene);
  std::vector<PREVIEW_VIEW_TYPE> views{PREVIEW_VIEW_TYPE::FRONT, PREVIEW_VIEW_TYPE::SIDE};
  if (options.above) views.push_back(PREVIEW_VIEW_TYPE::ABOVE);
  // The room excludes the side margins and the gaps between views; for example, a width of 1200
  // with two views leaves 1200 - 32 - 12 = 1156.
  const std::vector<double> view_widths = preview_view_widths_get_f(
      scene, views, width - 2.0 * margin - gap * static_cast<double>(views.size() - 1), min_span);
  const double views_top = layout.caption.y + layout.caption.height + gap;
  const double ground = preview_ground_height_get_f(scene);
  double view_x = margin;
  for (std::size_t index = 0; index < views.size(); ++index) {
    PREVIEW_PANEL_TYPE panel;
    panel.view = views[index];
    // Edges are floored to whole pixels, and the width comes from the floored right edge, so
    // neighbouring panels neither overlap nor drift as fractions add up.
    panel.x = std::floor(view_x);
    panel.y = views_top;
    panel.width = std::floor(view_x + view_widths[index]) - panel.x;
    view_x += view_widths[index] + gap;
    panel.height = view_height;
    panel.ground_y = ground;
    double low_h = 0.0, high_h = 0.0, low_v = 0.0, high_v = 0.0;
    preview_view_box_get(scene, panel.view, &low_h, &high_h, &low_v, &high_v);
    preview_panel_fit(&panel, low_h, high_h, low_v, high_v, min_span, PREVIEW_PANEL_LABEL_HEIGHT);
    layout.views.push_back(panel);
  }

  // The row of poses: from the view in which the root travels furthest, so
  // a walk shows its stride; every cell at one scale, centred on what it
  // shows, the ground at one height.
  // No more poses than the longest take has frames.
  long frames = 1;
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) frames = std::max(frames, figure.frame_count);
  // Clamped to between 1 and the longest take's frame count; for example, 8 poses asked of a
  // 5-frame take give 5 cells.
  const int count = static_cast<int>(std::min<long>(std::max(1, options.pose_count), frames));
  const double duration = preview_scene_duration_get_f(scene);
  for (int index = 0; index < count; ++index) {
    // Even times from 0 to the duration inclusive; for example, 5 poses of a 4 s take fall at 0,
    // 1, 2, 3 and 4 s. The first time is always 0.
    layout.pose_times.push_back(count == 1 ? 0.0 : duration * static_cast<double>(index) / static_cast<double>(count - 1));
  }
  double travel_x = 0.0, travel_z = 0.0;
  for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
    // Per-figure ranges of the root. A figure with no frames keeps its infinities and is skipped
    // below.
    double low_x = std::numeric_limits<double>::infinity(), high_x = -low_x, low_z = low_x, high_z = -low_x;
    for (long frame = 0; frame < figure.frame_count; ++frame) {
      const float* root = &figure.root_path[static_cast<std::size_t>(frame) * 3];
      low_x = std::min(low_x, static_cast<double>(root[0]));
      high_x = std::max(high_x, static_cast<double>(root[0]));
      low_z = std::min(low_z, static_cast<double>(root[2]));
      high_z = std::max(high_z, static_cast<double>(root[2]));
    }
    if (figure.frame_count > 0) {
      travel_x = std::max(travel_x, high_x - low_x);
      travel_z = std::max(travel_z, high_z - low_z);
    }
  }
  // A tie, including no travel at all, goes to the side view.
  const PREVIEW_VIEW_TYPE pose_view = travel_x > travel_z ? PREVIEW_VIEW_TYPE::FRONT : PREVIEW_VIEW_TYPE::SIDE;
  const double pose_gap = 6.0;
  // Equal cells fill the width; for example, 1200 px and 6 poses give (1168 - 30) / 6 = 189.67 px.
  const double pose_width = (width - 2.0 * margin - pose_gap * static_cast<double>(count - 1)) / static_cast<double>(count);
  const double poses_top = views_top + view_height + gap;
  std::vector<double> centres;
  double half_span = 0.0;
  double low_v = 0.0, high_v = 0.0, unused_h = 0.0;
  // The vertical range comes from the whole scene's box, so every cell shares one ground line and
  // height. The horizontal range from this call is discarded.
  preview_view_box_get(scene, pose_view, &unused_h, &unused_h, &low_v, &high_v);
  // For each time, finds the horizontal extent of all figures at that moment. `centres` keeps its
  // middle, and `half_span` the widest half-extent over all times, so every cell frames the same
  // width.
  for (const double time : layout.pose_times) {
    double low_h = std::numeric_limits<double>::infinity(), high_h = -low_h;
    for (const PREVIEW_FIGURE_TYPE& figure : scene.figures) {
      const std::size_t points = figure.point_count_get_f();
      const long frame = preview_figure_frame_get_f(figure, time);
      for (std::size_t point = 0; point < points && figure.frame_count > 0; ++point) {
        const float* at = &figure.positions[(static_cast<std::size_t>(frame) * points + point) * 3];
        const double world[3] = {at[0], at[1], at[2]};
        double h = 0.0, v = 0.0;
        preview_view_coordinates_get(pose_view, world, &h, &v);
        low_h = std::min(low_h, h);
        high_h = std::max(high_h, h);
      }
    }
    // With no points at all the extent stays inverted (infinities), and it is reset to 0 so the
    // centre is finite.
    if (!(low_h <= high_h)) low_h = high_h = 0.0;
    centres.push_back(0.5 * (low_h + high_h));
    half_span = std::max(half_span, 0.5 * (high_h - low_h));
  }
  for (int index = 0; index < count; ++index) {
    PREVIEW_PANEL_TYPE panel;
    panel.view = pose_view;
    panel.x = margin + static_cast<double>(index) * (pose_width + pose_gap);
    panel.y = poses_top;
    panel.width = pose_width;
    panel.height = pose_height;
    panel.ground_y = ground;
    const double centre = centres[static_cast<std::size_t>(index)];
    // This fit's scale is only a candidate. The loops below replace it with the row's smallest
    // scale.
    preview_panel_fit(&panel, centre - half_span, centre + half_span, low_v, high_v, min_span, 0.0);
    layout.poses.push_back(panel);
  }
  // One scale for every cell: the smallest, each cell still centred.
  double scale = std::numeric_limits<double>::infinity();
  for (const PREVIEW_PANEL_TYPE& panel : layout.poses) scale = std::min(scale, panel.scale);
  for (std::size_t index = 0; index < layout.poses.size(); ++index) {
    PREVIEW_PANEL_TYPE& panel = layout.poses[index];
    panel.scale = scale;
    // Re-centres each cell with the shared scale, and puts low_v on the bottom margin, as
    // preview_panel_fit does for upright views with no top band.
    panel.origin_x = panel.x + 0.5 * panel.width - scale * centres[index];
    panel.origin_y = panel.y + panel.height - PREVIEW_PANEL_MARGIN_SHARE * std::min(panel.width, panel.height) +
                     scale * low_v;
  }
  // Rounded up so the last label row and the bottom margin fit within whole pixels.
  layout.height = static_cast<int>(std::ceil(poses_top + pose_height + pose_label + margin));
  return layout;
}

// Higher rates are divided by the smallest whole number that brings them within
// PREVIEW_GIF_RATE_HIGHEST, so each animation frame falls on every n-th frame of the take; with a
// ceiling of 50, for example, 120 fps becomes 120 / 3 = 40. A non-positive or non-finite rate
// gives 30.
double preview_gif_rate_get_f(double frame_rate) {
  if (!(frame_rate > 0.0) || !std::isfinite(frame_rate)) return 30.0;
  if (frame_rate <= PREVIEW_GIF_RATE_HIGHEST) return frame_rate;
  return frame_rate / std::ceil(frame_rate / PREVIEW_GIF_RATE_HIGHEST);
}

bool preview_gif_plan_get_f(const PREVIEW_SCENE_TYPE& scene, const PREVIEW_GIF_OPTIONS_TYPE& options,
                            PREVIEW_GIF_PLAN_TYPE* plan, std::string* error) {
  PREVIEW_GIF_PLAN_TYPE result;
  // The first figure's rate sets the default.
  const double own = scene.figures.empty() ? 30.0 : scene.figures.front().frame_rate;
  result.frame_rate = options.frame_rate > 0.0 ? options.frame_rate : preview_gif_rate_get_f(own);
  // An explicit rate skips preview_gif_rate_get_f, so the range is checked here. The negated form
  // also rejects NaN.
  if (!(result.frame_rate >= 1.0 && result.frame_rate <= PREVIEW_GIF_RATE_HIGHEST)) {
    *error = "an animation plays from 1 to " + preview_number_text_get_f(PREVIEW_GIF_RATE_HIGHEST, "%g") +
             " frames per second, not " + preview_number_text_get_f(result.frame_rate, "%g");
    return false;
  }
  const double duration = preview_scene_duration_get_f(scene);
  // The frames whose time lies within the take (a rounding's slack kept).
  const double last = std::floor(duration * result.frame_rate + 1e-6);
  // Checked in double, before conversion to long, so a huge duration cannot overflow the count.
  if (last + 1.0 > static_cast<double>(PREVIEW_GIF_FRAME_LIMIT)) {
    *error = "the animation would have " + preview_number_text_get_f(last + 1.0, "%.0f") +
             " frames, more than a preview plays (" + std::to_string(PREVIEW_GIF_FRAME_LIMIT) +
             "); choose a range with --start and --end, or a lower --fps";
    return false;
  }
  const long frames = static_cast<long>(last) + 1;
  for (long frame = 0; frame < frames; ++frame) {
    result.times.push_back(static_cast<double>(frame) / result.frame_rate);
    // Delays are in hundredths of a second, taken from rounded cumulative times so rounding does
    // not drift. At 30 fps, frame 0 runs from 0 to 3, frame 1 from 3 to 7, and frame 2 from 7 to
    // 10, giving delays of 3, 4 and 3.
    const double from = std::floor(100.0 * static_cast<double>(frame) / result.frame_rate + 0.5);
    const double to = std::floor(100.0 * static_cast<double>(frame + 1) / result.frame_rate + 0.5);
    result.delays.push_back(static_cast<int>(to - from));
  }
  result.width = std::max(240, options.width);
  result.height = std::max(160, options.height);
  constexpr double margin = 8.0;
  constexpr double counter = 24.0;
  const double min_span = preview_min_span_get_f(scene);
  const double ground = preview_ground_height_get_f(scene);
  const std::vector<PREVIEW_VIEW_TYPE> views{PREVIEW_VIEW_TYPE::FRONT, PREVIEW_VIEW_TYPE::SIDE};
  // The room excludes three margins: left, between the two views, and right.
  const std::vector<double> view_widths =
      preview_view_widths_get_f(scene, views, static_cast<double>(result.width) - 3.0 * margin, min_span);
  double view_x = margin;
  for (std::size_t index = 0; index < views.size(); ++index) {
    PREVIEW_PANEL_TYPE panel;
    panel.view = views[index];
    panel.x = std::floor(view_x);
    panel.y = margin;
    panel.width = std::floor(view_x + view_widths[index]) - panel.x;
    view_x += view_widths[index] + margin;
    // The height leaves a margin above and below, plus a 24 px band at the bottom for the counter.
    panel.height = static_cast<double>(result.height) - 2.0 * margin - counter;
    panel.ground_y = ground;
    double low_h = 0.0, high_h = 0.0, low_v = 0.0, high_v = 0.0;
    preview_view_box_get(scene, panel.view, &low_h, &high_h, &low_v, &high_v);
    preview_panel_fit(&panel, low_h, high_h, low_v, high_v, min_span, PREVIEW_PANEL_LABEL_HEIGHT);
    result.views.push_back(panel);
  }
  *plan = std::move(result);
  return true;
}

}  // namespace preview
