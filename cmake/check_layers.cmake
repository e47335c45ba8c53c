# cmake -DROOT=<source folder> -P check_layers.cmake
# Fails, with one line per offending include, when a folder of local/ (or host/) includes a header
# of a folder it may not use, or when a source outside local/store uses SQLite (an SQLiteCpp or
# sqlite3 include, or the SQLite:: names): SQL lives in the store. The layers, from the bottom:
# text, channel and process (which use one another only as their libraries link: channel uses
# text, process uses both), then the outside helpers, then render (which asks the core tool
# through the helpers' client), then store, services, and on top terminal and app side by side,
# where app may include of terminal only its entry. local/testing uses only the bottom and only
# test code may include it. host uses the bottom; the few headers above it that host includes are
# listed by file below.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake needs -DROOT=<source folder>")
endif()

# The folders each folder may include besides itself.
set(uses_text)
set(uses_channel text)
set(uses_process text channel)
set(uses_testing text channel process)
set(bottom text channel process)
set(uses_helpers ${bottom})
set(uses_render ${bottom} helpers)
set(uses_store ${bottom} render helpers)
set(uses_services ${bottom} render helpers store)
set(uses_terminal ${bottom} render helpers store services)
set(uses_app ${bottom} render helpers store services)
set(uses_host ${bottom})
set(folders text channel process testing helpers render store services terminal app)

# The one header of a folder that an otherwise forbidden folder may include.
set(entry_app_terminal local/terminal/terminal_main.h)

# What host includes above the bottom today: the programs start the application through its
# entry, the render graph reads the design's choices and the preview's geometry (constants only,
# nothing to link), and the end-to-end render test drives the store's render road.
set(host_above
  "host/main.cpp|local/app/app_main.h"
  "host/render_graph.cpp|local/render/output_geometry.h"
  "host/render_graph.cpp|local/render/studio_design.h"
  "host/render_end_to_end_test.cpp|local/render/caption_document.h"
  "host/render_end_to_end_test.cpp|local/render/description_texts.h"
  "host/render_end_to_end_test.cpp|local/render/output_geometry.h"
  "host/render_end_to_end_test.cpp|local/render/png_writer.h"
  "host/render_end_to_end_test.cpp|local/render/studio_document.h"
  "host/render_end_to_end_test.cpp|local/store/intake.h"
  "host/render_end_to_end_test.cpp|local/store/ledger.h")

set(violations)

# Checks every include of local/ in `file` (a path relative to ROOT) made from folder `from`.
function(check_file from file)
  file(STRINGS "${ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]local/")
  get_filename_component(name "${file}" NAME)
  set(is_test OFF)
  if(name MATCHES "test")
    set(is_test ON)
  endif()
  set(found ${violations})
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "include[ \t]*[\"<](local/([^/\">]+)/[^\">]+)[\">]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    set(to "${CMAKE_MATCH_2}")
    set(allowed OFF)
    if(to STREQUAL from OR to IN_LIST uses_${from})
      set(allowed ON)
    elseif(to STREQUAL "testing" AND is_test)
      set(allowed ON)
    elseif(DEFINED entry_${from}_${to} AND header STREQUAL entry_${from}_${to})
      set(allowed ON)
    elseif(from STREQUAL "host" AND "${file}|${header}" IN_LIST host_above)
      set(allowed ON)
    endif()
    if(NOT allowed)
      list(APPEND found "${file}: includes ${header}, but ${from} may not use ${to}")
    endif()
  endforeach()
  set(violations ${found} PARENT_SCOPE)
endfunction()

# SQL belongs to the store. Tests of other folders may still read a store to check what it holds.
function(check_sql from file)
  get_filename_component(name "${file}" NAME)
  if(from STREQUAL "store" OR name MATCHES "test")
    return()
  endif()
  file(STRINGS "${ROOT}/${file}" lines
    REGEX "(#[ \t]*include[ \t]*[\"<](SQLiteCpp/|sqlite3\\.h))|SQLite::")
  if(lines)
    set(violations ${violations} "${file}: uses SQLite, which only local/store may use" PARENT_SCOPE)
  endif()
endfunction()

foreach(from IN LISTS folders)
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/local/${from}/*.h" "${ROOT}/local/${from}/*.cpp")
  foreach(file IN LISTS files)
    check_file(${from} "${file}")
    check_sql(${from} "${file}")
  endforeach()
endforeach()
file(GLOB_RECURSE host_files RELATIVE "${ROOT}" "${ROOT}/host/*.h" "${ROOT}/host/*.cpp")
foreach(file IN LISTS host_files)
  check_file(host "${file}")
  check_sql(host "${file}")
endforeach()

# A folder of local/ that the order above does not know would go unchecked.
file(GLOB entries RELATIVE "${ROOT}/local" "${ROOT}/local/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${ROOT}/local/${entry}" AND NOT entry IN_LIST folders AND NOT entry STREQUAL "assets")
    list(APPEND violations "local/${entry}: a folder with no place in the layers")
  endif()
endforeach()

if(violations)
  list(SORT violations)
  foreach(violation IN LISTS violations)
    message("layer violation: ${violation}")
  endforeach()
  list(LENGTH violations count)
  message(FATAL_ERROR "${count} violation(s) of the layers")
endif()
message("layers hold")
