# Included from tests/CMakeLists.txt: the replay test, part of every test run, and the
# mutation fuzzer as a CTest entry labelled "fuzz" (scripts/test.sh leaves it out: -LE fuzz).
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

vc_add_test(fuzz_replay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp
  LIBS vc_fuzz_checks vc_fuzz_finish_checks vc_toolcontract Qt6::Core)
target_compile_definitions(fuzz_replay_test PRIVATE VC_FUZZ_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus")
add_dependencies(fuzz_replay_test DjVuConvert VellumFinish)
# Each saved input is a test case of its own, found when the test program is built; a new or
# changed input rebuilds it.
file(GLOB_RECURSE vc_fuzz_saved CONFIGURE_DEPENDS ${VC_FIXTURES_DIR}/fuzz/*)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp APPEND PROPERTY OBJECT_DEPENDS ${vc_fuzz_saved})

find_program(VC_PYTHON3 python3)
if(VC_PYTHON3)
  # A minute of mutation fuzzing; findings go to the build tree, to be looked at and copied
  # into tests/fixtures/fuzz/.
  add_test(NAME fuzz_mutate_djvu
    COMMAND ${VC_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/mutate_djvu.py --seconds 60
      --program $<TARGET_FILE:DjVuConvert> --finish $<TARGET_FILE:VellumFinish>
      --tiff2pdf ${TIFF2PDF_PROGRAM} --save-dir ${CMAKE_BINARY_DIR}/fuzz-findings)
  set_tests_properties(fuzz_mutate_djvu PROPERTIES LABELS fuzz TIMEOUT 400)
endif()
