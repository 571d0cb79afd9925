// Vestan's library_user_function_f when the plug-in's own heap cannot give
// the library object: the request goes unanswered (5), and the next request
// tries again.
#include <gtest/gtest.h>

#include <new>

#include "movara_host.h"
#include "plugin_frame.h"
#include "seq_import_filter.h"

namespace {
bool allocation_fails = false;
}  // namespace

// The nothrow form that library_object_create_f uses, failing on demand.
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  if (allocation_fails) {
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

MOVARA_LONG_TYPE request_f(MOVARA_LONG_TYPE selector) {
  return library_user_function_f(selector, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
}

TEST(VESTAN_ENTRY_TEST, without_memory_for_the_library_object_requests_are_not_handled_until_there_is) {
  mvh_reset();
  ASSERT_EQ(library_object, nullptr);
  allocation_fails = true;
  EXPECT_EQ(request_f(MSG_REQUEST_2), ANSWER_NOT_HANDLED);
  EXPECT_EQ(library_object, nullptr);
  allocation_fails = false;
  EXPECT_EQ(request_f(MSG_REQUEST_2), ANSWER_TRUE);
  EXPECT_NE(library_object, nullptr);
  EXPECT_EQ(request_f(MSG_LIBD), ANSWER_NOT_HANDLED);
  EXPECT_EQ(library_object, nullptr);
  EXPECT_EQ(mvh_misuse_count_get_f(), 0);
}

}  // namespace
