# cmake -DCOMPILER=... -DINCLUDE=<src> -DSOURCE=wrong_names.cpp -P compile_each.cmake
# Compiles SOURCE as it stands, which must succeed, then once for each
# "WRONG_USE == N" in it with WRONG_USE=N, which must fail, and fail at the
# names' compile-time check (a call that is not a constant expression), not
# for some other reason such as a typing error in the case itself.
set(compile ${COMPILER} -std=c++20 -fsyntax-only -I${INCLUDE} ${SOURCE})
execute_process(COMMAND ${compile} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the right uses do not compile:\n${errors}")
endif()
file(STRINGS ${SOURCE} cases REGEX "WRONG_USE == [0-9]+")
if(NOT cases)
  message(FATAL_ERROR "no wrong uses in ${SOURCE}")
endif()
foreach(line ${cases})
  string(REGEX MATCH "WRONG_USE == ([0-9]+)" _ "${line}")
  set(n ${CMAKE_MATCH_1})
  execute_process(COMMAND ${compile} -DWRONG_USE=${n} RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(status EQUAL 0)
    message(SEND_ERROR "wrong use ${n} compiles")
  elseif(NOT errors MATCHES "constant expression")
    message(SEND_ERROR "wrong use ${n} fails for another reason:\n${errors}")
  else()
    message(STATUS "wrong use ${n} is refused")
  endif()
endforeach()
