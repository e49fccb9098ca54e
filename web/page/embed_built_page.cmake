# Build step: embeds every file below ROOT (a folder made by the page build) with TOOL.
#   cmake -DTOOL=<embed_assets> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -DROOT=<folder> -P embed_built_page.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/*")
if(NOT files)
  message(FATAL_ERROR "embed_built_page: ${ROOT} holds no files; the page build made nothing")
endif()
execute_process(COMMAND "${TOOL}" "${OUTPUT}" "${NAMESPACE}" "${FUNCTION}" "${ROOT}" ${files} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "embed_built_page: embedding ${ROOT} failed")
endif()
