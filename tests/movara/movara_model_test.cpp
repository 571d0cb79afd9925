// Animations, figures, skeletons, joints, part objects and the stock male.
#include <cstring>
#include <map>

#include "movara_test_support.h"
#include "test_case_name.h"

namespace {

// Exercises Movara's handle-based model API: animations hold figures, each figure holds a
// skeleton, and skeletons hold joints whose part objects carry cubes. skeleton_build_f makes
// completed skeletons the way the SEQ reader does, and directory_get_f reinterprets a skeleton
// handle for the sk_, skj_ and hms_ calls, which take the directory form rather than void*. Most
// checks read Movara's own counters (live, loose and per-kind counts, handle misuses) and its
// error flag. This shows who owns what: a loose skeleton belongs to the caller until a figure or
// the library takes it, and an animation's dispose then frees it. A skeleton must be completed
// before a figure can use it.
class MOVARA_MODEL_TEST : public MOVARA_TEST_TYPE {
 protected:
  // A completed skeleton with the given joints, as the SEQ reader builds it.
  static void* skeleton_build_f(const char* name, const std::vector<const char*>& joints) {
    // Joints are appended in call order, so ids run 0, 1, 2… in the order of joints, as the
    // explicit creation test confirms.
    void* skeleton = skl_skeleton_skel_create_f(text_f(name));
    for (const char* joint : joints) {
      short id = skl_skeleton_joint_create_f(skeleton, text_f(joint));
      // Each joint gets its own part object, attached before the cube is added; an object attached
      // to a joint no longer counts as loose.
      void* object = pob_part_object_obj_create_f(0);
      skl_skeleton_part_object_attach_f(skeleton, id, object);
      pob_part_object_cube_add(object, 1.0f, 1.0f, 1.0f, 0);
    }
    // Completion fails on a skeleton with no joints, so callers here always pass at least one; the
    // result is ignored.
    skl_skeleton_skel_completed_f(skeleton, text_f(""));
    return skeleton;
  }
  static DT_DATA_DIRECTORY_TYPE** directory_get_f(void* skeleton) {
    // Unchecked cast: the skeleton handle is used directly as the directory, so this says nothing
    // about whether the handle is live.
    return static_cast<DT_DATA_DIRECTORY_TYPE**>(skeleton);
  }
};

TEST_F(MOVARA_MODEL_TEST, new_animation_runs_at_30_without_figures) {
  void* animation = anm_animation_create_f();
  // The failure sentinel and null both mean no animation, so each is ruled out before the handle
  // is used.
  ASSERT_NE(animation, failed_animation_get_f());
  ASSERT_NE(animation, nullptr);
  EXPECT_TRUE(mvh_animation_live_f(animation));
  EXPECT_EQ(anm_animation_frame_rate_get_f(animation), 30.0f);
  EXPECT_EQ(anm_animation_figure_count_get_f(animation), 0);
  // Index 0 is past the end of an empty figure list and answers null rather than raising an error,
  // as the final check shows.
  EXPECT_EQ(anm_animation_figure_get_by_index_f(animation, 0), nullptr);
  anm_animation_frame_rate_set(animation, 60.0f);
  EXPECT_EQ(anm_animation_frame_rate_get_f(animation), 60.0f);
  EXPECT_EQ(mvh_animation_count_get_f(), 1);
  EXPECT_EQ(mvh_animations_get_f(), std::vector<void*>{animation});
  anm_animation_dispose(animation);
  EXPECT_EQ(mvh_animation_count_get_f(), 0);
  // The pointer value is kept but the registry no longer knows it, so liveness is false.
  EXPECT_FALSE(mvh_animation_live_f(animation));
  EXPECT_FALSE(em_error_occurred_f());
}

TEST_F(MOVARA_MODEL_TEST, animation_create_answers_minus_one_under_a_fault) {
  mvh_fault_call_fail("anm_animation_create_f", 1);
  // With the fault armed, create returns the sentinel and raises an error, and no animation is
  // registered.
  EXPECT_EQ(anm_animation_create_f(), failed_animation_get_f());
  EXPECT_TRUE(em_error_occurred_f());
  // Confirms the failure came from the injected fault rather than some other cause.
  EXPECT_TRUE(mvh_fault_fired_f());
  EXPECT_EQ(mvh_animation_count_get_f(), 0);
  // Disposing of Movara's "no animation", or of null, does nothing but
  // count a misuse.
  anm_animation_dispose(failed_animation_get_f());
  anm_animation_dispose(nullptr);
  // One misuse for each of the two dispose calls above.
  EXPECT_EQ(mvh_handle_misuse_count_get_f(), 2);
  EXPECT_EQ(mvh_animation_count_get_f(), 0);
}

TEST_F(MOVARA_MODEL_TEST, stock_male_shape) {
  void* animation = anm_animation_create_f();
  // A null skeleton asks for the stock male, built fresh for this figure.
  void* figure = anm_animation_figure_add_f(animation, nullptr, 1);
  ASSERT_NE(figure, nullptr);
  void* skeleton = fig_figure_get_skel(figure);
  ASSERT_NE(skeleton, nullptr);
  DT_DATA_DIRECTORY_TYPE** directory = directory_get_f(skeleton);
  EXPECT_EQ(mvh_skeleton_name_get_f(skeleton), "male");
  EXPECT_EQ(skl_skeleton_joint_count_get_f(skeleton), 19);
  EXPECT_EQ(skl_skeleton_root_id_get_f(skeleton), 0);
  EXPECT_EQ(sk_skeleton_model_creator_get_f(directory), MODEL_CREATOR_MALE);
  // The stock male records its creator and has no model file path, unlike built skeletons, whose
  // name becomes the path.
  EXPECT_EQ(sk_skeleton_model_file_path_get_f(directory), nullptr);
  EXPECT_TRUE(hms_human_skeleton_check_f(directory));
  EXPECT_TRUE(mvh_skeleton_completed_f(skeleton));
  char name[256];
  char internal_name[256];
  // Joint 0 is the root; both getters fill 256-byte buffers and answer 0 here.
  EXPECT_EQ(skj_joint_name_get_e(directory, 0, name), 0);
  EXPECT_EQ(skj_joint_internal_name_get_e(directory, 0, internal_name), 0);
  EXPECT_STREQ(name, "Hip");
  EXPECT_STREQ(internal_name, "hip");
  // Every joint has a nonempty ordinary name that differs from its internal name, and lookup by
  // either form returns the same id.
  for (short joint = 0; joint < 19; ++joint) {
    skj_joint_name_get_e(directory, joint, name);
    skj_joint_internal_name_get_e(directory, joint, internal_name);
    EXPECT_STRNE(name, internal_name) << joint;
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(skl_skeleton_joint_id_get_f(skeleton, name), joint);
    EXPECT_EQ(skl_skeleton_joint_id_get_f(skeleton, internal_name), joint);
  }
  // Seeded with 1s so each component is seen to be overwritten: the hip sits at (0, hip height,
  // 0).
  coord3 offset{1.0f, 1.0f, 1.0f};
  fig_figure_joint_offset_get(figure, 0, &offset);
  EXPECT_EQ(offset.x, 0.0f);
  EXPECT_EQ(offset.y, MVH_STOCK_MALE_HIP_HEIGHT);
  EXPECT_EQ(offset.z, 0.0f);
  EXPECT_FALSE(em_error_occurred_f());
  // A new copy for every figure.
  void* second = anm_animation_figure_add_f(animation, nullptr, 1);
  // Each null-skeleton figure gets its own skeleton, so there are two live skeletons, both held by
  // figures and none loose, and both go with the animation.
  EXPECT_NE(fig_figure_get_skel(second), skeleton);
  EXPECT_EQ(anm_animation_figure_count_get_f(animation), 2);
  EXPECT_EQ(anm_animation_figure_get_by_index_f(animation, 1), second);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 2);
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 0);
  anm_animation_dispose(animation);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
}

