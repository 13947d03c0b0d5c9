# bmpv_windows_resources(TARGET DESCRIPTION [DPI_AWARE]): gives the Windows program TARGET its manifest (Windows 10
# and 11, the user's own rights, long names; with DPI_AWARE, per-monitor DPI awareness as the toolkit sets it at
# run time, the older forms after it) and its version resource, from the project's version and the licence.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE BMPV_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) [0-9, -]+ " "" BMPV_LICENCE_HOLDER "${BMPV_COPYRIGHT}")

function(bmpv_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "DPI_AWARE" "" "")
  get_target_property(BMPV_PROGRAM ${target} OUTPUT_NAME)
  if(NOT BMPV_PROGRAM)
    set(BMPV_PROGRAM ${target})
  endif()
  set(BMPV_DESCRIPTION "${description}")
  set(BMPV_DPI_AWARENESS "")
  if(arg_DPI_AWARE)
    # Windows 10 1703 and later take the first form they know from dpiAwareness; 8.1 reads dpiAware.
    string(CONCAT BMPV_DPI_AWARENESS
      "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"
      "\n      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>")
  endif()
  foreach(part MAJOR MINOR PATCH TWEAK)
    if(NOT PROJECT_VERSION_${part})
      set(PROJECT_VERSION_${part} 0)
    endif()
  endforeach()
  set(BMPV_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
  set(BMPV_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${BMPV_PROGRAM}.manifest)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${BMPV_PROGRAM}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/main/program.manifest.in ${BMPV_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/main/version.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${BMPV_MANIFEST})
endfunction()
