# Local saves (page-image container, compound document), the compound
# document creator and the host saver, over test doubles on real files.
set(qcd_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/qcd_doubles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localsave_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qcd_creator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qcd_hostsaver_test.cpp)
orvl_test(dochandles_localsave_test
  SOURCES ${qcd_test_sources}
  LINKS dochandles folio pagecodec kitbridge osglue
  LABELS indexing)
if(TARGET dochandles_localsave_test)
  target_compile_definitions(dochandles_localsave_test PRIVATE
    QCD_JUDGE="${CMAKE_CURRENT_LIST_DIR}/qcd_judge.py")
  target_include_directories(dochandles_localsave_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
