# Included by ctest (an area's test file, after its cases are discovered):
# adds the area's cases again in groups, each group one process running up
# to KIVO_GROUP_CASES cases of one test suite in their program's order.
# Set by the including file: KIVO_AREA, KIVO_AREA_CASES (the cases' names,
# as ctest and --gtest_filter name them), KIVO_AREA_PROGRAM, KIVO_AREA_ENV,
# KIVO_AREA_COST, KIVO_HANGWATCH, KIVO_CASE_TIMEOUT, KIVO_SHARE_TIMEOUT.
# In a function of its own: the areas' files are read one after the other
# in one scope.
function(kivo_add_case_groups)
  if(NOT DEFINED KIVO_GROUP_CASES)
    set(KIVO_GROUP_CASES 8)
  endif()

  # The suites in the order of their first case, each with its cases.
  set(kivo_suites "")
  foreach(kivo_case IN LISTS KIVO_AREA_CASES)
    string(FIND "${kivo_case}" "." kivo_dot)
    if(kivo_dot LESS 1)
      continue()
    endif()
    string(SUBSTRING "${kivo_case}" 0 ${kivo_dot} kivo_suite)
    list(FIND kivo_suites "${kivo_suite}" kivo_key)
    if(kivo_key EQUAL -1)
      list(LENGTH kivo_suites kivo_key)
      list(APPEND kivo_suites "${kivo_suite}")
      set(kivo_cases_${kivo_key} "")
    endif()
    list(APPEND kivo_cases_${kivo_key} "${kivo_case}")
  endforeach()

  set(kivo_key -1)
  foreach(kivo_suite IN LISTS kivo_suites)
    math(EXPR kivo_key "${kivo_key} + 1")
    list(LENGTH kivo_cases_${kivo_key} kivo_count)
    # As many groups as it takes, as even as they come.
    math(EXPR kivo_groups "(${kivo_count} + ${KIVO_GROUP_CASES} - 1) / ${KIVO_GROUP_CASES}")
    math(EXPR kivo_last "${kivo_groups} - 1")
    foreach(kivo_group RANGE ${kivo_last})
      math(EXPR kivo_from "${kivo_count} * ${kivo_group} / ${kivo_groups}")
      math(EXPR kivo_to "${kivo_count} * (${kivo_group} + 1) / ${kivo_groups}")
      math(EXPR kivo_size "${kivo_to} - ${kivo_from}")
      if(kivo_groups EQUAL 1)
        set(kivo_name "${KIVO_AREA}:${kivo_suite}")
        set(kivo_filter "${kivo_suite}.*")
      else()
        math(EXPR kivo_number "${kivo_group} + 1")
        set(kivo_name "${KIVO_AREA}:${kivo_suite}#${kivo_number}")
        list(SUBLIST kivo_cases_${kivo_key} ${kivo_from} ${kivo_size} kivo_filter)
        list(JOIN kivo_filter ":" kivo_filter)
      endif()
      math(EXPR kivo_timeout "${KIVO_CASE_TIMEOUT} * ${kivo_size}")
      if(kivo_timeout GREATER KIVO_SHARE_TIMEOUT)
        set(kivo_timeout ${KIVO_SHARE_TIMEOUT})
      endif()
      # A minute before its limit, a group still running has its stacks
      # written, as a case's.
      math(EXPR kivo_hang "${kivo_timeout} - 60")
      math(EXPR kivo_cost "(${KIVO_AREA_COST} + 1) * ${kivo_size}")
      add_test("${kivo_name}" "${KIVO_HANGWATCH}" ${kivo_hang} "${KIVO_AREA_PROGRAM}" "--gtest_filter=${kivo_filter}")
      set_tests_properties("${kivo_name}" PROPERTIES
        ENVIRONMENT "${KIVO_AREA_ENV};KIVO_CASE_NAME=${kivo_name}" TIMEOUT ${kivo_timeout}
        LABELS "grouped;grouped.${KIVO_AREA}" COST ${kivo_cost})
    endforeach()
  endforeach()
endfunction()
kivo_add_case_groups()
