# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS). cpack
# gives a package whose shared objects lie in a folder of /usr/lib maintainer
# scripts that run ldconfig. The suite's libraries lie in /usr/lib/kelmar,
# which the loader's cache does not cover (programs find them through their
# RUNPATH): ldconfig has nothing to do for them, so those generated scripts,
# which hold nothing else, are taken out of the packages again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -R ${deb}: status ${rc}")
    endif()
    set(dropped)
    foreach(script postinst postrm)
        set(path ${tree}/DEBIAN/${script})
        if(EXISTS ${path})
            file(READ ${path} text)
            # The whole script is cpack's: a shebang, set -e and an ldconfig call.
            string(REGEX REPLACE "#[^\n]*|set -e|ldconfig|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|fi|[ \t\n]" ""
                rest "${text}")
            if(text MATCHES "ldconfig" AND rest STREQUAL "")
                file(REMOVE ${path})
                list(APPEND dropped ${script})
            endif()
        endif()
    endforeach()
    if(dropped)
        execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${deb} OUTPUT_QUIET RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "dpkg-deb -b ${deb}: status ${rc}")
        endif()
        message(STATUS "${deb}: no ldconfig (${dropped})")
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
