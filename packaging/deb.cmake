# Debian packages from the install rules' components, one package each:
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-deb --target package     # the .deb files in build-deb/packages
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ocuvia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Halvern Instruments")
set(CPACK_PACKAGE_CONTACT "Halvern Instruments <support@halvern-instruments.example>")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# Installed under DESTDIR with the real prefix in force, so that what works
# the prefix out at install time (the Python package's folder) sees /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Packages carry stripped programs and libraries, as Debian's do.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev tools viewer sim python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(exact_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libocuvia6)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The elements the library makes by name, which its link line cannot show:
# tee, queue and filesink (core), videoconvert (base), jpegenc, avimux and
# v4l2src (good), glimagesink (gl).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libgstreamer1.0-0, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-gl")
# shlibs for the packages built against it; ldconfig by dpkg's trigger; the
# udev rule applied at once on install and removal. The shlibs file is
# written here rather than generated: CPack would generate one for every
# package, and the virtual tracker's private libraries, which have no
# soname, would each draw a warning.
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/libocuvia6/shlibs.in ${CMAKE_CURRENT_BINARY_DIR}/deb/libocuvia6/shlibs
               @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/deb/libocuvia6/shlibs
    ${CMAKE_CURRENT_LIST_DIR}/deb/libocuvia6/postinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/libocuvia6/postrm
    ${CMAKE_CURRENT_LIST_DIR}/deb/libocuvia6/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "USB eye tracker host library\nlibOcuvia talks to the tracker over HID (samples, settings, calibration)\nand shows and records its eye camera through GStreamer.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libocuvia-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libocuvia6 ${exact_version}")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "USB eye tracker host library - development files\nThe header, pkg-config file and CMake package for building against libOcuvia.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ocuvia-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libocuvia6 ${exact_version}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "USB eye tracker command-line client\nocuvia-cli shows the tracker, streams its samples, sets its parameters\nand records its eye camera; it also prints the samples and events the\nviewer publishes while it holds the tracker.")

set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME ocuvia-viewer)
# The X11 platform plugin, which nothing in the link line names.
set(CPACK_DEBIAN_VIEWER_PACKAGE_DEPENDS "libocuvia6 ${exact_version}, qt6-qpa-plugins")
set(CPACK_DEBIAN_VIEWER_DESCRIPTION
    "USB eye tracker operator's program\nOcuviaViewer shows the tracker's data and eye camera, calibrates it and\nrecords samples and video. It publishes every sample and its events on a\nlocal ZeroMQ socket, so that experiment software can follow the gaze while\nthe viewer holds the tracker.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ocuvia-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "libocuvia6 ${exact_version}")
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "Virtual USB eye tracker and camera\nocuvia-sim runs a program with a virtual tracker and its eye camera in\nplace of the real ones, to try the viewer and the tools without a tracker.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ocuvia)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy, libocuvia6 ${exact_version}")
# For the example it ships under its doc folder, which draws its picture.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-matplotlib")
# ocuvia.Stream (and the fixation example over it) listens to the viewer
# with them; the rest of the package works without.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-zmq, python3-msgpack")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/deb/python3-ocuvia/postinst
    ${CMAKE_CURRENT_LIST_DIR}/deb/python3-ocuvia/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "USB eye tracker host library - Python 3 package\nThe ocuvia package reads samples, sets parameters, calibrates and records\nthrough libOcuvia, with numpy arrays, and listens to the samples and events\nOcuviaViewer publishes while it holds the tracker.")

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(CPACK_PACKAGING_INSTALL_PREFIX_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX_LIBDIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb-cpack-config.cmake ${CMAKE_BINARY_DIR}/deb-cpack-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb-cpack-config.cmake)

include(CPack)
