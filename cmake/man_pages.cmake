# Man pages, made at build time by help2man from each program's --help,
# gzipped as Debian keeps them, and installed into share/man/man1. The
# version is the project's, which --version gives too; the libopus line of
# --version is the build machine's, not the page's. Each page's EXAMPLES
# come from man/PROGRAM-examples.h2m; the workers' pages are written by hand
# in man/. In the ThreadSanitizer tree the programs run with address
# randomization off, as its tests do. Not made where help2man is missing
# (scripts/install-deps installs it).
find_program(HELP2MAN help2man)
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages "")
if(HELP2MAN)
  set(run_prefix "")
  if(WITH_TSAN)
    # Where the personality call is refused, as scripts/run-tests does.
    execute_process(COMMAND setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true RESULT_VARIABLE no_aslr_refused
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT no_aslr_refused)
      set(run_prefix setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
    endif()
  endif()
  set(korvane_man_name "batch Opus transcoding of audio files, every file at once in worker processes")
  set(lintvale_man_name "batch Opus transcoding of audio files, one file after another")
  set(korvane-batch_man_name "run korvane on any number of files, in batches, on this host or on ssh hosts")
  # Each page's SEE ALSO names the other pages (never itself), the README
  # that the install puts beside the copyright file and the docs/ beside it
  # (cmake/packaging.cmake).
  set(all_pages korvane lintvale korvane-batch tessick mirrel)
  foreach(program korvane lintvale korvane-batch)
    set(page ${man_dir}/${program}.1)
    set(others ${all_pages})
    list(REMOVE_ITEM others ${program})
    list(TRANSFORM others APPEND " (1)")
    list(TRANSFORM others PREPEND ".BR ")
    list(JOIN others ",\n" see_also)
    set(see_also_file ${man_dir}/${program}.h2m)
    set(see_also_text "[SEE ALSO]
${see_also}.
.PP
The README, installed as
.I share/doc/korvane/README.md.gz
under the install prefix
.RI ( /usr/share/doc/korvane/README.md.gz
from the Debian package; read it with
.BR zless ),
is the manual: the inputs refused and why, every failure and its line,
the run reports' fields, korvane-batch on ssh hosts and on Slurm. Beside it,
.I docs/design.md.gz
tells how the programs work and why,
.I docs/performance.md.gz
the benchmark and what was measured, and
.I docs/testing.md.gz
how the tests run.
")
    # Written only when it changes, so that a new configure remakes no page.
    set(written "")
    if(EXISTS ${see_also_file})
      file(READ ${see_also_file} written)
    endif()
    if(NOT written STREQUAL see_also_text)
      file(WRITE ${see_also_file} "${see_also_text}")
    endif()
    # A few real command lines, written by hand (help2man has no --help to take them from).
    set(examples_file ${CMAKE_SOURCE_DIR}/man/${program}-examples.h2m)
    if(program STREQUAL "korvane-batch")
      set(run ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/korvane-batch)
      set(depends ${CMAKE_SOURCE_DIR}/scripts/korvane-batch ${korvane_batch_modules})
    else()
      set(run $<TARGET_FILE:${program}>)
      set(depends ${program})
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1767225600
              ${run_prefix} ${HELP2MAN} --no-info --section=1 "--name=${${program}_man_name}"
              --include=${examples_file} --include=${see_also_file} --version-string=${PROJECT_VERSION}
              --output=${page} ${run}
      COMMAND gzip -9nf ${page}
      DEPENDS ${depends} ${examples_file} ${see_also_file}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  foreach(program tessick mirrel)
    add_custom_command(OUTPUT ${man_dir}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/man/${program}.1 ${man_dir}/${program}.1.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/man/${program}.1
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${man_dir}/${program}.1.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1)
else()
  message(WARNING "help2man not found: no man pages (scripts/install-deps installs it)")
endif()
