# orvane_test(NAME SOURCES a.cpp b.cpp LIBS lib... LABELS label...
#             [FIXTURES fixture...] [PROCESSORS n] [RESOURCE_LOCK name]
#             [TIMEOUT s])
# One GoogleTest executable; its tests are discovered into CTest.
# Label "sanitize" marks tests that also run in the ASan/UBSan build; their
# programs are the target sanitize_tests, which that build makes alone.
# FIXTURES names CTest fixtures its tests require; PROCESSORS how many
# processors each of its tests keeps busy (ctest -j counts them); a
# RESOURCE_LOCK keeps its tests from running beside other tests that hold
# the same lock.
find_package(GTest REQUIRED)
include(GoogleTest)

# Windows test programs run under Wine, which shows the host's root as Z:.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(ORVANE_TEST_ROOT "Z:")
endif()

function(orvane_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;FIXTURES"
                        ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if("sanitize" IN_LIST T_LABELS)
    if(NOT TARGET sanitize_tests)
      add_custom_target(sanitize_tests)
    endif()
    add_dependencies(sanitize_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  orvane_utf8_program(${name})
  target_compile_definitions(${name} PRIVATE
    ORVANE_DEMOS_DIR="${ORVANE_TEST_ROOT}${ORVANE_DEMOS_DIR}"
    ORVANE_SOURCE_DIR="${ORVANE_TEST_ROOT}${CMAKE_SOURCE_DIR}"
    ORVANE_BINARY_DIR="${ORVANE_TEST_ROOT}${CMAKE_BINARY_DIR}")
  # Listing the tests of a program started under Wine on a busy machine can
  # take longer than discovery's 5 s default.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels and the like are set by a script of our own that CTest runs after
  # discovery: discovery's PROPERTIES flattens a list of several labels.
  set(props "")
  if(T_LABELS)
    string(APPEND props " LABELS \"${T_LABELS}\"")
  endif()
  if(T_FIXTURES)
    string(APPEND props " FIXTURES_REQUIRED \"${T_FIXTURES}\"")
  endif()
  if(T_PROCESSORS)
    string(APPEND props " PROCESSORS ${T_PROCESSORS}")
  endif()
  if(T_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  if(props)
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${label_script}"
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES${props})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  endif()
endfunction()
