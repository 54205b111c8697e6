# wharftoll_expose(<target>)
# Makes the headers of the current folder includable as "<folder>/<header>.h" by the target and by
# whatever links it, and by nothing else: each library gets an include root of its own in the build
# tree holding only a link to its folder. A library that includes a header of a library it does not
# link then fails to compile, so the layers are checked by the build itself.
function(wharftoll_expose target)
    get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root})
    if(NOT EXISTS ${root}/${name})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${root})
endfunction()
