# Install layout and kelmar_install_program / kelmar_install_library /
# kelmar_install_app.
include(${CMAKE_CURRENT_LIST_DIR}/KelmarInstall.cmake)

# Exit code of a test program whose test was skipped (testenv/test_env.cpp);
# ctest reports such a test as skipped, not passed.
set(KELMAR_SKIP_CODE 77)

# kelmar_test(NAME SOURCES... LIBS ... [LABELS label...] [SERIAL regex...] [EXCLUSIVE regex...])
# One GoogleTest executable; every TEST in it is listed by ctest with all the
# given labels. Test sources include "testenv/peer.h" for tests that need a
# real peer. Tests matching a SERIAL regex change machine
# state (a sysctl) and run alone (RUN_SERIAL). Tests matching an EXCLUSIVE
# regex share state among themselves and never run at the same time as each
# other (RESOURCE_LOCK named after the program).
function(kelmar_test name)
    cmake_parse_arguments(KT "" "" "SOURCES;LIBS;LABELS;SERIAL;EXCLUSIVE" ${ARGN})
    add_executable(${name} ${KT_SOURCES} ${KT_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:kelmar_test_env>)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock kelmar_test_peers ${KT_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    if(KELMAR_SANITIZE)
        # The test programs' own sources are mostly GoogleTest macros: at -O0
        # they compile in about half the time of -O1, and the code under test
        # (its libraries) keeps -O1. This is most of a cold build's CPU time.
        target_compile_options(${name} PRIVATE -O0)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
    # Properties of the discovered tests are set by a script that ctest reads
    # after the discovered list (gtest_discover_tests would flatten a list of
    # labels into separate properties).
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
    file(CONFIGURE OUTPUT ${props} CONTENT [=[
set(serial [==[@KT_SERIAL@]==])
set(exclusive [==[@KT_EXCLUSIVE@]==])
foreach(t IN LISTS @name@_TESTS)
    set(labels [==[@KT_LABELS@]==])
    set_tests_properties("${t}" PROPERTIES SKIP_RETURN_CODE @KELMAR_SKIP_CODE@)
    foreach(re IN LISTS serial)
        if(t MATCHES "${re}")
            set_tests_properties("${t}" PROPERTIES RUN_SERIAL TRUE)
        endif()
    endforeach()
    foreach(re IN LISTS exclusive)
        if(t MATCHES "${re}")
            set_tests_properties("${t}" PROPERTIES RESOURCE_LOCK @name@)
        endif()
    endforeach()
    if(labels)
        set_tests_properties("${t}" PROPERTIES LABELS "${labels}")
    endif()
endforeach()
]=] @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# kelmar_bench(NAME SOURCES... LIBS ...): a Google Benchmark program in build/bench.
function(kelmar_bench name)
    if(NOT KELMAR_BENCH)
        return()
    endif()
    find_package(benchmark REQUIRED)
    cmake_parse_arguments(KB "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${KB_SOURCES} ${KB_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${KB_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# kelmar_fuzz(NAME SOURCES... LIBS ...): a libFuzzer entry (LLVMFuzzerTestOneInput)
# with its seed corpus in fuzz/corpus/NAME. With KELMAR_FUZZ (clang) it is a
# libFuzzer program in build/fuzz for tools/fuzz.sh; otherwise a replay program
# in build/tests that ctest runs over the seed corpus (test FuzzReplay.NAME,
# label fuzz), so an input that once crashed stays mended.
function(kelmar_fuzz name)
    cmake_parse_arguments(KF "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    if(KELMAR_FUZZ)
        add_executable(${name} ${KF_SOURCES})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
        add_dependencies(kelmar_fuzz_all ${name})
    else()
        add_executable(${name} ${KF_SOURCES} ${CMAKE_SOURCE_DIR}/testenv/fuzz_replay.cpp)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        add_test(NAME FuzzReplay.${name} COMMAND ${name} ${corpus})
        set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${KF_LIBS})
endfunction()
