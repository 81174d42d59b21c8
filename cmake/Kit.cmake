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

# kit_add_test(<target> SOURCES <files...> [LIBS <libs...>] [GUI]
#              [ENV <NAME=value>...] [DEPENDS <targets...>] [TIMEOUT <seconds>])
# One GoogleTest executable, registered as one ctest test named after the
# target, with the isolation environment of kit_test_environment. A GUI test runs on the
# offscreen platform and may keep pictures in <build>/gui-artefacts/<target>/ (KIT_ARTEFACTS).
# TIMEOUT (default 600) bounds the test's run: a test that hangs fails instead of holding the test
# command until the CI's limit.
function(kit_add_test target)
  if(NOT KIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE kit_warnings GTest::gtest GTest::gtest_main ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  kit_test_environment(env ${target})
  if(T_GUI)
    # Pictures a widget test keeps for a person to look at go beside the process tests' ones.
    list(APPEND env "QT_QPA_PLATFORM=offscreen"
         "KIT_ARTEFACTS=${CMAKE_BINARY_DIR}/gui-artefacts/${target}")
  endif()
  list(APPEND env ${T_ENV})
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  # TMPDIR stays unset for tests.
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT_MODIFICATION "TMPDIR=unset:")
endfunction()

# kit_add_xvfb_test(<name> PROGRAM <target-or-path> STEPS <step...> [ARGS <arguments...>]
#                   [ENV <NAME=value>...] [TIMEOUT <seconds>] [STEP_TIMEOUT <seconds>]
#                   [PASS_REGULAR_EXPRESSION <regex>] [WRAPPER <command...>]
#                   [SCREEN <width>x<height>] [WINDOW_MANAGER] [READ_TREE])
# A process-level test: tests/support/gui_session.py starts the program on an X server of its own
# (with a private D-Bus session and the accessibility bus), runs the steps (see that script:
# window=TITLE, shot=FILE, press=NAME, button=NAME, type=NAME=TEXT, text=NAME=TEXT, shown=NAME,
# within=NAME, checked=NAME, unchecked=NAME,
# menu=MENU/ITEM, alert=TEXT, no-alert, close, file=PATTERN, kill, sleep=S, rss-limit=MB,
# exit=CODE, and the
# X-level input steps key=COMBO, keys=TEXT, click=NAME, click-file=PATTERN, unfocus, the screen
# reader's view named=TITLE, tab-round=TITLE, backtab-round=TITLE and greyed=NAME, with
# write=PATH=TEXT and remove=PATH for files changed by another program) and reports
# the program's exit code. The program gets the isolation environment of
# kit_test_environment plus ENV. Screenshots (shot=FILE, and failure.png or timeout.png when
# a step fails) are kept in <build>/gui-artefacts/<name>/. TIMEOUT (default 120) bounds the
# whole run, STEP_TIMEOUT (default 30) each waiting step. WRAPPER is a command that is given the
# session's command line as its last arguments and runs it (a script that prepares the program's
# files before the run and checks what the run left). SCREEN sets the X screen's size (default
# 1280x800), e.g. a small laptop's 1280x720. WINDOW_MANAGER runs a window manager on the X
# server, so that the program's windows get frames (title bars) and are placed as on a desktop.
# READ_TREE has a client of its own read the program's whole accessibility tree again and again
# while the steps run, as a screen reader does (tests/support/atspi_reader.py).
function(kit_add_xvfb_test name)
  if(NOT KIT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "WINDOW_MANAGER;READ_TREE"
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
  if(KIT_SANITIZE)
    # The X, D-Bus and font libraries keep what they allocate until exit; leaks of the kit's own
    # code are the in-process tests' business.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  list(APPEND env ${T_ENV})
  add_test(NAME ${name}
           COMMAND ${T_WRAPPER} /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/support/gui_session.py
                   --timeout ${T_TIMEOUT} --step-timeout ${T_STEP_TIMEOUT}
                   --artefacts ${artefacts} ${screen} ${T_STEPS} -- ${program} ${T_ARGS})
  math(EXPR hard_limit "${T_TIMEOUT} + 30")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${hard_limit}
                                          LABELS gui-process)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION "TMPDIR=unset:")
  if(T_PASS_REGULAR_EXPRESSION)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION
                                            "${T_PASS_REGULAR_EXPRESSION}")
  endif()
endfunction()
