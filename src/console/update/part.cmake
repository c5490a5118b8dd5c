# The server update page, the update pipe client, the update progress dialog and the console's
# update of itself (libcurl for the web).
find_package(PkgConfig REQUIRED)
pkg_check_modules(HALDCON_CURL REQUIRED IMPORTED_TARGET libcurl)
set(HALDCON_UPDATE_URL "https://www.brayfield.example/varnholt/update" CACHE STRING
    "The update endpoint that the console asks for newer packages")
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CNamedPipeClient.cpp ${CMAKE_CURRENT_LIST_DIR}/CNamedPipeClient.h
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleUpdate.cpp ${CMAKE_CURRENT_LIST_DIR}/ConsoleUpdate.h
  ${CMAKE_CURRENT_LIST_DIR}/CUpdateProgressDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/CUpdateProgressDlg.h
  ${CMAKE_CURRENT_LIST_DIR}/CUpdateServerPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CUpdateServerPage.h
  ${CMAKE_CURRENT_LIST_DIR}/InternetSession.cpp ${CMAKE_CURRENT_LIST_DIR}/InternetSession.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdateRecord.cpp ${CMAKE_CURRENT_LIST_DIR}/UpdateRecord.h
  ${CMAKE_CURRENT_LIST_DIR}/UpdateStrings.cpp ${CMAKE_CURRENT_LIST_DIR}/UpdateStrings.h)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/CUpdateServerPage.cpp
  PROPERTIES COMPILE_DEFINITIONS "HALDCON_UPDATE_URL=\"${HALDCON_UPDATE_URL}\"")
target_link_libraries(hald_console PUBLIC hald_pipes hald_win32 PkgConfig::HALDCON_CURL hald_unzip)
