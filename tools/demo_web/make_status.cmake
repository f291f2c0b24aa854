# Writes the demo status service's answer: the servers and the update on
# offer, with the size of the update archive as built.
#   cmake -DTEMPLATE=status.json.in -DARCHIVE=update.zip -DVERSION=1.3.0 -DOUTPUT=status.json -P make_status.cmake
file(SIZE "${ARCHIVE}" ZL_UPDATE_SIZE)
# The page adds it to the address (#sha256=): a damaged download never replaces the archive.
file(SHA256 "${ARCHIVE}" ZL_UPDATE_SHA256)
set(ZL_DEMO_GAME_VERSION "${VERSION}")
configure_file("${TEMPLATE}" "${OUTPUT}.tmp" @ONLY)
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