// Joint ids by name: cases differ only in data.
struct JOINT_NAME_CASE_TYPE {
  // Looked up as given, and also turned into the test's name.
  const char* name;
  // Expected joint id, or -1 when nothing matches.
  short id;
};

class MOVARA_JOINT_NAME_TEST : public MOVARA_MODEL_TEST, public ::testing::WithParamInterface<JOINT_NAME_CASE_TYPE> {};

TEST_P(MOVARA_JOINT_NAME_TEST, stock_male_joint_id_by_internal_or_ordinary_name) {
  // A loose stock male not held by any figure, so the test disposes of it directly.
  void* skeleton = mvh_stock_male_skeleton_create_f();
  EXPECT_EQ(skl_skeleton_joint_id_get_f(skeleton, text_f(GetParam().name)), GetParam().id) << GetParam().name;
  EXPECT_FALSE(em_error_occurred_f());
  skl_skeleton_dispose(skeleton);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
}

// Lookup is case-sensitive: "hip" and "Hip" find 0 through the internal and ordinary names, but
// "HIP", the empty name and an unknown name all give -1 without an error.
INSTANTIATE_TEST_SUITE_P(NAMES, MOVARA_JOINT_NAME_TEST,
                         ::testing::Values(JOINT_NAME_CASE_TYPE{"hip", 0}, JOINT_NAME_CASE_TYPE{"Hip", 0},
                                           JOINT_NAME_CASE_TYPE{"abdomen", 1}, JOINT_NAME_CASE_TYPE{"Abdomen", 1},
                                           JOINT_NAME_CASE_TYPE{"lShin", 14},
                                           JOINT_NAME_CASE_TYPE{"Left Shin", 14},
                                           JOINT_NAME_CASE_TYPE{"rFoot", 18},
                                           JOINT_NAME_CASE_TYPE{"Right Foot", 18},
                                           JOINT_NAME_CASE_TYPE{"HIP", -1}, JOINT_NAME_CASE_TYPE{"", -1},
                                           JOINT_NAME_CASE_TYPE{"tail", -1}),
                         [](const ::testing::TestParamInfo<JOINT_NAME_CASE_TYPE>& test_case) {
                           // gtest needs parameter names that are nonempty and only letters,
                           // digits and underscores, which raw names like "" and "Left Shin" are
                           // not.
                           return test_case_name_get_f(test_case.param.name);
                         });

