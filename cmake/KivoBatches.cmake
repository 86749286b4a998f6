# kivo_compile_in_batches(<size>): compiles the C++ sources of each library,
# program and test program in batches: one compiler run for up to <size> of
# a target's sources, through a file of the build that includes them. The
# headers they share (Qt, GoogleTest, the standard library) are read once a
# batch, so a cold build takes well under half the CPU time, and a cold CI
# run builds the code in four trees.
#
# The batch files include the sources by paths relative to themselves, so
# that ccache (CCACHE_BASEDIR) serves the objects of one clone to another at
# another path, as it does for single sources: CMake's own unity build
# (3.25) writes absolute paths, and a cache warmed elsewhere would miss.
#
# A source whose file-local names clash with another's of its target is
# compiled alone: it carries SKIP_UNITY_BUILD_INCLUSION, beside its target.
# A test file's fixtures live in its anonymous namespace; GCC's warning on a
# class that derives from one holds for included files only, so it is off
# for batched test programs.
function(kivo_compile_in_batches size)
  kivo_build_targets(entries)
  foreach(entry ${entries})
    string(REGEX MATCH "^[^|]*" folder "${entry}")
    string(REGEX REPLACE "^.*\\|" "" target "${entry}")
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(batched "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${folder}")
      if(NOT EXISTS "${path}" OR NOT path MATCHES "^${CMAKE_SOURCE_DIR}/")
        continue()
      endif()
      get_source_file_property(alone "${path}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT alone)
        list(APPEND batched "${path}")
      endif()
    endforeach()
    # Every target with one at least: a source that two targets of a
    # folder share is batched for both or for neither.
    list(LENGTH batched count)
    if(count EQUAL 0)
      continue()
    endif()
    set(dir ${CMAKE_BINARY_DIR}/batches/${target})
    set(made "")
    math(EXPR last "(${count} - 1) / ${size}")
    foreach(index RANGE ${last})
      math(EXPR first "${index} * ${size}")
      list(SUBLIST batched ${first} ${size} members)
      set(text "")
      foreach(path IN LISTS members)
        file(RELATIVE_PATH relative ${dir} ${path})
        string(APPEND text "#include \"${relative}\"\n")
      endforeach()
      # Written only when it changes: a new time stamp would compile it again.
      set(file ${dir}/batch_${index}.cpp)
      set(old "")
      if(EXISTS ${file})
        file(READ ${file} old)
      endif()
      if(NOT old STREQUAL text)
        file(WRITE ${file} "${text}")
      endif()
      list(APPEND made ${file})
    endforeach()
    set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${made})
    if(folder MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()
