# ovidra_link_lazily(<executable> LIBRARIES <name>...): the executable reaches every function of the
# named shared libraries (e.g. `avformat` for libavformat.so) through a stub that loads the library
# the first time one of them is called. The loader then neither maps these libraries nor the many
# they pull in when the program starts; the program pays for them when it first uses them.
#
# The stubs are made at build time from the functions the libraries export (see
# lazy_library_stubs.cmake), and the executable is linked with --as-needed, so a library the
# program reaches only through stubs is not recorded as needed. The resolver is app/lazy_libraries.h.
# The libraries the program's first view does not need: media, pictures.
set(OVIDRA_PROGRAM_LAZY_LIBRARIES avformat avcodec avfilter swscale avutil vips)

set(OVIDRA_LAZY_STUBS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/lazy_library_stubs.cmake")

function(ovidra_link_lazily target)
  cmake_parse_arguments(L "" "" "LIBRARIES" ${ARGN})
  set(files)
  foreach(name ${L_LIBRARIES})
    find_library(OVIDRA_LAZY_LIBRARY_${name} NAMES ${name} REQUIRED)
    list(APPEND files "${OVIDRA_LAZY_LIBRARY_${name}}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_lazy_stubs.cpp")
  string(REPLACE ";" "|" listed "${files}")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DREADELF=${CMAKE_READELF}" "-DOUTPUT=${out}"
            "-DLIBRARIES=${listed}" -P "${OVIDRA_LAZY_STUBS_SCRIPT}"
    DEPENDS ${files} "${OVIDRA_LAZY_STUBS_SCRIPT}"
    COMMENT "Making the lazy stubs of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PRIVATE ovidra_app_lazy_libraries)
  target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()
