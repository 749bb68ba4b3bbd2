# The checks shared by the libFuzzer targets (CMakeLists.txt here) and the replay test
# (replay.cmake): one body per reader of outside data, built once per build tree. Two
# libraries, so that a target of one kind builds without the other's dependencies: the checks
# of the program's own readers need Qt, those of VellumFinish's readers need vc_finish.
if(NOT TARGET vc_fuzz_checks)
  add_library(vc_fuzz_checks STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fuzzchecks.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzzchecks.h)
  set_target_properties(vc_fuzz_checks PROPERTIES AUTOMOC OFF)
  target_include_directories(vc_fuzz_checks PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(vc_fuzz_checks PUBLIC
    djvuconvert_core vc_common vc_joblist vc_settings vc_startup Qt6::Core)

  add_library(vc_fuzz_finish_checks STATIC
    ${CMAKE_CURRENT_LIST_DIR}/finishchecks.cpp ${CMAKE_CURRENT_LIST_DIR}/finishchecks.h)
  set_target_properties(vc_fuzz_finish_checks PROPERTIES AUTOMOC OFF)
  target_include_directories(vc_fuzz_finish_checks PUBLIC
    ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
  if(VELLUMCRAFT_FUZZ)
    # Only VellumFinish's reading of the DjVu, not the whole of it: the qpdf headers of the
    # rest do not build with clang 14, and the readers are all the targets need.
    target_sources(vc_fuzz_finish_checks PRIVATE
      ${CMAKE_SOURCE_DIR}/tools/finish/djvusource.cpp ${CMAKE_SOURCE_DIR}/tools/finish/textcodec.cpp
      ${CMAKE_SOURCE_DIR}/tools/finish/losses.cpp ${CMAKE_SOURCE_DIR}/tools/finish/jbig2generic.cpp
      ${CMAKE_SOURCE_DIR}/tools/finish/jbig2symbols.cpp)
    target_link_libraries(vc_fuzz_finish_checks PUBLIC vc_toolcommon PkgConfig::DDJVUAPI)
  else()
    target_link_libraries(vc_fuzz_finish_checks PUBLIC vc_finish)
  endif()
endif()
