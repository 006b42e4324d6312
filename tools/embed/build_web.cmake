# Builds the interface in the build folder, never in the source tree, so a read-only checkout
# builds and two build folders do not share one output:
#   cmake -DWEB_SOURCE=<checkout>/web -DWEB_WORK=<build>/web [-DNODE_MODULES=<folder>]
#         [-DCRASH_REPORT_ENDPOINT=...] [-DNATIVE_NOTICES=<json>] [-DNOTICES_OUT=<folder>]
#         [-DSOURCEMAPS=ON] -P build_web.cmake
# WEB_WORK gets a copy of the interface's sources and configuration, its node_modules and its
# output in WEB_WORK/build. Packages resolve from the folder a source file sits in, which is why
# the sources are copied rather than read in place.
foreach(var WEB_SOURCE WEB_WORK)
  if(NOT ${var})
    message(FATAL_ERROR "build_web.cmake needs -D${var}=")
  endif()
endforeach()

# The copy is writable whatever the checkout's permissions, so the next build can replace it.
set(copy_permissions
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY ${WEB_WORK})
# Whole folders are replaced so that a file deleted from the checkout leaves the build too.
foreach(folder src static)
  file(REMOVE_RECURSE ${WEB_WORK}/${folder})
  if(EXISTS ${WEB_SOURCE}/${folder})
    file(COPY ${WEB_SOURCE}/${folder} DESTINATION ${WEB_WORK} ${copy_permissions})
  endif()
endforeach()
foreach(name package.json package-lock.json vite.config.ts vite.config.js svelte.config.js tsconfig.json)
  file(REMOVE ${WEB_WORK}/${name})
  if(EXISTS ${WEB_SOURCE}/${name})
    file(COPY ${WEB_SOURCE}/${name} DESTINATION ${WEB_WORK} ${copy_permissions})
  endif()
endforeach()

# The packages: a folder installed elsewhere (the developer's web/node_modules, kept by
# scripts/bootstrap) is linked in; otherwise the locked packages are installed here, again only
# when the lock file changed since the last install.
set(modules ${WEB_WORK}/node_modules)
set(stamp ${modules}/.quivet-lock-stamp)
if(NODE_MODULES)
  if(NOT IS_DIRECTORY ${NODE_MODULES})
    message(FATAL_ERROR "QUIVET_WEB_NODE_MODULES is not a folder: ${NODE_MODULES}")
  endif()
  if(NOT IS_SYMLINK ${modules})
    file(REMOVE_RECURSE ${modules})
  endif()
  file(CREATE_LINK ${NODE_MODULES} ${modules} SYMBOLIC)
else()
  if(IS_SYMLINK ${modules})
    file(REMOVE ${modules})
  endif()
  set(installed FALSE)
  if(EXISTS ${stamp})
    file(SHA256 ${stamp} stamp_hash)
    file(SHA256 ${WEB_WORK}/package-lock.json lock_hash)
    if(stamp_hash STREQUAL lock_hash)
      set(installed TRUE)
    endif()
  endif()
  if(NOT installed)
    message(STATUS "Installing the interface's packages in ${WEB_WORK}")
    execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error
      WORKING_DIRECTORY ${WEB_WORK} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${WEB_WORK}")
    endif()
    file(COPY_FILE ${WEB_WORK}/package-lock.json ${stamp})
  endif()
endif()

# Settings the interface's build reads from its environment, for this build alone, whatever the
# calling shell holds. The crash-report endpoint: empty, the interface starts no reporting.
set(ENV{VITE_QUIVET_CRASH_REPORT_ENDPOINT} "${CRASH_REPORT_ENDPOINT}")
# Vite's cache stays in this build folder even when node_modules is linked from elsewhere.
set(ENV{QUIVET_WEB_CACHE_DIR} "${WEB_WORK}/.vite")
set(ENV{QUIVET_NATIVE_NOTICES} "${NATIVE_NOTICES}")
set(ENV{QUIVET_NOTICES_OUT} "${NOTICES_OUT}")
if(SOURCEMAPS)
  set(ENV{QUIVET_WEB_SOURCEMAPS} 1)
else()
  set(ENV{QUIVET_WEB_SOURCEMAPS} "")
endif()
execute_process(COMMAND npm run build WORKING_DIRECTORY ${WEB_WORK} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${WEB_WORK}")
endif()
if(NOT EXISTS ${WEB_WORK}/build/index.html)
  message(FATAL_ERROR "the web build wrote no ${WEB_WORK}/build/index.html")
endif()
