# The HTTPS client of both programs: cpp-httplib's full single header from
# Debian's source package (scripts/build-deps.sh fetches it), with our patches
# for strict framing (cmake/httplib/*.patch, applied in order), split into a
# header and one source file that is compiled once, with TLS and nothing else
# (no compression support: a compressed answer is refused anyway). Windows
# links the static OpenSSL that scripts/build-deps.sh cross-builds; Linux
# links Debian's.
set(TEMPOVAR_DEPS "/var/cache/tempovar-deps" CACHE PATH
  "Directory that scripts/build-deps.sh fills (httplib/, and win32/ or win64/ for Windows)")

set(httplib_source "${TEMPOVAR_DEPS}/httplib")
if(NOT EXISTS "${httplib_source}/httplib.h" OR NOT EXISTS "${httplib_source}/split.py")
  message(FATAL_ERROR "No cpp-httplib source in ${httplib_source}: run scripts/build-deps.sh")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(PATCH_COMMAND patch REQUIRED)

file(GLOB httplib_patches "${CMAKE_CURRENT_LIST_DIR}/httplib/*.patch")
list(SORT httplib_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${httplib_source}/httplib.h" "${httplib_source}/split.py" ${httplib_patches})

# Patch a fresh copy; any patch that does not apply exactly stops the configuration.
set(work "${CMAKE_BINARY_DIR}/httplib-work")
file(REMOVE_RECURSE "${work}")
file(COPY "${httplib_source}/httplib.h" "${httplib_source}/split.py" DESTINATION "${work}")
foreach(patch IN LISTS httplib_patches)
  execute_process(
    COMMAND "${PATCH_COMMAND}" -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch -i "${patch}"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(failed)
    message(FATAL_ERROR "httplib.h: ${patch} does not apply; check the header's version:\n${output}")
  endif()
endforeach()
execute_process(
  COMMAND "${Python3_EXECUTABLE}" "${work}/split.py" --extension cc --out "${work}/split"
  RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(failed)
  message(FATAL_ERROR "httplib.h: split.py failed:\n${output}")
endif()
# Copied only when changed, so that configuring again rebuilds nothing.
set(httplib_dir "${CMAKE_BINARY_DIR}/httplib")
file(MAKE_DIRECTORY "${httplib_dir}")
foreach(name httplib.h httplib.cc)
  file(COPY_FILE "${work}/split/${name}" "${httplib_dir}/${name}" ONLY_IF_DIFFERENT)
endforeach()

add_library(tempovar_httplib STATIC "${httplib_dir}/httplib.cc")
target_include_directories(tempovar_httplib SYSTEM PUBLIC "${httplib_dir}")
target_compile_definitions(tempovar_httplib PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT)
# Not our code: its warnings are not ours to fix.
target_compile_options(tempovar_httplib PRIVATE -w)

if(WIN32)
  set(openssl "${TEMPOVAR_DEPS}/${TEMPOVAR_WINDOWS}")
  if(NOT EXISTS "${openssl}/lib/libssl.a")
    message(FATAL_ERROR "No cross-built OpenSSL in ${openssl}: run scripts/build-deps.sh ${TEMPOVAR_WINDOWS}")
  endif()
  target_include_directories(tempovar_httplib SYSTEM PUBLIC "${openssl}/include")
  target_link_libraries(tempovar_httplib PUBLIC
    "${openssl}/lib/libssl.a" "${openssl}/lib/libcrypto.a"
    ws2_32 crypt32 user32 advapi32 gdi32)
else()
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(tempovar_httplib PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
