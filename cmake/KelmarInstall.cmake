# Install layout of the suite on a Linux system, and the functions that
# install its programs, libraries and applications.
#
#   <prefix>/bin                      programs a user starts (Qt applications, command-line tools)
#   <prefix>/lib/kelmar               shared libraries; programs started by the suite itself (agents)
#   <prefix>/lib/kelmar/modules       model modules
#   <prefix>/share/kelmar             string tables, images (resources/), PPD templates
#   <prefix>/share/ppd/kelmar         the models' PPDs
#   <sysconfdir>/kelmar               product.cfg, settings.json
#   <localstatedir>/log/kelmar        logs of the CUPS filter ("lp" writes there)
#   <cups serverbin>/filter           the CUPS filter commandtoqm
#
# platform/paths maps the suite's fixed paths onto these folders, so an
# installed program finds what the packages installed. Installed programs and
# libraries find the suite's libraries through a RUNPATH relative to
# themselves ($ORIGIN/...), never through the build tree.

# A package installs into /usr; so does `cmake --install` unless told
# otherwise. Only a prefix nobody chose (CMake's default, on the first
# configure) becomes /usr: an explicit one, /usr/local included, stays.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)
# GNUInstallDirs only knows /etc and /var for the prefix "/usr".
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(KELMAR_INSTALL_FULL_SYSCONFDIR /etc)
    set(KELMAR_INSTALL_FULL_LOCALSTATEDIR /var)
else()
    set(KELMAR_INSTALL_FULL_SYSCONFDIR ${CMAKE_INSTALL_FULL_SYSCONFDIR})
    set(KELMAR_INSTALL_FULL_LOCALSTATEDIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR})
endif()

# Relative to the prefix (the multiarch library folder is for public libraries;
# ours are private to the suite).
set(KELMAR_INSTALL_LIBDIR lib/kelmar)
set(KELMAR_INSTALL_MODULEDIR lib/kelmar/modules)
set(KELMAR_INSTALL_DATADIR share/kelmar)
set(KELMAR_INSTALL_PPDDIR share/ppd/kelmar)
set(KELMAR_INSTALL_FULL_LIBDIR ${CMAKE_INSTALL_PREFIX}/${KELMAR_INSTALL_LIBDIR})
set(KELMAR_INSTALL_FULL_DATADIR ${CMAKE_INSTALL_PREFIX}/${KELMAR_INSTALL_DATADIR})
set(KELMAR_INSTALL_FULL_CONFDIR ${KELMAR_INSTALL_FULL_SYSCONFDIR}/kelmar)
set(KELMAR_INSTALL_FULL_LOGDIR ${KELMAR_INSTALL_FULL_LOCALSTATEDIR}/log/kelmar)
# What a whole `cmake --install` put on the system, beside the uninstall
# script (kelmar_install_manifest); the uninstaller removes exactly that.
set(KELMAR_INSTALL_MANIFEST ${KELMAR_INSTALL_FULL_DATADIR}/resources/Projects/9346/install_manifest.txt)

