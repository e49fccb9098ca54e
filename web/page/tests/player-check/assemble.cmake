# Build step: the built page with the player check's driver added (its own script in the head).
#   cmake -DDIST=<built page> -DDRIVER=<player-check.js> -DOUT=<folder> -P assemble.cmake
file(REMOVE_RECURSE "${OUT}")
file(COPY "${DIST}/" DESTINATION "${OUT}")
file(COPY "${DRIVER}" DESTINATION "${OUT}/assets")
file(READ "${OUT}/index.html" html)
string(FIND "${html}" "</head>" head_end)
if(head_end EQUAL -1)
  message(FATAL_ERROR "assemble: the built index.html has no </head>")
endif()
string(REPLACE "</head>" "<script type=\"module\" src=\"/assets/player-check.js\"></script>\n</head>" html "${html}")
file(WRITE "${OUT}/index.html" "${html}")
