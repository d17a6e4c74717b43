# Checks that a Windows binary imports only system DLLs.
#   cmake -DOBJDUMP=<objdump> -DBINARY=<file.dll|exe> -P check_imports.cmake
#   cmake -DLISTING=<saved objdump -p output> -P check_imports.cmake
set(allowed
  kernel32.dll user32.dll gdi32.dll gdiplus.dll winhttp.dll shell32.dll ole32.dll oleaut32.dll
  advapi32.dll wintrust.dll crypt32.dll msimg32.dll msvcrt.dll comctl32.dll comdlg32.dll
  shlwapi.dll uxtheme.dll dwmapi.dll version.dll winmm.dll ws2_32.dll bcrypt.dll ntdll.dll
  rpcrt4.dll imm32.dll setupapi.dll iphlpapi.dll secur32.dll userenv.dll shcore.dll ucrtbase.dll)

if(DEFINED LISTING)
  file(READ ${LISTING} listing)
  set(name ${LISTING})
else()
  execute_process(COMMAND ${OBJDUMP} -p ${BINARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${BINARY}")
  endif()
  set(name ${BINARY})
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${listing}")
if(NOT lines)
  message(FATAL_ERROR "${name}: no import table found")
endif()
set(bad "")
foreach(line ${lines})
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" key)
  list(FIND allowed "${key}" found)
  if(found EQUAL -1 AND NOT key MATCHES "^api-ms-win-")
    list(APPEND bad "${dll}")
  else()
    message(STATUS "imports ${dll}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${name} imports non-system DLLs: ${bad}")
endif()
