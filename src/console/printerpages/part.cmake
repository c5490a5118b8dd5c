# The printer sheet's own pages and the printer address and download schedule dialogs.
target_sources(hald_console PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CPrinterInfoPage.cpp ${CMAKE_CURRENT_LIST_DIR}/CPrinterInfoPage.h
  ${CMAKE_CURRENT_LIST_DIR}/CPrinterAttributePages.cpp ${CMAKE_CURRENT_LIST_DIR}/CPrinterAttributePages.h
  ${CMAKE_CURRENT_LIST_DIR}/PrinterSheetPages.cpp ${CMAKE_CURRENT_LIST_DIR}/PrinterSheetPages.h)
