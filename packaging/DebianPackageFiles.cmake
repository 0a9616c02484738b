# Run by cpack once the package's files are staged, before the Debian package
# is made of them: the files Debian's policy asks of a package but that a
# plain `cmake --install` has no use for. The man pages are compressed
# (gzip -9n: no name or time stamp, so the package is reproducible), and
# /usr/share/doc/quarn gets the copyright file and the Debian changelog, and
# /usr/share/lintian/overrides/quarn the deliberate exceptions to lintian's
# checks, each with its reason. Every page installed under share/man (quarn,
# demo-services, varneld) is compressed, whichever section it is in.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(sources "${CPACK_VARNEL_PACKAGING_DIR}/debian")

file(GLOB_RECURSE man_pages "${staged}/usr/share/man/*")
foreach(page IN LISTS man_pages)
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
  endif()
endforeach()

set(doc "${staged}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${sources}/copyright" "${doc}/copyright")
string(TIMESTAMP VARNEL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${sources}/changelog.in" "${doc}/changelog.Debian" @ONLY)
execute_process(COMMAND gzip -9nf "${doc}/changelog.Debian" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${doc}/changelog.Debian failed")
endif()

set(overrides "${staged}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${sources}/lintian-overrides" "${overrides}/${CPACK_PACKAGE_NAME}")
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian.gz" "${overrides}/${CPACK_PACKAGE_NAME}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
