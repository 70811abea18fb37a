# Debian's build flags (dpkg-buildflags, every hardening feature on: stack
# protector, fortified functions, read-only relocations bound at start-up),
# for an optimised tree that is not a sanitizer's: what the Debian package is
# built with. Off with -DWITH_DEBIAN_BUILD_FLAGS=OFF or where dpkg-buildflags
# is missing.
option(WITH_DEBIAN_BUILD_FLAGS "Compile and link with dpkg-buildflags' hardening flags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(WITH_DEBIAN_BUILD_FLAGS AND DPKG_BUILDFLAGS AND NOT WITH_SANITIZERS AND NOT WITH_TSAN AND NOT WITH_FUZZERS
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source tree, so that -ffile-prefix-map maps it.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
  message(STATUS "Debian build flags: on")
endif()
