/*
 * Writes no player page: always returns false with an error message.
 */
#include "preview_html.h"

bool preview_html_write_f(const preview::PREVIEW_SCENE_TYPE&, const std::string&, std::string* error) {
  *error = "the player page is not built yet";
  return false;
}
