# The browser application, built with Vite from web/ into the build tree.
# VEXA_WEB_DIST is the folder with the served files (index.html,
# assets/..., vendor/...); the target vexa_web brings it up to date.
# A build that cannot build the UI stops here with the reason, unless
# -DVEXA_WEB_UI=OFF asks for the placeholder page.
option(VEXA_WEB_UI "Build the browser application (needs Node 20.19+ and web/node_modules)" ON)
set(VEXA_WEB_DIST ${CMAKE_BINARY_DIR}/web/dist)
set(VEXA_WEB_UI_BUILT OFF)
set(web_src ${PROJECT_SOURCE_DIR}/web)

# Configuring again once `npm ci` has run: the glob is checked at every build.
file(GLOB web_modules_ready CONFIGURE_DEPENDS ${web_src}/node_modules/vite/package.json)

if(VEXA_WEB_UI)
  # The Node that scripts/setup installs into tools/node comes first.
  find_program(NODE_PROGRAM node HINTS ${PROJECT_SOURCE_DIR}/tools/node/bin NO_CACHE)
  set(web_missing "")
  if(NOT NODE_PROGRAM)
    set(web_missing "no node program found")
  else()
    execute_process(COMMAND ${NODE_PROGRAM} --version OUTPUT_VARIABLE node_version
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE node_rc)
    string(REGEX REPLACE "^v" "" node_version "${node_version}")
    if(NOT node_rc EQUAL 0 OR node_version VERSION_LESS 20.19)
      set(web_missing "${NODE_PROGRAM} is Node ${node_version}; the UI needs 20.19 or newer")
    elseif(NOT web_modules_ready)
      set(web_missing "web/node_modules is missing")
    endif()
  endif()
  if(web_missing)
    message(FATAL_ERROR "The web UI cannot be built: ${web_missing}. Run scripts/setup, "
      "or configure with -DVEXA_WEB_UI=OFF for the placeholder page.")
  endif()
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
    ${web_src}/src/* ${web_src}/public/*)
  list(APPEND web_inputs ${web_src}/index.html ${web_src}/plugin-window.html
    ${web_src}/build.mjs ${web_src}/package-lock.json)
  set(web_stamp ${CMAKE_BINARY_DIR}/web/build.stamp)
  add_custom_command(
    OUTPUT ${web_stamp}
    COMMAND ${NODE_PROGRAM} ${web_src}/build.mjs --out ${VEXA_WEB_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    DEPENDS ${web_inputs}
    WORKING_DIRECTORY ${web_src}
    COMMENT "Building the web UI into ${VEXA_WEB_DIST}"
    VERBATIM)
  add_custom_target(vexa_web ALL DEPENDS ${web_stamp})
  set(VEXA_WEB_UI_BUILT ON)
endif()
