# cmake -DNAME=<module> -DOBJECTS=<object>|<object>|... -DOBJDUMP=<objdump> -P x87_arithmetic_check.cmake
#
# Reads the object files of a plug-in's own code (the runtime linked into the
# DLL is not among them) and passes when none holds x87 arithmetic: the
# plug-ins compute in SSE2 scalar registers like every 64-bit build, so that
# every build computes the same bits. x87 instructions that only move or
# convert exactly are allowed, since their results are the same bits as the
# SSE2 forms:
# - loads and stores (fld, fst, fstp with their s/l forms, fldz, fld1, fxch):
#   the 32-bit calling convention returns a float or double in the x87 unit,
#   so a callee loads its result there and the caller stores it from there;
# - integer loads and truncating stores (fild, fist, fistp, fisttp) with the
#   control-word loads and stores around them: the 32-bit target has no SSE2
#   instruction to convert a 64-bit integer, and the conversion is exact
#   (to an integer) or rounds once (to a double or float on the store).
# Everything else (adding, multiplying, comparing, the 80-bit forms fldt and
# fstpt, ...) fails the check, named with the function it is in.
cmake_minimum_required(VERSION 3.25)
foreach(variable NAME OBJECTS OBJDUMP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "x87_arithmetic_check.cmake: ${variable} is not set")
  endif()
endforeach()

set(moves_and_conversions
    fld flds fldl fldz fld1 fst fsts fstl fstp fstps fstpl fxch
    fild filds fildl fildll fildq fist fists fistl fistp fistps fistpl fistpll fistpq
    fisttp fisttps fisttpl fisttpll fisttpq fldcw fnstcw fstcw fwait)
# Mnemonics beginning with "f" that are not x87 arithmetic.
set(other_f_instructions fxsave fxrstor fxsave64 fxrstor64 femms)

string(REPLACE "|" ";" objects "${OBJECTS}")
set(object_count 0)
set(instruction_count 0)
set(findings "")
foreach(object ${objects})
  if(NOT EXISTS ${object})
    message(FATAL_ERROR "${NAME}: object file ${object} does not exist")
  endif()
  math(EXPR object_count "${object_count} + 1")
  get_filename_component(object_name ${object} NAME)
  set(listing ${CMAKE_CURRENT_BINARY_DIR}/x87_check_${NAME}_${object_count}.txt)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn -C ${object} OUTPUT_FILE ${listing}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAME}: ${OBJDUMP} -d ${object} failed")
  endif()
  # Function labels ("00000000 <name>:") and instructions ("  1f:\tfadds 4(%esp)").
  file(STRINGS ${listing} lines REGEX "^([0-9a-f]+ <.*>:|[ \t]*[0-9a-f]+:\t)")
  file(REMOVE ${listing})
  set(function "?")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
      set(function "${CMAKE_MATCH_1}")
      continue()
    endif()
    math(EXPR instruction_count "${instruction_count} + 1")
    if(NOT line MATCHES "^[ \t]*[0-9a-f]+:\t(f[a-z0-9]*)")
      continue()
    endif()
    set(mnemonic ${CMAKE_MATCH_1})
    if(mnemonic IN_LIST moves_and_conversions OR mnemonic IN_LIST other_f_instructions)
      continue()
    endif()
    list(APPEND findings "${object_name}: ${function}: ${mnemonic}")
  endforeach()
endforeach()

if(instruction_count EQUAL 0)
  message(FATAL_ERROR "${NAME}: no instructions found in ${object_count} object files")
endif()
if(findings)
  list(LENGTH findings finding_count)
  # One line per function and mnemonic, with its count.
  list(REMOVE_DUPLICATES findings)
  set(report "")
  foreach(finding ${findings})
    list(APPEND report "  ${finding}")
  endforeach()
  list(JOIN report "\n" report_text)
  message(FATAL_ERROR "${NAME}: ${finding_count} x87 arithmetic instructions in the plug-in's own "
                      "code (build it with -msse2 -mfpmath=sse):\n${report_text}")
endif()
message(STATUS "${NAME}: no x87 arithmetic in ${instruction_count} instructions of ${object_count} "
               "object files")
