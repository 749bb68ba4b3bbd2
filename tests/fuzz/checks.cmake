# The checks shared by the libFuzzer targets (CMakeLists.txt here) and the replay test
# (replay.cmake): one body per reader of outside data, built once per build tree.
if(NOT TARGET vc_fuzz_checks)
  add_library(vc_fuzz_checks STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fuzzchecks.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzzchecks.h)
  set_target_properties(vc_fuzz_checks PROPERTIES AUTOMOC OFF)
  target_include_directories(vc_fuzz_checks PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(vc_fuzz_checks PUBLIC
    djvuconvert_core vc_common vc_joblist vc_settings vc_startup Qt6::Core)
endif()