TEST_F(MOVARA_MODEL_TEST, internal_name_matches_before_ordinary_name) {
  void* skeleton = skeleton_build_f("robot", {"a", "b"});
  // Joint 1's internal name is joint 0's ordinary name.
  mvh_skeleton_internal_name_set(skeleton, 1, "a");
  // Worked case: "a" finds joint 1 by its internal name before joint 0 by its ordinary name;
  // "base" finds 0 by its new internal name; "b" still finds 1 by its ordinary name.
  mvh_skeleton_internal_name_set(skeleton, 0, "base");
  EXPECT_EQ(skl_skeleton_joint_id_get_f(skeleton, text_f("a")), 1);
  EXPECT_EQ(skl_skeleton_joint_id_get_f(skeleton, text_f("base")), 0);
  EXPECT_EQ(skl_skeleton_joint_id_get_f(skeleton, text_f("b")), 1);
  skl_skeleton_dispose(skeleton);
}

TEST_F(MOVARA_MODEL_TEST, built_skeleton_completion_and_part_objects) {
  void* skeleton = skl_skeleton_skel_create_f(text_f("robot"));
  ASSERT_NE(skeleton, nullptr);
  EXPECT_FALSE(mvh_skeleton_completed_f(skeleton));
  EXPECT_FALSE(skl_skeleton_skel_completed_f(skeleton, text_f("")));  // no joints: fails, no error
  EXPECT_FALSE(em_error_occurred_f());
  // The root id stays -1 until completion succeeds.
  EXPECT_EQ(skl_skeleton_root_id_get_f(skeleton), -1);
  EXPECT_EQ(skl_skeleton_joint_create_f(skeleton, text_f("base")), 0);
  EXPECT_EQ(skl_skeleton_joint_create_f(skeleton, text_f("arm")), 1);
  void* object = pob_part_object_obj_create_f(0);
  ASSERT_NE(object, nullptr);
  // Only joint 0 gets a part object; joint 1 is left without one.
  EXPECT_TRUE(skl_skeleton_part_object_attach_f(skeleton, 0, object));
  EXPECT_TRUE(pob_part_object_cube_add(object, 1.0f, 1.0f, 1.0f, 0));
  void* other = pob_part_object_obj_create_f(0);
  // The refused object stays loose, giving a loose count of 1, while the skeleton counts one
  // object and one cube.
  EXPECT_FALSE(skl_skeleton_part_object_attach_f(skeleton, 0, other));  // joint has one: no error
  EXPECT_FALSE(em_error_occurred_f());
  EXPECT_EQ(mvh_part_object_loose_count_get_f(), 1);
  EXPECT_EQ(mvh_skeleton_part_object_count_get_f(skeleton), 1);
  EXPECT_EQ(mvh_skeleton_cube_count_get_f(skeleton), 1);
  // Completion succeeds even though joint 1 has no part object, and it sets the root to joint 0.
  EXPECT_TRUE(skl_skeleton_skel_completed_f(skeleton, text_f("")));
  EXPECT_TRUE(mvh_skeleton_completed_f(skeleton));
  EXPECT_EQ(skl_skeleton_root_id_get_f(skeleton), 0);
  // Built skeletons: not human, creator 0, the model file of their name, offsets 0.
  EXPECT_FALSE(hms_human_skeleton_check_f(directory_get_f(skeleton)));
  EXPECT_EQ(sk_skeleton_model_creator_get_f(directory_get_f(skeleton)), 0);
  EXPECT_EQ(mvh_skeleton_model_file_path_get_f(skeleton), "robot");
  char name[256];
  // Without an explicit internal name, a joint's internal name is the name it was created with.
  skj_joint_internal_name_get_e(directory_get_f(skeleton), 1, name);
  EXPECT_STREQ(name, "arm");
  // A completed skeleton takes no more joints.
  EXPECT_EQ(skl_skeleton_joint_create_f(skeleton, text_f("late")), -1);
  EXPECT_TRUE(em_error_occurred_f());
  em_error_reset();
  // Still loose, because no figure took it, so the caller disposes of it.
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 1);
  skl_skeleton_dispose(skeleton);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
  EXPECT_EQ(mvh_part_object_count_get_f(), 1);  // the unattached one stays Movara's until reset
  // Reset reclaims the unattached part object that skeleton dispose left behind.
  mvh_reset();
  EXPECT_EQ(mvh_part_object_count_get_f(), 0);
}

