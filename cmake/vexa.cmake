# vexa_library(<folder-name> [ENTRY <src/file.cpp>] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# One folder of the tree is one static library: <folder>/src/*.cpp make the
# library vexa_<name>, <folder>/tests/*_test.cpp make one GoogleTest binary
# vexa_<name>_tests. Includes use repository-root paths
# ("vexa-core/src/error.hpp"), so the root is the public include directory.
# Each test binary links its library whole and runs declared_records_test.cpp,
# which checks every JSON record declaration of the library.
function(vexa_library folder)
  cmake_parse_arguments(ARG "" "ENTRY" "DEPS;TEST_DEPS" ${ARGN})
  string(REPLACE "-" "_" target ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(ARG_ENTRY)
    # The file with main() is left out of the library so tests can link it.
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_ENTRY})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(VEXA_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests} ${PROJECT_SOURCE_DIR}/cmake/declared_records_test.cpp)
      target_link_libraries(${target}_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>" ${ARG_TEST_DEPS}
        GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
        VEXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
      gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
