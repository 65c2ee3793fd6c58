# The server document handles against the document server's request engine
# in a process of its own, and inside the server's own process.
if(ORVL_BUILD_TESTS AND TARGET dsa_server_host)
  orvl_program(dochandles_in_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/in_server.cpp
    LINKS dochandles dsalogin reqengine osglue)
  foreach(t server threads)
    set(flags)
    if(t STREQUAL "threads")
      set(flags TSAN)
    endif()
    orvl_test(dochandles_${t}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
      LINKS dochandles wordlists dsa dsalogin crossproc peerdir osglue
      LABELS indexing server
      ${flags})
    add_dependencies(dochandles_${t}_test dsa_server_host dochandles_in_server)
    if(TARGET jpegbridge)
      add_dependencies(dochandles_${t}_test jpegbridge)
    endif()
  endforeach()
endif()
