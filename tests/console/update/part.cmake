# The update client: its rules, downloads and unpacking, and the page against the service's real
# update receiver and a local web server.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
pkg_check_modules(HALDCON_TEST_MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
hald_add_test(console_update_logic_test ${CMAKE_CURRENT_LIST_DIR}/UpdateLogicTest.cpp
  LIBS hald_testconsole hald_testdb PkgConfig::HALDCON_TEST_MINIZIP OpenSSL::SSL)
hald_add_test(console_update_page_test ${CMAKE_CURRENT_LIST_DIR}/UpdatePageTest.cpp
  LIBS hald_testconsole hald_testdb hald_update PkgConfig::HALDCON_TEST_MINIZIP OpenSSL::SSL)
