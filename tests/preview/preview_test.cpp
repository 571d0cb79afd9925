// The pictures of a scene, drawn in-process and read back (PNG through
// cairo, GIF through giflib): checked for what they must show, never
// against stored bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "kinematics.h"
#include "kinematics_shape.h"
#include "preview_draw.h"
#include "preview_picture.h"
#include "preview_scene.h"

namespace fs = std::filesystem;

namespace {

// Used only for the thighs' swing, one full cycle a second.
constexpr double TEST_PI = 3.14159265358979323846;

// Options of one synthetic walker; the defaults give a two-second take at 30 fps, walking 100
// units a second along +z.
struct WALKER_OPTIONS_TYPE {
  double speed = 100.0;      // units a second along +z
  double frame_rate = 30.0;
  // 61 frames at 30 fps span exactly two seconds, frame 0 to frame 60.
  long frame_count = 61;
  bool z_up = false;         // the whole figure turned so that +z is up
  double lift = 0.0;         // the root raised this much over the middle third of the take
  double side_offset = 0.0;  // the root's x
  double jitter = 0.0;       // the root's x off by -this, 0, +this on frames 3k, 3k+1, 3k+2 (capture noise)
};

// A small human in centimetres: the hips 90 above the floor, the feet's tips
// at 0, the head's tip at 160, arms hanging; the thighs swing as it walks.
kinematics::MOTION_TYPE walker_motion_get_f(const WALKER_OPTIONS_TYPE& options) {
  kinematics::MOTION_TYPE motion;
  motion.frame_rate = options.frame_rate;
  motion.frame_count = options.frame_count;
  // Appends a joint and returns its index, so a child can name the joint just added as its parent,
  // and every parent comes before its children.
  auto add = [&motion](const char* name, int parent, double x, double y, double z) {
    kinematics::SKELETON_JOINT_TYPE joint;
    joint.name = name;
    joint.parent = parent;
    joint.offset = kinematics::VECTOR_TYPE(x, y, z);
    motion.skeleton.joints.push_back(joint);
    return static_cast<int>(motion.skeleton.joints.size() - 1);
  };
  // Marks an existing joint as having an end site at the given offset from it.
  auto tip = [&motion](int joint, double x, double y, double z) {
    motion.skeleton.joints[static_cast<std::size_t>(joint)].end_site = true;
    motion.skeleton.joints[static_cast<std::size_t>(joint)].end_offset = kinematics::VECTOR_TYPE(x, y, z);
  };
  const int hips = add("Hips", -1, options.side_offset, 90.0, 0.0);
  const int spine = add("Spine", hips, 0.0, 20.0, 0.0);
  const int neck = add("Neck", spine, 0.0, 30.0, 0.0);
  // Heights add up from the hips: 90 + 20 + 30 + 8 = 148 for the head, whose tip is 12 higher at
  // 160.
  tip(add("Head", neck, 0.0, 8.0, 0.0), 0.0, 12.0, 0.0);
  const int left_arm = add("LeftArm", neck, 15.0, 0.0, 0.0);
  tip(add("LeftForeArm", left_arm, 8.0, -25.0, 0.0), 4.0, -25.0, 0.0);
  const int right_arm = add("RightArm", neck, -15.0, 0.0, 0.0);
  tip(add("RightForeArm", right_arm, -8.0, -25.0, 0.0), -4.0, -25.0, 0.0);
  const int left_thigh = add("LeftUpLeg", hips, 10.0, 0.0, 0.0);
  const int left_shin = add("LeftLeg", left_thigh, 0.0, -45.0, 0.0);
  // Down the leg, 90 - 45 - 40 = 5 for the foot and 5 - 5 = 0 for its tip, which also reaches 12
  // forward along +z.
  tip(add("LeftFoot", left_shin, 0.0, -40.0, 0.0), 0.0, -5.0, 12.0);
  const int right_thigh = add("RightUpLeg", hips, -10.0, 0.0, 0.0);
  const int right_shin = add("RightLeg", right_thigh, 0.0, -45.0, 0.0);
  tip(add("RightFoot", right_shin, 0.0, -40.0, 0.0), 0.0, -5.0, 12.0);
  // One track per joint, but only the hips get positions and only the two thighs get rotations.
  motion.tracks.resize(motion.skeleton.joints.size());
  for (long frame = 0; frame < motion.frame_count; ++frame) {
    const double time = static_cast<double>(frame) / motion.frame_rate;
    // The middle third is frame × 3 within [count, 2 × count): for 61 frames, frames 21 to 40.
    const bool middle = frame * 3 >= motion.frame_count && frame * 3 < 2 * motion.frame_count;
    // The hips' x cycles through -jitter, 0, +jitter as frame % 3 - 1 runs -1, 0, 1; y rises by
    // lift only in the middle third; z grows with time at the chosen speed.
    motion.tracks[static_cast<std::size_t>(hips)].positions.push_back(
        {frame, kinematics::VECTOR_TYPE(options.side_offset + static_cast<double>(frame % 3 - 1) * options.jitter,
                                        90.0 + (middle ? options.lift : 0.0), options.speed * time)});
    // A standing walker keeps its thighs still, so only lift or jitter moves its feet.
    const double swing = options.speed > 0.0 ? 25.0 * std::sin(2.0 * TEST_PI * time) : 0.0;
    motion.tracks[static_cast<std::size_t>(left_thigh)].rotations.push_back(
        {frame, kinematics::rotation_axis_get_f(kinematics::AXIS_X, swing)});
    // The right thigh swings opposite the left.
    motion.tracks[static_cast<std::size_t>(right_thigh)].rotations.push_back(
        {frame, kinematics::rotation_axis_get_f(kinematics::AXIS_X, -swing)});
  }
  // The turn is applied to the finished motion, so the joints, offsets and tracks above serve both
  // orientations.
  if (options.z_up) kinematics::motion_axes_turn(&motion, kinematics::rotation_axis_get_f(kinematics::AXIS_X, 90.0));
  return motion;
}

// Builds one scene from several walkers; labels may be left empty.
preview::PREVIEW_SCENE_TYPE scene_get_f(const std::vector<WALKER_OPTIONS_TYPE>& walkers,
                                        const std::vector<std::string>& labels = {}) {
  std::vector<kinematics::MOTION_TYPE> motions;
  for (const WALKER_OPTIONS_TYPE& walker : walkers) motions.push_back(walker_motion_get_f(walker));
  preview::PREVIEW_SCENE_TYPE scene;
  std::string error;
  // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
  // void.
  EXPECT_TRUE(preview::preview_scene_build_f(motions, labels, &scene, &error)) << error;
  return scene;
}

// Gives each test its own scratch folder, emptied at the start, so files from earlier runs never
// mix with the ones read back.
class PREVIEW_TEST : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& character : name) {
      // Names from parameterised suites may contain '/', which would otherwise turn into a nested
      // path.
      if (character == '/') character = '_';
    }
    folder = fs::path(TEST_SCRATCH_DIRECTORY) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  std::string path_get_f(const std::string& name) const { return (folder / name).string(); }

  // The sheet goes through the real PNG writer and back through cairo; a failure on either side is
  // reported, and the picture then comes back empty.
  PICTURE_TYPE sheet_get_f(const preview::PREVIEW_SCENE_TYPE& scene, const preview::PREVIEW_SHEET_OPTIONS_TYPE& options,
                           const std::string& name = "sheet.png") {
    std::string error;
    const std::string path = path_get_f(name);
    EXPECT_TRUE(preview::preview_png_write_f(scene, options, path, &error)) << error;
    PICTURE_TYPE picture;
    EXPECT_TRUE(picture_png_read_f(path, &picture, &error)) << error;
    return picture;
  }

  // The animation written and read back, its first `frames_kept` frames composed.
  ANIMATION_TYPE animation_get_f(const preview::PREVIEW_SCENE_TYPE& scene, const preview::PREVIEW_GIF_OPTIONS_TYPE& options,
                                 std::size_t frames_kept = static_cast<std::size_t>(-1)) {
    std::string error;
    const std::string path = path_get_f("take.gif");
    EXPECT_TRUE(preview::preview_gif_write_f(scene, options, path, &error)) << error;
    ANIMATION_TYPE animation;
    EXPECT_TRUE(animation_gif_read_f(path, &animation, &error, frames_kept)) << error;
    return animation;
  }

  fs::path folder;
};

