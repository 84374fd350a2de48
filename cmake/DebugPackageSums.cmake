# Run by cpack after it made the packages, before it copies them to the
# output folder (CPACK_POST_BUILD_SCRIPTS). The -dbgsym package CPack 3.25
# writes is mended: its md5sums name the files by their paths in CPack's
# staging folder, and are written again relative to the package root, as
# dpkg reads them; its documentation folder becomes a link to the main
# package's (copyright and changelog), which it depends on at the same
# version.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(_tree "${deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(MAKE_DIRECTORY "${_tree}/usr/share/doc")
  file(CREATE_LINK ${CPACK_PACKAGE_NAME} "${_tree}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym" SYMBOLIC)
  execute_process(
    COMMAND sh -c "cd \"$1\" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums" sh "${_tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${_tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${_tree}")
endforeach()
