# vexa_library(<folder-name> [DEPS <targets>...] [TEST_DEPS <targets>...]
#              [PRECOMPILE <header>] SOURCES <file>... [TESTS <file>...])
#
# One folder of the tree is one static library: the SOURCES make the library
# vexa_<name>, the TESTS make one GoogleTest binary vexa_<name>_tests. Both
# are paths relative to the folder and name every file of src/ and tests/,
# headers too, so that each CMakeLists.txt is the table of contents of its
# folder; scripts/check-sources fails when a file is missing from the lists.
# Includes use repository-root paths ("vexa-core/src/error.hpp"), so the root
# is the public include directory. Each test binary links its library whole
# and runs declared_records_test.cpp, which checks every JSON record
# declaration of the library. PRECOMPILE names a header (a repository-root
# path) that the library and its tests compile once as their precompiled
# header; -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without it, which
# also shows a source that forgot to include what it uses.
function(vexa_library folder)
  cmake_parse_arguments(ARG "" "PRECOMPILE" "DEPS;TEST_DEPS;SOURCES;TESTS" ${ARGN})
  string(REPLACE "-" "_" target ${folder})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vexa_library(${folder}) lists no SOURCES")
  endif()
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PRECOMPILE)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/${ARG_PRECOMPILE})
  endif()
  if(VEXA_BUILD_TESTS AND ARG_TESTS)
    add_executable(${target}_tests ${ARG_TESTS} ${PROJECT_SOURCE_DIR}/cmake/declared_records_test.cpp)
    target_link_libraries(${target}_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>" ${ARG_TEST_DEPS}
      GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_tests PRIVATE
      VEXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    if(ARG_PRECOMPILE)
      target_precompile_headers(${target}_tests PRIVATE ${PROJECT_SOURCE_DIR}/${ARG_PRECOMPILE})
    endif()
  endif()
endfunction()

# vexa_embed_file(<target> <input> <namespace> <symbol> <comment>)
#
# Compiles the file <input> into <target> as a text constant <namespace>::<symbol>
# (cmake/embed_file.cmake writes generated/<symbol>.cpp), made again whenever
# the file changes.
function(vexa_embed_file target input namespace symbol comment)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${symbol}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
      -DNAMESPACE=${namespace} -DSYMBOL=${symbol} -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "${comment}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# The run-time name (soname) of the shared library `file` (the file the
# linker would use, a symbolic link or the library itself), for a library
# opened when first used instead of linked (vexa-core/src/shared_library.hpp).
function(vexa_soname out file)
  file(REAL_PATH "${file}" real)
  get_filename_component(name "${real}" NAME)
  string(REGEX MATCH "^lib[^.]+\\.so\\.[0-9]+" soname "${name}")
  if(NOT soname)
    message(FATAL_ERROR "cannot tell the run-time name of ${file} from ${name}")
  endif()
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()
