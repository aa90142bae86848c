# The install prefix of a fresh tree: CMake's default becomes /usr (where the
# packages install), a prefix given on the command line stays what it is, and
# a second configure keeps the first's.
#   cmake -DKELMAR_SOURCE_DIR=<checkout> -DGENERATOR=<generator> -DWORK=<folder> -P install_prefix_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
file(WRITE "${WORK}/src/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(prefix_probe NONE)
include(${KELMAR_SOURCE_DIR}/cmake/KelmarInstall.cmake)
message(STATUS \"probe: prefix=\${CMAKE_INSTALL_PREFIX} sysconf=\${KELMAR_INSTALL_FULL_SYSCONFDIR}\")
")

# configure(tree args...): sets `seen` to what the probe printed.
function(configure tree)
    execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK}/src" -B "${WORK}/${tree}" -G "${GENERATOR}" ${ARGN}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "configure of ${tree} failed:\n${out}\n${err}")
    endif()
    string(REGEX MATCH "probe: [^\n]*" line "${out}")
    set(seen "${line}" PARENT_SCOPE)
endfunction()

set(failed FALSE)
# tree | arguments of the first configure | what it must give
foreach(case
        "default||prefix=/usr sysconf=/etc"
        "usr-local|-DCMAKE_INSTALL_PREFIX=/usr/local|prefix=/usr/local sysconf=/usr/local/etc"
        "opt|-DCMAKE_INSTALL_PREFIX=/opt/kelmar|prefix=/opt/kelmar sysconf=/etc/opt/kelmar"
        "usr|-DCMAKE_INSTALL_PREFIX=/usr|prefix=/usr sysconf=/etc")
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 tree)
    list(GET fields 1 args)
    list(GET fields 2 wanted)
    # The first configure, then a second with no arguments: the cache holds
    # the prefix.
    foreach(run first second)
        configure(${tree} ${args})
        if(NOT seen STREQUAL "probe: ${wanted}")
            message(SEND_ERROR "${tree} (${run} configure ${args}): got \"${seen}\", wanted \"probe: ${wanted}\"")
            set(failed TRUE)
        endif()
        set(args)
    endforeach()
endforeach()
if(NOT failed)
    file(REMOVE_RECURSE "${WORK}")
endif()
