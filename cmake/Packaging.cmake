# The Debian package, made with "cpack -G DEB" in a build folder (scripts/package makes
# one for /usr and checks it). The package installs under the prefix the programs were
# built for, since TAPE looks for its volume table under that prefix's etc/velk.

# Debian wants the changelog compressed, without a time stamp inside.
set(velk_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${velk_changelog}
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_CURRENT_LIST_DIR}/changelog ${velk_changelog}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog VERBATIM)
add_custom_target(velk_changelog ALL DEPENDS ${velk_changelog})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${velk_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME velk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VELK TAPE developers")
set(CPACK_PACKAGE_CONTACT "VELK TAPE developers <velk-tape@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that restores tape-archived files for callers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The VELK TAPE door, velkt200, lets the callers of a Linux BBS browse the tape
listings of its file areas, queue files, restore them from tape volumes and
download them with X, Y or ZMODEM; they can also upload and search the
listings. velkcfg is the sysop's full-screen editor of its configuration.
.
TAPE restores a file from a volume kept in a tar, cpio or zip archive, or on
a tape drive (with mt-st) in a changer (with mtx); dsz runs the transfers
through lrzsz.
.
velk-telnetd tries the door without a BBS, over telnet or on its web page
(xterm.js and zmodem.js, installed in /usr/share/velk/web), where callers
download and upload by ZMODEM in the browser.")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The shared libraries come from dpkg-shlibdeps; lrzsz is a program dsz runs, and libarchive
# and the compression libraries are loaded when TAPE first needs them, which dpkg-shlibdeps
# cannot see: their versions are the ones it gives for the calls made (crc32_z,
# lzma_filters_free, libzstd's shlibs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "lrzsz, libarchive13, zlib1g (>= 1:1.2.11.dfsg), liblzma5 (>= 5.4.0), libzstd1 (>= 1.5.2), libbz2-1.0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mt-st, mtx")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
