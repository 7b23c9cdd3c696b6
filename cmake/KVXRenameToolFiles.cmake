# Run at install time (install(CODE) in KVXInstall.cmake) after the kvx tool's manual page and
# bash completion have been installed: renames them after the tool's installed name
# (_kvxToolName, such as kvx-qt6) and makes them name that command. _kvxManDir and
# _kvxCompletionDir are the folders, relative to the prefix or absolute.

foreach(_kvxDir _kvxManDir _kvxCompletionDir)
    if(NOT IS_ABSOLUTE "${${_kvxDir}}")
        set(${_kvxDir} "${CMAKE_INSTALL_PREFIX}/${${_kvxDir}}")
    endif()
    set(${_kvxDir} "$ENV{DESTDIR}${${_kvxDir}}")
endforeach()

# The page: its title, its name line, and the command where the synopsis, the text and the
# examples show it (".B kvx" and lines that start with "kvx "), not other words that start with
# kvx (kvx.start.debug, kvx-report.html).
set(_kvxPage "${_kvxManDir}/kvx.1")
if(EXISTS "${_kvxPage}")
    string(REPLACE "-" "\\-" _kvxRoffName "${_kvxToolName}")
    string(TOUPPER "${_kvxRoffName}" _kvxRoffTitle)
    string(REPLACE "\\" "\\\\" _kvxRoffReplacement "${_kvxRoffName}")
    file(READ "${_kvxPage}" _kvxText)
    set(_kvxText "\n${_kvxText}")
    string(REPLACE "\n.TH KVX " "\n.TH ${_kvxRoffTitle} " _kvxText "${_kvxText}")
    # Twice: a line ".B kvx" right after another one shares its line break with it.
    foreach(_kvxPass 1 2)
        foreach(_kvxStart "" ".B ")
            string(REGEX REPLACE "\n${_kvxStart}kvx( |\n)" "\n${_kvxStart}${_kvxRoffReplacement}\\1" _kvxText
                   "${_kvxText}")
        endforeach()
    endforeach()
    string(SUBSTRING "${_kvxText}" 1 -1 _kvxText)
    file(WRITE "${_kvxManDir}/${_kvxToolName}.1" "${_kvxText}")
    file(REMOVE "${_kvxPage}")
    message(STATUS "Installing: ${_kvxManDir}/${_kvxToolName}.1 (from kvx.1)")
endif()

set(_kvxCompletion "${_kvxCompletionDir}/kvx")
if(EXISTS "${_kvxCompletion}")
    file(READ "${_kvxCompletion}" _kvxText)
    string(REGEX REPLACE "complete -F _kvx kvx(\n|$)" "complete -F _kvx ${_kvxToolName}\\1" _kvxText "${_kvxText}")
    file(WRITE "${_kvxCompletionDir}/${_kvxToolName}" "${_kvxText}")
    file(REMOVE "${_kvxCompletion}")
    message(STATUS "Installing: ${_kvxCompletionDir}/${_kvxToolName} (from kvx)")
endif()
