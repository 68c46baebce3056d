# Refuses an include that runs against the order of the folders under src/: each folder includes
# only itself and the folders it lists below, and only src/platform/ includes the GTK, GDK, gdk-pixbuf,
# GLib/GIO, JavaScriptCore, WebKit, libsoup and X11 headers. The build runs this before it compiles anything.
#
#   cmake -DSOURCE_DIR=<folder holding the folders> [-DSTAMP=<file to touch when it holds>] -P <this>
#
# The README's "Layout" draws the same table; a change of one is a change of the other.

cmake_minimum_required(VERSION 3.25)

set(QEV_MAY_INCLUDE_base "")
set(QEV_MAY_INCLUDE_config base)
set(QEV_MAY_INCLUDE_page_files base)
set(QEV_MAY_INCLUDE_platform_api base config)
set(QEV_MAY_INCLUDE_update base config platform_api)
set(QEV_MAY_INCLUDE_store base config platform_api)
set(QEV_MAY_INCLUDE_notes base config platform_api store)
set(QEV_MAY_INCLUDE_windows base config platform_api)
set(QEV_MAY_INCLUDE_settings base config platform_api)
set(QEV_MAY_INCLUDE_widget base config platform_api windows)
set(QEV_MAY_INCLUDE_shell base config platform_api store notes windows settings widget)
set(QEV_MAY_INCLUDE_platform base config page_files platform_api update)
set(QEV_MAY_INCLUDE_program base config page_files platform_api update store notes windows settings widget
    shell platform)
set(QEV_FOLDERS base config page_files platform_api update store notes windows settings widget shell platform
    program)
set(QEV_GTK_HEADERS "gtk/|gdk/|gdk-pixbuf/|glib|gio/|gmodule|gobject/|jsc/|JavaScriptCore/|webkit2/|webkitdom/|libsoup/|X11/")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_folder_order: give -DSOURCE_DIR=<the src folder>")
endif()

set(faults "")
file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    string(APPEND faults "\n  src/${entry}: a file outside every folder")
  elseif(NOT entry IN_LIST QEV_FOLDERS)
    string(APPEND faults "\n  src/${entry}/: a folder that has no place in the order (tools/check_folder_order.cmake)")
  endif()
endforeach()

foreach(folder IN LISTS QEV_FOLDERS)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*")
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"][^>\"]*[>\"]).*$" "\\1" target "${line}")
      if(target MATCHES "^<(${QEV_GTK_HEADERS})")
        if(NOT folder STREQUAL "platform")
          string(APPEND faults "\n  src/${file}: ${target} is a GTK-layer header; only src/platform/ includes those")
        endif()
      elseif(target MATCHES "^.[^>\"]*\\.\\.")
        string(APPEND faults "\n  src/${file}: ${target} climbs out of the folders; name the folder instead")
      elseif(target MATCHES "^.([A-Za-z0-9_]+)/" AND CMAKE_MATCH_1 IN_LIST QEV_FOLDERS)
        # <notes/…> finds the same file as "notes/…" through the include path.
        set(included "${CMAKE_MATCH_1}")
        if(NOT included STREQUAL folder AND NOT included IN_LIST QEV_MAY_INCLUDE_${folder})
          string(APPEND faults "\n  src/${file}: ${target} is in src/${included}/, which src/${folder}/ may not include")
        endif()
      elseif(target MATCHES "^\"[^\"]*/")
        string(APPEND faults "\n  src/${file}: ${target} names no folder of src/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes against the folder order (README, \"Layout\"):${faults}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
