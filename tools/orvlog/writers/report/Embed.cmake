# Turns the report's page template into a C++ source that defines it as one string, so that
# orvlog.exe stays a single file: cmake -DINPUT=page.html -DOUTPUT=source.cpp -P Embed.cmake
file(READ ${INPUT} page)
string(FIND "${page}" ")orvlogpage\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's end mark")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; edit that file.\n#include \"tools/orvlog/writers/Report.h\"\n\nnamespace orvlog\n{\n\nconst char kReportTemplate[] = R\"orvlogpage(${page})orvlogpage\";\n\n} // namespace orvlog\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
