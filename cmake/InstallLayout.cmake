# Where the package's parts go below the install prefix, and how installed programs find the
# library. Included before the targets are made, since they name these folders.

# Headers go into a folder of the package's own, so that the generic top folders of the include
# paths (Platform/, Bases/) never meet another package's in a shared include directory.
set(VORN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vorn-comservice)
set(VORN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VornComService)

# An installed program finds the library of its own prefix through a RUNPATH relative to its own
# folder, wherever the prefix was installed or moved to. Where the library folder is one the
# loader searches anyway (an install into /usr), no RUNPATH is written.
function(vorn_set_install_runpath target)
    set(libdir ${CMAKE_INSTALL_FULL_LIBDIR})
    if(libdir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        return()
    endif()
    file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${libdir})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endfunction()
