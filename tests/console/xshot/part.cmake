# A screen-picture tool for the whole-program check under Xvfb (tests/console/haldcon_xvfb_test.sh).
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HALD_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(xshot ${CMAKE_CURRENT_LIST_DIR}/xshot.cpp)
target_link_libraries(xshot PRIVATE Qt6::Gui PkgConfig::HALD_XCB)
