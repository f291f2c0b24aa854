# cmake -DRULES=external_rules.js -DINSTALLER=external.js -DOUT=header -P external_js.cmake
# Embeds the installer as kExternalJs with the value of the rules bound to
# the name `rules` it uses.
file(READ "${RULES}" rules)
file(READ "${INSTALLER}" installer)
get_filename_component(dir "${OUT}" DIRECTORY)
set(IN "${dir}/external_bound.js")
file(WRITE "${IN}" "(function (rules) {\nreturn (\n${installer}\n);\n})(\n${rules}\n)\n")
set(NAME kExternalJs)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/embed.cmake)
