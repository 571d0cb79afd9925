// The pictures of `movara preview` on a motion-capture sized take: a
// 31-joint walker keyed on every frame. The contact sheet of one minute at
// 120 fps (7,200 frames), the animation of 10 s at 30 fps (300 frames), and
// the scene both draw from (forward kinematics of every frame, feet and
// plants). Beside them their floors in the same run: a blank picture of the
// same size written by cairo as PNG, and the same number of frames of the
// animation's size encoded by giflib from a blank image (the encoders'
// own cost, which no picture escapes). A take of 300 frames serves the
// smoke test.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <gif_lib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "kinematics.h"
#include "preview_draw.h"
#include "preview_scene.h"

namespace {

constexpr double PREVIEW_PI = 3.14159265358979323846;

std::string preview_scratch_path_get_f(const std::string& name) {
  const std::filesystem::path folder(BENCHMARK_SCRATCH_DIRECTORY);
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

// A walker of 31 joints in centimetres: hips, a spine of four, neck and
// head, arms of clavicle, shoulder, elbow, wrist and two fingers, legs of
// hip, knee, ankle and toe; keys on every joint at every frame.
kinematics::MOTION_TYPE preview_walker_get_f(long frames, double rate) {
  kinematics::MOTION_TYPE motion;
  motion.frame_rate = rate;
  motion.frame_count = frames;
  auto add = [&motion](const std::string& name, int parent, double x, double y, double z) {
    kinematics::SKELETON_JOINT_TYPE joint;
    joint.name = name;
    joint.parent = parent;
    joint.offset = kinematics::VECTOR_TYPE(x, y, z);
    motion.skeleton.joints.push_back(joint);
    return static_cast<int>(motion.skeleton.joints.size() - 1);
  };
  const int hips = add("Hips", -1, 0.0, 95.0, 0.0);
  int spine = hips;
  for (int index = 0; index < 4; ++index) spine = add("Spine" + std::to_string(index), spine, 0.0, 12.0, 0.0);
  const int neck = add("Neck", spine, 0.0, 10.0, 0.0);
  const int head = add("Head", neck, 0.0, 10.0, 0.0);
  motion.skeleton.joints[static_cast<std::size_t>(head)].end_site = true;
  motion.skeleton.joints[static_cast<std::size_t>(head)].end_offset = kinematics::VECTOR_TYPE(0.0, 15.0, 0.0);
  for (const double side : {1.0, -1.0}) {
    const std::string name = side > 0.0 ? "Left" : "Right";
    const int clavicle = add(name + "Clavicle", spine, side * 5.0, 0.0, 0.0);
    const int shoulder = add(name + "Shoulder", clavicle, side * 12.0, 0.0, 0.0);
    const int elbow = add(name + "Elbow", shoulder, 0.0, -28.0, 0.0);
    const int wrist = add(name + "Wrist", elbow, 0.0, -25.0, 0.0);
    add(name + "Finger", wrist, 0.0, -8.0, 0.0);
    add(name + "Thumb", wrist, side * 3.0, -4.0, 2.0);
    const int hip = add(name + "Hip", hips, side * 10.0, 0.0, 0.0);
    const int knee = add(name + "Knee", hip, 0.0, -45.0, 0.0);
    const int ankle = add(name + "Ankle", knee, 0.0, -43.0, 0.0);
    add(name + "Toe", ankle, 0.0, -7.0, 12.0);
  }
  motion.tracks.resize(motion.skeleton.joints.size());
  for (long frame = 0; frame < frames; ++frame) {
    const double time = static_cast<double>(frame) / rate;
    const double phase = 2.0 * PREVIEW_PI * time;
    motion.tracks[0].positions.push_back({frame, kinematics::VECTOR_TYPE(0.0, 95.0 + 2.0 * std::cos(2.0 * phase), 120.0 * time)});
    for (std::size_t joint = 0; joint < motion.tracks.size(); ++joint) {
      const double swing = (joint % 2 == 0 ? 20.0 : -20.0) * std::sin(phase + 0.1 * static_cast<double>(joint));
      motion.tracks[joint].rotations.push_back({frame, kinematics::rotation_axis_get_f(kinematics::AXIS_X, swing)});
    }
  }
  return motion;
}

// The scene of `frames` frames at `rate`, made once per size.
const preview::PREVIEW_SCENE_TYPE& preview_scene_get_f(long frames, double rate) {
  static std::map<std::pair<long, double>, preview::PREVIEW_SCENE_TYPE> scenes;
  preview::PREVIEW_SCENE_TYPE& scene = scenes[{frames, rate}];
  if (!scene.figures.empty()) return scene;
  std::string error;
  if (!preview::preview_scene_build_f({preview_walker_get_f(frames, rate)}, {"walk.bvh"}, &scene, &error)) {
    std::fprintf(stderr, "preview_benchmarks: %s\n", error.c_str());
  }
  return scene;
}

// The scene from the motion: forward kinematics of every frame, feet and plants.
void preview_scene_build(benchmark::State& state) {
  const kinematics::MOTION_TYPE motion = preview_walker_get_f(state.range(0), static_cast<double>(state.range(1)));
  for (auto _ : state) {
    preview::PREVIEW_SCENE_TYPE scene;
    std::string error;
    if (!preview::preview_scene_build_f({motion}, {"walk.bvh"}, &scene, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(scene.figures.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The contact sheet of the scene, written as PNG.
void preview_sheet(benchmark::State& state) {
  const preview::PREVIEW_SCENE_TYPE& scene = preview_scene_get_f(state.range(0), static_cast<double>(state.range(1)));
  const std::string path = preview_scratch_path_get_f("sheet.png");
  for (auto _ : state) {
    std::string error;
    if (!preview::preview_png_write_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE(), path, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// The floor: a blank picture of the sheet's size, written as PNG by cairo.
void preview_sheet_floor(benchmark::State& state) {
  const preview::PREVIEW_SCENE_TYPE& scene = preview_scene_get_f(state.range(0), static_cast<double>(state.range(1)));
  const preview::PREVIEW_SHEET_LAYOUT_TYPE layout =
      preview::preview_sheet_layout_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
  const std::string path = preview_scratch_path_get_f("floor.png");
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 1.0, 1.0, 1.0);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
  }
}

// The animation of the scene at its own rate, written as GIF.
void preview_animation(benchmark::State& state) {
  const preview::PREVIEW_SCENE_TYPE& scene = preview_scene_get_f(state.range(0), static_cast<double>(state.range(1)));
  const std::string path = preview_scratch_path_get_f("take.gif");
  for (auto _ : state) {
    std::string error;
    if (!preview::preview_gif_write_f(scene, preview::PREVIEW_GIF_OPTIONS_TYPE(), path, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

// The floor: as many frames of the animation's size, each encoded whole by
// giflib from a blank image with the same palette.
void preview_animation_floor(benchmark::State& state) {
  const preview::PREVIEW_SCENE_TYPE& scene = preview_scene_get_f(state.range(0), static_cast<double>(state.range(1)));
  preview::PREVIEW_GIF_PLAN_TYPE plan;
  std::string error;
  if (!preview::preview_gif_plan_get_f(scene, preview::PREVIEW_GIF_OPTIONS_TYPE(), &plan, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string path = preview_scratch_path_get_f("floor.gif");
  std::vector<GifByteType> blank(static_cast<std::size_t>(plan.width), 0);
  GifColorType colours[preview::PREVIEW_COLOUR_COUNT] = {};
  for (auto _ : state) {
    int code = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &code);
    ColorMapObject* map = GifMakeMapObject(preview::PREVIEW_COLOUR_COUNT, colours);
    EGifPutScreenDesc(gif, plan.width, plan.height, 8, 0, map);
    GifFreeMapObject(map);
    for (std::size_t frame = 0; frame < plan.times.size(); ++frame) {
      EGifPutImageDesc(gif, 0, 0, plan.width, plan.height, false, nullptr);
      for (int row = 0; row < plan.height; ++row) EGifPutLine(gif, blank.data(), plan.width);
    }
    EGifCloseFile(gif, &code);
  }
}

}  // namespace

// One minute at 120 fps for the sheet; 10 s at 30 fps for the animation; 300
// frames for the smoke test.
BENCHMARK(preview_scene_build)->Name("preview_scene_build")->Args({7200, 120})->Args({300, 30})->Unit(benchmark::kMillisecond);
BENCHMARK(preview_sheet)->Name("preview_sheet")->Args({7200, 120})->Args({300, 30})->Unit(benchmark::kMillisecond);
BENCHMARK(preview_sheet_floor)->Name("preview_sheet_floor")->Args({7200, 120})->Args({300, 30})->Unit(benchmark::kMillisecond);
BENCHMARK(preview_animation)->Name("preview_animation")->Args({300, 30})->Unit(benchmark::kMillisecond);
BENCHMARK(preview_animation_floor)->Name("preview_animation_floor")->Args({300, 30})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
