# cmake -DROOT=<folder> -P HostLinkTree.cmake: a tree of two manifests and links that lead back
# into it, made with the host system's own calls for a test program that runs elsewhere (a build
# for Windows whose tests run under Wine, where the program itself can make no link).
file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}/sub" "${ROOT}/p" "${ROOT}/r")
foreach(bundle a:A sub/b:B)
    string(REPLACE ":" ";" bundle "${bundle}")
    list(GET bundle 0 file)
    list(GET bundle 1 name)
    file(WRITE "${ROOT}/${file}.manifest"
         "{\"Bundle Name\": \"${name}\", \"Bundle Version\": \"1.0.0.0\", \"BundleType\": \"onlyLoad\", \"LoadDLL\": [\"lib.so\"]}\n")
endforeach()
foreach(link sub/up:.. sub/here:. p/toR:../r r/toP:../p self:self x.manifest:y.manifest y.manifest:x.manifest)
    string(REPLACE ":" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 target)
    file(CREATE_LINK "${target}" "${ROOT}/${name}" SYMBOLIC)
endforeach()
