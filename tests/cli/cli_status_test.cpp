// The progress line fits the terminal it is drawn on, whatever its width:
// a line that wraps is redrawn below itself on every update.
#include <string>

#include <gtest/gtest.h>

#include "cli_status.h"

namespace {

struct STATUS_WIDTH_CASE_TYPE {
  std::size_t width;
  bool bar;  // the bar of cells fits beside the title
};

class CLI_STATUS_WIDTH_TEST : public ::testing::TestWithParam<STATUS_WIDTH_CASE_TYPE> {};

TEST_P(CLI_STATUS_WIDTH_TEST, the_line_fits_and_ends_with_the_percentage) {
  MVH_STATUS_TYPE status;
  status.open = true;
  status.title = "Writing";
  status.job_type = "SEQ export";
  status.job_object = "a_rather_long_take_name_from_a_capture_session_of_many_takes_0001.seq";
  status.range_low = 0;
  status.range_high = 200;
  status.progress = 100;
  const std::string line = cli_status_line_get_f(status, GetParam().width);
  EXPECT_LE(line.size(), GetParam().width) << line;
  EXPECT_EQ(line.substr(line.size() - 4), " 50%") << line;
  EXPECT_EQ(line.find('[') != std::string::npos, GetParam().bar) << line;
}

INSTANTIATE_TEST_SUITE_P(WIDTHS, CLI_STATUS_WIDTH_TEST,
                         ::testing::Values(STATUS_WIDTH_CASE_TYPE{19, false}, STATUS_WIDTH_CASE_TYPE{39, false},
                                           STATUS_WIDTH_CASE_TYPE{40, true}, STATUS_WIDTH_CASE_TYPE{79, true},
                                           STATUS_WIDTH_CASE_TYPE{300, true}),
                         [](const ::testing::TestParamInfo<STATUS_WIDTH_CASE_TYPE>& width_case) {
                           return "width_" + std::to_string(width_case.param.width);
                         });

}  // namespace
