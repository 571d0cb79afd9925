// The player page: one self-contained HTML file that plays a scene in any
// browser, offline. The positions are computed here and embedded; the page
// (preview/player/, built into the program) only decodes and draws them on a
// 2D canvas with its own perspective projection.
//
// What the page holds for each figure: its names, parents, feet, frame rate
// and height, the root's path as float32 and every point relative to the
// root as int16 scaled per axis to the figure's largest reach from its root
// (both little-endian, base64). A point is thus within half a step of
// (reach / 32767) of the scene's position, however far the figure travels.
#ifndef PREVIEW_PREVIEW_HTML_H
#define PREVIEW_PREVIEW_HTML_H

#include <cstddef>
#include <string>

#include "preview_scene.h"

namespace preview {

// At most this many points times frames in one page (about 8 bytes of page
// each): beyond it a browser would struggle to load it.
constexpr std::size_t PREVIEW_HTML_POINT_FRAME_LIMIT = 10000000;

// The whole page of `scene` in `page`. False, with `error`, for a scene with
// no figure, beyond the limit, or holding a position that is not finite.
bool preview_html_text_get_f(const PREVIEW_SCENE_TYPE& scene, std::string* page, std::string* error);

// The page written to `path`: written under a scratch name beside it and
// moved into place only when whole, so a failed write leaves no half page
// and an earlier file as it was. False, with `error` naming the file.
bool preview_html_write_f(const PREVIEW_SCENE_TYPE& scene, const std::string& path, std::string* error);

}  // namespace preview

#endif  // PREVIEW_PREVIEW_HTML_H
