# Builds the UI with Vite and compiles the result into a Qt resource source file, so the
# executable needs no other files at run time.
set(OSTREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(OSTREL_UI_OUT ${CMAKE_BINARY_DIR}/ui-bundle)
set(OSTREL_UI_RESOURCES ${OSTREL_UI_OUT}/ui_resources.cpp)

file(GLOB_RECURSE OSTREL_UI_INPUTS CONFIGURE_DEPENDS
  ${OSTREL_UI_DIR}/src/*
  ${OSTREL_UI_DIR}/public/*
  ${OSTREL_UI_DIR}/index.html
  ${OSTREL_UI_DIR}/package.json
  ${OSTREL_UI_DIR}/package-lock.json
  ${OSTREL_UI_DIR}/vite.config.*
  ${OSTREL_UI_DIR}/tailwind.config.*
  ${OSTREL_UI_DIR}/postcss.config.*
  ${OSTREL_UI_DIR}/tsconfig*.json)
list(FILTER OSTREL_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${OSTREL_UI_RESOURCES}
  COMMAND ${CMAKE_COMMAND}
          -DUI_DIR=${OSTREL_UI_DIR}
          -DOUT_DIR=${OSTREL_UI_OUT}
          -DRCC=$<TARGET_FILE:Qt6::rcc>
          -DUPDATE_URL=${OSTREL_UPDATE_URL}
          -P ${CMAKE_SOURCE_DIR}/cmake/BuildUiBundle.cmake
  DEPENDS ${OSTREL_UI_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/BuildUiBundle.cmake
  COMMENT "Building the UI bundle"
  VERBATIM)
add_custom_target(ui_bundle DEPENDS ${OSTREL_UI_RESOURCES})
