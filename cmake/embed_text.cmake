# Writes a C++ source that holds one text file as a string constant.
# -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DSYMBOL=name
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\nnamespace ${NAMESPACE} {\nextern const char* const ${SYMBOL};\nconst char* const ${SYMBOL} = R\"__embedded__(${content})__embedded__\";\n}\n")
