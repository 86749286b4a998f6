# kivo_compile_in_batches(<size>): compiles the C++ sources of each library
# and program (not the test programs') in batches: one compiler run for up
# to <size> of a target's sources, through a file of the build that includes
# them. The headers they share (Qt, the standard library) are read once a
# batch, so a cold build of the code under test takes well under half the
# CPU time, and a cold CI run builds that code in four trees.
#
# The batch files include the sources by paths relative to themselves, so
# that ccache (CCACHE_BASEDIR) serves the objects of one clone to another at
# another path, as it does for single sources: CMake's own unity build
# (3.25) writes absolute paths, and a cache warmed elsewhere would miss.
#
# A source whose file-local names clash with another's of its target is
# compiled alone: it carries SKIP_UNITY_BUILD_INCLUSION, beside its target.
# Test programs keep one compiler run a source (their files share helper and
# fixture names).
function(kivo_compile_in_batches size)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    if(folder MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      continue()
    endif()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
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
      set(index 0)
      set(text "")
      set(made "")
      set(taken 0)
      foreach(path IN LISTS batched)
        file(RELATIVE_PATH relative ${dir} ${path})
        string(APPEND text "#include \"${relative}\"\n")
        math(EXPR taken "${taken} + 1")
        math(EXPR count "${count} - 1")
        if(taken EQUAL size OR count EQUAL 0)
          set(file ${dir}/batch_${index}.cpp)
          set(old "")
          if(EXISTS ${file})
            file(READ ${file} old)
          endif()
          # Written only when it changes: a new time stamp would compile it again.
          if(NOT old STREQUAL text)
            file(WRITE ${file} "${text}")
          endif()
          list(APPEND made ${file})
          math(EXPR index "${index} + 1")
          set(text "")
          set(taken 0)
        endif()
      endforeach()
      set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target} PRIVATE ${made})
    endforeach()
  endwhile()
endfunction()
