# The service program.
add_executable(haldsvc ${CMAKE_CURRENT_SOURCE_DIR}/host/haldsvc.cpp)
target_link_libraries(haldsvc PRIVATE hald_host hald_parts)
# The page counter runs beside the service program.
add_dependencies(haldsvc haldcount)
