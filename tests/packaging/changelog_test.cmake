# SPDX-License-Identifier: MIT
# The top entry of debian/changelog releases the project's version on its
# release day, the two that CMakeLists.txt holds and the metainfo and manual
# pages are made from.
#   cmake -DCHANGELOG=FILE -DVERSION=V -DRELEASE_DATE=YYYY-MM-DD -P changelog_test.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${CHANGELOG}" lines)
list(GET lines 0 head)
if(NOT head MATCHES "^tessarine \\(([^)]+)\\) ")
    message(FATAL_ERROR "${CHANGELOG}: the first line is no entry of tessarine: ${head}")
endif()
set(entry_version "${CMAKE_MATCH_1}")
if(NOT entry_version STREQUAL VERSION)
    message(FATAL_ERROR "${CHANGELOG} names version ${entry_version}, CMakeLists.txt ${VERSION}")
endif()

# The entry's trailer: " -- NAME <ADDRESS>  Day, DD Mon YYYY HH:MM:SS +ZZZZ".
foreach(line IN LISTS lines)
    if(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        set(day "${CMAKE_MATCH_1}")
        set(month_name "${CMAKE_MATCH_2}")
        set(year "${CMAKE_MATCH_3}")
        break()
    endif()
endforeach()
if(NOT DEFINED year)
    message(FATAL_ERROR "${CHANGELOG}: the top entry has no trailer with a date")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${month_name}" month)
if(month LESS 0)
    message(FATAL_ERROR "${CHANGELOG}: no month ${month_name}")
endif()
math(EXPR month "${month} + 1")
if(month LESS 10)
    set(month "0${month}")
endif()
if(day MATCHES "^[0-9]$")
    set(day "0${day}")
endif()
if(NOT "${year}-${month}-${day}" STREQUAL RELEASE_DATE)
    message(FATAL_ERROR "${CHANGELOG} dates the release ${year}-${month}-${day}, "
                        "CMakeLists.txt ${RELEASE_DATE}")
endif()
