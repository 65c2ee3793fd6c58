# Every allocation of the handles' Duplicate and of a compound save's start
# failing in turn.
orvl_test(dochandles_oom_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/outofmemory_test.cpp
  LINKS dochandles folio osglue orvl_failalloc
  LABELS indexing)
