# Shared by tests/linux/check-so-symbols.sh (FenrowDesigner.so) and tests/lv2/check-bundle.sh
# (the LV2 module): what a Linux host's loader finds underneath a plug-in module. Sourced,
# not run; the caller defines fail() (report and carry on).
#   check_module_runtime FILE.so
check_module_runtime() {
  local so=$1 needed lib name newest
  # The linked-in C++ runtime's exception pool is allocated at load and never freed.
  readelf -d "$so" | grep -q 'FLAGS_1.*NODELETE' || fail "the module must stay mapped after dlclose (-z nodelete)"

  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  echo "needed: $needed"
  for lib in $needed; do
    case "$lib" in
      libc.so.6|libm.so.6|libpthread.so.0|libdl.so.2|ld-linux-x86-64.so.2|ld-linux-aarch64.so.1) ;;
      *) fail "depends on $lib (only the C library, libm, libpthread and libdl are allowed)" ;;
    esac
  done

  # Every undefined symbol must come from glibc (versioned GLIBC_*), apart from the weak
  # hooks that every shared object carries.
  while read -r name; do
    case "$name" in
      *@GLIBC_*) ;;
      _ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__) ;;
      *) fail "undefined symbol $name does not come from the C library" ;;
    esac
  done < <(nm -D --undefined-only "$so" | awk '{print $2}')
  newest=$(nm -D --undefined-only "$so" | grep -o 'GLIBC_[0-9.]*' | sort -t. -k2,2n -k3,3n | tail -1)
  echo "newest glibc symbol version: ${newest:-none}"

  # A host has no libstdc++ to offer; any C++ runtime reference would bind to the
  # host's own, of whatever version.
  if nm -D --undefined-only "$so" | grep -q -E 'GLIBCXX|CXXABI|_Znw|__cxa_throw'; then
    fail "the C++ runtime is not linked in"
  fi
}
