hald_add_test(console_printers_test ${CMAKE_CURRENT_LIST_DIR}/PrintersPageTest.cpp LIBS hald_testconsole hald_testdb)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(console_printers_test PRIVATE Qt6::Test)
# One program of its own: the service side binds the data source once per process.
hald_add_test(console_printers_e2e_test ${CMAKE_CURRENT_LIST_DIR}/PrinterPriceEndToEndTest.cpp
              LIBS hald_decide hald_testconsole hald_testdb hald_testutil)
target_compile_definitions(console_printers_e2e_test PRIVATE HALDCOUNT_PATH="$<TARGET_FILE:haldcount>")
add_dependencies(console_printers_e2e_test haldcount)