TEST_F(MOVARA_MODEL_TEST, a_skeleton_made_from_a_name_gives_the_name_back_as_its_model_file_name) {
  struct CASE_TYPE {
    const char* name;
    const char* model_file;  // nullptr: none
  };
  // Worked cases: a name with a dot gets one more dot ("rig.v2" becomes "rig.v2.", "walk." becomes
  // "walk.."), so removing the extension later gives the name back; "robot" has no dot and is kept
  // as is; an empty name gives no path.
  const CASE_TYPE cases[] = {{"robot", "robot"}, {"rig.v2", "rig.v2."}, {"walk.", "walk.."}, {"", nullptr}};
  for (const CASE_TYPE& c : cases) {
    SCOPED_TRACE(c.name);
    void* skeleton = skl_skeleton_skel_create_f(text_f(c.name));
    ASSERT_NE(skeleton, nullptr);
    FP_FILE_PATH_TYPE** path = sk_skeleton_model_file_path_get_f(directory_get_f(skeleton));
    if (c.model_file == nullptr) {
      EXPECT_EQ(path, nullptr);
    } else {
      ASSERT_NE(path, nullptr);
      EXPECT_STREQ((*path)->text, c.model_file);
      // What an export names the skeleton by.
      char file_name[256];
      char stem[256];
      // The file name is taken from the path and the extension removed, giving the stem an export
      // uses; the stem must equal the skeleton's name.
      fp_file_path_file_name_get(path, file_name, 256);
      fme_file_extension_remove(file_name, stem, 256);
      EXPECT_STREQ(stem, c.name);
    }
    // Setting creator 0 with an empty path clears the model file path.
    mvh_skeleton_model_set(skeleton, 0, "");
    EXPECT_EQ(sk_skeleton_model_file_path_get_f(directory_get_f(skeleton)), nullptr);
    skl_skeleton_dispose(skeleton);
  }
  EXPECT_FALSE(em_error_occurred_f());
}