// Panels sit on fractional coordinates, so the pixel bounds are the floor of the left and top and
// the ceiling of the right and bottom, taking in every pixel the panel partly covers: x 10.4 with
// width 100 gives columns 10 to 110.
bool panel_holds_f(const preview::PREVIEW_PANEL_TYPE& panel, int x, int y) {
  return x >= std::floor(panel.x) && x < std::ceil(panel.x + panel.width) && y >= std::floor(panel.y) &&
         y < std::ceil(panel.y + panel.height);
}

PICTURE_BOX_TYPE panel_colour_box_get_f(const PICTURE_TYPE& picture, const preview::PREVIEW_PANEL_TYPE& panel,
                                        int colour) {
  // Uses the same rounding as panel_holds_f, so a count here and a hit there agree on which pixels
  // belong to the panel.
  return picture_colour_box_get_f(picture, picture_colour_get_f(colour), static_cast<int>(std::floor(panel.x)),
                                  static_cast<int>(std::floor(panel.y)), static_cast<int>(std::ceil(panel.x + panel.width)),
                                  static_cast<int>(std::ceil(panel.y + panel.height)));
}

// The lowest row that shows the figure (its bones or its planted feet).
int panel_lowest_figure_row_get_f(const PICTURE_TYPE& picture, const preview::PREVIEW_PANEL_TYPE& panel, int colour) {
  const PICTURE_BOX_TYPE bones = panel_colour_box_get_f(picture, panel, colour);
  const PICTURE_BOX_TYPE feet = panel_colour_box_get_f(picture, panel, preview::PREVIEW_COLOUR_PLANTED);
  // bottom is one past the last row, hence the minus one; -1 means that neither the figure nor a
  // planted foot shows in the panel.
  return std::max(bones.count > 0 ? bones.bottom - 1 : -1, feet.count > 0 ? feet.bottom - 1 : -1);
}

}  // namespace

