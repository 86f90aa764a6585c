# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -DCASE=n -DEXPECT=<regex> -P compile_fail.cmake
#
# A test that a declaration slip does not compile: compiles SOURCE with
# VEXA_CASE=0 (must succeed) and with VEXA_CASE=CASE (must fail with a
# diagnostic matching EXPECT).
function(compile case out_result out_text)
  execute_process(
    COMMAND ${COMPILER} -std=c++23 -fsyntax-only -I${INCLUDE} -DVEXA_CASE=${case} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

compile(0 result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the sound declaration (case 0) does not compile:\n${text}")
endif()
compile(${CASE} result text)
if(result EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled, but it must not")
endif()
if(NOT text MATCHES "${EXPECT}")
  message(FATAL_ERROR "case ${CASE} failed without the expected diagnostic /${EXPECT}/:\n${text}")
endif()
