# Run at install time (install(CODE) in KVXInstall.cmake) after the kvx tool's manual pages and
# bash completion have been installed: renames them after the tool's installed name
# (_kvxToolName, such as kvx-qt6) and makes them name that command. _kvxManDir (section 1, with
# section 5 beside it) and _kvxCompletionDir are the folders, relative to the prefix or absolute.

foreach(_kvxDir _kvxManDir _kvxCompletionDir)
    if(NOT IS_ABSOLUTE "${${_kvxDir}}")
        set(${_kvxDir} "${CMAKE_INSTALL_PREFIX}/${${_kvxDir}}")
    endif()
    set(${_kvxDir} "$ENV{DESTDIR}${${_kvxDir}}")
endforeach()

string(REPLACE "-" "\\-" _kvxRoffName "${_kvxToolName}")
string(TOUPPER "${_kvxRoffName}" _kvxRoffTitle)
string(REPLACE "\\" "\\\\" _kvxRoffReplacement "${_kvxRoffName}")

# A page's text naming the tool: the command where the synopsis, the text and the examples show
# it (".B kvx" and lines that start with "kvx "), not other words that start with kvx
# (kvx.start.debug, kvx-report.html), and the manifest page by its new name.
macro(_kvx_name_the_tool text)
    set(${text} "\n${${text}}")
    # Twice: a line ".B kvx" right after another one shares its line break with it.
    foreach(_kvxPass 1 2)
        foreach(_kvxStart "" ".B " ".BR ")
            string(REGEX REPLACE "\n${_kvxStart}kvx( |\n)" "\n${_kvxStart}${_kvxRoffReplacement}\\1"
                   ${text} "${${text}}")
        endforeach()
    endforeach()
    # The manifest page where it is named as a page: its name line, and references to it (the
    # schema's file keeps its name).
    string(REPLACE "\nkvx\\-manifest \\- " "\n${_kvxRoffName}\\-manifest \\- " ${text} "${${text}}")
    string(REPLACE "kvx\\-manifest (5)" "${_kvxRoffName}\\-manifest (5)" ${text} "${${text}}")
    string(SUBSTRING "${${text}}" 1 -1 ${text})
endmacro()

# The tool's page: its title, and the tool named throughout.
set(_kvxPage "${_kvxManDir}/kvx.1")
if(EXISTS "${_kvxPage}")
    file(READ "${_kvxPage}" _kvxText)
    string(REPLACE ".TH KVX " ".TH ${_kvxRoffTitle} " _kvxText "${_kvxText}")
    _kvx_name_the_tool(_kvxText)
    file(WRITE "${_kvxManDir}/${_kvxToolName}.1" "${_kvxText}")
    file(REMOVE "${_kvxPage}")
    message(STATUS "Installing: ${_kvxManDir}/${_kvxToolName}.1 (from kvx.1)")
endif()

# The manifest format's page, beside it in section 5: <tool>-manifest.5.
get_filename_component(_kvxMan5Dir "${_kvxManDir}/../man5" ABSOLUTE)
set(_kvxManifestPage "${_kvxMan5Dir}/kvx-manifest.5")
if(EXISTS "${_kvxManifestPage}")
    file(READ "${_kvxManifestPage}" _kvxText)
    string(REPLACE ".TH KVX-MANIFEST " ".TH ${_kvxRoffTitle}-MANIFEST " _kvxText "${_kvxText}")
    _kvx_name_the_tool(_kvxText)
    file(WRITE "${_kvxMan5Dir}/${_kvxToolName}-manifest.5" "${_kvxText}")
    file(REMOVE "${_kvxManifestPage}")
    message(STATUS "Installing: ${_kvxMan5Dir}/${_kvxToolName}-manifest.5 (from kvx-manifest.5)")
endif()

set(_kvxCompletion "${_kvxCompletionDir}/kvx")
if(EXISTS "${_kvxCompletion}")
    file(READ "${_kvxCompletion}" _kvxText)
    string(REGEX REPLACE "complete -F _kvx kvx(\n|$)" "complete -F _kvx ${_kvxToolName}\\1" _kvxText "${_kvxText}")
    file(WRITE "${_kvxCompletionDir}/${_kvxToolName}" "${_kvxText}")
    file(REMOVE "${_kvxCompletion}")
    message(STATUS "Installing: ${_kvxCompletionDir}/${_kvxToolName} (from kvx)")
endif()
