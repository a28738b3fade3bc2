# `cpack` (`make package`) turns the install rules into a Debian package in the build folder:
# corvane_<version>_<arch>.deb, stripped, with the shared libraries' packages found by
# dpkg-shlibdeps and what Qt loads as plugins, which no linker sees, named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane maintainers <maintainers@corvane.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send chat texts and files between the devices of a local network")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane moves chat texts, files and whole folders between computers and phones on the same
local network, with no account and no server in between. Copies find each other by broadcast
and encrypt every text they exchange. Any browser of the network can chat with the desktop,
upload to it and download its files through the web page that Corvane serves on its port.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The history and the web page's tokens are SQLite databases, opened through Qt's driver plugin.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# More platform plugins than the X11 one that libqt6gui6 carries, a native Wayland window, and a
# font for the window's Chinese texts.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS
    qt6-qpa-plugins qt6-wayland "fonts-noto-cjk | fonts-wqy-microhei")
# pactl, through which a peer may mute the sound; xdg-open for opening files and links.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio-utils, xdg-utils")
include(CPack)
