# Test helpers shared by every test folder.
#
# fenrow_add_gtest(NAME <name> SOURCES ... [LIBS ...] [LABELS ...])
#   Native build: a GoogleTest executable run directly (under the sanitizers when enabled).
#   Windows build: the same executable cross-compiled and run under Wine in the run's
#   throw-away prefix (fixture "wine_session").
include_guard(GLOBAL)

if(WIN32)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(FENROW_GTEST_LIBS gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(FENROW_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()

set(FENROW_WINE_SESSION ${PROJECT_SOURCE_DIR}/tests/wine/wine-session.sh)
set(FENROW_WINE_DIR ${CMAKE_BINARY_DIR}/wine)

# The session script sets the prefix, HOME and DISPLAY of every Wine process of a run.
set(FENROW_WINE_ENV "FENROW_WINE_DIR=${FENROW_WINE_DIR}")

if(WIN32 AND NOT TARGET fenrow_wine_session_fixture)
  add_custom_target(fenrow_wine_session_fixture)
  add_test(NAME wine_session_start COMMAND ${FENROW_WINE_SESSION} start)
  add_test(NAME wine_session_stop COMMAND ${FENROW_WINE_SESSION} stop)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session
    ENVIRONMENT "${FENROW_WINE_ENV}" TIMEOUT 240)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session
    ENVIRONMENT "${FENROW_WINE_ENV}")
endif()

# For any test that runs Windows programs: the session fixture and its environment.
function(fenrow_wine_test_properties test)
  set_tests_properties(${test} PROPERTIES
    FIXTURES_REQUIRED wine_session
    ENVIRONMENT "${FENROW_WINE_ENV}"
    TIMEOUT 300)
endfunction()

# A native test that loads the plug-in gets a home and config folder of its own in the build
# tree: the plug-in creates its crash-vault folder on load, and a test never writes into the
# real user's folders.
function(fenrow_private_home test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${test}.config"
    "HOME=${CMAKE_CURRENT_BINARY_DIR}/${test}.home")
endfunction()

function(fenrow_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE fenrow_options ${T_LIBS} ${FENROW_GTEST_LIBS})
  if(WIN32)
    target_link_options(${T_NAME} PRIVATE ${FENROW_STATIC_RUNTIME})
    add_test(NAME ${T_NAME} COMMAND ${FENROW_WINE_SESSION} run $<TARGET_FILE:${T_NAME}>)
    fenrow_wine_test_properties(${T_NAME})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    fenrow_private_home(${T_NAME})
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
