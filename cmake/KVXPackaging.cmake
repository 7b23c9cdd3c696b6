# CPack: `cpack -G DEB` in the build folder makes one Debian package holding the library, the
# headers, the kvx tool and the CMake and pkg-config files. Only KVX's own install components go
# in, not bundles that examples or tests may install.

# The Qt 6 build is its own package, kvx-qt6, whose files lie apart from those of kvx (see
# KVXInstall.cmake), so that both can be installed at once.
set(CPACK_PACKAGE_NAME "${KVX_INSTALL_NAME}")
set(CPACK_PACKAGE_VENDOR "KVX")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plug-in framework for Qt ${KVX_QT_VERSION} applications")
set(CPACK_PACKAGE_DESCRIPTION
    "KVX loads bundles (shared libraries described by manifest files), resolves their dependencies, \
chooses their versions, orders them and starts their activators, which share a service registry. \
The package holds the shared library KVX64, its headers, the kvx tool and the CMake package.")
set(CPACK_PACKAGE_CONTACT "KVX maintainers <maintainers@kvx.invalid>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET kvx)
    list(APPEND CPACK_COMPONENTS_ALL Tool)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
# The run-time dependencies come from dpkg-shlibdeps; the headers and CMake files need Qt's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(KVX_QT_VERSION STREQUAL "5")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qtbase5-dev (>= 5.12)")
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-base-dev (>= 6.4)")
    # The library lies in a private folder, outside the loader's path: it declares no shared
    # library to the system, which would claim the same library name as the kvx package's.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
endif()

include(CPack)
