# quivet_embed_folder(TARGET FUNCTION FOLDER [DEPENDS...]): a static library whose
# FUNCTION() returns the EmbeddedFileTable of every file under FOLDER. The extra
# arguments are what the table must be rebuilt after (the folder's files or a stamp).
function(quivet_embed_folder target function folder)
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(out_blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.bin)
  add_custom_command(OUTPUT ${out_cpp} ${out_blob}
    COMMAND quivet-embed ${folder} ${out_cpp} ${out_blob} ${function}
    DEPENDS quivet-embed ${ARGN}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  # The table pulls the blob in with .incbin, which the compiler cannot see.
  set_source_files_properties(${out_cpp} PROPERTIES OBJECT_DEPENDS ${out_blob})
  add_library(${target} STATIC ${out_cpp})
  target_link_libraries(${target} PUBLIC quivet_shell_logic)
endfunction()

# The interface the program carries: the web build when it is wanted and present,
# otherwise the small fixture page, so the program always has a page to show.
function(quivet_embed_interface target function)
  set(web_dir ${PROJECT_SOURCE_DIR}/web)
  # Re-run the configuration when web/ appears or changes shape (branches merge it later).
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR})
  if(EXISTS ${web_dir})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${web_dir})
  endif()
  if(QUIVET_BUILD_WEB AND EXISTS ${web_dir}/package.json)
    file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_dir}/src/* ${web_dir}/static/*)
    foreach(name package.json package-lock.json vite.config.ts vite.config.js svelte.config.js tsconfig.json)
      if(EXISTS ${web_dir}/${name})
        list(APPEND web_sources ${web_dir}/${name})
      endif()
    endforeach()
    # The build's settings the interface carries: a change of one builds the interface again.
    set(web_settings ${CMAKE_CURRENT_BINARY_DIR}/web-build-settings.txt)
    file(CONFIGURE OUTPUT ${web_settings} CONTENT
      "crash-report endpoint: ${QUIVET_CRASH_REPORT_ENDPOINT}\nnode_modules: ${QUIVET_WEB_NODE_MODULES}\nsource maps: ${QUIVET_WEB_SOURCEMAPS}\n")
    # The interface is built in the build folder (see build_web.cmake): the source tree may be
    # read-only and other build folders build from it too.
    set(work ${CMAKE_BINARY_DIR}/web)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/web-build.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DWEB_SOURCE=${web_dir} -DWEB_WORK=${work}
              -DNODE_MODULES=${QUIVET_WEB_NODE_MODULES}
              -DCRASH_REPORT_ENDPOINT=${QUIVET_CRASH_REPORT_ENDPOINT}
              -DNATIVE_NOTICES=${QUIVET_NATIVE_NOTICES_FILE} -DNOTICES_OUT=${QUIVET_NOTICES_DIR}
              -DSOURCEMAPS=${QUIVET_WEB_SOURCEMAPS}
              -P ${PROJECT_SOURCE_DIR}/tools/embed/build_web.cmake
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${web_sources} ${web_settings} ${QUIVET_NATIVE_NOTICES_FILE}
              ${PROJECT_SOURCE_DIR}/tools/embed/build_web.cmake
      COMMENT "Building the web interface"
      VERBATIM)
    quivet_embed_folder(${target} ${function} ${work}/build ${stamp})
    set_property(GLOBAL PROPERTY QUIVET_WEB_BUILT TRUE)
    add_test(NAME quivet_web_build
      COMMAND ${PROJECT_SOURCE_DIR}/packaging/check-web-build.sh ${CMAKE_BINARY_DIR}
              ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
    message(STATUS "Quivet: embedding the web interface built in ${work}/build")
  else()
    set(fixture ${PROJECT_SOURCE_DIR}/tools/embed/fixture)
    file(GLOB_RECURSE fixture_files CONFIGURE_DEPENDS ${fixture}/*)
    quivet_embed_folder(${target} ${function} ${fixture} ${fixture_files})
    message(STATUS "Quivet: embedding the fixture page from ${fixture}")
  endif()
endfunction()
