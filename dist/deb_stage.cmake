# Run by cpack on the staged files before they are packed: the manual pages
# and the changelog compressed as Debian keeps them (gzip -9n: no name, no
# time stamp), and the copyright file beside the other documents.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr)
set(doc ${root}/share/doc/vemo-sfx)
if(NOT IS_DIRECTORY ${doc})
  message(FATAL_ERROR "deb_stage: ${doc} was not staged")
endif()

file(STRINGS ${CPACK_VEMO_SOURCE_DIR}/dist/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^vemo-sfx \\(${CPACK_VEMO_VERSION}\\) ")
  message(FATAL_ERROR "deb_stage: dist/changelog begins with \"${first}\", not with version ${CPACK_VEMO_VERSION}")
endif()
file(COPY_FILE ${CPACK_VEMO_SOURCE_DIR}/dist/changelog ${doc}/changelog)
file(COPY_FILE ${CPACK_VEMO_SOURCE_DIR}/dist/copyright ${doc}/copyright)

file(GLOB pages ${root}/share/man/man1/*.1)
execute_process(COMMAND gzip -9nf ${pages} ${doc}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "deb_stage: gzip failed")
endif()
