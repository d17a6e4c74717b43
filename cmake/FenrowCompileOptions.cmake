# Shared compile settings. The plug-in runs on any x86-64 CPU: SSE2 is the baseline,
# anything wider only behind a run-time CPU check.
add_library(fenrow_options INTERFACE)
target_include_directories(fenrow_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(fenrow_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wno-unused-parameter>)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64" OR WIN32)
  target_compile_options(fenrow_options INTERFACE $<$<COMPILE_LANGUAGE:CXX,C>:-msse2 -mfpmath=sse>)
endif()
if(WIN32)
  target_compile_definitions(fenrow_options INTERFACE UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)
endif()
if(FENROW_SANITIZE)
  target_compile_options(fenrow_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(fenrow_options INTERFACE -fsanitize=address,undefined)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()

# Windows binaries import only system DLLs.
if(WIN32)
  set(FENROW_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
endif()
