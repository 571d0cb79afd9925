// Pictures read back as the tests look at them: a PNG file through cairo, a
// GIF file through giflib (every frame composed as a viewer shows it), and
// the pixels of a colour counted and boxed.
#ifndef TESTS_PREVIEW_PREVIEW_PICTURE_H
#define TESTS_PREVIEW_PREVIEW_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

struct PICTURE_TYPE {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row

  std::uint32_t at_f(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// A rectangle of pixels: columns left .. right - 1, rows top .. bottom - 1.
struct PICTURE_BOX_TYPE {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  long count = 0;  // pixels found (0: the box is empty)
};

// False, with `error`, when the file is no PNG that cairo reads.
bool picture_png_read_f(const std::string& path, PICTURE_TYPE* picture, std::string* error);

struct ANIMATION_TYPE {
  int width = 0;
  int height = 0;
  std::vector<int> delays;            // hundredths of a second, one per frame
  std::vector<PICTURE_TYPE> frames;   // each composed over the ones before it
  bool loops = false;                 // carries the looping application block
};

// False, with `error`, when the file is no GIF that giflib reads. Only the
// first `frames_kept` frames are composed and kept (every delay is).
bool animation_gif_read_f(const std::string& path, ANIMATION_TYPE* animation, std::string* error,
                          std::size_t frames_kept = static_cast<std::size_t>(-1));

// 0xRRGGBB of a palette colour of the preview.
std::uint32_t picture_colour_get_f(int colour);

// The box of the pixels of `colour` within [left, right) x [top, bottom)
// (the whole picture when right is 0).
PICTURE_BOX_TYPE picture_colour_box_get_f(const PICTURE_TYPE& picture, std::uint32_t colour, int left = 0,
                                          int top = 0, int right = 0, int bottom = 0);

// The file's bytes.
std::string picture_file_bytes_get_f(const std::string& path);

#endif  // TESTS_PREVIEW_PREVIEW_PICTURE_H
