# Installing: korvane, lintvale and korvane-batch into bin; the workers,
# which only korvane starts, into its private directory lib/korvane (korvane
# looks there first, then beside itself as in the build tree); korvane-batch
# runs the korvane beside itself, and its package goes to share/korvane. The
# man pages (cmake/man_pages.cmake), the copyright file, the changelog, the
# README and docs/ go under share. `cmake --install` takes
# CMAKE_INSTALL_PREFIX (default /usr/local) and honours DESTDIR.
install(TARGETS korvane lintvale RUNTIME DESTINATION bin)
install(TARGETS tessick mirrel RUNTIME DESTINATION lib/korvane)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/korvane-batch DESTINATION bin)
# korvane-batch's package, Python and the same on every architecture, where
# the command looks for it: share/korvane beside bin.
install(FILES ${korvane_batch_modules} DESTINATION share/korvane/korvane_batch)
# One completion for the three programs, under each one's name: bash-completion
# loads a program's file by its name on the first Tab after it.
foreach(program korvane lintvale korvane-batch)
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/bash-completion DESTINATION share/bash-completion/completions
          RENAME ${program})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)

# Debian keeps a native package's changelog gzipped, with no time stamp.
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/packaging/changelog ${changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog_gz})
# The README is the manual the man pages point to, and docs/ (design,
# performance, testing) what it links to: gzipped as Debian keeps documents
# of their size, docs/ kept as a directory so that the README's links still
# name them.
set(readme_gz ${CMAKE_BINARY_DIR}/packaging/README.md.gz)
add_custom_command(OUTPUT ${readme_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/README.md ${readme_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md
  VERBATIM)
set(docs_gz "")
foreach(doc design performance testing)
  set(doc_gz ${CMAKE_BINARY_DIR}/packaging/docs/${doc}.md.gz)
  add_custom_command(OUTPUT ${doc_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/docs
    COMMAND sh -c "gzip -9nc \"$0\" >\"$1\"" ${CMAKE_SOURCE_DIR}/docs/${doc}.md ${doc_gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${doc}.md
    VERBATIM)
  list(APPEND docs_gz ${doc_gz})
endforeach()
add_custom_target(readme ALL DEPENDS ${readme_gz} ${docs_gz})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog_gz} ${readme_gz} DESTINATION share/doc/korvane)
install(FILES ${docs_gz} DESTINATION share/doc/korvane/docs)

# The Debian package (`cpack -G DEB` in the build tree) installs under /usr,
# as a packaged program should, stripped, with its library dependencies
# computed by dpkg-shlibdeps, and python3, which korvane-batch is written in
# (dpkg-shlibdeps sees only the binaries). GNU parallel is only for
# korvane-batch's --hosts, so it is recommended, not required. A tree meant for a package
# is a Release one, built with Debian's flags (cmake/debian_flags.cmake).
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The korvane developers")
set(CPACK_PACKAGE_CONTACT "The korvane developers <korvane@example.org>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "batch Opus transcoding of audio files in parallel worker processes
korvane passes each input file (WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus, MP3
or raw PCM; mono or stereo, at any rate) through one Opus encode-and-decode
pass and writes the decoded audio back out, every file at once: an encoder
and a decoder worker process per file, fed frame by frame over UDP on the
loopback interface. A live display tells per file how long its encoding and
its decoding took, and --json and --csv write a report of the run. Outputs
are WAV, FLAC, Ogg Opus (the packets the encoder made) or raw PCM, lined up
with their inputs.
.
lintvale, the sequential baseline, does the same job in one process, one
file after another, to the same bytes; korvane-batch runs korvane on any
number of files in batches, on this host or spread over ssh hosts with GNU
parallel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS parallel)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
