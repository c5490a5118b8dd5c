# The main window: bars, menus, images, commands, placement and bar layout.
hald_add_test(console_mainframe_test ${CMAKE_CURRENT_LIST_DIR}/MainFrameTest.cpp LIBS hald_testconsole hald_testdb)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(console_mainframe_test PRIVATE Qt6::Test)
# The application's test presses keys in the real window.
target_link_libraries(console_app_test PRIVATE Qt6::Test)
