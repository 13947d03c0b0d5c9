# Cross build for Windows against the static Qt that cmake/qt-windows.sh builds into its cache: Qt's own
# toolchain file, which chain-loads windows-mingw.cmake and lets the build find Qt's packages and no others.
# BMPV_QT_WINDOWS_DIR names another Qt for Windows; by default it is the cache's for BMPV_WINDOWS_ARCH.
if(NOT BMPV_WINDOWS_ARCH)
  set(BMPV_WINDOWS_ARCH x86_64)
endif()
if(NOT BMPV_QT_WINDOWS_DIR)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/qt-windows.sh --where ${BMPV_WINDOWS_ARCH}
                  OUTPUT_VARIABLE BMPV_QT_WINDOWS_DIR OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(bmpv_qt_toolchain ${BMPV_QT_WINDOWS_DIR}/lib/cmake/Qt6/qt.toolchain.cmake)
if(NOT EXISTS ${bmpv_qt_toolchain})
  message(FATAL_ERROR "No Qt for Windows (${BMPV_WINDOWS_ARCH}) in ${BMPV_QT_WINDOWS_DIR}: "
                      "cmake/qt-windows.sh ${BMPV_WINDOWS_ARCH} builds it there (./build.sh test runs it)")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BMPV_WINDOWS_ARCH BMPV_QT_WINDOWS_DIR)
set(QT_CHAINLOAD_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
include(${bmpv_qt_toolchain})
