// The picture writers of a build without cairo and giflib (a cross build):
// each says what is missing.
#include "preview_draw.h"

namespace preview {

bool preview_png_write_f(const PREVIEW_SCENE_TYPE&, const PREVIEW_SHEET_OPTIONS_TYPE&, const std::string&,
                         std::string* error) {
  *error = "this movara draws no PNG pictures (built without cairo)";
  return false;
}

bool preview_gif_write_f(const PREVIEW_SCENE_TYPE&, const PREVIEW_GIF_OPTIONS_TYPE&, const std::string&,
                         std::string* error) {
  *error = "this movara draws no GIF animations (built without cairo and giflib)";
  return false;
}

}  // namespace preview
