# The whole console on an X display (a private Xvfb) beside the real service on a private cupsd.
# The program sits in the console's build folder, as haldcon does, so that the Reports tab finds
# the shipped reports where the real program finds them.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(console_e2e_test ${CMAKE_CURRENT_LIST_DIR}/ConsoleEndToEndTest.cpp)
target_link_libraries(console_e2e_test PRIVATE hald_testconsole hald_testdb hald_testcups hald_testutil Qt6::Test
                                               GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(console_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(console_e2e_test PRIVATE HALDCOUNT_PATH="$<TARGET_FILE:haldcount>"
                                                    HALDSVC_PATH="$<TARGET_FILE:haldsvc>")
set_target_properties(console_e2e_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/console)
add_dependencies(console_e2e_test haldcount haldsvc hald_shipped_reports)
add_test(NAME console_e2e COMMAND console_e2e_test)
set_tests_properties(console_e2e PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
