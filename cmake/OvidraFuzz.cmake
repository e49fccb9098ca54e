# The fuzz build (preset "fuzz", clang only): every library is compiled with libFuzzer's coverage
# instrumentation and ASan+UBSan, and fuzz/ adds the targets, which link the libFuzzer driver. The
# other presets never see fuzz/. Included from OvidraTesting.cmake, before the modules are added.
option(OVIDRA_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)
if(NOT OVIDRA_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "OVIDRA_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
endif()
if(OVIDRA_SANITIZE)
  message(FATAL_ERROR "OVIDRA_FUZZ brings its own sanitizers; leave OVIDRA_SANITIZE empty")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
# clang's -Wconversion also covers sign and 64-to-32 changes, which GCC's (the warning gate of the
# dev and tsan builds) leaves alone; keep the fuzz build's output to what GCC would say.
add_compile_options(-Wno-sign-conversion -Wno-shorten-64-to-32 -Wno-implicit-int-float-conversion)
add_link_options(-fsanitize=address,undefined)

# The libraries the targets link are defined later by the modules; CMake resolves them at generation.
add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
