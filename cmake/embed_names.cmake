# Turns lists of DNS names (one a line) into one C++ source holding each
# list as an array of std::string_view. LISTS holds symbol=file pairs.
# A line that is not a plain DNS name stops the build: a name goes into
# a generated configuration line, which no character of it may end.
set(body "")
foreach(pair ${LISTS})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 symbol)
  list(GET parts 1 file)
  file(STRINGS ${file} names)
  set(entries "")
  set(n 0)
  foreach(name ${names})
    if(NOT name MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
      message(FATAL_ERROR "${file}: '${name}' is not a DNS name")
    endif()
    string(APPEND entries "    \"${name}\",\n")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND body "extern const std::string_view ${symbol}[];\nextern const std::size_t ${symbol}_size;\n"
                     "const std::string_view ${symbol}[] = {\n${entries}};\nconst std::size_t ${symbol}_size = ${n};\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the lists named in CMakeLists.txt; do not edit.\n#include <cstddef>\n#include <string_view>\n${body}")
file(RENAME ${OUT}.tmp ${OUT})
