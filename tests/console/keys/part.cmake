# The console from the keyboard: the main window's keys, context menus, task links, the dialogs'
# tab order, questions' defaults and masked passwords, and the window drawn while users load.
find_package(Qt6 REQUIRED COMPONENTS Test)
hald_add_test(console_keys_test ${CMAKE_CURRENT_LIST_DIR}/KeyboardTest.cpp LIBS hald_testconsole hald_testdb Qt6::Test)
target_compile_definitions(console_keys_test PRIVATE HALD_SHIPPED_REPORTS_DIR="${CMAKE_BINARY_DIR}/src/console")
add_dependencies(console_keys_test hald_shipped_reports)

# Every page and dialog drawn and checked for cut text, at the default scale and again at 1.5.
add_executable(console_gallery_test ${CMAKE_CURRENT_LIST_DIR}/GalleryTest.cpp)
target_link_libraries(console_gallery_test PRIVATE hald_testconsole hald_testdb Qt6::Test GTest::gtest GTest::gtest_main
                                                   Threads::Threads)
gtest_discover_tests(console_gallery_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
gtest_discover_tests(console_gallery_test TEST_PREFIX "Scaled1.5/" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_SCALE_FACTOR=1.5")
