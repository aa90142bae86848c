# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P EmbedFile.cmake
# Writes a C++ file holding INPUT's bytes as `summo::NAME` and its size as
# `summo::NAMESize`.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Made by EmbedFile.cmake from ${INPUT}.\nnamespace summo {\nextern const unsigned char ${NAME}[];\nextern const unsigned long ${NAME}Size;\nconst unsigned char ${NAME}[] = {\n${bytes}\n};\nconst unsigned long ${NAME}Size = ${size};\n}\n")
