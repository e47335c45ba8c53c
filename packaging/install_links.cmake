# The links of the installed tree, made at install time under DESTDIR and the prefix chosen then.
# Set before this runs: VANTLE_INSTALL_PROGRAMS, VANTLE_INSTALL_SHARE (relative to the prefix),
# VANTLE_HELPERS (name=system path, one per helper the system has) and VANTLE_STARTED_PROGRAMS.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(vantle_install_link target link)
  set(path "${root}/${link}")
  message(STATUS "Installing: ${path} -> ${target}")
  get_filename_component(folder "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(REMOVE "${path}")
  file(CREATE_LINK "${target}" "${path}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The way up from a folder to the prefix: lib/vantle/bin gives "../../..".
function(vantle_up folder result)
  string(REGEX REPLACE "[^/]+" ".." up "${folder}")
  set(${result} "${up}" PARENT_SCOPE)
endfunction()

vantle_up("${VANTLE_INSTALL_PROGRAMS}" up)
vantle_install_link("${up}/${VANTLE_INSTALL_SHARE}/fonts" "${VANTLE_INSTALL_PROGRAMS}/fonts")
vantle_install_link("${up}/${VANTLE_INSTALL_SHARE}/icons" "${VANTLE_INSTALL_PROGRAMS}/icons")
# E/../share/vantle, where the programs look for the speech model.
get_filename_component(base "${VANTLE_INSTALL_PROGRAMS}" DIRECTORY)
vantle_up("${base}/share" up)
vantle_install_link("${up}/${VANTLE_INSTALL_SHARE}" "${base}/share/vantle")
foreach(helper IN LISTS VANTLE_HELPERS)
  string(REPLACE "=" ";" pair "${helper}")
  list(GET pair 0 name)
  list(GET pair 1 system)
  vantle_install_link("${system}" "${VANTLE_INSTALL_PROGRAMS}/${name}")
endforeach()
foreach(program IN LISTS VANTLE_STARTED_PROGRAMS)
  vantle_install_link("../${VANTLE_INSTALL_PROGRAMS}/${program}" "bin/${program}")
endforeach()
