# Checks the #include "..." lines of one component's files, for the build
# (cmake/korvane_components.cmake runs it before the files are compiled):
#   cmake -DROOT=<tree> -DCOMPONENT=<name> -DALLOWED=<a|b|...> -DFILES=<f|...> -DSTAMP=<file> -P check_includes.cmake
# A file may include a header of its own folder, of a folder above its own
# within its component (http/cgi may include http/, never the other way),
# and of the components in ALLOWED. Headers are included by their path from
# the tree's root; a bare name is one beside the file or the platform
# twin's own. Every line that breaks the rule is listed; STAMP is written
# only when there is none.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" files "${FILES}")
set(problems "")
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  get_filename_component(folder "${shown}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    if(NOT included MATCHES "/")
      continue()
    endif()
    get_filename_component(target "${included}" DIRECTORY)
    string(REGEX REPLACE "/.*$" "" component "${target}")
    if(component STREQUAL COMPONENT)
      string(FIND "${folder}/" "${target}/" at)
      if(NOT at EQUAL 0)
        list(APPEND problems "${shown}: includes ${included}, of a folder that is not its own nor above it in ${COMPONENT}")
      endif()
    elseif(NOT component IN_LIST allowed)
      list(APPEND problems "${shown}: includes ${included}, but ${COMPONENT} does not depend on ${component}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "Includes against the components' order (cmake/korvane_components.cmake):\n  ${problems}")
endif()
file(TOUCH "${STAMP}")
