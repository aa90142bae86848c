# Every test program knows the source and build trees through KELMAR_SOURCE_DIR
# and KELMAR_BUILD_DIR (set at start-up unless the environment has them).
add_library(kelmar_test_env OBJECT ${CMAKE_CURRENT_LIST_DIR}/testenv/test_env.cpp)
target_compile_definitions(kelmar_test_env PRIVATE
    KELMAR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELMAR_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")

# kelmar_test(NAME SOURCES... LIBS ... [LABELS label])
# One GoogleTest executable; every TEST in it is listed by ctest. Only one
# label is kept (gtest_discover_tests flattens list-valued properties).
function(kelmar_test name)
    cmake_parse_arguments(KT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${KT_SOURCES} ${KT_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:kelmar_test_env>)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${KT_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(KT_LABELS)
        list(GET KT_LABELS 0 label)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}")
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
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
