# Checks the rules of the library's sources (src/) and the shell's (tools/): a
# layer includes only the layers to its left, a platform folder (src/platform/,
# tools/platform/) includes none of them, only the platform folders test
# _WIN32, the shell includes of the library only what src/exports/published.h
# publishes for it, and never encrypts, decrypts or advances a key through the
# key cipher itself. Every finding is printed as FILE:LINE: what is wrong and
# what to do.
# Run as: cmake -DSOURCE_DIR=<tree> [-DEXPECTED=<file of findings>] -P source_rules.cmake
# With EXPECTED, the findings must be exactly those of the file (the check of
# the check, on a tree with planted faults).
cmake_minimum_required(VERSION 3.25)

# Left to right: each layer may include those before it in this list.
set(layers services cipher formats bundle exports)
string(JOIN " <- " order ${layers})

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
  ${SOURCE_DIR}/src/*.c ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.c)
list(SORT files)
set(findings "")
foreach(file IN LISTS files)
  set(shell FALSE)
  if(file MATCHES "^tools/")
    # The shell's sources: only tools/platform/ tests _WIN32, and like the
    # library's platform layer it includes none of the library's layers.
    set(shell TRUE)
    set(own -1)
    set(folder "")
    if(file MATCHES "^tools/platform/")
      set(folder platform)
    endif()
    set(serves "tools/platform/ serves the shell and includes none of the library's layers")
    set(differ "tools/platform/: put what differs behind a function of tools/platform/tools.h")
  else()
    set(serves "src/platform/ serves every layer and includes none of them")
    set(differ "src/platform/: put what differs behind a function of src/platform/platform.h")
    if(NOT file MATCHES "^src/([^/]+)/")
      list(APPEND findings "${file}:1: a source outside the folders of the layers: move it into one of src/{${order}} or src/platform/")
      continue()
    endif()
    set(folder ${CMAKE_MATCH_1})
    list(FIND layers ${folder} own)
    if(own LESS 0 AND NOT folder STREQUAL "platform")
      list(APPEND findings "${file}:1: src/${folder}/ is no layer: use one of ${order} (or platform), or add the layer to the list in CONTRIBUTING.md and in tests/source_rules/source_rules.cmake")
      continue()
    endif()
  endif()
  file(STRINGS ${SOURCE_DIR}/${file} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(\\.\\./)*([^/\"]+)/")
      set(target ${CMAKE_MATCH_2})
      list(FIND layers ${target} theirs)
      if(folder STREQUAL "platform" AND theirs GREATER_EQUAL 0)
        list(APPEND findings "${file}:${number}: platform includes ${target}/: ${serves}")
      elseif(shell AND theirs GREATER_EQUAL 0
          AND NOT line MATCHES "\"exports/published\\.h\"")
        # What the shell may use of the library is published in one header.
        list(APPEND findings "${file}:${number}: the shell includes ${target}/ beyond what the library publishes for it: include \"exports/published.h\", or publish what is missing there")
      elseif(own GREATER_EQUAL 0 AND theirs GREATER own)
        list(APPEND findings "${file}:${number}: ${folder} includes ${target}/, a layer above it (${order}): move what both need into ${folder} or a layer to its left")
      endif()
    endif()
    if(NOT folder STREQUAL "platform"
        AND line MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(!].*_WIN32")
      list(APPEND findings "${file}:${number}: _WIN32 tested outside ${differ}")
    endif()
    # The shell may read key headers and pad bytes at a position (inspect,
    # the pad check); what encrypts, decrypts or advances a key is the
    # library's exported functions' alone.
    if(shell AND NOT line MATCHES "^[ \t]*//"
        AND line MATCHES "kPadAdvance|TakePad|(\\.|->)(Encrypt|Decrypt|DecryptInPlace)\\(")
      list(APPEND findings "${file}:${number}: the shell encrypts, decrypts and advances keys only through include/velmorix.h: call an exported function, not the key cipher")
    endif()
  endforeach()
endforeach()

if(DEFINED EXPECTED)
  file(STRINGS ${EXPECTED} expected)
  if(NOT findings STREQUAL expected)
    string(JOIN "\n  " got ${findings})
    string(JOIN "\n  " want ${expected})
    message(FATAL_ERROR "the source rules found\n  ${got}\nwhere ${EXPECTED} lists\n  ${want}")
  endif()
  message("source rules: the planted faults found, and nothing else")
  return()
endif()
if(findings)
  foreach(finding IN LISTS findings)
    message("${finding}")
  endforeach()
  message(FATAL_ERROR "source rules broken: fix the lines above (the rules: CONTRIBUTING.md)")
endif()
message("source rules: every include of src/ points to a layer to its left; _WIN32 only in src/platform/ and tools/platform/; the shell includes only the library's published header and leaves encryption to the exported functions")
