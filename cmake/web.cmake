# The browser application, built with Vite from web/ into the build tree.
# VEXA_WEB_DIST is the folder with the served files (index.html,
# assets/..., vendor/...); the target vexa_web brings it up to date.
option(VEXA_WEB_UI "Build the browser application (needs node and web/node_modules)" ON)
set(VEXA_WEB_DIST ${CMAKE_BINARY_DIR}/web/dist)
set(VEXA_WEB_UI_BUILT OFF)

if(VEXA_WEB_UI)
  find_program(NODE_PROGRAM node)
  set(web_src ${PROJECT_SOURCE_DIR}/web)
  if(NOT NODE_PROGRAM OR NOT EXISTS ${web_src}/node_modules/vite/package.json)
    message(WARNING "web UI not built: node or web/node_modules missing (scripts/setup installs them)")
  else()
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
endif()
