# SPDX-License-Identifier: MIT
# The Debian package (cpack -G DEB, see scripts/deb.sh): both programs, the menu entry, the icon
# and the AppStream metainfo; the libraries it needs as Debian's packages name them
# (dpkg-shlibdeps over the installed programs).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrowick)
set(CPACK_PACKAGE_VENDOR Ferrowick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Flutter va Expo ilovalarini build qilib Google Play'ga yuklash")
set(CPACK_PACKAGE_DESCRIPTION
  "Ish-makon papkasidagi Flutter va Expo ilovalarini topadi, versiya va «Nima yangi» matnlarini
yozadi, imzolangan Android paketlarini build qiladi va Google Play'ga service account orqali
yuklaydi. CI uchun ferrowick-cli buyrug'i ham bor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ferrowick")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# git tells each app's branch and changes; the keys live in the desktop's keyring; a Wayland
# desktop gets native windows from qt6-wayland (else XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git, gnome-keyring | kwalletmanager | keepassxc, qt6-wayland")
set(CPACK_STRIP_FILES ON)
include(CPack)