TEST_F(MOVARA_MODEL_TEST, a_figure_takes_over_its_skeleton) {
  void* animation = anm_animation_create_f();
  void* skeleton = skeleton_build_f("robot", {"base", "arm"});
  // Built but not yet given to a figure, so it counts as loose.
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 1);
  void* figure = anm_animation_figure_add_f(animation, skeleton, 1);
  ASSERT_NE(figure, nullptr);
  EXPECT_EQ(fig_figure_get_skel(figure), skeleton);
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 0);
  // The figure now owns it: the caller's dispose is refused as a misuse, and the skeleton and its
  // part objects go with the animation.
  skl_skeleton_dispose(skeleton);  // not the caller's any more
  EXPECT_EQ(mvh_handle_misuse_count_get_f(), 1);
  EXPECT_TRUE(mvh_skeleton_live_f(skeleton));
  anm_animation_dispose(animation);
  EXPECT_FALSE(mvh_skeleton_live_f(skeleton));
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
  EXPECT_EQ(mvh_part_object_count_get_f(), 0);
}

TEST_F(MOVARA_MODEL_TEST, an_incomplete_skeleton_makes_no_figure) {
  void* animation = anm_animation_create_f();
  void* skeleton = skl_skeleton_skel_create_f(text_f("robot"));
  skl_skeleton_joint_create_f(skeleton, text_f("base"));
  // An incomplete skeleton gets no figure and raises an error; it stays loose and the caller still
  // has to dispose of it.
  EXPECT_EQ(anm_animation_figure_add_f(animation, skeleton, 1), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 1);
  skl_skeleton_dispose(skeleton);
  anm_animation_dispose(animation);
}

TEST_F(MOVARA_MODEL_TEST, skeleton_search_finds_a_held_skeleton_and_ignores_itself) {
  void* animation = anm_animation_create_f();
  void* held = skeleton_build_f("robot", {"base", "arm"});
  // Search finds a different skeleton with the same name and the same joint names in the same
  // order, held by a figure or by the library; loose skeletons and the searched skeleton itself
  // are never returned.
  EXPECT_EQ(anm_animations_skeleton_search_f(held, animation), nullptr);  // loose: not held
  anm_animation_figure_add_f(animation, held, 1);
  EXPECT_EQ(anm_animations_skeleton_search_f(held, animation), nullptr);  // only itself
  void* same = skeleton_build_f("robot", {"base", "arm"});
  EXPECT_EQ(anm_animations_skeleton_search_f(same, animation), held);
  void* other_animation = anm_animation_create_f();
  // The other animation has no figures, yet the held skeleton is still found, so every live
  // animation is searched.
  EXPECT_EQ(anm_animations_skeleton_search_f(same, other_animation), held);  // every live animation
  void* renamed = skeleton_build_f("robot2", {"base", "arm"});
  void* reordered = skeleton_build_f("robot", {"arm", "base"});
  void* shorter = skeleton_build_f("robot", {"base"});
  // A different name, a different joint order or fewer joints each mean no match.
  EXPECT_EQ(anm_animations_skeleton_search_f(renamed, animation), nullptr);
  EXPECT_EQ(anm_animations_skeleton_search_f(reordered, animation), nullptr);
  EXPECT_EQ(anm_animations_skeleton_search_f(shorter, animation), nullptr);
  // These are all still loose; held went to the figure and is freed with the animation.
  for (void* skeleton : {same, renamed, reordered, shorter}) skl_skeleton_dispose(skeleton);
  anm_animation_dispose(animation);
  // Gone with its animation: no longer found.
  void* again = skeleton_build_f("robot", {"base", "arm"});
  EXPECT_EQ(anm_animations_skeleton_search_f(again, other_animation), nullptr);
  // The library holds skeletons too.
  void* library = skeleton_build_f("robot", {"base", "arm"});
  mvh_skeleton_library_add(library);
  EXPECT_TRUE(mvh_skeleton_in_library_f(library));
  EXPECT_EQ(anm_animations_skeleton_search_f(again, other_animation), library);
  // The library skeleton is skipped when it is the one searched for.
  EXPECT_EQ(anm_animations_skeleton_search_f(library, other_animation), nullptr);
  skl_skeleton_dispose(again);
  EXPECT_FALSE(em_error_occurred_f());
  anm_animation_dispose(other_animation);
  // The library keeps its skeleton after every animation is gone.
  EXPECT_EQ(mvh_skeleton_count_get_f(), 1);  // the library's
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 0);
}

