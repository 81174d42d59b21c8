# Build-wide settings and the few functions every folder uses:
# where programs and libraries of the kit go, and how tests are registered
# with their isolation environment.

set(KIT_DIR ${CMAKE_BINARY_DIR}/kit)
set(KIT_BIN_DIR ${KIT_DIR}/bin)
set(KIT_LIB_DIR ${KIT_DIR}/lib64)
set(KIT_VENDORS_DIR ${KIT_DIR}/etc/OpenCL/vendors)
file(MAKE_DIRECTORY ${KIT_BIN_DIR} ${KIT_LIB_DIR} ${KIT_VENDORS_DIR})

# Installed layout mirrors the kit tree in the build directory.
set(KIT_INSTALL_BIN bin)
set(KIT_INSTALL_LIB lib64)
set(KIT_INSTALL_VENDORS etc/OpenCL/vendors)

add_compile_definitions(CL_TARGET_OPENCL_VERSION=120)

# The linker: lld links the programs and tests with their debug information several times faster
# than the system's default one, and the test command links two trees of them (about four times
# less linking time on two cores). Where it is missing, the default linker does the same work.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KIT_HAVE_LLD)
if(KIT_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE -Wall -Wextra -Wpedantic
                                              -Wno-deprecated-declarations
                                              $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)

if(KIT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz harnesses (fuzz/) need clang: every library is instrumented for libFuzzer's coverage
# and checked by the address and undefined-behaviour sanitizers; ctest runs each harness for a
# bounded time.
option(KIT_FUZZ "Build the fuzz harnesses and register their bounded runs (clang only)" OFF)
if(KIT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  enable_testing()
endif()

find_package(OpenCL REQUIRED)
find_package(Threads REQUIRED)
if(KIT_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

# kit_programs: the kit tree alone (programs, libraries, links, the headers Halvex is given),
# without tests, test stand-ins or benchmarks: what the run command builds. Whatever lands in the
# kit tree is added to it here or where it is made.
add_custom_target(kit_programs)

# kit_add_program(<target> <sources...>): an executable of the kit's bin/.
function(kit_add_program target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE kit_warnings)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KIT_BIN_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${KIT_INSTALL_BIN})
  add_dependencies(kit_programs ${target})
endfunction()

# kit_add_shared_library(<target> <sources...>): a shared library of the kit's lib64/.
function(kit_add_shared_library target)
  add_library(${target} SHARED ${ARGN})
  target_link_libraries(${target} PRIVATE kit_warnings)
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KIT_LIB_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${KIT_INSTALL_LIB})
  add_dependencies(kit_programs ${target})
endfunction()

# kit_link(<name> <target-path>): a symbolic link in the kit's bin/, in the
# build tree and in the installed tree.
function(kit_link name target_path)
  add_custom_target(link_${name} ALL
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${target_path} ${KIT_BIN_DIR}/${name}
    VERBATIM)
  install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -E create_symlink
    ${target_path} \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KIT_INSTALL_BIN}/${name})")
  add_dependencies(kit_programs link_${name})
endfunction()