TEST_F(PREVIEW_TEST, sheet_has_its_size_and_the_figure_inside_every_panel) {
  const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({WALKER_OPTIONS_TYPE()});
  // Both layouts, with and without the view from above.
  for (const bool above : {false, true}) {
    preview::PREVIEW_SHEET_OPTIONS_TYPE options;
    options.above = above;
    const preview::PREVIEW_SHEET_LAYOUT_TYPE layout = preview::preview_sheet_layout_get_f(scene, options);
    ASSERT_EQ(layout.views.size(), above ? 3u : 2u);
    ASSERT_EQ(layout.poses.size(), 8u);
    const PICTURE_TYPE picture = sheet_get_f(scene, options);
    EXPECT_EQ(picture.width, layout.width);
    EXPECT_EQ(picture.height, layout.height);
    EXPECT_EQ(picture.width, options.width);
    std::vector<preview::PREVIEW_PANEL_TYPE> panels = layout.views;
    panels.insert(panels.end(), layout.poses.begin(), layout.poses.end());
    for (const preview::PREVIEW_PANEL_TYPE& panel : panels) {
      // More than 20 pixels of the figure's colour in every view and pose panel.
      EXPECT_GT(panel_colour_box_get_f(picture, panel, preview::PREVIEW_COLOUR_FIGURE).count, 20)
          << "the figure in the panel at " << panel.x << ", " << panel.y;
    }
    // The figure's colour nowhere but in the panels and the caption's swatch.
    const std::uint32_t figure = picture_colour_get_f(preview::PREVIEW_COLOUR_FIGURE);
    // Counts figure-coloured pixels that lie in no panel and outside the caption.
    long outside = 0;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (picture.at_f(x, y) != figure) continue;
        bool inside = panel_holds_f(layout.caption, x, y);
        for (const preview::PREVIEW_PANEL_TYPE& panel : panels) inside = inside || panel_holds_f(panel, x, y);
        if (!inside) ++outside;
      }
    }
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(PREVIEW_TEST, ground_row_is_where_the_lowest_foot_is) {
  // A figure that stands, and one that jumps over the middle third: the
  // ground stays at the feet's lowest.
  for (const double lift : {0.0, 40.0}) {
    WALKER_OPTIONS_TYPE walker;
    walker.speed = 0.0;
    walker.lift = lift;
    const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({walker});
    // The feet's tips are at 0, and the jump raises the hips only over the middle third, so the
    // ground stays at 0 in both takes.
    EXPECT_NEAR(preview::preview_ground_height_get_f(scene), 0.0, 1e-3);
    const preview::PREVIEW_SHEET_LAYOUT_TYPE layout =
        preview::preview_sheet_layout_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
    const PICTURE_TYPE picture = sheet_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
    std::vector<preview::PREVIEW_PANEL_TYPE> panels = layout.views;
    panels.insert(panels.end(), layout.poses.begin(), layout.poses.end());
    for (std::size_t index = 0; index < panels.size(); ++index) {
      const preview::PREVIEW_PANEL_TYPE& panel = panels[index];
      // Picture rows grow downward, so a scaled height is subtracted from the panel's origin row.
      const double ground_row = panel.origin_y - panel.scale * panel.ground_y;
      EXPECT_GT(ground_row, panel.y);
      EXPECT_LT(ground_row, panel.y + panel.height);
      // The ground line, at the panel's left edge.
      const PICTURE_BOX_TYPE line = picture_colour_box_get_f(
          picture, picture_colour_get_f(preview::PREVIEW_COLOUR_GROUND), static_cast<int>(panel.x) + 1,
          static_cast<int>(panel.y) + 20, static_cast<int>(panel.x) + 3, static_cast<int>(panel.y + panel.height));
      ASSERT_GT(line.count, 0) << "panel " << index;
      EXPECT_NEAR(line.top, ground_row, 2.0) << "panel " << index;
      // The first pose stands on it (the big views draw frame 0 in full
      // colour); a pose in the lifted third is above it.
      const bool lifted = index >= layout.views.size() &&
                          layout.pose_times[index - layout.views.size()] * 30.0 >= 61.0 / 3.0 &&
                          layout.pose_times[index - layout.views.size()] * 30.0 < 2.0 * 61.0 / 3.0;
      const int lowest = panel_lowest_figure_row_get_f(picture, panel, preview::PREVIEW_COLOUR_FIGURE);
      if (lifted && lift > 0.0) {
        // Lifted by 40 units, the lowest figure row must sit more than 20 units' worth of pixels
        // above the ground row.
        EXPECT_LT(lowest, ground_row - 0.5 * lift * panel.scale) << "panel " << index;
      } else {
        EXPECT_NEAR(lowest, ground_row, 4.5) << "panel " << index;
      }
    }
  }
}

