# CPack: `cpack -G DEB` in the build folder makes the Debian packages of KVX, split as a Debian user
# expects, one package per install component:
#
#   libkvx64-1     Runtime      the shared library: libKVX64.so.1.0.0 and its soname link
#   libkvx64-dev   Development  the headers, libKVX64.so, the CMake package and kvx.pc
#   kvx            Tool         the kvx tool, its manual page and its bash completion
#
# The Qt 6 build makes libkvx64-qt6-1, libkvx64-qt6-dev and kvx-qt6, whose files lie apart from
# those of the Qt 5 packages (see KVXInstall.cmake): all six can be installed at once.
#
# Configure the build that makes the packages with -DCMAKE_INSTALL_PREFIX=/usr: GNUInstallDirs
# then puts the library, the CMake package and the pkg-config file into lib/<multiarch>, where
# Debian looks for them. A build for another prefix keeps lib/ for `cmake --install`, and its
# packages do too.
#
# Only KVX's own install components go in, not bundles that examples or tests may install.
# cmake/debian/ holds what Debian wants beside the files: the copyright file, the changelog, the
# ldconfig trigger and lintian overrides; cmake/KVXDebianStage.cmake puts them in place.

get_target_property(_kvxSoVersion KVX64 SOVERSION)
# A runtime package is named after the library's soname, lower case: libKVX64.so.1 -> libkvx64-1.
if(KVX_QT_VERSION STREQUAL "5")
    set(_kvxLibraryPackage "libkvx64")
else()
    set(_kvxLibraryPackage "libkvx64-qt${KVX_QT_VERSION}")
endif()
set(_kvxRuntimePackage "${_kvxLibraryPackage}-${_kvxSoVersion}")
set(_kvxDevelopmentPackage "${_kvxLibraryPackage}-dev")
set(_kvxToolPackage "${KVX_INSTALL_NAME}")

set(CPACK_PACKAGE_NAME "${KVX_INSTALL_NAME}")
set(CPACK_PACKAGE_VENDOR "KVX")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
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
set(CPACK_COMPONENTS_GROUPING IGNORE)

# The Debian revision: the packaging of one upstream version may change on its own, and
# cmake/debian/changelog names it.
set(KVX_DEBIAN_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KVX_DEBIAN_RELEASE}")
set(_kvxDebianVersion "${PROJECT_VERSION}-${KVX_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE "kvx")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Control files such as triggers and shlibs get 0644, as dpkg expects of files that are not
# scripts.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description: a synopsis line, then lines that Debian shows as they stand (all within
# 80 columns).
set(_kvxAbout
    "KVX loads bundles (shared libraries described by manifest files), resolves
their dependencies, chooses their versions, orders them and starts their
activators, which share a service registry.")
set(_kvxForQt "This build is for Qt ${KVX_QT_VERSION} applications.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${_kvxRuntimePackage}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "plug-in framework for Qt ${KVX_QT_VERSION} applications
${_kvxAbout}
${_kvxForQt}
.
This package holds the shared library KVX64.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${_kvxDevelopmentPackage}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of the KVX plug-in framework for Qt ${KVX_QT_VERSION}
${_kvxAbout}
${_kvxForQt}
.
This package holds the headers, the CMake package (find_package(KVX) with
kvx_add_bundle) and the pkg-config file ${KVX_INSTALL_NAME}.pc.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "${_kvxToolPackage}")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "tells why the bundles of a KVX for Qt ${KVX_QT_VERSION} installation start or not
${_kvxAbout}
${_kvxForQt}
.
This package holds the ${KVX_INSTALL_NAME} tool: it runs the framework's start on a
bundle installation and says why each bundle did not start, checks and
encrypts manifests and draws the dependency graph.")

# The headers and CMake files are of no use without the library of the very same build, nor
# without Qt's development files. The tool links the framework in; kvx_add_bundle(ENCRYPT) uses it.
if(KVX_QT_VERSION STREQUAL "5")
    set(_kvxQtDevelopment "qtbase5-dev (>= 5.12)")
else()
    set(_kvxQtDevelopment "qt6-base-dev (>= 6.4)")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_kvxRuntimePackage} (= ${_kvxDebianVersion}), ${_kvxQtDevelopment}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "${_kvxToolPackage} (= ${_kvxDebianVersion})")
# The tool's run-time dependencies (Qt Core, libc) come from dpkg-shlibdeps. The runtime's come
# from the same scan, run by KVXDebianStage.cmake: CPack's own would add maintainer scripts that
# call ldconfig, which Debian wants done through the trigger instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)

# The runtime's control files: the ldconfig trigger where the library lies in the loader's path,
# and the shlibs file, which tells dpkg-shlibdeps what a program linking the library depends on.
set(_kvxControlDir "${PROJECT_BINARY_DIR}/package/debian")
file(MAKE_DIRECTORY "${_kvxControlDir}")
file(WRITE "${_kvxControlDir}/shlibs" "libKVX64 ${_kvxSoVersion} ${_kvxRuntimePackage} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${_kvxControlDir}/shlibs")
if(KVX_INSTALL_LIBDIR STREQUAL CMAKE_INSTALL_LIBDIR)
    list(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/triggers")
endif()

# Read by KVXDebianStage.cmake, which CPack runs on the staged files of every package.
set(CPACK_KVX_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
set(CPACK_KVX_DEBIAN_VERSION "${_kvxDebianVersion}")
set(CPACK_KVX_DEBIAN_PACKAGES "Runtime=${_kvxRuntimePackage};Development=${_kvxDevelopmentPackage}")
if(TARGET kvx)
    list(APPEND CPACK_KVX_DEBIAN_PACKAGES "Tool=${_kvxToolPackage}")
endif()
set(CPACK_KVX_DEBIAN_RUNTIME_LIBDIR "${KVX_INSTALL_LIBDIR}")
set(CPACK_KVX_DEBIAN_QT_VERSION "${KVX_QT_VERSION}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/KVXDebianStage.cmake")
if(CMAKE_VERSION VERSION_LESS 3.19 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(STATUS "CPack before 3.19 does not run KVXDebianStage.cmake: its Debian packages lack "
                   "the copyright file, the changelog and the runtime's dependencies")
endif()

include(CPack)
