# tempovar_dialog_template(JSON CXX_OUT RC_OUT)
#
# Makes, from the dialog template's one description (app/dialog_template.json),
# the two forms the windows are built from:
#   CXX_OUT  the initializer of a DialogTemplate (app/dialog_template.h), for
#            the Qt window and the code both windows share;
#   RC_OUT   the DIALOGEX block of the Windows resources.
# Names of ids and bitmaps (IDOK, IDC_..., IDB_BANNER) are written as they
# stand: both forms include app/resource.h. The link's target is not in the
# description: it comes from TEMPOVAR_SERVICE_HOST.

set(TEMPOVAR_DIALOG_KINDS PushButton StaticText Edit Link Picture)
set(TEMPOVAR_DIALOG_CLASS_PushButton "Button")
set(TEMPOVAR_DIALOG_CLASS_StaticText "Static")
set(TEMPOVAR_DIALOG_CLASS_Edit "Edit")
set(TEMPOVAR_DIALOG_CLASS_Link "MfcLink")
set(TEMPOVAR_DIALOG_CLASS_Picture "Static")

# A text as the body of a C or resource string: quotes and backslashes escaped.
function(_tempovar_quoted text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(tempovar_dialog_template json cxx_out rc_out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json}")
  file(READ "${json}" source)
  file(RELATIVE_PATH json_name "${PROJECT_SOURCE_DIR}" "${json}")
  foreach(key id caption cx cy style exStyle)
    string(JSON ${key} GET "${source}" ${key})
  endforeach()
  string(JSON font_points GET "${source}" font points)
  string(JSON font_face GET "${source}" font face)
  _tempovar_quoted("${caption}" caption_q)
  _tempovar_quoted("${font_face}" face_q)

  set(cxx "// Made from ${json_name} by cmake/dialog_template.cmake: edit that file, not this one.\n")
  string(APPEND cxx "${id}, u${caption_q}, ${cx}, ${cy}, ${style}, ${exStyle},\n{\n")
  set(rc "// Made from ${json_name} by cmake/dialog_template.cmake: edit that file, not this one.\n")
  string(APPEND rc "${id} DIALOGEX 0, 0, ${cx}, ${cy}\nSTYLE ${style}\nEXSTYLE ${exStyle}\n")
  string(APPEND rc "CAPTION ${caption_q}\nFONT ${font_points}, ${face_q}, 0, 0, 0x0\nBEGIN\n")

  set(banner "0")
  string(JSON count LENGTH "${source}" controls)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    foreach(key id kind x y cx cy style)
      string(JSON c_${key} GET "${source}" controls ${i} ${key})
    endforeach()
    if(NOT c_kind IN_LIST TEMPOVAR_DIALOG_KINDS)
      message(FATAL_ERROR "${json}: control ${i} is of an unknown kind \"${c_kind}\"")
    endif()
    set(geometry "${c_x}, ${c_y}, ${c_cx}, ${c_cy}")
    if(c_kind STREQUAL "Picture")
      string(JSON c_bitmap GET "${source}" controls ${i} bitmap)
      set(banner "${c_bitmap}")
      set(c_text "")
      set(rc_text "${c_bitmap}")
    else()
      string(JSON c_text GET "${source}" controls ${i} text)
      _tempovar_quoted("${c_text}" rc_text)
    endif()
    _tempovar_quoted("${c_text}" text_q)
    string(APPEND cxx "    {${c_id}, ControlKind::${c_kind}, u${text_q}, ${geometry}, ${c_style}},\n")
    string(APPEND rc "    CONTROL ${rc_text}, ${c_id}, \"${TEMPOVAR_DIALOG_CLASS_${c_kind}}\", ${c_style}, ${geometry}\n")
  endforeach()
  string(APPEND cxx "},\n\"https://\" TEMPOVAR_SERVICE_HOST \"/\",\n${banner}\n")
  string(APPEND rc "END\n")

  # Written only when changed, so that nothing rebuilds for nothing.
  file(CONFIGURE OUTPUT "${cxx_out}" CONTENT "${cxx}" @ONLY)
  file(CONFIGURE OUTPUT "${rc_out}" CONTENT "${rc}" @ONLY)
endfunction()