TEST_F(PREVIEW_TEST, walking_take_draws_its_root_path_across_the_side_view) {
  struct CASE_TYPE {
    double speed;
    double low_share;   // of the panel's width the path spans at least
    double high_share;  // and at most
  };
  // 121 frames at 30 fps last four seconds, so at 150 units a second the root travels 600 units
  // and must fill at least 60% of the side panel; standing, its path spans at most 5%.
  for (const CASE_TYPE& test_case : {CASE_TYPE{150.0, 0.6, 1.0}, CASE_TYPE{0.0, 0.0, 0.05}}) {
    WALKER_OPTIONS_TYPE walker;
    walker.speed = test_case.speed;
    walker.frame_count = 121;
    const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({walker});
    const preview::PREVIEW_SHEET_LAYOUT_TYPE layout =
        preview::preview_sheet_layout_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
    const PICTURE_TYPE picture = sheet_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
    // The side view is the second of the big views.
    const preview::PREVIEW_PANEL_TYPE& side = layout.views[1];
    ASSERT_EQ(side.view, preview::PREVIEW_VIEW_TYPE::SIDE);
    const PICTURE_BOX_TYPE path = panel_colour_box_get_f(picture, side, preview::PREVIEW_COLOUR_PATH);
    // A root that stays is a dot under the figure's own hips.
    if (test_case.speed == 0.0 && path.count == 0) continue;
    ASSERT_GT(path.count, 0) << "speed " << test_case.speed;
    // The share is of the panel's width.
    const double share = (path.right - path.left) / side.width;
    EXPECT_GE(share, test_case.low_share) << "speed " << test_case.speed;
    EXPECT_LE(share, test_case.high_share) << "speed " << test_case.speed;
    // The path runs at the hips' height.
    const double hips_row = side.origin_y - side.scale * 90.0;
    EXPECT_NEAR(0.5 * (path.top + path.bottom), hips_row, 3.0);
  }
}

