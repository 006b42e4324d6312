# Builds web/ into web/build: installs the locked packages first when they are missing.
if(NOT EXISTS ${WEB_DIR}/node_modules)
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
# The interface sends its crash reports to the same endpoint as the native reporter; empty, it
# starts no reporting. Set for the build alone, whatever the calling shell holds.
set(ENV{VITE_QUIVET_CRASH_REPORT_ENDPOINT} "${CRASH_REPORT_ENDPOINT}")
execute_process(COMMAND npm run build WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_DIR}")
endif()
if(NOT EXISTS ${WEB_DIR}/build/index.html)
  message(FATAL_ERROR "the web build wrote no ${WEB_DIR}/build/index.html")
endif()
