/*
 * Reads the PNG and GIF files the preview writes back into plain arrays of 0xRRGGBB pixels, so
 * tests can look for colours instead of comparing bytes. A PNG goes through a cairo image surface
 * and is copied row by row. A GIF is read whole by giflib, and each of its images is painted onto
 * one running canvas, which is copied after each image so that a frame shows everything drawn
 * before it. Palette colours are turned into the same 0xRRGGBB form, and picture_colour_box_get_f
 * then finds the extent and count of one colour within a clipped rectangle.
 */
#include "preview_picture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include <cairo.h>
#include <gif_lib.h>

#include "preview_draw.h"

bool picture_png_read_f(const std::string& path, PICTURE_TYPE* picture, std::string* error) {
  // On failure cairo hands back an error surface rather than null, so the status decides, and that
  // surface still has to be destroyed.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    *error = path + ": " + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return false;
  }
  // Flushing finishes any pending drawing before the pixel memory is read directly.
  cairo_surface_flush(surface);
  PICTURE_TYPE result;
  result.width = cairo_image_surface_get_width(surface);
  result.height = cairo_image_surface_get_height(surface);
  // A row may hold more than width × 4 bytes, so rows are stepped by the stride, not by the width.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
  for (int row = 0; row < result.height; ++row) {
    for (int column = 0; column < result.width; ++column) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, data + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) +
                              static_cast<std::size_t>(column) * 4, 4);
      // Cairo keeps each pixel as one native-endian 32-bit word with alpha in the top byte, so
      // masking that byte off leaves red, green and blue in 0xRRGGBB order.
      result.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(result.width) +
                    static_cast<std::size_t>(column)] = pixel & 0xffffffu;
    }
  }
  cairo_surface_destroy(surface);
  *picture = std::move(result);
  return true;
}

bool animation_gif_read_f(const std::string& path, ANIMATION_TYPE* animation, std::string* error,
                          std::size_t frames_kept) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (gif == nullptr) {
    *error = path + ": " + GifErrorString(code);
    return false;
  }
  // DGifSlurp reads every image and its extension blocks into memory, which the loop below walks.
  if (DGifSlurp(gif) != GIF_OK) {
    *error = path + ": " + GifErrorString(gif->Error);
    DGifCloseFile(gif, &code);
    return false;
  }
  ANIMATION_TYPE result;
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  PICTURE_TYPE canvas;
  canvas.width = result.width;
  canvas.height = result.height;
  // The canvas starts black and is never cleared between images, so any pixel an image leaves
  // uncovered keeps its earlier colour.
  canvas.pixels.assign(static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height), 0);
  for (int index = 0; index < gif->ImageCount; ++index) {
    const SavedImage& image = gif->SavedImages[index];
    GraphicsControlBlock control;
    // One delay is pushed for each image, -1 when it has no graphics control block, so delays
    // stays aligned with the images.
    result.delays.push_back(DGifSavedExtensionToGCB(gif, index, &control) == GIF_OK ? control.DelayTime : -1);
    for (int block = 0; block < image.ExtensionBlockCount; ++block) {
      const ExtensionBlock& extension = image.ExtensionBlocks[block];
      // Any image carrying the NETSCAPE2.0 application block marks the whole animation as looping.
      if (extension.Function == APPLICATION_EXT_FUNC_CODE && extension.ByteCount == 11 &&
          std::memcmp(extension.Bytes, "NETSCAPE2.0", 11) == 0) {
        result.loops = true;
      }
    }
    // Images past frames_kept still add their delay and loop flag but are not composed; with the
    // default, the largest size_t, every image is kept.
    if (result.frames.size() >= frames_kept) continue;
    // An image's own colour map wins over the global one.
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& desc = image.ImageDesc;
    for (int row = 0; row < desc.Height; ++row) {
      for (int column = 0; column < desc.Width; ++column) {
        const int x = desc.Left + column;
        const int y = desc.Top + row;
        // Pixels outside the logical screen, and every pixel of an image with no colour map at
        // all, are left unpainted.
        if (x >= canvas.width || y >= canvas.height || map == nullptr) continue;
        const int colour = image.RasterBits[static_cast<std::size_t>(row) * static_cast<std::size_t>(desc.Width) +
                                            static_cast<std::size_t>(column)];
        // An index beyond the map's size is clamped to its last colour.
        const GifColorType& rgb = map->Colors[std::min(colour, map->ColorCount - 1)];
        canvas.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) + static_cast<std::size_t>(x)] =
            (static_cast<std::uint32_t>(rgb.Red) << 16) | (static_cast<std::uint32_t>(rgb.Green) << 8) | rgb.Blue;
      }
    }
    // The canvas is copied, so later images do not change frames already kept.
    result.frames.push_back(canvas);
  }
  DGifCloseFile(gif, &code);
  *animation = std::move(result);
  return true;
}

std::uint32_t picture_colour_get_f(int colour) {
  // colour must be a valid palette index; it is not checked.
  const auto& rgb = preview::PREVIEW_PALETTE[static_cast<std::size_t>(colour)];
  return (static_cast<std::uint32_t>(rgb[0]) << 16) | (static_cast<std::uint32_t>(rgb[1]) << 8) | rgb[2];
}

PICTURE_BOX_TYPE picture_colour_box_get_f(const PICTURE_TYPE& picture, std::uint32_t colour, int left, int top,
                                          int right, int bottom) {
  // A right or bottom of 0 stands for the picture's edge, and the rectangle is then clipped to the
  // picture.
  if (right == 0) right = picture.width;
  if (bottom == 0) bottom = picture.height;
  left = std::max(0, left);
  top = std::max(0, top);
  right = std::min(picture.width, right);
  bottom = std::min(picture.height, bottom);
  PICTURE_BOX_TYPE box;
  // The box starts inverted, with right and bottom at 0, so the first match sets all four sides:
  // one pixel at (5, 7) gives left 5, top 7, right 6, bottom 8 and count 1. With no match, count
  // stays 0.
  box.left = right;
  box.top = bottom;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (picture.at_f(x, y) != colour) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
      ++box.count;
    }
  }
  return box;
}

std::string picture_file_bytes_get_f(const std::string& path) {
  // A file that cannot be opened yields an empty string.
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}
