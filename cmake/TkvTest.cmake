# tkv_add_test(NAME SOURCES ... LIBS ...)
# One GoogleTest executable per subsystem, registered case by case with CTest.
# Every case runs headless and has a hard time limit, so a hang fails instead of blocking CI, and in
# private runtime and suite directories (platform/tests/TestProcessDirs.cpp).
function(tkv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tkv_test_dirs GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
endfunction()
