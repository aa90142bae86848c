# What every Debian package carries beside the suite's files, as Debian asks
# (included by packaging/CMakeLists.txt once the packages are named):
#   - the version of packaging/debian/changelog's first entry;
#   - /usr/share/doc/<package>/copyright (machine-readable, the suite's
#     licence and that of the files it carries from others) and
#     changelog.Debian.gz;
#   - the conffiles the install rules named (kelmar_conffile);
#   - programs and libraries stripped, their debugging symbols in a
#     <package>-dbgsym package (.ddeb) under /usr/lib/debug/.build-id;
#   - maintainer scripts with the modes dpkg expects, and none that runs
#     ldconfig for the private libraries.
set(debian ${CMAKE_CURRENT_LIST_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian}/changelog ${debian}/copyright.in
    ${CMAKE_SOURCE_DIR}/resources/en.lproj/License.txt ${CMAKE_SOURCE_DIR}/resources/icc/LICENSE)

file(STRINGS ${debian}/changelog entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^kelmar \\(([0-9][^-() ]*)-([^-() ]+)\\) ")
    message(FATAL_ERROR "${debian}/changelog: the first line names no version: ${entry}")
endif()
set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# _kelmar_deb_text(OUT text): `text` as the continuation lines of a field:
# each line indented by one space, an empty line " .".
function(_kelmar_deb_text out text)
    string(STRIP "${text}" text)
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text "${text}")
    set(${out} " ${text}" PARENT_SCOPE)
endfunction()

file(READ ${CMAKE_SOURCE_DIR}/resources/en.lproj/License.txt eula)
_kelmar_deb_text(KELMAR_EULA "${eula}")
file(READ ${CMAKE_SOURCE_DIR}/resources/icc/LICENSE zlib)
string(FIND "${zlib}" "License: Zlib\n" at)
if(at LESS 0)
    message(FATAL_ERROR "resources/icc/LICENSE: no \"License: Zlib\" line")
endif()
math(EXPR at "${at} + 14")
string(SUBSTRING "${zlib}" ${at} -1 zlib)
_kelmar_deb_text(KELMAR_ZLIB "${zlib}")
configure_file(${debian}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
kelmar_gzip(${debian}/changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} c)
    set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    get_property(conffiles GLOBAL PROPERTY KELMAR_CONFFILES_${component})
    if(conffiles)
        list(JOIN conffiles "\n" lines)
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/${component}/conffiles "${lines}\n")
        list(APPEND CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/${component}/conffiles)
    endif()
endforeach()

# No ldconfig: the suite's libraries are private to it (see drop-ldconfig.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${debian}/drop-ldconfig.cmake)
