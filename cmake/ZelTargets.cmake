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

# zel_add_test(<name> SOURCES ... DEPS ... [SHARDS <n>])
#   One GoogleTest program per source folder. CTest runs each program in <n> shards (default 2),
#   every shard one process for its share of the cases: starting a sanitized program costs about a
#   second, so one process per case spent most of the test run starting programs. A failing shard
#   prints the failing case. Configure with -DZEL_TEST_PER_CASE=ON to see every case on its own.
option(ZEL_TEST_PER_CASE "Register every GoogleTest case as its own CTest test" OFF)
function(zel_add_test name)
    cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    zel_target_defaults(${name})
    set(fixtures "ZEL_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(ZEL_TEST_PER_CASE)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES NO_PRETTY_TYPES
                             PROPERTIES ENVIRONMENT "${fixtures}")
        return()
    endif()
    if(NOT ARG_SHARDS)
        set(ARG_SHARDS 2)
    endif()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(index RANGE ${last})
        add_test(NAME ${name}/${index} COMMAND ${name} --gtest_brief=1)
        set_tests_properties(${name}/${index} PROPERTIES ENVIRONMENT
            "${fixtures};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
endfunction()

# zel_add_benchmark(<name> SOURCES ... DEPS ...)
function(zel_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
    zel_target_defaults(${name})
    set_property(GLOBAL APPEND PROPERTY ZEL_BENCHMARKS ${name})
endfunction()
