target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PrinterTexts.cpp ${CMAKE_CURRENT_LIST_DIR}/PrinterTexts.h
  ${CMAKE_CURRENT_LIST_DIR}/CPrintersPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CPrintersPage.h)
