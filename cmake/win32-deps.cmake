# The Windows program's HTTPS stack: the full single cpp-httplib header and a
# static OpenSSL, both cross-built from Debian's sources by
# scripts/build-win32-deps.sh.
set(TEMPOVAR_WIN32_DEPS "/var/cache/tempovar-win32/current" CACHE PATH
  "Prefix holding the cross-built OpenSSL and httplib.h (scripts/build-win32-deps.sh)")

if(NOT EXISTS "${TEMPOVAR_WIN32_DEPS}/include/httplib.h" OR NOT EXISTS "${TEMPOVAR_WIN32_DEPS}/lib/libssl.a")
  message(FATAL_ERROR "No cross-built OpenSSL/httplib in ${TEMPOVAR_WIN32_DEPS}: run scripts/build-win32-deps.sh")
endif()

add_library(tempovar_httplib INTERFACE)
target_include_directories(tempovar_httplib SYSTEM INTERFACE "${TEMPOVAR_WIN32_DEPS}/include")
# TLS on, no compression support: a compressed answer is never decoded.
target_compile_definitions(tempovar_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(tempovar_httplib INTERFACE
  "${TEMPOVAR_WIN32_DEPS}/lib/libssl.a"
  "${TEMPOVAR_WIN32_DEPS}/lib/libcrypto.a"
  ws2_32 crypt32 user32 advapi32 gdi32)
