# The Debian packages of the build tree, made afresh by cpack into OUT (the
# packages, and their -dbgsym .ddeb files), for the tests that read them.
#   cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DOUT=<folder> -DCOUNT=<packages> -P build_packages.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${OUT}
    WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed (status ${rc})")
endif()
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs made)
if(NOT made EQUAL COUNT)
    message(FATAL_ERROR "cpack made ${made} packages, not ${COUNT}: ${debs}")
endif()
file(REMOVE_RECURSE ${OUT}/_CPack_Packages)
