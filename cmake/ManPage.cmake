# Fills a hand-written man page's @VERSION@ and writes it for compression.
#   cmake -DSOURCE=... -DOUTPUT=... -DVERSION=... -P ManPage.cmake
file(READ ${SOURCE} page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
