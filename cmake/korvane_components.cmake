# The server's components, one static library each (korvane_<name>), and the
# rule that keeps them apart: a component uses (links and includes) only
# components of a lower rank. So no two folders ever need each other, and a
# dependency upward fails the build:
#   - korvane_component() refuses, when the build is configured, a DEPENDS
#     of the same or a higher rank, and a file of the component's folders
#     that its lists leave out;
#   - every build checks each component's #include lines against what it
#     depends on (cmake/check_includes.cmake), before it compiles them;
#   - scripts/check-layers checks the whole target graph (cmake --graphviz)
#     and the include graph of the tree (a test and a CI step run it).
include_guard(GLOBAL)

# Lowest first; components of one rank never use each other.
set(KORVANE_COMPONENT_RANKS
  base=0 sdk=0
  platform=1
  resources=2
  log=3
  config=4
  net=5 tools=5
  http=6
  host=7)

set(KORVANE_CHECK_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

function(korvane_component_rank component out)
  foreach(entry IN LISTS KORVANE_COMPONENT_RANKS)
    if(entry MATCHES "^${component}=([0-9]+)$")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${component} is not a component: give it a rank in KORVANE_COMPONENT_RANKS (${CMAKE_CURRENT_FUNCTION_LIST_FILE})")
endfunction()

# The components name may use: its DEPENDS and all they use in turn.
function(korvane_component_reach name out)
  get_property(reach GLOBAL PROPERTY KORVANE_REACH_${name})
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Checks the ranks of the dependencies and records what component may use.
function(korvane_declare_dependencies component)
  korvane_component_rank(${component} rank)
  set(reach "")
  foreach(dependency IN LISTS ARGN)
    korvane_component_rank(${dependency} dependencyRank)
    if(NOT dependencyRank LESS rank)
      message(FATAL_ERROR "${component} (rank ${rank}) may not depend on ${dependency} (rank ${dependencyRank}): "
                          "a component uses only components of a lower rank (cmake/korvane_components.cmake)")
    endif()
    korvane_component_reach(${dependency} further)
    list(APPEND reach ${dependency} ${further})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY KORVANE_REACH_${component} ${reach})
endfunction()

# Fails when a source or header in one of the folders (relative to the
# current source directory) is in none of the lists.
function(korvane_require_listed folders listed)
  set(missing "")
  foreach(folder IN LISTS folders)
    file(GLOB present CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.c
      ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h)
    foreach(file IN LISTS present)
      cmake_path(NORMAL_PATH file)
      if(NOT file IN_LIST listed)
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
        list(APPEND missing ${shown})
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: not in any list: ${missing}")
  endif()
endfunction()

function(korvane_absolute out)
  set(result "")
  foreach(file IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
    list(APPEND result ${file})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Makes target wait for a check of the #include lines of files: they may
# name headers of their own folder, of a folder above it in component, and
# of the components component may use.
function(korvane_check_includes target component)
  korvane_component_reach(${component} reach)
  list(JOIN reach "|" allowed)
  list(JOIN ARGN "|" files)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DCOMPONENT=${component} "-DALLOWED=${allowed}"
            "-DFILES=${files}" -DSTAMP=${stamp} -P ${KORVANE_CHECK_INCLUDES}
    DEPENDS ${ARGN} ${KORVANE_CHECK_INCLUDES}
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()

# korvane_component(<name> SOURCES <files> [DEPENDS <components>]
#                   [FOLDERS <folders>] [ALSO <files>])
# The library korvane_<name> of the listed sources and headers (relative to
# the folder's CMakeLists.txt), linked to its dependencies. FOLDERS (default
# the folder itself) are the folders whose every file must be listed; ALSO
# lists the files of those folders that other targets build (a program's
# main), which are checked like the rest.
function(korvane_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS;FOLDERS;ALSO")
  if(NOT arg_FOLDERS)
    set(arg_FOLDERS .)
  endif()
  korvane_declare_dependencies(${name} ${arg_DEPENDS})
  korvane_absolute(sources ${arg_SOURCES})
  korvane_absolute(also ${arg_ALSO})
  korvane_require_listed("${arg_FOLDERS}" "${sources};${also}")

  set(target korvane_${name})
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(compiled)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
    set_target_properties(${target} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  else()
    add_library(${target} INTERFACE ${sources})
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
  foreach(dependency IN LISTS arg_DEPENDS)
    target_link_libraries(${target} ${scope} korvane_${dependency})
  endforeach()
  if(compiled)
    korvane_check_includes(${target} ${name} ${sources} ${also})
  endif()
  set_property(GLOBAL APPEND PROPERTY KORVANE_COMPONENT_TARGETS ${target})
endfunction()

# korvane_component_twin(<name> SOURCES <files> [ALSO <files>])
# The files of the system twin in the current folder (platform/posix or
# platform/win32), added to korvane_<name> and checked like its own.
function(korvane_component_twin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;ALSO")
  korvane_absolute(sources ${arg_SOURCES})
  korvane_absolute(also ${arg_ALSO})
  korvane_require_listed(. "${sources};${also}")
  get_filename_component(twin ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  target_sources(korvane_${name} PRIVATE ${sources})
  add_custom_target(korvane_${name}_${twin})
  korvane_check_includes(korvane_${name}_${twin} ${name} ${sources} ${also})
  add_dependencies(korvane_${name} korvane_${name}_${twin})
endfunction()

# korvane_program(<component> <target> SOURCES <files> DEPENDS <components>)
# An executable that is a component of its own (a tool beside the server).
function(korvane_program component target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;DEPENDS")
  korvane_declare_dependencies(${component} ${arg_DEPENDS})
  korvane_absolute(sources ${arg_SOURCES})
  korvane_require_listed(. "${sources}")
  add_executable(${target} ${sources})
  foreach(dependency IN LISTS arg_DEPENDS)
    target_link_libraries(${target} PRIVATE korvane_${dependency})
  endforeach()
  korvane_check_includes(${target} ${component} ${sources})
endfunction()
