# The Debian package (cpack -G DEB, or ./setup.sh package): what `cmake --install` puts
# under the prefix, with the libraries found by dpkg-shlibdeps and the office named by hand,
# as the program starts it rather than linking it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scrivolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${SCRIVOLT_MAKER})
set(CPACK_PACKAGE_CONTACT "${SCRIVOLT_MAKER} <${SCRIVOLT_CONTACT}>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${SCRIVOLT_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch export of OpenDocument Writer files to PDF")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Finds the libraries the programs link, poppler's C++ binding (libpoppler-cpp0v5) among them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins and programs that are loaded or started at run time, which shlibdeps cannot see:
# Qt's X11 and Wayland platform plugins, the office's Writer, and the UNO runtime's own
# helpers that the bridge loads through the office's bootstrap.
# The fonts: the free twins of the fonts most documents ask for (Calibri, Cambria, Arial, Times
# New Roman, Courier New) and DejaVu are needed by nearly every document from elsewhere and
# small (some 10 MB); Noto's scripts and CJK fonts (130 MB) only by documents in those scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libreoffice-writer-nogui | libreoffice-writer, libreoffice-core-nogui | libreoffice-core, \
fonts-liberation2, fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Scrivolt turns OpenDocument Writer files into PDFs in one go. Documents are
gathered in the list on its one window, with the file dialog, as a whole folder
tree, by dragging files and folders onto the list, or from the bundled samples.
The PDFs go into one folder or next to each source document.
.
Scrivolt drives a hidden LibreOffice process of its own over UNO, and leaves an
office the user has open alone.")

include(CPack)
