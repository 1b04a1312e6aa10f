# The program's icon, drawn from ui/img/logo.svg at build time: PNGs at the
# sizes desktops ask for (the Linux package's hicolor theme) and one .ico that
# holds them all (the Windows resource and installer). The SVG is the only
# source, so the icon cannot drift from the logo the page shows.
#
# vintor_icons(<target>) adds <target>, which builds
#   ${VINTOR_ICON_DIR}/logo-<N>.png for N in VINTOR_ICON_SIZES, and
#   ${VINTOR_ICON_DIR}/logo.ico
# and sets VINTOR_ICON_ICO and VINTOR_ICON_PNGS in the caller's scope.

set(VINTOR_ICON_SIZES 16 24 32 48 64 128 256)
set(VINTOR_ICON_DIR ${CMAKE_BINARY_DIR}/icons)

function(vintor_icons target)
  find_program(RSVG_CONVERT rsvg-convert)
  find_program(ICOTOOL icotool)
  if(NOT RSVG_CONVERT OR NOT ICOTOOL)
    message(FATAL_ERROR "The icon needs rsvg-convert (librsvg2-bin) and icotool (icoutils): run scripts/install-deps")
  endif()
  set(svg ${PROJECT_SOURCE_DIR}/ui/img/logo.svg)
  set(pngs)
  foreach(n IN LISTS VINTOR_ICON_SIZES)
    set(png ${VINTOR_ICON_DIR}/logo-${n}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VINTOR_ICON_DIR}
      COMMAND ${RSVG_CONVERT} -w ${n} -h ${n} -o ${png} ${svg}
      DEPENDS ${svg}
      COMMENT "Drawing the ${n}px icon" VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(ico ${VINTOR_ICON_DIR}/logo.ico)
  # 256px goes in as PNG (as Windows expects), the smaller ones as bitmaps.
  set(small ${pngs})
  list(REMOVE_ITEM small ${VINTOR_ICON_DIR}/logo-256.png)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${ICOTOOL} -c -o ${ico} ${small} --raw=${VINTOR_ICON_DIR}/logo-256.png
    DEPENDS ${pngs}
    COMMENT "Making logo.ico" VERBATIM)
  add_custom_target(${target} DEPENDS ${ico} ${pngs})
  set(VINTOR_ICON_ICO ${ico} PARENT_SCOPE)
  set(VINTOR_ICON_PNGS ${pngs} PARENT_SCOPE)
endfunction()
