# The plain and double-precision engines and the synthetic drum material: support code shared
# by the DSP tests and the benchmarks, never linked into a shipped binary.
include_guard(GLOBAL)
add_library(fenrow_dsp_reference STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reference_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_signals.cpp)
target_link_libraries(fenrow_dsp_reference PUBLIC fenrow_options)
