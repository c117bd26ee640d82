# The areas of src/ and their order, read from the area table of the README's Layout
# section, the same table tests/layering_test.cpp checks the includes against, so the
# order is written down once. Each area is a static library linked only to the areas
# above it in the table; a link check per area (below) makes a call to a later area an
# error of the build.

# vantor_read_area_table(<out-var> <readme>) sets <out-var> to the table's folders
# ("base/", "cli_runtime/types/", ...) in their order, top to bottom. Rows naming a file
# (main.cpp) are left out: they hold no library. Editing the README reconfigures.
function(vantor_read_area_table out_var readme)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${readme}")
  file(STRINGS "${readme}" lines)
  set(in_layout FALSE)
  set(folders "")
  set(last_place 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
      if(line STREQUAL "## Layout")
        set(in_layout TRUE)
      else()
        set(in_layout FALSE)
      endif()
    elseif(in_layout AND line MATCHES "^\\|[ \t]*`([^`]+)`[ \t]*\\|[ \t]*([0-9]+)[ \t]*\\|")
      set(folder "${CMAKE_MATCH_1}")
      set(place "${CMAKE_MATCH_2}")
      if(NOT place GREATER last_place)
        message(FATAL_ERROR "${readme}: the area ${folder} has place ${place}, not after ${last_place}")
      endif()
      set(last_place ${place})
      if(folder MATCHES "/$")
        list(APPEND folders "${folder}")
      endif()
    endif()
  endforeach()
  if(NOT folders)
    message(FATAL_ERROR "${readme}: no area table in the Layout section")
  endif()
  set(${out_var} ${folders} PARENT_SCOPE)
endfunction()

# vantor_area_of(<out-var> <relative-path> <folders...>) sets <out-var> to the area a path
# below src/ belongs to: the longest folder of the table that holds it, so a subfolder
# without a row of its own belongs to its parent's area. Empty when none holds it.
function(vantor_area_of out_var path)
  set(best "")
  string(LENGTH "${best}" best_length)
  foreach(folder IN LISTS ARGN)
    string(LENGTH "${folder}" length)
    if(length GREATER best_length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL folder)
        set(best "${folder}")
        set(best_length ${length})
      endif()
    endif()
  endforeach()
  set(${out_var} "${best}" PARENT_SCOPE)
endfunction()

# vantor_area_target(<out-var> <folder>): the library of an area, "cli_runtime/types/" ->
# vantor_area_cli_runtime_types.
function(vantor_area_target out_var folder)
  string(REGEX REPLACE "/$" "" name "${folder}")
  string(MAKE_C_IDENTIFIER "${name}" name)
  set(${out_var} "vantor_area_${name}" PARENT_SCOPE)
endfunction()

# The link check of an area: a program made of a stub main, the whole of the area's
# archive and the archives of the areas above it (as the area library's own links bring
# them), so a symbol only a later area defines is an undefined reference. A linker on its
# own catches no such call in the real program, where every archive is on the line. The
# link runs under cmake/link-check, which on failure names the calling area, the symbol
# and the later area that defines it; on success it empties the program, which is never
# run, so the checks keep no copies of the code on disk.
option(VANTOR_LINK_CHECK "Link each area alone with the areas above it, so a call to a later area fails the build" ON)

# vantor_link_check(<check-target> <folder> <library> <index-file>): the link check of
# one area's library.
function(vantor_link_check check folder library index_file)
  if(NOT TARGET vantor_link_check_main)
    set(stub "${CMAKE_BINARY_DIR}/link_check/stub_main.cpp")
    file(CONFIGURE OUTPUT "${stub}" CONTENT "int main() { return 0; }\n" @ONLY)
    add_library(vantor_link_check_main OBJECT "${stub}")
  endif()
  add_executable(${check} $<TARGET_OBJECTS:vantor_link_check_main>)
  target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  # Every undefined symbol reported, by its mangled name, which the script looks up in
  # the archives' symbol tables.
  target_link_options(${check} PRIVATE "LINKER:--no-demangle" "LINKER:-s")
  if(VANTOR_HAVE_LLD)
    target_link_options(${check} PRIVATE "LINKER:--error-limit=0")
  endif()
  set(output_dir "${CMAKE_CURRENT_BINARY_DIR}/link_check")
  set_target_properties(${check} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${output_dir}"
    RULE_LAUNCH_LINK "${PROJECT_SOURCE_DIR}/cmake/link-check ${folder} ${index_file} ${output_dir}/${check}")
endfunction()

# vantor_link_check_index(<index-file> <folder> <library> [<folder> <library>...]) writes
# the index the messages name the areas by: each area's folder and archive.
function(vantor_link_check_index index_file)
  set(index "")
  while(ARGN)
    list(POP_FRONT ARGN folder library)
    string(APPEND index "${folder}\t$<TARGET_FILE:${library}>\n")
  endwhile()
  file(GENERATE OUTPUT "${index_file}" CONTENT "${index}")
endfunction()

# vantor_area_link_checks(<index-file> <folders...>): one check per area library, all
# built by default.
function(vantor_area_link_checks index_file)
  if(NOT VANTOR_LINK_CHECK)
    return()
  endif()
  set(pairs "")
  foreach(folder IN LISTS ARGN)
    vantor_area_target(target "${folder}")
    list(APPEND pairs "${folder}" ${target})
  endforeach()
  vantor_link_check_index("${index_file}" ${pairs})
  foreach(folder IN LISTS ARGN)
    vantor_area_target(target "${folder}")
    vantor_link_check(${target}_link_check "${folder}" ${target} "${index_file}")
  endforeach()
endfunction()

# vantor_deepest_area_library(<out-var> TESTS <tests-root> SOURCES <src-root> FILES <files...>)
# sets <out-var> to the library of the deepest area the files include, following the
# includes of the test folders' own headers (and of the shared helpers' sources beside
# them), so a test program links that area and the ones above it and no more: a change
# in a later area relinks none of it. With HELPERS <var>, <var> is set to the names of
# those helpers' sources reached (temp_home, headless_child, ...). `AppState` is made in state/ with its slots filled
# on first use, so naming it links no later area; a test that needs the whole assembled
# program includes app/ or drives it headless. Empty when the
# files include no area at all. An area with no sources of its own (headers only) is
# reached through the nearest earlier area that has a library, which holds everything
# its inline code may call.
function(vantor_deepest_area_library out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TESTS;SOURCES;HELPERS" "FILES")
  get_property(areas GLOBAL PROPERTY VANTOR_AREAS)
  get_property(libraries GLOBAL PROPERTY VANTOR_AREA_LIBRARIES)
  set(queue "")
  foreach(file IN LISTS arg_FILES)
    get_filename_component(file "${file}" REALPATH)
    list(APPEND queue "${file}")
  endforeach()
  set(seen "")
  set(helpers "")
  set(deepest -1)
  get_filename_component(support "${arg_TESTS}/support" REALPATH)
  string(APPEND support "/")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${file}")
    # A changed include changes what the program links: the configure reads the file again.
    get_property(watched GLOBAL PROPERTY VANTOR_TEST_INCLUDES_WATCHED)
    if(NOT file IN_LIST watched)
      set_property(GLOBAL APPEND PROPERTY VANTOR_TEST_INCLUDES_WATCHED "${file}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    endif()
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    get_filename_component(here "${file}" DIRECTORY)
    # A shared test helper's header brings in its source, which the support library
    # compiles without the areas: the program that uses it links what that source calls.
    string(FIND "${file}" "${support}" at)
    if(at EQUAL 0 AND file MATCHES "\\.h$")
      string(REGEX REPLACE "\\.h$" ".cpp" source "${file}")
      if(EXISTS "${source}")
        list(APPEND queue "${source}")
        get_filename_component(stem "${source}" NAME_WE)
        list(APPEND helpers "${stem}")
      endif()
    endif()
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      # The compiler's order for a quoted include: beside the file, then the tests' root,
      # then src/.
      if(EXISTS "${here}/${included}")
        get_filename_component(next "${here}/${included}" REALPATH)
        list(APPEND queue "${next}")
      elseif(EXISTS "${arg_TESTS}/${included}")
        get_filename_component(next "${arg_TESTS}/${included}" REALPATH)
        list(APPEND queue "${next}")
      elseif(EXISTS "${arg_SOURCES}/${included}")
        get_filename_component(folder "${included}" DIRECTORY)
        vantor_area_of(area "${folder}/" ${areas})

        list(FIND areas "${area}" place)
        if(place GREATER deepest)
          set(deepest ${place})
        endif()
      endif()
    endforeach()
  endwhile()
  set(library "")
  while(deepest GREATER_EQUAL 0)
    list(GET areas ${deepest} area)
    if(area IN_LIST libraries)
      vantor_area_target(library "${area}")
      break()
    endif()
    math(EXPR deepest "${deepest} - 1")
  endwhile()
  set(${out_var} "${library}" PARENT_SCOPE)
  if(arg_HELPERS)
    list(REMOVE_DUPLICATES helpers)
    set(${arg_HELPERS} "${helpers}" PARENT_SCOPE)
  endif()
endfunction()
