# How the tests are registered with ctest, in one place:
# - every test carries one label: unit (no other process, no display; `scripts/test.sh --quick`),
#   e2e (runs the programs) or slow (long runs: valgrind, long recordings, the package);
# - the unit tests of an executable run as one ctest test, in one process; the others one each;
# - each scene the end-to-end tests start from is rendered by scenegen once per test run, as a
#   ctest fixture in build/scenes/, and the tests copy it (e2e::renderScene);
# - a suite whose SetUpTestSuite does expensive work runs in one process, since ctest otherwise
#   starts one process per test and the set-up would run again in each.

set(STEREO_SCENES_DIR ${CMAKE_BINARY_DIR}/scenes)

# ctest -j starts the costliest tests first: the long ones then run beside the many short ones
# instead of alone at the end of the run.
set(STEREO_COST_fixture 2000)  # the scenes that many tests wait for
set(STEREO_COST_slow 1000)
set(STEREO_COST_e2e 10)
set(STEREO_COST_unit 1)

# The scenes rendered once per run: stereo_scene(<name> <scenegen arguments>...). The folder is
# named after the arguments as e2e::sceneKey names it.
function(stereo_scene name)
  set(parts)
  foreach(arg IN LISTS ARGN)
    string(REGEX REPLACE "^-+" "" part "${arg}")
    string(REGEX REPLACE "[^A-Za-z0-9.]" "_" part "${part}")
    list(APPEND parts "${part}")
  endforeach()
  list(JOIN parts "_" key)
  list(JOIN ARGN "|" packed)
  set_property(GLOBAL APPEND PROPERTY STEREO_SCENES ${name})
  set_property(GLOBAL PROPERTY STEREO_SCENE_KEY_${name} ${key})
  set_property(GLOBAL PROPERTY STEREO_SCENE_ARGS_${name} "${packed}")
endfunction()

stereo_scene(still_1200 --frames 2 --depth 1200)
stereo_scene(still_1200_hue_0 --frames 2 --depth 1200 --plate-hue 0)
stereo_scene(chessboards_9x6 --chessboard --board 9x6 --square 25)
stereo_scene(plate_800 --frames 2 --plate 5,320,240,800,320,240)
stereo_scene(plate_1000 --frames 2 --plate 5,200,150,1000,320,240)
stereo_scene(moving_100 --frames 100)

# The gtest filter that selects whole suites (plain, parameterised and typed), or single tests
# given as Suite.Test.
function(_stereo_suite_filter out)
  set(patterns)
  foreach(suite IN LISTS ARGN)
    if(suite MATCHES "\\.")
      list(APPEND patterns "${suite}" "*/${suite}/*")
    else()
      list(APPEND patterns "${suite}.*" "${suite}/*" "*/${suite}.*")
    endif()
  endforeach()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# stereo_gtests(<target> [LABEL <label>] [UNIT <suite>...] [E2E <suite>...] [SLOW <suite>...]
