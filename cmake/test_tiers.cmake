# Test tiers: labels that say what a test needs, so that a contributor can run
# the tests the machine allows (`ctest -L unit` in seconds, as any user) and
# the rest skip, saying why.
#   unit         nothing: in-process tests, no network, no root
#   integration  loopback sockets, temporary files, child processes
#   root         namespaces, mounts, polkitd, the package: skips without root
#   e2e          a display (Xvfb): skips without one
#   wine         Wine: skips where it cannot run (no 32-bit support)
#   system       exercises the whole program as a user or an administrator
#                meets it (end to end, polkit, the package): run in one preset
#                only, not again under the sanitizers
# A test that cannot run here exits 77 (tests/support/lib.sh's test_skip),
# which every tiered test takes as "skipped".
#
# tempovar_test_tier(TIER TEST...): adds TIER to each TEST that exists (tests
# that a build option leaves out are passed over).
function(tempovar_test_tier tier)
  foreach(test IN LISTS ARGN)
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY LABELS ${tier})
      set_property(TEST ${test} PROPERTY SKIP_RETURN_CODE 77)
    endif()
  endforeach()
endfunction()

# tempovar_check_test_tiers(): every test of this directory has one of the
# tiers unit, integration or root (wine for Wine's), or configuring stops.
function(tempovar_check_test_tiers)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(labels TEST ${test} PROPERTY LABELS)
    if(NOT labels MATCHES "(^|;)(unit|integration|root|wine)(;|$)")
      message(FATAL_ERROR "Test ${test} has no tier: add it to one of the tempovar_test_tier() lists in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
  endforeach()
endfunction()
