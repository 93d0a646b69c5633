# The program's time floor, TEMPOVAR_TIME_FLOOR (seconds since 1970, UTC): the
# date of its source. A computer whose clock reads earlier than this is
# certainly wrong (docs/client.md). Taken from, in order:
#   - SOURCE_DATE_EPOCH, where set (a Debian package build sets it from the
#     newest entry of debian/changelog);
#   - the time of the checkout's last commit (git log -1 --format=%ct);
#   - without either, TEMPOVAR_RELEASE_DATE (the day this version was released).
# It is never later than the building machine's clock.
function(tempovar_time_floor out)
  # string(TIMESTAMP) gives SOURCE_DATE_EPOCH where set: the machine's clock
  # is read with it put aside for a moment.
  set(source_date "$ENV{SOURCE_DATE_EPOCH}")
  unset(ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP now "%s" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${source_date}")

  set(floor "")
  if(source_date MATCHES "^[0-9]+$")
    set(floor "${source_date}")
    set(from "SOURCE_DATE_EPOCH")
  else()
    find_package(Git QUIET)
    if(Git_FOUND)
      execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        RESULT_VARIABLE failed OUTPUT_VARIABLE commit_time ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT failed AND commit_time MATCHES "^[0-9]+$")
        set(floor "${commit_time}")
        set(from "the last commit")
      endif()
    endif()
  endif()
  if(floor STREQUAL "")
    # Days since 1970 of the release date (H. Hinnant's days_from_civil).
    string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date "${TEMPOVAR_RELEASE_DATE}")
    if(NOT date)
      message(FATAL_ERROR "TEMPOVAR_RELEASE_DATE '${TEMPOVAR_RELEASE_DATE}' is not YYYY-MM-DD")
    endif()
    math(EXPR y "${CMAKE_MATCH_1}")
    math(EXPR m "${CMAKE_MATCH_2}")
    if(m LESS_EQUAL 2)
      math(EXPR y "${y} - 1")
    endif()
    math(EXPR d "${CMAKE_MATCH_3}")
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    math(EXPR mp "(${m} + 9) % 12")
    math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR floor "(${era} * 146097 + ${doe} - 719468) * 86400")
    set(from "the release date")
  endif()
  if(floor GREATER now)
    set(floor "${now}")
    set(from "the building machine's clock")
  endif()
  message(STATUS "Time floor: ${floor} (from ${from})")
  set(${out} "${floor}" PARENT_SCOPE)
endfunction()
