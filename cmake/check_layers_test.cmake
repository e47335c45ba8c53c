# cmake -DROOT=<source folder> -P check_layers_test.cmake
# Runs the layer check on a small tree of known includes (tests/fixtures/layers) and fails unless
# it fails there, naming exactly the forbidden includes and uses of SQLite and nothing that is
# allowed (SQLite in the store and in a test, the helpers in render).
cmake_minimum_required(VERSION 3.25)

set(tree "${ROOT}/tests/fixtures/layers")
execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DROOT=${tree}" -P "${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(expected
  "layer violation: host/library.cpp: uses SQLite, which only local/store may use"
  "layer violation: host/window.cpp: includes local/store/ledger.h, but host may not use store"
  "layer violation: local/app/library.cpp: uses SQLite, which only local/store may use"
  "layer violation: local/app/window.cpp: includes local/terminal/terminal_job.h, but app may not use terminal"
  "layer violation: local/helpers/tool.cpp: includes local/render/raster.h, but helpers may not use render"
  "layer violation: local/process/run.cpp: includes local/render/raster.h, but process may not use render"
  "layer violation: local/render/cache.cpp: uses SQLite, which only local/store may use"
  "layer violation: local/render/paint.cpp: includes local/testing/fake_host.h, but render may not use testing"
  "layer violation: local/render/paint_test.cpp: includes local/store/ledger.h, but render may not use store"
  "layer violation: local/store/reads.h: includes local/services/ai_desk.h, but store may not use services"
  "layer violation: local/text/utf.h: includes local/channel/json.h, but text may not use channel"
  "layer violation: local/widgets: a folder with no place in the layers")

string(REPLACE "\n" ";" lines "${output}")
set(reported)
foreach(line IN LISTS lines)
  if(line MATCHES "^layer violation: ")
    list(APPEND reported "${line}")
  endif()
endforeach()

if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with forbidden includes:\n${output}")
endif()
if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n" reported_text "${reported}")
  string(REPLACE ";" "\n" expected_text "${expected}")
  message(FATAL_ERROR "the layer check reported\n${reported_text}\ninstead of\n${expected_text}")
endif()
message("the layer check names every forbidden include")
