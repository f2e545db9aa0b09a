# Fills a hand-written man page's @VERSION@ and writes it for compression.
#   cmake -DSOURCE=... -DOUTPUT=... -DVERSION=... -P ManPage.cmake
# (Current policies, so that "@VERSION@" below stays a literal.)
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE} page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