// Upright, the figure is 160 tall and its hand tips reach 27 to each side (15 + 8 + 4), so its
// front box is far taller than wide; turned 90 about x, it must come out the other way round.
TEST_F(PREVIEW_TEST, figure_lying_on_its_side_is_wider_than_tall_in_the_front_view) {
  for (const bool z_up : {false, true}) {
    WALKER_OPTIONS_TYPE walker;
    walker.z_up = z_up;
    // Standing keeps the thighs still, so only the orientation shapes the box.
    walker.speed = 0.0;
    const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({walker});
    const preview::PREVIEW_SHEET_LAYOUT_TYPE layout =
        preview::preview_sheet_layout_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
    const PICTURE_TYPE picture = sheet_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
    const preview::PREVIEW_PANEL_TYPE& front = layout.views[0];
    ASSERT_EQ(front.view, preview::PREVIEW_VIEW_TYPE::FRONT);
    const PICTURE_BOX_TYPE figure = panel_colour_box_get_f(picture, front, preview::PREVIEW_COLOUR_FIGURE);
    ASSERT_GT(figure.count, 0);
    const double width = figure.right - figure.left;
    const double height = figure.bottom - figure.top;
    if (z_up) {
      EXPECT_GT(width, 1.5 * height) << "lying down: " << width << " x " << height;
    } else {
      EXPECT_GT(height, 1.5 * width) << "standing: " << width << " x " << height;
    }
  }
}

TEST_F(PREVIEW_TEST, several_figures_share_one_frame_of_reference) {
  WALKER_OPTIONS_TYPE first;
  first.speed = 0.0;
  WALKER_OPTIONS_TYPE second = first;
  // The second walker stands 100 units to the side of the first.
  second.side_offset = 100.0;
  const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({first, second}, {"a.bvh", "b.bvh"});
  const preview::PREVIEW_SHEET_LAYOUT_TYPE layout =
      preview::preview_sheet_layout_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
  const PICTURE_TYPE picture = sheet_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
  const preview::PREVIEW_PANEL_TYPE& front = layout.views[0];
  const PICTURE_BOX_TYPE a = panel_colour_box_get_f(picture, front, preview::preview_figure_colour_get_f(0));
  const PICTURE_BOX_TYPE b = panel_colour_box_get_f(picture, front, preview::preview_figure_colour_get_f(1));
  ASSERT_GT(a.count, 0);
  ASSERT_GT(b.count, 0);
  // The centres differ by 100 units at the panel's scale, within 4 pixels, so both figures share
  // one scale and one origin.
  EXPECT_NEAR(0.5 * (b.left + b.right) - 0.5 * (a.left + a.right), 100.0 * front.scale, 4.0);
  EXPECT_NEAR(a.bottom, b.bottom, 1.0) << "one ground";
  // Both captions, each with its colour.
  EXPECT_GT(picture_colour_box_get_f(picture, picture_colour_get_f(preview::preview_figure_colour_get_f(1)),
                                     static_cast<int>(layout.caption.x), static_cast<int>(layout.caption.y),
                                     static_cast<int>(layout.caption.x + 20), static_cast<int>(layout.caption.y + layout.caption.height))
                .count,
            0);
}

