// Drawing shared by the contact sheet and the animation, on cairo: a view's
// backdrop (grid, ground, name), the roots' paths, footprints and a figure's
// pose. Internal to the preview room.
#ifndef PREVIEW_PREVIEW_PAINT_H
#define PREVIEW_PREVIEW_PAINT_H

#include <string>

#include <cairo.h>

#include "preview_draw.h"

namespace preview {

void paint_colour_set(cairo_t* cairo, int colour);
// A round length for the grid: 1, 2 or 5 times a power of ten, near a tenth
// of the scene's largest extent.
double paint_grid_step_get_f(const PREVIEW_SCENE_TYPE& scene);
// The panel's background, grid and ground, its name when `named`; clips
// what follows to the panel (cairo_reset_clip ends it).
void paint_backdrop(cairo_t* cairo, const PREVIEW_PANEL_TYPE& panel, double grid_step, bool named);
// Every figure's root path over the whole take.
void paint_root_paths(cairo_t* cairo, const PREVIEW_SCENE_TYPE& scene, const PREVIEW_PANEL_TYPE& panel);
// Every figure's feet where they are planted, as small dots.
void paint_footprints(cairo_t* cairo, const PREVIEW_SCENE_TYPE& scene, const PREVIEW_PANEL_TYPE& panel);
// A figure's pose at a frame: bones in `colour`, planted feet in the
// planted colour when `feet`.
void paint_pose(cairo_t* cairo, const PREVIEW_FIGURE_TYPE& figure, long frame, const PREVIEW_PANEL_TYPE& panel,
                int colour, double line_width, bool feet);
// Text with its baseline's left end at (x, y).
void paint_text(cairo_t* cairo, double x, double y, double size, const std::string& text, int colour);
// Arranges, once, for cairo's caches (fonts above all) to be released when
// the program ends, so that a leak checker sees only what the program lost.
void paint_caches_release_at_exit();
// "cairo: out of memory" and the like; "" when the surface is sound.
std::string paint_surface_error_get_f(cairo_surface_t* surface);

}  // namespace preview

#endif  // PREVIEW_PREVIEW_PAINT_H
