# cmake -DUI_DIR=... -DOUT_DIR=... -DRCC=... [-DUPDATE_URL=...] -P BuildUiBundle.cmake
if(NOT EXISTS ${UI_DIR}/node_modules)
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

set(ENV{VITE_OSTREL_UPDATE_URL} "${UPDATE_URL}")
execute_process(
  COMMAND node node_modules/vite/bin/vite.js build --outDir ${OUT_DIR}/dist --emptyOutDir
          --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build failed")
endif()

file(GLOB_RECURSE files RELATIVE ${OUT_DIR}/dist ${OUT_DIR}/dist/*)
list(SORT files)
set(qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/ui\">\n")
foreach(f IN LISTS files)
  string(APPEND qrc "  <file alias=\"${f}\">dist/${f}</file>\n")
endforeach()
string(APPEND qrc "</qresource>\n</RCC>\n")
file(WRITE ${OUT_DIR}/ui.qrc "${qrc}")

execute_process(
  COMMAND ${RCC} --name ostrel_ui --compress-algo zlib --compress 9 --threshold 10
          -o ${OUT_DIR}/ui_resources.cpp.new ${OUT_DIR}/ui.qrc
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "rcc failed")
endif()
file(RENAME ${OUT_DIR}/ui_resources.cpp.new ${OUT_DIR}/ui_resources.cpp)
