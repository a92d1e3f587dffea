# Read by cpack when it runs: the programs' shared-library dependency on
# libOcuvia is found in the libocuvia6 package staged beside them. (The
# camera plugin finds the virtual tracker in its own package.)
if(CPACK_GENERATOR STREQUAL "DEB")
  # Each package's description starts with its own summary line, not the
  # project's.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "@CMAKE_BINARY_DIR@/_CPack_Packages/${CPACK_SYSTEM_NAME}/DEB/${CPACK_PACKAGE_FILE_NAME}/runtime@CPACK_PACKAGING_INSTALL_PREFIX_LIBDIR@")
endif()
