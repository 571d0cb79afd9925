# cmake -DCTEST=<ctest> -DBUILD_DIRECTORY=<dir> -P test_names_check.cmake
# Passes when every test that ctest lists in the build has a short, stable,
# readable name: no printed parameter ("# GetParam() = ..."), no byte dump of
# a parameter (which holds heap addresses and differs from build to build),
# and no parameterised case known only by its index (a suite without a name
# generator).
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIRECTORY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIRECTORY}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no tests in ${BUILD_DIRECTORY}")
endif()
set(faults "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  if(name MATCHES "GetParam|TypeParam|#")
    list(APPEND faults "${name}: a printed parameter")
  elseif(name MATCHES "[0-9]+-byte object|[0-9A-F][0-9A-F]-[0-9A-F][0-9A-F] [0-9A-F][0-9A-F]-[0-9A-F][0-9A-F]")
    list(APPEND faults "${name}: a byte dump")
  elseif(name MATCHES "[ <>]")
    list(APPEND faults "${name}: spaces or angle brackets")
  elseif(name MATCHES "/[0-9]+$")
    list(APPEND faults "${name}: a parameterised case known only by its index")
  endif()
endforeach()
list(LENGTH faults fault_count)
if(fault_count GREATER 0)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${fault_count} of ${count} test names are not readable:\n  ${text}")
endif()
message(STATUS "${count} test names, every one readable")
