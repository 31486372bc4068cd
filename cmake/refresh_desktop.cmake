# cmake -DPREFIX=DIR -P refresh_desktop.cmake: refreshes the desktop's
# databases under DIR after an install or an uninstall there: the menu
# entries' MIME cache ("Open with"), the MIME database and the icon cache,
# each only where its folder and its tool are.
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
find_program(UPDATE_MIME_DATABASE update-mime-database)
find_program(GTK_UPDATE_ICON_CACHE gtk-update-icon-cache)
if(UPDATE_DESKTOP_DATABASE AND IS_DIRECTORY "${PREFIX}/share/applications")
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" -q "${PREFIX}/share/applications")
endif()
if(UPDATE_MIME_DATABASE AND IS_DIRECTORY "${PREFIX}/share/mime/packages")
  execute_process(COMMAND "${UPDATE_MIME_DATABASE}" "${PREFIX}/share/mime")
endif()
if(GTK_UPDATE_ICON_CACHE AND EXISTS "${PREFIX}/share/icons/hicolor/index.theme")
  execute_process(COMMAND "${GTK_UPDATE_ICON_CACHE}" -q -t "${PREFIX}/share/icons/hicolor")
endif()