TEST_F(PREVIEW_TEST, label_that_is_no_text_is_drawn_as_far_as_it_is) {
  // A file name in another encoding: cairo takes only UTF-8, and a string it
  // refuses would blank everything drawn after it.
  const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({WALKER_OPTIONS_TYPE()}, {"walk\xff\xfe\x01.bvh"});
  const preview::PREVIEW_SHEET_LAYOUT_TYPE layout =
      preview::preview_sheet_layout_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
  const PICTURE_TYPE picture = sheet_get_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE());
  // Figure pixels in the last pose cell show that drawing went on to the end of the sheet.
  EXPECT_GT(panel_colour_box_get_f(picture, layout.poses.back(), preview::PREVIEW_COLOUR_FIGURE).count, 0);
  // right and bottom are left at 0, so the search runs from the last cell's lower-left corner to
  // the picture's right and bottom edges.
  EXPECT_GT(picture_colour_box_get_f(picture, picture_colour_get_f(preview::PREVIEW_COLOUR_TEXT),
                                     static_cast<int>(layout.poses.back().x),
                                     static_cast<int>(layout.poses.back().y + layout.poses.back().height))
                .count,
            0)
      << "the last cell's frame number";
}

// Both formats are written twice from one scene, and the bytes must match, so neither file may
// carry anything that changes from run to run.
TEST_F(PREVIEW_TEST, two_runs_make_the_same_files) {
  const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({WALKER_OPTIONS_TYPE()});
  std::string error;
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(preview::preview_png_write_f(scene, preview::PREVIEW_SHEET_OPTIONS_TYPE(), path_get_f(std::string(name) + ".png"), &error)) << error;
    ASSERT_TRUE(preview::preview_gif_write_f(scene, preview::PREVIEW_GIF_OPTIONS_TYPE(), path_get_f(std::string(name) + ".gif"), &error)) << error;
  }
  EXPECT_EQ(picture_file_bytes_get_f(path_get_f("a.png")), picture_file_bytes_get_f(path_get_f("b.png")));
  EXPECT_EQ(picture_file_bytes_get_f(path_get_f("a.gif")), picture_file_bytes_get_f(path_get_f("b.gif")));
}

TEST_F(PREVIEW_TEST, gif_lasts_as_long_as_the_take_in_whole_hundredths) {
  struct CASE_TYPE {
    double take_rate;
    long take_frames;
    double asked_rate;   // 0: the take's own
    double played_rate;  // what the animation plays at
    long frames;
  };
  // The 120 fps take of 241 frames spans two seconds and plays at 40 fps as 81 frames; asked for
  // 12.5 fps, the 30 fps take gives 2 × 12.5 + 1 = 26 frames; a one-frame take stays one frame.
  for (const CASE_TYPE& test_case : {CASE_TYPE{30.0, 61, 0.0, 30.0, 61}, CASE_TYPE{24.0, 49, 0.0, 24.0, 49},
                                     CASE_TYPE{120.0, 241, 0.0, 40.0, 81}, CASE_TYPE{30.0, 61, 12.5, 12.5, 26},
                                     CASE_TYPE{30.0, 1, 0.0, 30.0, 1}}) {
    WALKER_OPTIONS_TYPE walker;
    walker.frame_rate = test_case.take_rate;
    walker.frame_count = test_case.take_frames;
    const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({walker});
    preview::PREVIEW_GIF_OPTIONS_TYPE options;
    options.frame_rate = test_case.asked_rate;
    // Only the first frame is composed, since this test reads just the size, the loop flag and the
    // delays.
    const ANIMATION_TYPE animation = animation_get_f(scene, options, 1);
    const std::string name = std::to_string(test_case.take_rate) + " fps take at " + std::to_string(test_case.asked_rate);
    EXPECT_EQ(animation.width, options.width) << name;
    EXPECT_EQ(animation.height, options.height) << name;
    EXPECT_TRUE(animation.loops) << name;
    ASSERT_EQ(static_cast<long>(animation.delays.size()), test_case.frames) << name;
    const int total = std::accumulate(animation.delays.begin(), animation.delays.end(), 0);
    // The loop: every frame for 1 / rate, the last one's own time included.
    EXPECT_NEAR(total, 100.0 * static_cast<double>(test_case.frames) / test_case.played_rate, 1.0) << name;
    // Never a delay that a browser would stretch, and each within a
    // hundredth of the frame's own time.
    int running = 0;
    for (std::size_t frame = 0; frame < animation.delays.size(); ++frame) {
      EXPECT_GE(animation.delays[frame], 2) << name << " frame " << frame;
      running += animation.delays[frame];
      // Delays are checked against the running time, not one by one: at 30 fps the sums 3, 7, 10
      // give delays of 3, 4, 3, where a steady 3 would fall behind. The extra 1e-9 admits an exact
      // half hundredth.
      EXPECT_NEAR(running, 100.0 * static_cast<double>(frame + 1) / test_case.played_rate, 0.5 + 1e-9)
          << name << " frame " << frame;
    }
  }
}

