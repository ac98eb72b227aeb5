# kestrova_web_console(<out_var>) builds the web console in web/ into
# web/dist with the npm build (type check and bundle) and sets <out_var> to a
# stamp file that changes whenever the console was built again. The console
# carries KESTROVA_VERSION, the same setting as the program.
#
# The npm packages come from scripts/bootstrap (npm ci from the committed
# package-lock.json); configuring checks that they are there and current.
# Nothing is fetched while building.
#
# Build folders share web/dist: do not build two of them at the same time.

set(KESTROVA_WEB_DIR "${PROJECT_SOURCE_DIR}/web")

function(kestrova_web_console out_var)
  set(web "${KESTROVA_WEB_DIR}")
  find_program(KESTROVA_NPM npm)
  if(NOT KESTROVA_NPM)
    message(FATAL_ERROR "npm is needed to build the web console: run scripts/bootstrap")
  endif()

  # A changed lock file means different packages: configure checks again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${web}/package-lock.json")
  set(installed "${web}/node_modules/.package-lock.json")
  if(NOT EXISTS "${installed}" OR "${web}/package-lock.json" IS_NEWER_THAN "${installed}")
    message(FATAL_ERROR "web/node_modules is missing or older than web/package-lock.json: run scripts/bootstrap")
  endif()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${web}/src/*")
  list(FILTER sources EXCLUDE REGEX "\\.test\\.ts$")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/generated/web_console.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -E env "KESTROVA_VERSION=${KESTROVA_VERSION}" "${KESTROVA_NPM}" run --silent build
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    WORKING_DIRECTORY "${web}"
    DEPENDS ${sources} "${web}/index.html" "${web}/package.json" "${web}/package-lock.json"
            "${web}/vite.config.ts" "${web}/tsconfig.json" "${web}/tsconfig.app.json" "${installed}"
    COMMENT "Building the web console into web/dist"
    VERBATIM)
  set(${out_var} "${stamp}" PARENT_SCOPE)
endfunction()
