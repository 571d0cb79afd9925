// The player page of a scene: one self-contained HTML file.
#ifndef PREVIEW_PREVIEW_HTML_H
#define PREVIEW_PREVIEW_HTML_H

#include <string>

#include "preview_scene.h"

// Writes the player page of `scene` at `path`. False, with `error` (without
// the path), when it cannot be written.
bool preview_html_write_f(const preview::PREVIEW_SCENE_TYPE& scene, const std::string& path, std::string* error);

#endif  // PREVIEW_PREVIEW_HTML_H
