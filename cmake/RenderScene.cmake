# Renders one scene of the test run: cmake -DSCENEGEN=<scenegen> -DOUT=<folder>
# -DARGS=<arguments joined by |> -P RenderScene.cmake. The mark OUT.rendered is written last, so
# that the tests copy only a scene rendered whole (see e2e::renderScene).
string(REPLACE "|" ";" args "${ARGS}")
file(REMOVE "${OUT}.rendered")
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${SCENEGEN}" --out "${OUT}" ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scenegen --out ${OUT} ${args} failed (${status}): ${output}")
endif()
file(TOUCH "${OUT}.rendered")
