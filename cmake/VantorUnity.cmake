# Unity builds: the sources of a target are compiled in batches, each batch one
# translation unit that includes a handful of sources of the same folder. Headers and
# the templates they pull in are then compiled once per batch instead of once per
# file, which is most of the build's cost.
#
# The batch files include their sources by paths relative to an include root (src/ or
# tests/), never by absolute paths, so a batch is the same text in every checkout and
# the compiler cache can share its object between clones.
#
# vantor_unity_sources(<out-var> ROOT <folder> BATCH <n> [ACROSS_FOLDERS] SOURCES <absolute paths...>)
# sets <out-var> to the batch files to compile in place of the sources; with
# ACROSS_FOLDERS the sources of all folders are batched together. A source whose
# file name is listed in VANTOR_UNITY_SKIP (it needs flags of its own) is passed through.
option(VANTOR_UNITY "Compile sources in batches (unity build)" ON)

function(vantor_unity_sources out_var)
  cmake_parse_arguments(ARG "ACROSS_FOLDERS" "ROOT;BATCH;NAME" "SOURCES" ${ARGN})
  if(NOT VANTOR_UNITY)
    set(${out_var} ${ARG_SOURCES} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(by_folder "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(file_name "${source}" NAME)
    if(file_name IN_LIST VANTOR_UNITY_SKIP)
      list(APPEND result "${source}")
      continue()
    endif()
    file(RELATIVE_PATH relative "${ARG_ROOT}" "${source}")
    get_filename_component(folder "${relative}" DIRECTORY)
    if(ARG_ACROSS_FOLDERS AND by_folder)
      # One group for all the sources, named by the first one's folder.
      list(GET by_folder 0 key)
    else()
      string(MAKE_C_IDENTIFIER "f_${folder}" key)
    endif()
    if(NOT key IN_LIST by_folder)
      list(APPEND by_folder ${key})
      set(files_${key} "")
    endif()
    list(APPEND files_${key} "${relative}")
  endforeach()
  foreach(key IN LISTS by_folder)
    list(SORT files_${key})
    set(index 0)
    set(count 0)
    set(content "")
    list(LENGTH files_${key} total)
    foreach(relative IN LISTS files_${key})
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR total "${total} - 1")
      if(count EQUAL ARG_BATCH OR total EQUAL 0)
        set(batch_file "${CMAKE_CURRENT_BINARY_DIR}/unity/${ARG_NAME}_${key}_${index}.cpp")
        # Written only when the text changes, so a configure run rebuilds nothing.
        file(CONFIGURE OUTPUT "${batch_file}" CONTENT "${content}" @ONLY)
        list(APPEND result "${batch_file}")
        math(EXPR index "${index} + 1")
        set(count 0)
        set(content "")
      endif()
    endforeach()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()
