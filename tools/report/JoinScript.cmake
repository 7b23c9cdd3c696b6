# Joins the report page's script parts into the one script the page carries: a single function
# whose names all the parts share, the parts in the order given.
#   cmake -DOUTPUT=page.js "-DPARTS=data.js|view.js|..." -P JoinScript.cmake
string(REPLACE "|" ";" PARTS "${PARTS}")
set(_script "(function () {\n    'use strict';\n")
foreach(_part IN LISTS PARTS)
    file(READ "${_part}" _text)
    string(APPEND _script "\n${_text}")
endforeach()
string(APPEND _script "})();\n")
file(WRITE "${OUTPUT}" "${_script}")
