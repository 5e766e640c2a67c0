# Run by cpack once it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives every package that holds a shared object in or under /usr/lib a postinst and a postrm
# that run ldconfig. The GTK module is such an object, but it is private: it sits in a folder of its
# own that the dynamic linker never searches, and the programs load it by its full path. Those
# scripts would only make dpkg rebuild the linker's cache for nothing, so a package whose
# maintainer scripts do no more than that is rebuilt without them.

set(compression gzip)  # CPack's own default
if(CPACK_DEBIAN_COMPRESSION_TYPE)
  set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()
  set(only_ldconfig TRUE)
  set(scripts "")
  foreach(name postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${name})
      file(READ ${tree}/DEBIAN/${name} text)
      # CPack's script: a shebang line, set -e, then ldconfig when dpkg configures or removes.
      string(REGEX REPLACE "^#![^\n]*\n" "" body "${text}")
      string(REGEX REPLACE "[ \t\n]+" " " body "${body}")
      if(NOT body MATCHES "^ *(set -e )?if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi *$")
        set(only_ldconfig FALSE)
      endif()
      list(APPEND scripts ${tree}/DEBIAN/${name})
    endif()
  endforeach()
  if(scripts AND only_ldconfig)
    file(REMOVE ${scripts})
    execute_process(COMMAND dpkg-deb --root-owner-group -Z${compression} -b ${tree} ${deb}
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot rebuild ${deb}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
