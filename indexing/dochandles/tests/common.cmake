# Shared services of the document handles: profile switches, temporary
# folder, read-write copies, mapped storages, unique temporary names.
orvl_test(dochandles_common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/common_test.cpp
  LINKS dochandles osglue
  LABELS indexing)
