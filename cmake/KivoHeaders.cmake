# kivo_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <name> [FOLDER <folder>] [FILES <header>...])
#
# Makes the target's headers reachable as "<name>/<header>" and in no other
# way: a folder of the build holds <name> as a link to the current source
# folder, or to FOLDER below it (with FILES, a folder of links to those
# headers only), and that folder is the target's include directory. A library thus exports only
# its own headers, each included with its folder ("services/global.h"),
# and what a target includes from another component must come through a
# link to that component's target.
function(kivo_headers target scope name)
  cmake_parse_arguments(ARG "" "FOLDER" "FILES" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOLDER)
    set(source ${source}/${ARG_FOLDER})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(where ${root}/${name})
  get_filename_component(parent ${where} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(ARG_FILES)
    if(IS_SYMLINK ${where})
      file(REMOVE ${where})
    endif()
    file(MAKE_DIRECTORY ${where})
    foreach(header ${ARG_FILES})
      get_filename_component(file ${header} NAME)
      file(CREATE_LINK ${source}/${header} ${where}/${file} SYMBOLIC)
    endforeach()
  else()
    if(IS_DIRECTORY ${where} AND NOT IS_SYMLINK ${where})
      file(REMOVE_RECURSE ${where})
    endif()
    file(CREATE_LINK ${source} ${where} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
