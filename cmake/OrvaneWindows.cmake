# Windows programs: orvane_utf8_program(TARGET) embeds the manifest that makes
# the process's code page UTF-8, so that the command line and the narrow file
# names the code passes around are UTF-8 as on Linux.
if(WIN32)
  enable_language(RC)
endif()

function(orvane_utf8_program target)
  if(NOT WIN32)
    return()
  endif()
  set(rc ${CMAKE_BINARY_DIR}/utf8-manifest.rc)
  if(NOT EXISTS ${rc})
    file(WRITE ${rc} "1 24 \"${CMAKE_SOURCE_DIR}/cmake/windows/utf8.manifest\"\n")
  endif()
  target_sources(${target} PRIVATE ${rc})
endfunction()
