# kelmar_test(NAME SOURCES... LIBS ... [LABELS ...])
# One GoogleTest executable; every TEST in it is listed by ctest.
function(kelmar_test name)
    cmake_parse_arguments(KT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${KT_SOURCES} ${KT_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${KT_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${KT_LABELS}"
                   ENVIRONMENT "KELMAR_SOURCE_DIR=${CMAKE_SOURCE_DIR};KELMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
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