#               [SHARED <suite>...] [SCENES <scene>...] [TIMEOUT <seconds>])
# Registers the tests of a gtest executable: the suites (or Suite.Test) under UNIT, E2E and SLOW
# get that label, all others LABEL (e2e when not given). Suites under SHARED run as one ctest test each, named
# <target>.<suite>. The tests that are not unit tests need the SCENES, rendered before them.
function(stereo_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT" "UNIT;E2E;SLOW;SHARED;SCENES")
  if(NOT arg_LABEL)
    set(arg_LABEL e2e)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(fixtures)
  if(arg_SCENES)
    set(fixtures FIXTURES_REQUIRED scenes.${target})
    foreach(scene IN LISTS arg_SCENES)
      get_property(known GLOBAL PROPERTY STEREO_SCENE_KEY_${scene} SET)
      if(NOT known)
        message(FATAL_ERROR "stereo_gtests(${target}): no scene named ${scene}")
      endif()
      set_property(GLOBAL APPEND PROPERTY STEREO_SCENE_USERS_${scene} scenes.${target})
    endforeach()
  endif()

  # The label of each listed suite; the rest take arg_LABEL.
  set(listed)
  foreach(label unit e2e slow)
    string(TOUPPER ${label} option)
    set(suites ${arg_${option}})
    list(APPEND listed ${suites})
    if(arg_SHARED AND suites)
      list(REMOVE_ITEM suites ${arg_SHARED})
    endif()
    if(suites AND label STREQUAL "unit")
      _stereo_suite_filter(filter ${suites})
      _stereo_one_process(${target} ${target}.unit "${filter}" ${arg_TIMEOUT})
    elseif(suites)
      _stereo_suite_filter(filter ${suites})
      _stereo_discover(${target} "${filter}" ${label} ${arg_TIMEOUT} "${fixtures}")
    endif()
  endforeach()

  foreach(suite IN LISTS arg_SHARED)
    _stereo_suite_filter(filter ${suite})
    set(label ${arg_LABEL})
    foreach(candidate unit e2e slow)
      string(TOUPPER ${candidate} option)
      if(suite IN_LIST arg_${option})
        set(label ${candidate})
      endif()
    endforeach()
    add_test(NAME ${target}.${suite} COMMAND ${target} --gtest_filter=${filter})
    # The suite's tests run one after the other in the one process.
    math(EXPR suite_timeout "${arg_TIMEOUT} * 3")
    set_tests_properties(${target}.${suite} PROPERTIES LABELS ${label} TIMEOUT ${suite_timeout}
      COST ${STEREO_COST_${label}})
    if(NOT label STREQUAL "unit" AND fixtures)
      set_tests_properties(${target}.${suite} PROPERTIES ${fixtures})
    endif()
  endforeach()

  list(APPEND listed ${arg_SHARED})
  set(filter "")
  if(listed)
    list(REMOVE_DUPLICATES listed)
    _stereo_suite_filter(filter ${listed})
    set(filter "-${filter}")
  endif()
  if(arg_LABEL STREQUAL "unit")
    _stereo_one_process(${target} ${target} "${filter}" ${arg_TIMEOUT})
  else()
    _stereo_discover(${target} "${filter}" ${arg_LABEL} ${arg_TIMEOUT} "${fixtures}")
  endif()
endfunction()

# The unit tests that the filter selects (all when it is empty) as one ctest test: each takes a
# fraction of a second, less than starting a test process, which loads OpenCV's libraries and
# theirs (about 0.35 s). A failure names its gtest test in the output.
function(_stereo_one_process target name filter timeout)
  set(filter_option)
  if(filter)
    set(filter_option --gtest_filter=${filter})
  endif()
  add_test(NAME ${name} COMMAND ${target} ${filter_option})
  math(EXPR group_timeout "${timeout} * 3")
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT ${group_timeout}
    COST ${STEREO_COST_unit})
endfunction()

# One test per gtest test of the target that the filter selects (all when it is empty).
function(_stereo_discover target filter label timeout fixtures)
  set(filter_option)
  if(filter)
    set(filter_option TEST_FILTER "${filter}")
  endif()
  if(label STREQUAL "unit")
    set(fixtures)
  endif()
  gtest_discover_tests(${target} ${filter_option}
    PROPERTIES LABELS ${label} TIMEOUT ${timeout} COST ${STEREO_COST_${label}} ${fixtures})
endfunction()

# Called once after every test folder: one ctest test per scene that a test needs, which
# renders it into build/scenes/ and is the set-up of the fixtures of the tests that copy it.
function(stereo_scene_fixtures)
  get_property(scenes GLOBAL PROPERTY STEREO_SCENES)
  foreach(scene IN LISTS scenes)
    get_property(users GLOBAL PROPERTY STEREO_SCENE_USERS_${scene})
    if(NOT users)
      continue()
    endif()
    get_property(key GLOBAL PROPERTY STEREO_SCENE_KEY_${scene})
    get_property(packed GLOBAL PROPERTY STEREO_SCENE_ARGS_${scene})
    add_test(NAME scene.${scene}
      COMMAND ${CMAKE_COMMAND} -DSCENEGEN=$<TARGET_FILE:scenegen>
        -DOUT=${STEREO_SCENES_DIR}/${key} -DARGS=${packed}
        -P ${PROJECT_SOURCE_DIR}/cmake/RenderScene.cmake)
    set_tests_properties(scene.${scene} PROPERTIES LABELS fixture TIMEOUT 300
      COST ${STEREO_COST_fixture} FIXTURES_SETUP "${users}")
  endforeach()
endfunction()
