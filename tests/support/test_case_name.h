// Names of parameterised test cases. GoogleTest takes only letters, digits
// and '_' in a case name; these turn a case's own text into such a name that
// stays readable and tells cases apart ("walk.seq" -> "walk_dot_seq",
// "-1" -> "minus_1", "Left Shin" -> "Left_Shin", "" -> "empty").
#ifndef TESTS_SUPPORT_TEST_CASE_NAME_H
#define TESTS_SUPPORT_TEST_CASE_NAME_H

#include <string>

// The name for a case described by `text`: letters and digits are kept,
// '.', '-', '+', '%', '#' and '|' become words, anything else separates
// words; words are joined by single '_'.
std::string test_case_name_get_f(const std::string& text);
// A number as short text ("0.5", "-179.5", "1e-30", "nan"), for names.
std::string test_number_text_get_f(double value);

#endif  // TESTS_SUPPORT_TEST_CASE_NAME_H
