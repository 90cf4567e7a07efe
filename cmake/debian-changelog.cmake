# Makes the Debian changelog OUT.gz from IN (cmake/debian/changelog.in): @VERSION@, @MAINTAINER@
# and @DATE@, the date of the last commit of the tree SOURCE in the changelog's form.
include(${CMAKE_CURRENT_LIST_DIR}/commit-date.cmake)
zq_commit_date(DATE "%a, %d %b %Y %H:%M:%S +0000")
configure_file("${IN}" "${OUT}" @ONLY)
zq_gzip("${OUT}" "${OUT}.gz")
