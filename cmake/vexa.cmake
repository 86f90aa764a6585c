# vexa_library(<folder-name> [DEPS <targets>...] [TEST_DEPS <targets>...]
#              [PRECOMPILE <header>] SOURCES <file>... [TESTS <file>...])
#
# One folder of the tree is one static library: the SOURCES make the library
# vexa_<name>, the TESTS make one GoogleTest binary vexa_<name>_tests. Both
# are paths relative to the folder and name every file of src/ and tests/,
# headers too, so that each CMakeLists.txt is the table of contents of its
# folder; scripts/check-sources fails when a file is missing from the lists.
# Includes use repository-root paths ("vexa-core/src/error.hpp"), but a
# library's public include folder holds its own folder alone
# (vexa_include_root), so that a file can include another library's headers
# only where its target depends on that library. Each test binary links its library whole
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
  vexa_include_root(include_root ${folder} ${folder})
  target_include_directories(${target} PUBLIC ${include_root})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PRECOMPILE)
    vexa_staged_path(precompile ${ARG_PRECOMPILE})
    target_precompile_headers(${target} PRIVATE ${precompile})
  endif()
  if(VEXA_BUILD_TESTS AND ARG_TESTS)
    add_executable(${target}_tests ${ARG_TESTS} ${PROJECT_SOURCE_DIR}/cmake/declared_records_test.cpp)
    target_link_libraries(${target}_tests PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>" ${ARG_TEST_DEPS}
      GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_tests PRIVATE
      VEXA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    # The tests see no bundled plug-ins (cmake/plugins.cmake) unless they
    # name a folder themselves: what the build bundles beside orvanta, and so
    # beside vexa_server_tests, changes as plug-ins are added.
    gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
      ENVIRONMENT "VEXA_BUNDLED_PLUGINS_DIR=${CMAKE_BINARY_DIR}/no-bundled-plugins")
    if(ARG_PRECOMPILE)
      target_precompile_headers(${target}_tests PRIVATE ${precompile})
    endif()
  endif()
endfunction()

# vexa_include_root(<out> <name> <folder>...)
#
# An include folder that holds the given folders of the tree (paths relative
# to the repository root) under their own paths and nothing else: the build
# folder include/<name>/, where each <folder> is a symbolic link to the
# source folder. Its path is stored in <out>. A link already there is
# replaced; the caller removes links that must go.
function(vexa_include_root out name)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# vexa_staged_path(<out> <path>)
#
# The path of the repository-root path <path> ("vexa-core/src/async.hpp")
# inside the include folder of its library, the way the sources that include
# it reach it.
function(vexa_staged_path out path)
  string(REGEX MATCH "^[^/]+" folder "${path}")
  vexa_include_root(root ${folder} ${folder})
  set(${out} ${root}/${path} PARENT_SCOPE)
endfunction()

# vexa_layers(<layers-file> <target>...)
#
# Gives each source of the targets, all in the current folder, only the
# folders of src/ it may include: its own and those on the lines above its
# own in <layers-file> (comment lines start with #; every other line is one
# layer, bottom first, its folders separated by spaces; folders of one line
# are peers). A header of a higher layer or of a peer is then not found,
# whichever source includes it. Sources directly in src/ and generated ones
# see the whole library, as its users do; a source in a folder the file does
# not declare stops the configuration. The library's own include folder stays public for
# its users (its tests, the executable).
function(vexa_layers layers_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layers_file})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(base ${folder}-layers)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/include/${base})
  file(STRINGS ${layers_file} lines)
  set(below "")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+#.*" "" line "${line}")
    string(REGEX MATCHALL "[^ \t]+" peers "${line}")
    foreach(peer ${peers})
      set(seen ${below} ${peer})
      list(TRANSFORM seen PREPEND ${folder}/src/)
      vexa_include_root(root_${peer} ${base}/${peer} ${seen})
    endforeach()
    list(APPEND below ${peers})
  endforeach()
  vexa_include_root(whole ${folder} ${folder})
  foreach(target ${ARGN})
    get_target_property(dirs ${target} INCLUDE_DIRECTORIES)
    if(dirs)
      list(REMOVE_ITEM dirs ${whole})
      set_property(TARGET ${target} PROPERTY INCLUDE_DIRECTORIES ${dirs})
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(source MATCHES "^src/([^/]+)/")
        set(layer ${CMAKE_MATCH_1})
        if(NOT DEFINED root_${layer})
          message(FATAL_ERROR "${folder}/${source}: the folder ${layer}/ is not declared in ${layers_file}")
        endif()
        set_property(SOURCE ${source} APPEND PROPERTY INCLUDE_DIRECTORIES ${root_${layer}})
      elseif(NOT source MATCHES "^\\$<")
        set_property(SOURCE ${source} APPEND PROPERTY INCLUDE_DIRECTORIES ${whole})
      endif()
    endforeach()
  endforeach()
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