# kit_test_environment(<out-var> <name>): the isolation environment of the test <name>: its own
# USER, HOME, XDG_CONFIG_HOME, the kit's vendors directory and a PoCL cache of the build tree, so
# that no test touches the user's files or another test's. The user names the build tree too:
# its temporary directory (/tmp/<user>/) must not be shared with the same test of another build
# tree running at the same time.
function(kit_test_environment out name)
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${home}/config)
  string(MD5 tree "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 8 tree)
  set(env
    "USER=kittest_${name}_${tree}"
    "HOME=${home}"
    "XDG_CONFIG_HOME=${home}/config"
    "OCL_ICD_VENDORS=${KIT_VENDORS_DIR}"
    "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache"
    "KIT_BIN_DIR=${KIT_BIN_DIR}"
    "KIT_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "KIT_TEST_HOME=${home}")
  if(KIT_SANITIZE)
    # The kit's OpenCL driver keeps a private environment for the life of the process on purpose.
    list(APPEND env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan-driver.supp")
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# kit_test_ports(<name> <min-var> <max-var>): ports of the test <name>'s own, so that tests run
# side by side (and the same tests of another build tree, mostly) never pick the same port. Each
# test is given a block of eight: the first five are its windows' default range (KIT_TEST_PORTS,
# set by kit_add_xvfb_test), the last three (returned as [min, max), max not tried) one a test
# may type into the Options. Blocks follow one another in the order the tests are registered,
# from a base of this build tree's own, above the ports the system hands out to client sockets
# (up to 60999) and away from the ranges the in-process tests' servers take (below 32768).
function(kit_test_ports name min_var max_var)
  get_property(block GLOBAL PROPERTY KIT_PORT_BLOCK_${name})
  if("${block}" STREQUAL "")
    get_property(count GLOBAL PROPERTY KIT_PORT_BLOCKS)
    if("${count}" STREQUAL "")
      set(count 0)
    endif()
    set(block ${count})
    math(EXPR count "${count} + 1")
    set_property(GLOBAL PROPERTY KIT_PORT_BLOCKS ${count})
    set_property(GLOBAL PROPERTY KIT_PORT_BLOCK_${name} ${block})
  endif()
  string(MD5 tree "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${tree}" 0 4 tree)
  # The blocks lie end to end from a base anywhere in the first 3700 ports from 61000. Two trees
  # run their tests in about the same order at about the same time: with bases a few blocks
  # apart at least, the blocks they share belong to tests that run at different moments, where
  # bases chosen among a handful would often have been the same one.
  math(EXPR first "61000 + (0x${tree} % 3700) + (${block} % 93) * 8")
  math(EXPR typed_min "${first} + 5")
  math(EXPR typed_max "${first} + 8")
  set(${min_var} ${typed_min} PARENT_SCOPE)
  set(${max_var} ${typed_max} PARENT_SCOPE)
endfunction()

# The command that runs a test's command line given after it and then removes the test user's
# directory in the system's temporary directory (tests/support/own_temp.sh), for tests
# registered by hand with the environment of kit_test_environment.
set(KIT_OWN_TEMP /bin/sh ${CMAKE_SOURCE_DIR}/tests/support/own_temp.sh)

# The entries of the test set that take longest, with the seconds each took in a run of
# `ctest -j8` beside other work: ctest starts the entries of highest COST first, so that none of
# them, started late, holds the run alone at its end. Later runs in the same build tree order by
# the times ctest keeps of its own runs; these are for a tree's first run (a clean clone, CI). An
# entry of the table no test answers to is named when the tree is configured.
set(KIT_TEST_COSTS
    "workbench_analysis_messages_test.MessageLayer.ACallLaterWhoseConnectionGoesTellsNothing=120"
    "server_big_arguments_test=100"
    "server_calls_test=100"
    "compiler_build_test.BuildTest.TheUsersFileIsReadWhereItIsAsClangReadsIt=98"
    "server_debug_test.*/ServerDebugStructs.TheKernelReadsEveryFieldAsAPlainHostLaysItOut/*=95"
    "compiler_build_test.BuildTest.AHeaderInTheWorkingDirectoryIsNeverTakenUnlessNamed=94"
    "workbench_vornak64_many_tabs_restore_test=90"
    "workbench_analysis_two_tabs_road_test=83"
    "workbench_analysis_panel_road_test=71"
    "workbench_shell_window_test.WindowRemoteBuildTest.OnADeviceTheHeadersTheBuildReadsAreStagedAndGoAfter=61"
    "workbench_shell_window_test.WindowRemoteBuildTest.OnADeviceABuildWithOptionsAndAnAnalysisLeaveNothingBehind=54"
    "engine_analyzer_test=53"
    "server_debug_kernels_test.*/ServerDebugKernels.SessionComputesWhatAPlainRunDoes/*/2=53"
    "workbench_shell_window_test.WindowRemoteBuildTest.OnADeviceTheBuildReadsTheHeadersTheBuildHereReads=53"
    "workbench_shell_window_test.WindowRemoteBuildTest.ADeviceLostUnderThreeTabsIsToldOncePerTab=52"
    "server_analysis_outputs_test.*/RestoredRuns.EachDumpEqualsOneRunOfItsConfiguration/*=51"
    "server_unfinished_kernel_test.UnfinishedKernel.EndlessKernelDoesNotHoldTheServer=49"
    "workbench_vornak64_screen_reader_walk_test=48"
    "compiler_build_test.BuildTest.EveryBuildOfAProgramIsInTheSameOpenCLCVersion=47"
    "workbench_analysis_big_arguments_road_test=46"
    "workbench_shell_window_test.WindowBuildTest.TextAsTypedReachesTheCompilerAndTheServers=45"
    "workbench_shell_window_test.WindowBuildTest.HeadersBesideTheSavedFileAndInAFolderWithABlankAreFound=45"
    "server_debug_sequences_test.*/ServerDebugSequences.TheServerOutlivesEverySession/*=45"
    "workbench_variables_screen_reader_walk_test=43"
    "workbench_shell_window_test.WindowBuildTest.EachTabsViewsShowItsOwnOutputsWhateverIsCurrentDuringTheBuild=43"
    "server_debug_kernels_test.*/ServerDebugKernels.SessionComputesWhatAPlainRunDoes/*=42"
    "server_debug_kernels_test.*/ServerDebugKernels.SessionComputesWhatAPlainRunDoes/*/1=41"
    "server_debug_sequences_test.*/ServerDebugSequences.TheServerOutlivesEverySession/*/3=41"
    "server_unfinished_kernel_test.UnfinishedKernel.OutputBeyondTheLimitIsToldWhenTheServerEndsUnderAKernel=41"
    "server_debug_stress_test.*/ServerDebugStress.RandomSessionsNeverTakeTheServerDown/*=40"
    "server_debug_stress_test.*/ServerDebugStress.RandomSessionsNeverTakeTheServerDown/*/1=40"
    "server_debug_stress_test.*/ServerDebugStress.RandomSessionsNeverTakeTheServerDown/*/2=40"
    "server_debug_stress_test.*/ServerDebugStress.RandomSessionsNeverTakeTheServerDown/*/3=40")

# kit_test_cost(<test>): the test's COST from KIT_TEST_COSTS, if the table names it.
function(kit_test_cost test)
  foreach(entry IN LISTS KIT_TEST_COSTS)
    string(FIND "${entry}" "=" at REVERSE)
    string(SUBSTRING "${entry}" 0 ${at} name)
    if(name STREQUAL test)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${entry}" ${at} -1 seconds)
      set_tests_properties(${test} PROPERTIES COST ${seconds})
      set_property(GLOBAL APPEND PROPERTY KIT_COSTED_TESTS ${test})
    endif()
  endforeach()
endfunction()

# Names the entries of KIT_TEST_COSTS no test answered to (run once every folder is read).
function(kit_check_test_costs)
  get_property(costed GLOBAL PROPERTY KIT_COSTED_TESTS)
  foreach(entry IN LISTS KIT_TEST_COSTS)
    string(FIND "${entry}" "=" at REVERSE)
    string(SUBSTRING "${entry}" 0 ${at} name)
    if(NOT name IN_LIST costed)
      message(WARNING "KIT_TEST_COSTS names ${name}, which is no test")
    endif()
  endforeach()
endfunction()
if(KIT_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kit_check_test_costs)
endif()

# kit_add_test(<target> SOURCES <files...> [LIBS <libs...>] [GUI] [EACH_CASE [SHARDS <n>]]
#              [ENV <NAME=value>...] [DEPENDS <targets...>] [TIMEOUT <seconds>])
# One GoogleTest executable, registered as one ctest test named after the
# target, with the isolation environment of kit_test_environment. A GUI test runs on the
# offscreen platform and may keep pictures in <build>/gui-artefacts/<target>/ (KIT_ARTEFACTS).
# TIMEOUT (default 600) bounds the test's run: a test that hangs fails instead of holding the test
# command until the CI's limit. EACH_CASE registers each case of the sources (TEST, TEST_F,
# TEST_P ...) as a ctest test of its own instead, named <target>.<Suite>.<Case>, so that a long
# binary's cases run side by side: each has an isolation environment, a temporary directory and
# pictures of its own, and TIMEOUT bounds each case. A parameterised case is one such test with
# all its values, named <target>.*/<Suite>.<Case>/*; SHARDS spreads each one over <n> tests
# instead, that name and that name followed by /1 .. /<n-1>, where the test of share <i> runs
# every <n>th value from the <i>th on (GoogleTest's sharding), each with an isolation environment
# of its own: with <n> the number of values, each value is a test of its own.
function(kit_add_test target)
  if(NOT KIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI;EACH_CASE" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE kit_warnings GTest::gtest GTest::gtest_main ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  # Every command line of the target's tests starts with own_temp.sh (the "emulator" of a target
  # is put before it wherever a test runs it).
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${KIT_OWN_TEMP}")
  if(T_EACH_CASE)
    include(GoogleTest)
    # Each case runs as "<target> --gtest_filter=<case>" (a parameterised one with all its values).
    gtest_add_tests(TARGET ${target} SOURCES ${T_SOURCES} TEST_PREFIX "${target}."
                    TEST_LIST tests)
    if(T_SHARDS)
      # A parameterised case's filter is "*/<Suite>.<Case>/*": its test runs the first share of
      # the values, the tests added here the others.
      math(EXPR last "${T_SHARDS} - 1")
      set(shares)
      foreach(test IN LISTS tests)
        if(test MATCHES "^${target}\\.\\*/[^/]+/\\*$")
          string(REPLACE "${target}." "" filter "${test}")
          set_property(TEST ${test} PROPERTY ENVIRONMENT_MODIFICATION
                       "GTEST_TOTAL_SHARDS=set:${T_SHARDS}" "GTEST_SHARD_INDEX=set:0")
          foreach(shard RANGE 1 ${last})
            add_test(NAME ${test}/${shard} COMMAND ${target} --gtest_filter=${filter})
            set_property(TEST ${test}/${shard} PROPERTY ENVIRONMENT_MODIFICATION
                         "GTEST_TOTAL_SHARDS=set:${T_SHARDS}" "GTEST_SHARD_INDEX=set:${shard}")
            list(APPEND shares ${test}/${shard})
          endforeach()
        endif()
      endforeach()
      list(APPEND tests ${shares})
    endif()
  else()
    add_test(NAME ${target} COMMAND ${target})
    set(tests ${target})
  endif()
  foreach(test IN LISTS tests)
    # The case's own user, home and pictures: a name fit for a user and a directory.
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" own "${test}")
    kit_test_environment(env ${own})
    if(T_GUI)
      # Pictures a widget test keeps for a person to look at go beside the process tests' ones.
      list(APPEND env "QT_QPA_PLATFORM=offscreen"
           "KIT_ARTEFACTS=${CMAKE_BINARY_DIR}/gui-artefacts/${own}")
    endif()
    list(APPEND env ${T_ENV})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
    # TMPDIR stays unset for tests.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "TMPDIR=unset:")
    kit_test_cost(${test})
  endforeach()
endfunction()

# kit_add_xvfb_test(<name> PROGRAM <target-or-path> STEPS <step...> [ARGS <arguments...>]
#                   [ENV <NAME=value>...] [TIMEOUT <seconds>] [STEP_TIMEOUT <seconds>]
#                   [PASS_REGULAR_EXPRESSION <regex>] [WRAPPER <command...>]
#                   [SCREEN <width>x<height>] [WINDOW_MANAGER] [READ_TREE] [KEEP_TEMP])
# A process-level test: tests/support/gui_session.py starts the program on an X server of its own
# (with a private D-Bus session and the accessibility bus), runs the steps (see that script:
# window=TITLE, shot=FILE, press=NAME, button=NAME, type=NAME=TEXT, text=NAME=TEXT, shown=NAME,
# within=NAME, checked=NAME, unchecked=NAME,
# menu=MENU/ITEM, alert=TEXT, no-alert, close, file=PATTERN, holds=PATTERN=TEXT, kill, sleep=S,
# rss-limit=MB, exit=CODE, and the
# X-level input steps key=COMBO, keys=TEXT, click=NAME, click-file=PATTERN, unfocus, the screen
# reader's view named=TITLE, tab-round=TITLE, backtab-round=TITLE and greyed=NAME, with
# write=PATH=TEXT and remove=PATH for files changed by another program) and reports
# the program's exit code. The program gets the isolation environment of
# kit_test_environment, a port range of the test's own (kit_test_ports) plus ENV. Screenshots (shot=FILE, and failure.png or timeout.png when
# a step fails) are kept in <build>/gui-artefacts/<name>/. TIMEOUT (default 120) bounds the
# whole run, STEP_TIMEOUT (default 30) each waiting step. WRAPPER is a command that is given the
# session's command line as its last arguments and runs it (a script that prepares the program's
# files before the run and checks what the run left). SCREEN sets the X screen's size (default
# 1280x800), e.g. a small laptop's 1280x720. WINDOW_MANAGER runs a window manager on the X
# server, so that the program's windows get frames (title bars) and are placed as on a desktop.
# READ_TREE has a client of its own read the program's whole accessibility tree again and again
# while the steps run, as a screen reader does (tests/support/atspi_reader.py). The test user's
# directory in the system's temporary directory is removed after the run (KIT_OWN_TEMP), but with
# KEEP_TEMP, for a test after it that looks at what the run left there (and removes it).
function(kit_add_xvfb_test name)
  if(NOT KIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "WINDOW_MANAGER;READ_TREE;KEEP_TEMP"
                        "PROGRAM;TIMEOUT;STEP_TIMEOUT;PASS_REGULAR_EXPRESSION;SCREEN"
                        "STEPS;ARGS;ENV;WRAPPER" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_STEP_TIMEOUT)
    set(T_STEP_TIMEOUT 30)
  endif()
  set(screen)
  if(T_SCREEN)
    set(screen --screen ${T_SCREEN})
  endif()
  if(T_WINDOW_MANAGER)
    list(APPEND screen --window-manager)
  endif()
  if(T_READ_TREE)
    list(APPEND screen --read-tree)
  endif()
  set(program ${T_PROGRAM})
  if(TARGET ${T_PROGRAM})
    set(program $<TARGET_FILE:${T_PROGRAM}>)
  endif()
  set(artefacts ${CMAKE_BINARY_DIR}/gui-artefacts/${name})
  kit_test_environment(env ${name})
  # The workbench's servers take ports of the test's own (kit_test_ports) and none of another's.
  kit_test_ports(${name} typed_min typed_max)
  math(EXPR own_min "${typed_min} - 5")
  list(APPEND env "KIT_TEST_PORTS=${own_min}-${typed_min}")
  if(KIT_SANITIZE)
    # The X, D-Bus and font libraries keep what they allocate until exit; leaks of the kit's own
    # code are the in-process tests' business.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  list(APPEND env ${T_ENV})
  set(own_temp ${KIT_OWN_TEMP})
  if(T_KEEP_TEMP)
    set(own_temp)
  endif()
  add_test(NAME ${name}
           COMMAND ${own_temp} ${T_WRAPPER} /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/support/gui_session.py
                   --timeout ${T_TIMEOUT} --step-timeout ${T_STEP_TIMEOUT}
                   --artefacts ${artefacts} ${screen} ${T_STEPS} -- ${program} ${T_ARGS})
  math(EXPR hard_limit "${T_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${hard_limit}
                                          LABELS gui-process)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION "TMPDIR=unset:")
  kit_test_cost(${name})
  if(T_PASS_REGULAR_EXPRESSION)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION
                                            "${T_PASS_REGULAR_EXPRESSION}")
  endif()
endfunction()
