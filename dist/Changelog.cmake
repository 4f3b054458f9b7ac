# SPDX-License-Identifier: GPL-3.0-or-later
#
# Reads the newest entry of a Debian-format changelog, so that the release
# notes are written once: the package gets the file as changelog.gz, the
# AppStream metadata gets the same entry as its release description.

# Sets <prefix>_PACKAGE, _VERSION, _DATE (YYYY-MM-DD), _EPOCH (seconds, for
# SOURCE_DATE_EPOCH) and _ITEMS (one AppStream <li> per "  * " item).
function(vantor_read_changelog file prefix)
    # An edited changelog configures the metadata anew.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    if(NOT text MATCHES "^([a-z0-9][a-z0-9.+-]+) \\(([^)]+)\\)")
        message(FATAL_ERROR "${file}: the first line is not \"<package> (<version>) ...\"")
    endif()
    set(package ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})

    # The entry ends at its trailer line: " -- Name <mail>  Tue, 15 Dec 2026 12:00:00 +0000".
    string(FIND "${text}" "\n -- " trailer_at)
    if(trailer_at EQUAL -1)
        message(FATAL_ERROR "${file}: the newest entry has no \" -- \" trailer line")
    endif()
    string(SUBSTRING "${text}" ${trailer_at} -1 trailer)
    if(NOT trailer MATCHES "^\n -- [^\n]*>  ([^\n]+)")
        message(FATAL_ERROR "${file}: no date in the trailer line")
    endif()
    set(stamp ${CMAKE_MATCH_1})
    execute_process(COMMAND date -u -d "${stamp}" +%Y-%m-%d%n%s
                    OUTPUT_VARIABLE dates OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${file}: not a date: ${stamp}")
    endif()
    string(REPLACE "\n" ";" dates "${dates}")
    list(GET dates 0 date)
    list(GET dates 1 epoch)

    # The items: "  * " starts one, deeper-indented lines continue it.
    string(FIND "${text}" "\n" header_end)
    math(EXPR body_length "${trailer_at} - ${header_end}")
    string(SUBSTRING "${text}" ${header_end} ${body_length} body)
    string(REGEX REPLACE "\n    +" " " body "${body}")
    string(REPLACE "&" "&amp;" body "${body}")
    string(REPLACE "<" "&lt;" body "${body}")
    string(REPLACE ">" "&gt;" body "${body}")
    string(REGEX REPLACE "  \\* ([^\n]*)" "          <li>\\1</li>" body "${body}")
    string(STRIP "${body}" items)
    if(NOT items MATCHES "^<li>")
        message(FATAL_ERROR "${file}: the newest entry has no \"  * \" items")
    endif()

    set(${prefix}_PACKAGE ${package} PARENT_SCOPE)
    set(${prefix}_VERSION ${version} PARENT_SCOPE)
    set(${prefix}_DATE ${date} PARENT_SCOPE)
    set(${prefix}_EPOCH ${epoch} PARENT_SCOPE)
    set(${prefix}_ITEMS "          ${items}" PARENT_SCOPE)
endfunction()