TEST_F(PREVIEW_TEST, gif_frames_show_the_figure_in_both_views) {
  WALKER_OPTIONS_TYPE walker;
  walker.speed = 150.0;
  const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({walker});
  preview::PREVIEW_GIF_PLAN_TYPE plan;
  std::string error;
  // The plan supplies the views' panels and one time per frame, against which the animation read
  // back is checked.
  ASSERT_TRUE(preview::preview_gif_plan_get_f(scene, preview::PREVIEW_GIF_OPTIONS_TYPE(), &plan, &error)) << error;
  const ANIMATION_TYPE animation = animation_get_f(scene, preview::PREVIEW_GIF_OPTIONS_TYPE());
  ASSERT_EQ(animation.frames.size(), plan.times.size());
  const std::uint32_t figure = picture_colour_get_f(preview::PREVIEW_COLOUR_FIGURE);
  const preview::PREVIEW_PANEL_TYPE& side = plan.views[1];
  double last_centre = -1.0;
  // Every 15th frame is checked.
  for (std::size_t frame = 0; frame < animation.frames.size(); frame += 15) {
    const PICTURE_TYPE& picture = animation.frames[frame];
    long inside = 0;
    for (const preview::PREVIEW_PANEL_TYPE& panel : plan.views) {
      const long count = panel_colour_box_get_f(picture, panel, preview::PREVIEW_COLOUR_FIGURE).count;
      EXPECT_GT(count, 20) << "frame " << frame;
      inside += count;
    }
    // The count of the figure's colour across the whole frame must equal the count inside the
    // views.
    EXPECT_EQ(picture_colour_box_get_f(picture, figure).count, inside) << "frame " << frame << ": only in the views";
    // Every colour is one of the palette's.
    for (const std::uint32_t pixel : picture.pixels) {
      bool known = false;
      // The palette runs from 0 to PREVIEW_COLOUR_COUNT - 1.
      for (int colour = 0; colour < preview::PREVIEW_COLOUR_COUNT; ++colour) known = known || pixel == picture_colour_get_f(colour);
      ASSERT_TRUE(known) << "frame " << frame;
    }
    // The walker moves right in the side view, and nothing of where it was stays.
    const PICTURE_BOX_TYPE box = panel_colour_box_get_f(picture, side, preview::PREVIEW_COLOUR_FIGURE);
    const double centre = 0.5 * (box.left + box.right);
    // Walking along +z moves the figure right in the side view, so its centre grows from one
    // checked frame to the next.
    EXPECT_GT(centre, last_centre) << "frame " << frame;
    EXPECT_LT(box.right - box.left, 0.5 * side.width) << "frame " << frame << ": a trail left behind";
    last_centre = centre;
  }
}