TEST_F(MOVARA_MODEL_TEST, a_shared_skeleton_goes_with_its_last_figure) {
  void* first = anm_animation_create_f();
  void* second = anm_animation_create_f();
  void* skeleton = skeleton_build_f("robot", {"base"});
  anm_animation_figure_add_f(first, skeleton, 1);
  anm_animation_figure_add_f(second, skeleton, 1);
  // One skeleton shared by figures in two animations has two users and lives until the second
  // animation is disposed.
  EXPECT_EQ(mvh_skeleton_figure_user_count_get_f(skeleton), 2);
  anm_animation_dispose(first);
  EXPECT_TRUE(mvh_skeleton_live_f(skeleton));
  anm_animation_dispose(second);
  EXPECT_FALSE(mvh_skeleton_live_f(skeleton));
}

TEST_F(MOVARA_MODEL_TEST, library_skeleton_outlives_its_figures) {
  void* skeleton = skeleton_build_f("robot", {"base"});
  mvh_skeleton_library_add(skeleton);
  void* animation = anm_animation_create_f();
  anm_animation_figure_add_f(animation, skeleton, 1);
  anm_animation_dispose(animation);
  EXPECT_TRUE(mvh_skeleton_live_f(skeleton));
  // Disposing of a library skeleton leaves it live; only reset frees it.
  skl_skeleton_dispose(skeleton);  // the library's
  EXPECT_TRUE(mvh_skeleton_live_f(skeleton));
  mvh_reset();
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
}

TEST_F(MOVARA_MODEL_TEST, the_library_completes_what_it_takes) {
  void* skeleton = skl_skeleton_skel_create_f(text_f("robot"));
  skl_skeleton_joint_create_f(skeleton, text_f("base"));
  // Unlike a loose incomplete skeleton, one given to the library is completed on the way in, so a
  // figure can use it.
  mvh_skeleton_library_add(skeleton);
  EXPECT_TRUE(mvh_skeleton_completed_f(skeleton));
  void* animation = anm_animation_create_f();
  EXPECT_NE(anm_animation_figure_add_f(animation, skeleton, 1), nullptr);
  EXPECT_FALSE(em_error_occurred_f());
}

