# Runs lupdate over the lobby's sources into a copy of a translation
# catalogue and fails when the copy then holds an entry without a finished
# translation: a text the sources show that the catalogue lacks, or one it
# has but leaves untranslated.
#   cmake -DLUPDATE=... -DCATALOGUE=.../zh.ts -DSOURCES=dir;dir -DWORK=dir -P check_catalogue.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${CATALOGUE} NAME)
set(copy ${WORK}/${name})
file(COPY_FILE ${CATALOGUE} ${copy})
execute_process(COMMAND ${LUPDATE} -locations none ${SOURCES} -ts ${copy}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${rc}):\n${out}\n${err}")
endif()
file(READ ${copy} text)
# One list item per context name and per message, so that a bad entry is
# named by its context and source text (';' would split an item).
string(REPLACE ";" "," text "${text}")
string(REPLACE "<message" ";<message" text "${text}")
string(REPLACE "<name>" ";<name>" text "${text}")
set(items "${text}")
set(context "")
set(bad "")
foreach(item IN LISTS items)
  if(item MATCHES "^<name>([^<]*)</name>")
    set(context ${CMAKE_MATCH_1})
  elseif(item MATCHES "type=\"unfinished\"")
    string(REGEX MATCH "<source>([^<]*)</source>" src "${item}")
    string(APPEND bad "  ${context}: ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${name} has no finished translation for:\n${bad}")
endif()
message(STATUS "${name} translates every text of the sources")
