# Run as a script: writes a C++ source that holds INPUT as a constant byte array named SYMBOL in the
# namespace ombrel::resources, with its size in SYMBOLSize (the size excludes the terminating zero byte
# that is appended so text resources can also be read as C strings).
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedFile.cmake

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Twenty bytes a line keep the generated file readable in a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){20})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; do not edit.
#include \"resources/EmbeddedResources.h\"

namespace ombrel::resources
{
const unsigned char ${SYMBOL}[] = {
    ${bytes}0x00};
const int ${SYMBOL}Size = ${size};
} // namespace ombrel::resources
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
