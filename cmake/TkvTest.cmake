# tkv_add_test(NAME SOURCES ... LIBS ... [TIMEOUT seconds])
# One GoogleTest executable per subsystem, registered case by case with CTest.
# Every case runs headless and has a hard time limit (120 s unless given), so a hang fails instead
# of blocking CI, and in private runtime and suite directories (platform/tests/TestProcessDirs.cpp).
function(tkv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tkv_test_dirs GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${T_TIMEOUT})
endfunction()
