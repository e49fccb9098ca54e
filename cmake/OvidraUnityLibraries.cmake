# ovidra_unity_libraries(<folder>...): the static, shared and object libraries defined in each folder
# (and its sub-folders) compile in unity batches of OVIDRA_LIBRARY_UNITY_BATCH sources: the program's
# headers, the standard library's and the system libraries' are parsed once per batch instead of once
# per file. File-local names must therefore be unique within a library. A source listed in
# OVIDRA_NO_UNITY_SOURCES compiles on its own; the reason stands above it.
set(OVIDRA_LIBRARY_UNITY_BATCH 8 CACHE STRING "Library sources compiled together in one unity batch")
# A class of these files holds a type of the file's anonymous namespace: fine in the file's own object,
# but GCC flags it (-Wsubobject-linkage) once the file is included into a batch.
set(OVIDRA_NO_UNITY_SOURCES common/http/transport.cpp common/url/url_parser.cpp platform/video/serial_queue.cpp
  platform/video/video_paintable.cpp)

function(ovidra_unity_libraries)
  foreach(source ${OVIDRA_NO_UNITY_SOURCES})
    get_filename_component(folder ${CMAKE_SOURCE_DIR}/${source} DIRECTORY)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${source} DIRECTORY ${folder} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  ovidra_unity_folders(${ARGN})
endfunction()

function(ovidra_unity_folders)
  foreach(folder ${ARGN})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
        get_target_property(unity ${target} UNITY_BUILD)
        if(NOT unity)
          set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OVIDRA_LIBRARY_UNITY_BATCH})
        endif()
      endif()
    endforeach()
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    if(children)
      ovidra_unity_folders(${children})
    endif()
  endforeach()
endfunction()