TEST_F(MOVARA_MODEL_TEST, pin_to_floor_and_offsets) {
  void* animation = anm_animation_create_f();
  void* skeleton = skeleton_build_f("robot", {"base", "arm"});
  // The offset is set on the skeleton before any figure exists and is read back through the
  // figure.
  mvh_skeleton_joint_offset_set(skeleton, 1, coord3{1.0f, 2.0f, 3.0f});
  void* figure = anm_animation_figure_add_f(animation, skeleton, 1);
  // Pinning starts off and is set with a nonzero flag.
  EXPECT_FALSE(fig_figure_pin_to_floor_get_f(figure));
  fig_figure_pin_to_floor_set(figure, 1);
  EXPECT_TRUE(fig_figure_pin_to_floor_get_f(figure));
  coord3 offset{9.0f, 9.0f, 9.0f};
  fig_figure_joint_offset_get(figure, 0, &offset);
  // A built skeleton's root offset is 0.
  EXPECT_EQ(offset.y, 0.0f);
  fig_figure_joint_offset_get(figure, 1, &offset);
  EXPECT_EQ(offset.x, 1.0f);
  EXPECT_EQ(offset.y, 2.0f);
  EXPECT_EQ(offset.z, 3.0f);
  EXPECT_FALSE(em_error_occurred_f());
  // The skeleton has only joints 0 and 1, so joint 2 raises an error.
  fig_figure_joint_offset_get(figure, 2, &offset);
  EXPECT_TRUE(em_error_occurred_f());
}

TEST_F(MOVARA_MODEL_TEST, stock_male_tree_reaches_every_joint_from_the_hip) {
  void* skeleton = mvh_stock_male_skeleton_create_f();
  DT_DATA_DIRECTORY_TYPE** directory = directory_get_f(skeleton);
  // Parents by internal name; the feet stand on the floor below the hip.
  const std::map<std::string, std::string> parents = {
      {"abdomen", "hip"},      {"chest", "abdomen"},   {"neck", "chest"},      {"head", "neck"},
      {"lCollar", "chest"},    {"lShldr", "lCollar"},  {"lForeArm", "lShldr"}, {"lHand", "lForeArm"},
      {"rCollar", "chest"},    {"rShldr", "rCollar"},  {"rForeArm", "rShldr"}, {"rHand", "rForeArm"},
      {"lThigh", "hip"},       {"lShin", "lThigh"},    {"lFoot", "lShin"},     {"rThigh", "hip"},
      {"rShin", "rThigh"},     {"rFoot", "rShin"}};
  // The hip is the root and has no parent.
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 0), -1);
  for (short joint = 1; joint < 19; ++joint) {
    char name[256];
    char parent_name[256];
    skj_joint_internal_name_get_e(directory, joint, name);
    const short parent = mvh_skeleton_joint_parent_get_f(skeleton, joint);
    ASSERT_GE(parent, 0) << name;
    // Each parent has a smaller id, so walking up the parents always ends at the hip.
    ASSERT_LT(parent, joint) << name;
    skj_joint_internal_name_get_e(directory, parent, parent_name);
    EXPECT_EQ(parents.at(name), parent_name) << name;
  }
  for (const char* foot : {"lFoot", "rFoot"}) {
    float height = 0.0f;
    // Lookup takes a non-const char*; the walk stops when the parent comes back -1, after the hip.
    for (short joint = skl_skeleton_joint_id_get_f(skeleton, const_cast<char*>(foot)); joint >= 0;
         joint = mvh_skeleton_joint_parent_get_f(skeleton, joint)) {
      height += mvh_skeleton_joint_offset_get_f(skeleton, joint).y;
    }
    // Worked sum: the y offsets of foot, shin, thigh and hip, including the hip height, add up to
    // 4.
    EXPECT_EQ(height, 4.0f) << foot;  // the ankle, 4 above the floor
  }
  skl_skeleton_dispose(skeleton);
}

