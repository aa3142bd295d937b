# Build rules that only the Windows build has: GoogleTest from source, C
# objects with structured exception handlers (clang), and the message
# tables as string resources.
include_guard(GLOBAL)
get_filename_component(KORVANE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Debian's googletest package holds the sources only; the cross build makes
# its own gtest (targets GTest::gtest and GTest::gtest_main). Call it before
# the project's warning options so they do not apply to gtest.
macro(korvane_add_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# g++ has no __try/__except; clang for the same target has, and its object
# links into the g++ build like any other. The object is built with the
# mingw headers alone (the sysroot keeps the host's /usr/include out).
find_program(KORVANE_SEH_CLANG NAMES clang-14 clang REQUIRED)
function(korvane_add_seh_library target source)
  get_filename_component(source "${source}" ABSOLUTE)
  get_filename_component(name "${source}" NAME_WE)
  set(object "${CMAKE_CURRENT_BINARY_DIR}/${target}.dir/${name}.obj")
  set(flags -O2 -g -Wall -Wextra)
  if(KORVANE_WERROR)
    list(APPEND flags -Werror)
  endif()
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/${target}.dir"
    COMMAND "${KORVANE_SEH_CLANG}" --target=${KORVANE_MINGW_TRIPLE} "--sysroot=${KORVANE_MINGW_SYSROOT}"
            -fms-extensions ${flags} "-I${KORVANE_ROOT}" -MD -MF "${object}.d" -c "${source}" -o "${object}"
    DEPENDS "${source}"
    DEPFILE "${object}.d"
    COMMENT "Building C object ${name}.obj with clang (structured exception handlers)"
    VERBATIM)
  set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_library(${target} STATIC "${object}")
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  target_include_directories(${target} INTERFACE "${KORVANE_ROOT}")
endfunction()

# Writes OUTPUT, a resource script with one STRINGTABLE per language, from
# message tables given as LANGID=file (resources/messages_*.cpp); see
# cmake/message_table_rc.cmake. Add OUTPUT to an executable's sources.
function(korvane_add_message_resource output)
  set(files "")
  set(tables "")
  foreach(table IN LISTS ARGN)
    if(NOT table MATCHES "^(0x[0-9A-Fa-f]+)=(.+)$")
      message(FATAL_ERROR "korvane_add_message_resource: a table is LANGID=file, not ${table}")
    endif()
    get_filename_component(file "${CMAKE_MATCH_2}" ABSOLUTE)
    list(APPEND files "${file}")
    list(APPEND tables "${CMAKE_MATCH_1}=${file}")
  endforeach()
  set(script "${KORVANE_ROOT}/cmake/message_table_rc.cmake")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DTABLES=$<JOIN:${tables},$<SEMICOLON>>" -P "${script}"
    DEPENDS ${files} "${script}"
    COMMENT "Writing the message tables as string resources"
    VERBATIM)
endfunction()