TEST_F(PREVIEW_TEST, gif_refuses_rates_and_lengths_beyond_what_it_plays) {
  WALKER_OPTIONS_TYPE walker;
  // One frame over the GIF's frame limit, at 30 fps.
  walker.frame_count = preview::PREVIEW_GIF_FRAME_LIMIT + 1;
  const preview::PREVIEW_SCENE_TYPE long_scene = scene_get_f({walker});
  const preview::PREVIEW_SCENE_TYPE short_scene = scene_get_f({WALKER_OPTIONS_TYPE()});
  struct CASE_TYPE {
    const preview::PREVIEW_SCENE_TYPE* scene;
    double rate;
    const char* error;
  };
  // The long take at its own rate is refused for its length; 60 and 0.5 fps fall outside 1 to 50.
  for (const CASE_TYPE& test_case : {CASE_TYPE{&long_scene, 0.0, "--start and --end"},
                                     CASE_TYPE{&short_scene, 60.0, "from 1 to 50"},
                                     CASE_TYPE{&short_scene, 0.5, "from 1 to 50"}}) {
    preview::PREVIEW_GIF_OPTIONS_TYPE options;
    options.frame_rate = test_case.rate;
    std::string error;
    const std::string path = path_get_f("refused.gif");
    EXPECT_FALSE(preview::preview_gif_write_f(*test_case.scene, options, path, &error));
    EXPECT_NE(error.find(test_case.error), std::string::npos) << error;
    // A refusal leaves no file at the path.
    EXPECT_FALSE(fs::exists(path));
  }
  // The same long take at a lower rate fits.
  preview::PREVIEW_GIF_PLAN_TYPE plan;
  preview::PREVIEW_GIF_OPTIONS_TYPE options;
  options.frame_rate = 10.0;
  std::string error;
  // At 10 fps the same span of limit / 30 seconds takes about a third as many frames, which fit.
  EXPECT_TRUE(preview::preview_gif_plan_get_f(long_scene, options, &plan, &error)) << error;
}

TEST_F(PREVIEW_TEST, scene_finds_the_feet_and_the_frames_they_are_planted) {
  // A figure that stands and jumps over the middle third; and one that
  // stands at 120 fps with a capture's jitter of 5 mm, which a speed taken
  // over single frames reads as up to 60 cm a second.
  WALKER_OPTIONS_TYPE jumping;
  // Standing still, this walker's jump lifts the hips 30 units over the middle third.
  jumping.speed = 0.0;
  jumping.lift = 30.0;
  WALKER_OPTIONS_TYPE jittery;
  jittery.speed = 0.0;
  jittery.frame_rate = 120.0;
  jittery.frame_count = 240;
  jittery.jitter = 0.5;
  for (const WALKER_OPTIONS_TYPE& walker : {jumping, jittery}) {
    const preview::PREVIEW_SCENE_TYPE scene = scene_get_f({walker});
    const preview::PREVIEW_FIGURE_TYPE& figure = scene.figures.front();
    std::vector<std::string> feet;
    for (const int foot : figure.feet) feet.push_back(figure.names[static_cast<std::size_t>(foot)]);
    // The feet found are the end sites of the two foot joints, named after their joint with "
    // end".
    EXPECT_EQ(feet, (std::vector<std::string>{"LeftFoot end", "RightFoot end"}));
    // Planted flags come one per point per frame, end sites included, so a foot's flag at frame f
    // sits at f × points + foot.
    const std::size_t points = figure.point_count_get_f();
    // first_lifted and last_lifted mirror walker_motion_get_f's middle third: the first frame with
    // frame × 3 ≥ count and the last with frame × 3 < 2 × count, 21 and 40 for 61 frames.
    long first_lifted = 0;
    while (first_lifted * 3 < figure.frame_count) ++first_lifted;
    long last_lifted = first_lifted;
    while ((last_lifted + 1) * 3 < 2 * figure.frame_count) ++last_lifted;
    for (long frame = 0; frame < figure.frame_count; ++frame) {
      // The jittery walker has no lift, so every one of its frames must read planted despite the
      // jitter.
      const bool lifted = walker.lift > 0.0 && frame >= first_lifted && frame <= last_lifted;
      // Around the jumps the feet move fast (over the frames the speed is
      // measured across): those frames are left out.
      if (walker.lift > 0.0 && (std::labs(frame - first_lifted) <= 2 || std::labs(frame - last_lifted) <= 2)) continue;
      for (const int foot : figure.feet) {
        // Lifted frames read 0, all others 1.
        EXPECT_EQ(figure.planted[static_cast<std::size_t>(frame) * points + static_cast<std::size_t>(foot)], lifted ? 0 : 1)
            << walker.frame_rate << " fps, frame " << frame;
      }
    }
  }
}
