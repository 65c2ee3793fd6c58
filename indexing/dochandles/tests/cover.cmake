# Cover-page and loose-file handles.
orvl_test(dochandles_cover_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cover_handles_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cover_modify_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tempfile_handle_test.cpp
  LINKS dochandles pageops osglue
  LABELS indexing)

# Titles are numbered per process: each case runs in a process of its own.
orvl_test(dochandles_cover_titles_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cover_titles_test.cpp
  LINKS dochandles osglue
  LABELS indexing)
