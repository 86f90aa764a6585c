# The first-party plug-ins that come with the server (plugins/).
#
# VEXA_BUNDLED_PLUGINS_DIR is the bundled plug-in folder beside the orvanta
# program: the server offers every plug-in folder in it for installation
# (never writing into it), `orvanta install` copies it beside the installed
# program. The target vexa_bundled_plugins builds all of them. A test folder
# may set VEXA_BUNDLED_PLUGINS_DIR to a folder of its own before calling
# vexa_bundled_plugin: such a fixture is built with `all` and its own target
# but is no plug-in of the server's bundled folder.
set(VEXA_BUNDLED_PLUGINS_DIR ${CMAKE_BINARY_DIR}/vexa-server/bundled-plugins)
set(VEXA_BUNDLED_PLUGINS_HOME ${VEXA_BUNDLED_PLUGINS_DIR})
add_custom_target(vexa_bundled_plugins ALL)

# vexa_bundled_plugin(<name> [PROGRAM <executable target>]
#                     FILES <file-or-folder>... [NPM_PACKAGE])
#
# Assembles the installable plug-in folder ${VEXA_BUNDLED_PLUGINS_DIR}/<name>/
# and its package ${VEXA_BUNDLED_PLUGINS_DIR}/<name>.zip, both part of `all`
# (target vexa_bundled_<name>). The folder holds the PROGRAM at its root under
# its target's file name, then each of FILES (paths relative to the current
# source folder: plugin.json, skills/, scripts ...) at the same relative path;
# a folder is copied whole. With NPM_PACKAGE, `npm ci --omit=dev` runs in the
# assembled folder, on the package.json and package-lock.json among FILES.
# The folder is made anew at every build of the target, so that a file
# removed from FILES does not linger; the zip holds the folder's contents at
# its root, the program's execute bit kept.
function(vexa_bundled_plugin name)
  cmake_parse_arguments(ARG "NPM_PACKAGE" "PROGRAM" "FILES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexa_bundled_plugin(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT name MATCHES "^[a-z][a-z0-9-]*$")
    message(FATAL_ERROR "vexa_bundled_plugin(${name}): a name of lower-case letters, digits and -")
  endif()
  if(NOT ARG_FILES)
    message(FATAL_ERROR "vexa_bundled_plugin(${name}) lists no FILES (plugin.json at least)")
  endif()
  set(folder ${VEXA_BUNDLED_PLUGINS_DIR}/${name})
  set(zip ${VEXA_BUNDLED_PLUGINS_DIR}/${name}.zip)
  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder} ${zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder})
  set(depends)
  set(top_names)
  if(ARG_PROGRAM)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${ARG_PROGRAM}> ${folder}/)
    list(APPEND depends ${ARG_PROGRAM})
    list(APPEND top_names $<TARGET_FILE_NAME:${ARG_PROGRAM}>)
  endif()
  foreach(item ${ARG_FILES})
    if(IS_ABSOLUTE "${item}" OR item MATCHES "(^|/)\\.\\.(/|$)")
      message(FATAL_ERROR "vexa_bundled_plugin(${name}): ${item} is not a path inside ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${item})
    string(REGEX REPLACE "/+$" "" item "${item}")
    string(REGEX MATCH "^[^/]+" top "${item}")
    list(APPEND top_names ${top})
    get_filename_component(parent ${folder}/${item} DIRECTORY)
    if(IS_DIRECTORY ${source})
      file(GLOB_RECURSE inside CONFIGURE_DEPENDS ${source}/*)
      list(APPEND depends ${inside})
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${folder}/${item})
    elseif(EXISTS ${source})
      list(APPEND depends ${source})
      list(APPEND commands
        COMMAND ${CMAKE_COMMAND} -E make_directory ${parent}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${item})
    else()
      message(FATAL_ERROR "vexa_bundled_plugin(${name}): ${source} does not exist")
    endif()
  endforeach()
  if(ARG_NPM_PACKAGE)
    find_program(VEXA_NPM npm REQUIRED)
    # node_modules made first: a package without dependencies gets none from
    # npm, and the zip names it.
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/node_modules
      COMMAND ${CMAKE_COMMAND} -E chdir ${folder} ${VEXA_NPM} ci --omit=dev --no-audit --no-fund)
    list(APPEND top_names node_modules)
  endif()
  list(REMOVE_DUPLICATES top_names)
  list(APPEND commands COMMAND ${CMAKE_COMMAND} -E chdir ${folder}
    ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip -- ${top_names})
  add_custom_command(OUTPUT ${zip} ${commands}
    DEPENDS ${depends}
    COMMENT "Bundling the plug-in ${name}"
    VERBATIM)
  add_custom_target(vexa_bundled_${name} ALL DEPENDS ${zip})
  if(VEXA_BUNDLED_PLUGINS_DIR STREQUAL VEXA_BUNDLED_PLUGINS_HOME)
    add_dependencies(vexa_bundled_plugins vexa_bundled_${name})
  endif()
endfunction()
