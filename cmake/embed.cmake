# cmake -DIN=file -DOUT=header -DNAME=symbol -P embed.cmake
# Writes `inline const char NAME[]` holding the file's bytes and a final NUL.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "(..)" "'\\\\x\\1'," body "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}.\n#pragma once\n#include <cstddef>\ninline const char ${NAME}[] = {${body}'\\0'};\ninline constexpr size_t ${NAME}Size = sizeof(${NAME}) - 1;\n")
