# Installs the build into a scratch prefix and checks that everything a
# desktop needs is there. Run by CTest (dist_install_tree) with BUILD_DIR,
# STAGE_DIR and APP_ID set.

file(REMOVE_RECURSE ${STAGE_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    bin/vantor-admin
    bin/vantor-admin-cli
    share/bash-completion/completions/vantor-admin-cli
    share/applications/${APP_ID}.desktop
    share/metainfo/${APP_ID}.metainfo.xml
    share/icons/hicolor/scalable/apps/vantor-admin.svg
    share/icons/hicolor/32x32/apps/vantor-admin.png)
foreach(file ${expected})
    if(NOT EXISTS ${STAGE_DIR}/${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# A larger bitmap besides the scalable one, for desktops that want PNGs.
file(GLOB large ${STAGE_DIR}/share/icons/hicolor/128x128/apps/vantor-admin.png
                ${STAGE_DIR}/share/icons/hicolor/256x256/apps/vantor-admin.png)
if(NOT large)
    message(FATAL_ERROR "no 128x128 or 256x256 icon installed")
endif()

# The demo server and the tests stay out of an installation.
file(GLOB_RECURSE installed RELATIVE ${STAGE_DIR} ${STAGE_DIR}/*)
list(FILTER installed EXCLUDE REGEX
     "^(bin/vantor-admin|bin/vantor-admin-cli|share/(applications|metainfo|icons|bash-completion)/.*)$")
if(installed)
    message(FATAL_ERROR "unexpected files installed: ${installed}")
endif()
message(STATUS "install tree complete")
