# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch directory and checks that everything a
# desktop and a package need is there, and nothing else. Run by CTest
# (dist_install_tree) with BUILD_DIR, STAGE_DIR, APP_ID, PACKAGE, PROGRAMS
# (the executables of this build; the first is the console), and the
# configured PREFIX, SYSCONF_DIR and UNIT_DIR (absolute) set.
#
# It installs with DESTDIR, as a package build does, so that the absolute
# places (/etc, /lib/systemd/system in a Debian build) land in the scratch
# directory too, never in the machine's own.

cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE_DIR} ${CMAKE_COMMAND} --install ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

# Paths as they are found under STAGE_DIR: without the leading slash.
foreach(dir PREFIX SYSCONF_DIR UNIT_DIR)
    string(REGEX REPLACE "^/+" "" ${dir} "${${dir}}")
endforeach()

list(GET PROGRAMS 0 console)
set(expected
    ${PREFIX}/share/applications/${APP_ID}.desktop
    ${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml
    ${PREFIX}/share/icons/hicolor/scalable/apps/${console}.svg
    ${PREFIX}/share/icons/hicolor/32x32/apps/${console}.png
    ${PREFIX}/share/doc/${PACKAGE}/copyright
    ${PREFIX}/share/doc/${PACKAGE}/changelog.gz)
foreach(program ${PROGRAMS})
    list(APPEND expected ${PREFIX}/bin/${program} ${PREFIX}/share/man/man1/${program}.1.gz)
endforeach()
# The relay as a service: its units, system user, database folder and a
# default configuration.
if(vantor-admin-relay IN_LIST PROGRAMS)
    list(APPEND expected
         ${UNIT_DIR}/vantor-admin-relay.service
         ${UNIT_DIR}/vantor-admin-relay@.service
         ${PREFIX}/lib/sysusers.d/vantor-admin-relay.conf
         ${PREFIX}/lib/tmpfiles.d/vantor-admin-relay.conf
         ${SYSCONF_DIR}/vantor-admin-relay/relay.toml)
endif()
foreach(file ${expected})
    if(NOT EXISTS ${STAGE_DIR}/${file})
        message(FATAL_ERROR "not installed: /${file}")
    endif()
endforeach()

# A larger bitmap besides the scalable one, for desktops that want PNGs.
file(GLOB large ${STAGE_DIR}/${PREFIX}/share/icons/hicolor/128x128/apps/${console}.png
                ${STAGE_DIR}/${PREFIX}/share/icons/hicolor/256x256/apps/${console}.png)
if(NOT large)
    message(FATAL_ERROR "no 128x128 or 256x256 icon installed")
endif()

# The tests stay out of an installation, and so does the demo server unless
# the build asks for it (it is then in PROGRAMS). Shell completion belongs to
# the programs.
file(GLOB_RECURSE installed RELATIVE ${STAGE_DIR} ${STAGE_DIR}/*)
list(REMOVE_ITEM installed ${expected})
list(FILTER installed EXCLUDE REGEX "^${PREFIX}/share/icons/hicolor/[0-9x]+/apps/${console}\\.png$")
list(FILTER installed EXCLUDE REGEX "^${PREFIX}/share/bash-completion/completions/")
if(installed)
    message(FATAL_ERROR "unexpected files installed: ${installed}")
endif()
message(STATUS "install tree complete")
