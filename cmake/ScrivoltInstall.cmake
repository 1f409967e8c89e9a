# Installed layout. The program finds its support files (pointers, skin, Samples) in the
# folder of its own executable, so the executables and those files share one folder, and
# the folder on the PATH holds only relative links to the executables.
include(GNUInstallDirs)

# Not ${CMAKE_INSTALL_LIBDIR}: on Debian that turns into a multiarch path when the prefix
# is /usr and stays "lib" otherwise, and the package and a local install should agree.
set(SCRIVOLT_INSTALL_APPDIR "lib/scrivolt" CACHE STRING
    "Folder, relative to the install prefix, that holds the executables and their support files")
if(IS_ABSOLUTE "${SCRIVOLT_INSTALL_APPDIR}")
    message(FATAL_ERROR "SCRIVOLT_INSTALL_APPDIR must be relative to the install prefix")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    message(FATAL_ERROR "CMAKE_INSTALL_BINDIR must be relative to the install prefix for the program links")
endif()

# Installs an executable target into the program folder and links bin/<name> to it.
function(scrivolt_install_program target)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    # The UNO libraries find the rest of the office's libraries through $ORIGIN, which only
    # works when they are loaded from the office's program folder rather than through their
    # links in the system's library folder; the build tree's search path does that already.
    set_target_properties(${target} PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
    install(TARGETS ${target} RUNTIME DESTINATION ${SCRIVOLT_INSTALL_APPDIR})

    # Both folders are relative to the same prefix, so the link holds whatever prefix the
    # files are installed under (cmake --install --prefix, DESTDIR, the package).
    file(RELATIVE_PATH link_target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${SCRIVOLT_INSTALL_APPDIR}/${name})
    set(link ${PROJECT_BINARY_DIR}/install-links/${name})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
    file(CREATE_LINK ${link_target} ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