TEST_F(MOVARA_MODEL_TEST, built_joints_hang_from_the_root_until_a_parent_is_set) {
  void* skeleton = skeleton_build_f("crane", {"mast", "boom", "hook"});
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 0), -1);
  // Built joints hang from the root, joint 0, until they are given a parent.
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 1), 0);
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 2), 0);
  // Allowed because the new parent, 1, comes before joint 2.
  EXPECT_TRUE(mvh_skeleton_joint_parent_set_f(skeleton, 2, 1));
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 2), 1);
  // The root keeps no parent, and a parent must come earlier: no cycles.
  struct REFUSED_TYPE {
    short joint;
    short parent;
  };
  // Refused in order: a parent for the root, a joint as its own parent, a later parent, detaching
  // to -1, a joint past the end, and a negative joint.
  for (const REFUSED_TYPE refused : {REFUSED_TYPE{0, 1}, REFUSED_TYPE{1, 1}, REFUSED_TYPE{1, 2},
                                     REFUSED_TYPE{1, -1}, REFUSED_TYPE{3, 0}, REFUSED_TYPE{-1, 0}}) {
    EXPECT_FALSE(mvh_skeleton_joint_parent_set_f(skeleton, refused.joint, refused.parent))
        << refused.joint << " " << refused.parent;
  }
  // Refusals change nothing and raise no error.
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 1), 0);
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 2), 1);
  // A joint that does not exist reads as having no parent rather than raising an error.
  EXPECT_EQ(mvh_skeleton_joint_parent_get_f(skeleton, 7), -1);
  EXPECT_FALSE(em_error_occurred_f());
}

TEST_F(MOVARA_MODEL_TEST, handles_that_are_not_live_are_errors) {
  int not_a_handle = 0;
  // The address of a local int is not a registered handle: each call answers empty, raises an
  // error whose message names the expected kind, and counts one misuse.
  EXPECT_EQ(fig_figure_get_skel(&not_a_handle), nullptr);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_NE(mvh_error_message_get_f().find("is not a figure"), std::string::npos);
  em_error_reset();
  EXPECT_EQ(skl_skeleton_joint_count_get_f(&not_a_handle), 0);
  EXPECT_TRUE(em_error_occurred_f());
  em_error_reset();
  // The failure sentinel is rejected the same way, making the third misuse.
  EXPECT_EQ(anm_animation_figure_count_get_f(failed_animation_get_f()), 0);
  EXPECT_TRUE(em_error_occurred_f());
  EXPECT_EQ(mvh_handle_misuse_count_get_f(), 3);
}

TEST_F(MOVARA_MODEL_TEST, counters_are_back_to_zero_after_dispose) {
  void* animation = anm_animation_create_f();
  anm_animation_figure_add_f(animation, nullptr, 1);
  // Built inline and handed straight to the figure, so only the animation's dispose frees it.
  anm_animation_figure_add_f(animation, skeleton_build_f("robot", {"a", "b", "c"}), 1);
  void* figure = anm_animation_figure_get_by_index_f(animation, 1);
  quaternion q{1.0f, 0.0f, 0.0f, 0.0f};
  for (MOVARA_LONG_TYPE frame = 0; frame < 100; ++frame) {
    // Writes 100 frames of joint-1 orientation and Y translation, so the figure allocates frame
    // storage that dispose must free.
    fgf_frame_joint_orientation_set(figure, frame, 1, &q);
    fgf_frame_value_set_f(figure, frame, CHANNEL_TRANSLATION_Y, static_cast<float>(frame));
  }
  EXPECT_EQ(mvh_animation_count_get_f(), 1);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 2);
  // Three, one per joint of the built skeleton, so the stock male adds nothing to this count.
  EXPECT_EQ(mvh_part_object_count_get_f(), 3);
  anm_animation_dispose(animation);
  EXPECT_EQ(mvh_animation_count_get_f(), 0);
  EXPECT_EQ(mvh_skeleton_count_get_f(), 0);
  EXPECT_EQ(mvh_skeleton_loose_count_get_f(), 0);
  EXPECT_EQ(mvh_part_object_count_get_f(), 0);
  // Memory blocks return to the number recorded when the fixture started, so frame data and every
  // model object were freed.
  EXPECT_EQ(mvh_live_block_count_get_f(), blocks_at_start_);
  EXPECT_EQ(mvh_open_file_count_get_f(), 0);
  // No file was opened, the status is not open, and no misuse was counted.
  EXPECT_FALSE(mvh_status_get_f().open);
  EXPECT_EQ(mvh_misuse_count_get_f(), 0);
  EXPECT_FALSE(em_error_occurred_f());
}

}  // namespace
