# The Windows program's HTTPS stack: the full single cpp-httplib header and a
# static OpenSSL, both cross-built from Debian's sources by
# scripts/build-win32-deps.sh.
set(TEMPOVAR_WIN32_DEPS "/var/cache/tempovar-win32/current" CACHE PATH
  "Prefix holding the cross-built OpenSSL and httplib.h (scripts/build-win32-deps.sh)")

if(NOT EXISTS "${TEMPOVAR_WIN32_DEPS}/include/httplib.h" OR NOT EXISTS "${TEMPOVAR_WIN32_DEPS}/lib/libssl.a")
  message(FATAL_ERROR "No cross-built OpenSSL/httplib in ${TEMPOVAR_WIN32_DEPS}: run scripts/build-win32-deps.sh")
endif()

# One fix to the header: after a chunk's data the library takes anything but the
# CR LF that must follow as the end of the body and reports success, so a
# chunk longer than its stated size, or one cut after its data, yields a
# shortened body. Such a body is malformed: the read fails instead.
file(READ "${TEMPOVAR_WIN32_DEPS}/include/httplib.h" httplib_source)
set(chunk_end_lenient [[if (strcmp(line_reader.ptr(), "\r\n")) { break; }]])
set(chunk_end_strict [[if (strcmp(line_reader.ptr(), "\r\n")) { return false; }]])
string(FIND "${httplib_source}" "${chunk_end_lenient}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "httplib.h: the chunk framing to fix was not found; check the header's version")
endif()
string(REPLACE "${chunk_end_lenient}" "${chunk_end_strict}" httplib_source "${httplib_source}")
file(WRITE "${CMAKE_BINARY_DIR}/httplib/httplib.h" "${httplib_source}")

add_library(tempovar_httplib INTERFACE)
target_include_directories(tempovar_httplib SYSTEM BEFORE INTERFACE "${CMAKE_BINARY_DIR}/httplib")
target_include_directories(tempovar_httplib SYSTEM INTERFACE "${TEMPOVAR_WIN32_DEPS}/include")
# TLS on, no compression support: a compressed answer is never decoded.
target_compile_definitions(tempovar_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(tempovar_httplib INTERFACE
  "${TEMPOVAR_WIN32_DEPS}/lib/libssl.a"
  "${TEMPOVAR_WIN32_DEPS}/lib/libcrypto.a"
  ws2_32 crypt32 user32 advapi32 gdi32)
