# Shared settings for every target of the engine.
#
# zel_target_defaults(<target> [NO_SANITIZE] [NO_WARNINGS])
#   Warnings and, when ZEL_SANITIZE is on, the sanitizer instrumentation. Generated code is built
#   without both: it is not ours to fix and instrumenting it only slows the build.
function(zel_target_defaults target)
    cmake_parse_arguments(ARG "NO_SANITIZE;NO_WARNINGS" "" "" ${ARGN})
    if(NOT ARG_NO_WARNINGS)
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    endif()
    if(ZEL_SANITIZE AND NOT ARG_NO_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
    endif()
endfunction()

# zel_add_library(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE <dir>])
#   One static library per source folder; it is linked into libzelcore.so and into the tests.
function(zel_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    zel_target_defaults(${name})
endfunction()

# zel_add_test(<name> SOURCES ... DEPS ...)
#   One GoogleTest program per source folder; CTest sees every case on its own.
function(zel_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    zel_target_defaults(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES NO_PRETTY_TYPES
                         PROPERTIES ENVIRONMENT "ZEL_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()

# zel_add_benchmark(<name> SOURCES ... DEPS ...)
function(zel_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
    zel_target_defaults(${name})
    set_property(GLOBAL APPEND PROPERTY ZEL_BENCHMARKS ${name})
endfunction()