# CUPS's own filter folder; relative to the prefix when it lies inside it.
find_program(KELMAR_CUPS_CONFIG cups-config)
set(KELMAR_CUPS_SERVERBIN /usr/lib/cups)
if(KELMAR_CUPS_CONFIG)
    execute_process(COMMAND ${KELMAR_CUPS_CONFIG} --serverbin OUTPUT_VARIABLE KELMAR_CUPS_SERVERBIN
        OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(KELMAR_CUPS_SERVERBIN MATCHES "^${CMAKE_INSTALL_PREFIX}/(.*)$")
    set(KELMAR_INSTALL_CUPS_FILTERDIR ${CMAKE_MATCH_1}/filter)
else()
    set(KELMAR_INSTALL_CUPS_FILTERDIR ${KELMAR_CUPS_SERVERBIN}/filter)
endif()

# _kelmar_full(OUT dir): the absolute form of an install folder.
function(_kelmar_full out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# _kelmar_runpath(target destination): the installed target finds the suite's
# libraries relative to itself.
function(_kelmar_runpath target destination)
    _kelmar_full(from "${destination}")
    file(RELATIVE_PATH rel "${from}" "${KELMAR_INSTALL_FULL_LIBDIR}")
    if(rel STREQUAL "")
        set(runpath "\$ORIGIN")
    else()
        set(runpath "\$ORIGIN/${rel}")
    endif()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
endfunction()

# kelmar_install_library(target [COMPONENT c] [MODULE])
# A shared library into lib/kelmar (RUNPATH $ORIGIN); MODULE: a model module
# into lib/kelmar/modules, where the module loaders look. Component: libs.
function(kelmar_install_library target)
    cmake_parse_arguments(KI "MODULE" "COMPONENT" "" ${ARGN})
    if(NOT KI_COMPONENT)
        set(KI_COMPONENT libs)
    endif()
    set(dest ${KELMAR_INSTALL_LIBDIR})
    if(KI_MODULE)
        set(dest ${KELMAR_INSTALL_MODULEDIR})
    endif()
    _kelmar_runpath(${target} ${dest})
    install(TARGETS ${target} LIBRARY DESTINATION ${dest} COMPONENT ${KI_COMPONENT} NAMELINK_SKIP)
endfunction()

# _kelmar_configure_file(OUT source program kind): `source` with
# @KELMAR_PROGRAM@ (the installed program's absolute path) and the install
# folders filled in, in a folder of its kind; a trailing ".in" is dropped
# from the name.
function(_kelmar_configure_file out source program kind)
    get_filename_component(name "${source}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    # Desktop entries, autostart entries and units share their folders with
    # every other package.
    if(NOT name MATCHES "^kelmar-")
        message(FATAL_ERROR "${source}: an installed ${kind} file is named kelmar-..., not ${name}")
    endif()
    set(KELMAR_PROGRAM "${program}")
    set(generated ${CMAKE_CURRENT_BINARY_DIR}/kelmar-install/${kind}/${name})
    configure_file("${source}" "${generated}" @ONLY)
    set(${out} "${generated}" PARENT_SCOPE)
endfunction()

# kelmar_install_program(target [COMPONENT c] [PRIVATE] [DESTINATION dir] [EXCLUDE_FROM_ALL]
#                        [USER_UNIT file] [AUTOSTART file])
# A program into bin, named kelmar-... (PRIVATE: lib/kelmar, for programs that the suite starts
# itself; DESTINATION: any other folder) with a RUNPATH to lib/kelmar.
# USER_UNIT: a systemd user unit into lib/systemd/user; a unit whose [Install]
# section says WantedBy=X is enabled for every user by the package (X.wants/).
# AUTOSTART: an XDG autostart entry into <sysconfdir>/xdg/autostart. Both files
# are configured: @KELMAR_PROGRAM@ is the installed program. Component:
# printing unless given. EXCLUDE_FROM_ALL: installed only when the component
# is named (cmake --install --component c). Sets KELMAR_INSTALLED_PROGRAM to
# the installed program's absolute path.
function(kelmar_install_program target)
    cmake_parse_arguments(KI "PRIVATE;EXCLUDE_FROM_ALL" "COMPONENT;DESTINATION;USER_UNIT;AUTOSTART" "" ${ARGN})
    if(NOT KI_COMPONENT)
        set(KI_COMPONENT printing)
    endif()
    if(KI_DESTINATION)
        set(dest ${KI_DESTINATION})
    elseif(KI_PRIVATE)
        set(dest ${KELMAR_INSTALL_LIBDIR})
    else()
        set(dest ${CMAKE_INSTALL_BINDIR})
    endif()
    set(exclude)
    if(KI_EXCLUDE_FROM_ALL)
        set(exclude EXCLUDE_FROM_ALL)
    endif()
    _kelmar_runpath(${target} ${dest})
    install(TARGETS ${target} RUNTIME DESTINATION ${dest} COMPONENT ${KI_COMPONENT} ${exclude})
    _kelmar_full(fulldest "${dest}")
    get_target_property(outname ${target} OUTPUT_NAME)
    if(NOT outname)
        set(outname ${target})
    endif()
    set(program "${fulldest}/${outname}")
    # /usr/bin is shared with every other package: the suite's programs there
    # carry its name.
    if(dest STREQUAL CMAKE_INSTALL_BINDIR AND NOT outname MATCHES "^kelmar-")
        message(FATAL_ERROR "kelmar_install_program(${target}): a program in ${dest} is named kelmar-..., not ${outname}")
    endif()
    if(KI_USER_UNIT)
        _kelmar_configure_file(unit "${KI_USER_UNIT}" "${program}" unit)
        get_filename_component(unitname "${unit}" NAME)
        install(FILES ${unit} DESTINATION lib/systemd/user COMPONENT ${KI_COMPONENT} ${exclude})
        file(STRINGS "${unit}" wanted REGEX "^WantedBy=")
        foreach(line IN LISTS wanted)
            string(REGEX REPLACE "^WantedBy=" "" targets "${line}")
            separate_arguments(targets)
            foreach(t IN LISTS targets)
                install(CODE "
                    set(wants \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/${t}.wants\")
                    file(MAKE_DIRECTORY \"\${wants}\")
                    file(CREATE_LINK ../${unitname} \"\${wants}/${unitname}\" SYMBOLIC)
                    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${wants}/${unitname}\")
                    message(STATUS \"Installing: \${wants}/${unitname}\")"
                    COMPONENT ${KI_COMPONENT} ${exclude})
            endforeach()
        endforeach()
    endif()
    if(KI_AUTOSTART)
        _kelmar_configure_file(autostart "${KI_AUTOSTART}" "${program}" autostart)
        install(FILES ${autostart} DESTINATION ${KELMAR_INSTALL_FULL_SYSCONFDIR}/xdg/autostart
            COMPONENT ${KI_COMPONENT} ${exclude})
    endif()
    set(KELMAR_INSTALLED_PROGRAM "${program}" PARENT_SCOPE)
endfunction()

# kelmar_install_app(target DESKTOP file [USER_UNIT file] [AUTOSTART file] [COMPONENT c] [PRIVATE])
# A Qt application: the program (kelmar_install_program) and its desktop
# entry into share/applications (configured: Exec=@KELMAR_PROGRAM@). The
# application finds its string tables and images in share/kelmar/resources
# (appkit's Bundle::main(), relative to the program).
function(kelmar_install_app target)
    cmake_parse_arguments(KA "PRIVATE" "DESKTOP;USER_UNIT;AUTOSTART;COMPONENT" "" ${ARGN})
    if(NOT KA_DESKTOP)
        message(FATAL_ERROR "kelmar_install_app(${target}): DESKTOP file missing")
    endif()
    set(args)
    foreach(key IN ITEMS USER_UNIT AUTOSTART COMPONENT)
        if(KA_${key})
            list(APPEND args ${key} ${KA_${key}})
        endif()
    endforeach()
    if(KA_PRIVATE)
        list(APPEND args PRIVATE)
    endif()
    kelmar_install_program(${target} ${args})
    if(NOT KA_COMPONENT)
        set(KA_COMPONENT printing)
    endif()
    _kelmar_configure_file(desktop "${KA_DESKTOP}" "${KELMAR_INSTALLED_PROGRAM}" applications)
    install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${KA_COMPONENT})
endfunction()

# kelmar_install_manifest(): the last install rule. A whole install (no
# component named, so never a package's part) writes the list of every file
# it installed, as paths on the target system, to KELMAR_INSTALL_MANIFEST; the
# list names itself. Packages leave this to dpkg's own lists.
function(kelmar_install_manifest)
    install(CODE "
        if(NOT CMAKE_INSTALL_COMPONENT)
            set(manifest \"\$ENV{DESTDIR}${KELMAR_INSTALL_MANIFEST}\")
            list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${manifest}\")
            set(lines \"\")
            foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
                if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
                    string(FIND \"\${file}\" \"\$ENV{DESTDIR}\" at)
                    if(at EQUAL 0)
                        string(LENGTH \"\$ENV{DESTDIR}\" skip)
                        string(SUBSTRING \"\${file}\" \${skip} -1 file)
                    endif()
                endif()
                string(APPEND lines \"\${file}\\n\")
            endforeach()
            file(WRITE \"\${manifest}\" \"\${lines}\")
            message(STATUS \"Installing: \${manifest}\")
        endif()" COMPONENT Unspecified)
endfunction()
