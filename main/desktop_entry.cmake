# Run at install time, when the prefix is known: writes the desktop entry, whose Exec names the launcher by
# its installed absolute path (so that the entry does not depend on PATH, which for root lacks ~/.local/bin),
# and installs it. Expects BMPV_DESKTOP_TEMPLATE, BMPV_DESKTOP_STAGING, BMPV_LAUNCHER and BMPV_APPLICATIONS_DIR.
if(IS_ABSOLUTE "${BMPV_LAUNCHER}")
  set(launcher "${BMPV_LAUNCHER}")
else()
  set(launcher "${CMAKE_INSTALL_PREFIX}/${BMPV_LAUNCHER}")
endif()

# One quoted argument, with the characters that are special inside quotes escaped; % starts a field code.
set(exec "${launcher}")
string(REPLACE [[\]] [[\\]] exec "${exec}")
string(REPLACE [["]] [[\"]] exec "${exec}")
string(REPLACE [[`]] [[\`]] exec "${exec}")
string(REPLACE [[$]] [[\$]] exec "${exec}")
string(REPLACE [[%]] [[%%]] exec "${exec}")
set(exec "\"${exec}\"")
# The entry file's own escapes for a string value.
string(REPLACE [[\]] [[\\]] exec "${exec}")
string(REPLACE "\n" [[\n]] exec "${exec}")
string(REPLACE "\t" [[\t]] exec "${exec}")
string(REPLACE "\r" [[\r]] exec "${exec}")

set(BMPV_DESKTOP_EXEC "${exec}")
# One staging file per destination, so that installs into several prefixes at once do not mix.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staged "${BMPV_DESKTOP_STAGING}/${destination}/bmpviewer.desktop")
configure_file("${BMPV_DESKTOP_TEMPLATE}" "${staged}" @ONLY)
if(IS_ABSOLUTE "${BMPV_APPLICATIONS_DIR}")
  set(applications "${BMPV_APPLICATIONS_DIR}")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${BMPV_APPLICATIONS_DIR}")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${staged}")

# File managers find the programs that open a type of file through each applications folder's index. A direct
# install brings that index up to date; a package leaves it to the system, whose trigger updates the shared
# index when the package's entry arrives (a packed index would clash with every other package's).
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    execute_process(COMMAND "${update_desktop_database}" -q "${applications}")
  endif()
endif()
