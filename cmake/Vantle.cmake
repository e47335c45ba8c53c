# Helpers shared by the folders' CMakeLists.

# vantle_module(NAME <name> [DIR <dir>] [RECURSE] [LIBS <targets>...])
# One static library per folder of local/, from every .cpp there that is not a test (with
# RECURSE, in its subfolders too). The folders link one another through LIBS; vantle_app puts
# them all into the one shared library.
function(vantle_module)
  cmake_parse_arguments(M "RECURSE" "NAME;DIR" "LIBS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(M_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  endif()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(NOT sources)
    # A folder whose code has not been written yet still gives a (empty) library to link.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}_empty.cpp)
    file(WRITE ${stub} "// no code in this folder yet\n")
    set(sources ${stub})
  endif()
  add_library(${M_NAME} STATIC ${sources})
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${M_NAME} PUBLIC ${M_LIBS})
  set_property(GLOBAL APPEND PROPERTY VANTLE_MODULES ${M_NAME})
endfunction()

# vantle_tests(NAME <binary> [DIR <dir>] [RECURSE] LIBS <targets>...)
# One test binary from every *_test.cpp of the folder (with RECURSE, and of its subfolders), with
# the shared test main.
function(vantle_tests)
  cmake_parse_arguments(T "RECURSE" "NAME;DIR" "LIBS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(T_RECURSE)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  endif()
  if(NOT tests)
    return()
  endif()
  add_executable(${T_NAME} ${tests})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vantle_testing)
  target_compile_definitions(${T_NAME} PRIVATE
    VANTLE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VANTLE_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    VANTLE_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
