# The database library from its one source set: depdbu (user mode) and
# depdbk (kernel-mode accesses only) are both built with this function. The
# family's tables are compiled from its readable description at build time.
set(ORVL_DEPDB_DIR ${CMAKE_CURRENT_LIST_DIR})

function(orvl_depdb_library name)
  cmake_parse_arguments(A "KERNEL" "" "" ${ARGN})
  set(tables ${CMAKE_CURRENT_BINARY_DIR}/xdwe_tables.cpp)
  add_custom_command(OUTPUT ${tables}
    COMMAND /usr/bin/python3 ${ORVL_DEPDB_DIR}/tablegen.py ${ORVL_DEPDB_DIR}/family/xdwe.family
            ${tables}
    DEPENDS ${ORVL_DEPDB_DIR}/tablegen.py ${ORVL_DEPDB_DIR}/family/xdwe.family)
  set(sources access.cpp driveritems.cpp generators.cpp hostglue.cpp replica.cpp walk.cpp)
  list(TRANSFORM sources PREPEND ${ORVL_DEPDB_DIR}/)
  orvl_library(${name} SOURCES ${sources} ${tables} PRIVATE_LINKS orvl_keystore osglue)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${ORVL_DEPDB_DIR}/..>)
  if(A_KERNEL)
    target_compile_definitions(${name} PUBLIC ORVL_DEPDB_KERNEL)
  endif()

  # The same tests for both builds; the walk's own cases use tables
  # compiled from a test description.
  if(ORVL_BUILD_TESTS)
    set(bad ${CMAKE_CURRENT_BINARY_DIR}/bad_tables.cpp)
    add_custom_command(OUTPUT ${bad}
      COMMAND /usr/bin/python3 ${ORVL_DEPDB_DIR}/tablegen.py
              ${ORVL_DEPDB_DIR}/tests/cycle.family ${bad} CycleTables
      DEPENDS ${ORVL_DEPDB_DIR}/tablegen.py ${ORVL_DEPDB_DIR}/tests/cycle.family)
    orvl_test(${name}_test
      SOURCES ${ORVL_DEPDB_DIR}/tests/depdb_test.cpp ${bad}
      LINKS ${name} orvl_keystore osglue
      LABELS printstream)
  endif()
endfunction()
