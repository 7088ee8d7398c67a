# Shared settings for every target of the engine.
#
# zel_target_defaults(<target> [NO_SANITIZE] [NO_WARNINGS] [PCH <set>])
#   Warnings and, when ZEL_SANITIZE or ZEL_TSAN is on, the sanitizer instrumentation. Generated code is built
#   without AddressSanitizer: it is not ours to fix and instrumenting it only slows the build (it
#   does get ThreadSanitizer, see below). PCH puts the
#   target on a precompiled header set (see zel_use_pch).
function(zel_target_defaults target)
    cmake_parse_arguments(ARG "NO_SANITIZE;NO_WARNINGS" "PCH" "" ${ARGN})
    if(NOT ARG_NO_WARNINGS)
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    endif()
    if(ZEL_SANITIZE AND NOT ARG_NO_SANITIZE)
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                                 -fno-omit-frame-pointer
                                                 -fno-sanitize-recover=undefined)
    endif()
    # Not left out for generated code: protobuf's map fields carry extra members under
    # ThreadSanitizer, so schema code built without it lays out messages unlike its users.
    if(ZEL_TSAN)
        target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    endif()
    if(ARG_PCH AND NOT ARG_NO_SANITIZE)
        zel_use_pch(${target} ${ARG_PCH})
    endif()
endfunction()

# Precompiled headers. Parsing the generated schema headers is most of the compile time of the
# files that include them, so each set is compiled once and every target on it reuses the result.
# GCC only takes a precompiled header made with the same code generation flags, so each set has
# one anchor for libraries (PIC, zel_pch_<set>) and one for executables (PIE, zel_pch_<set>_exe,
# which adds GoogleTest for the test programs). CMake compiles their users with -Winvalid-pch, so
# a refused one shows as a "not used because" warning. Off by default: since the files compile in
# unity batches, a set is loaded by a dozen compiles and costs more to make than it saves.
option(ZEL_PCH "Precompile the common headers (the generated schema, the standard library)" OFF)

# zel_make_pch(<set> HEADERS <header>... [DEPS <target>...] [INCLUDES <dir>...]
#              [GENERATED <file>...])
#   HEADERS as target_precompile_headers takes them ("<name>" for a header on the include path);
#   DEPS, INCLUDES: what the headers need to compile. GENERATED: generated headers among them, made
#   by custom commands of the calling folder. Not the library that compiles the generated code:
#   every user of the set waits for the whole of its anchor, the executable one linked included.
function(zel_make_pch set)
    cmake_parse_arguments(ARG "" "" "HEADERS;DEPS;INCLUDES;GENERATED" ${ARGN})
    if(NOT ZEL_PCH)
        return()
    endif()
    set(exe_headers)
    set(exe_deps Threads::Threads)
    if(ZEL_BUILD_TESTS)
        set(exe_headers <gtest/gtest.h> <gmock/gmock.h>)
        list(APPEND exe_deps GTest::gtest GTest::gmock)
    endif()
    add_library(zel_pch_${set} STATIC ${PROJECT_SOURCE_DIR}/cmake/zel_pch_anchor.cpp
                                      ${ARG_GENERATED})
    target_link_libraries(zel_pch_${set} PRIVATE ${ARG_DEPS})
    target_include_directories(zel_pch_${set} PRIVATE ${ARG_INCLUDES})
    target_precompile_headers(zel_pch_${set} PRIVATE ${ARG_HEADERS})
    zel_target_defaults(zel_pch_${set})
    add_executable(zel_pch_${set}_exe ${PROJECT_SOURCE_DIR}/cmake/zel_pch_main.cpp
                                      ${ARG_GENERATED})
    target_link_libraries(zel_pch_${set}_exe PRIVATE ${ARG_DEPS} ${exe_deps})
    target_include_directories(zel_pch_${set}_exe PRIVATE ${ARG_INCLUDES})
    target_precompile_headers(zel_pch_${set}_exe PRIVATE ${ARG_HEADERS} ${exe_headers})
    zel_target_defaults(zel_pch_${set}_exe)
endfunction()

# zel_use_pch(<target> [<set>])
#   Puts the target's C++ files on a set made by zel_make_pch (default "core"). The set may be
#   made after the target is declared. Only for targets with the common flags: a target with
#   other code generation flags (no sanitizers, fuzzing) would have the header refused.
function(zel_use_pch target)
    set(set core)
    if(ARGC GREATER 1)
        set(set ${ARGV1})
    endif()
    if(NOT ZEL_PCH)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(anchor zel_pch_${set}_exe)
    else()
        set(anchor zel_pch_${set})
    endif()
    # Deferred to the end of the configuration: the sets are made after the first libraries.
    cmake_language(EVAL CODE "
        cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                       CALL target_precompile_headers [[${target}]] REUSE_FROM [[${anchor}]])")
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
        if(source MATCHES "\\.c$")
            set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
    endforeach()
endfunction()

# Unity builds. A file spends most of its compile time in the headers it includes (the standard
# library, the generated schema, GoogleTest, Beast), so a batch of files parsed as one costs far
# less than the same files parsed apart. The price: names at file scope, in anonymous namespaces
# too, must differ between the files of one target, and a macro or `using namespace` at file scope
# reaches the files after it in the batch. ZEL_UNITY covers the libraries and tools,
# ZEL_UNITY_TESTS the test programs; both are on by default and CI builds that way.
option(ZEL_UNITY "Compile the engine libraries and tools in batches of files (unity build)" ON)
option(ZEL_UNITY_TESTS "Compile each test program in batches of files (unity build)" ON)
# Test programs share their heavy headers (GoogleTest, the generated schema) across every file:
# 64 files a batch cost a third of the compile time of batches of 8 (measured on four programs).
# Libraries too: every library is one batch (the largest has 58 files), which costs the least
# cold; while editing one library, -DZEL_UNITY=OFF recompiles only the file changed.
set(ZEL_UNITY_BATCH 64 CACHE STRING "Files per unity batch of a library or tool that does not say")
set(ZEL_UNITY_TEST_BATCH 64 CACHE STRING "Files per unity batch of a test program that does not say")

# zel_unity(<target> [BATCH <n>] [SKIP <file>...] [TESTS])
#   Compiles the target's files in batches of <n> (default ZEL_UNITY_BATCH, for tests
#   ZEL_UNITY_TEST_BATCH). SKIP: files compiled on their own
#   (paths as the target lists them): the way out for a file that clashes with its neighbours and
#   cannot simply rename its helper. TESTS: governed by ZEL_UNITY_TESTS instead of ZEL_UNITY.
#   Skipping a file by hand elsewhere works too:
#     set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
function(zel_unity target)
    cmake_parse_arguments(ARG "TESTS" "BATCH" "SKIP" ${ARGN})
    if(ARG_TESTS AND NOT ZEL_UNITY_TESTS)
        return()
    endif()
    if(NOT ARG_TESTS AND NOT ZEL_UNITY)
        return()
    endif()
    if(NOT ARG_BATCH AND ARG_TESTS)
        set(ARG_BATCH ${ZEL_UNITY_TEST_BATCH})
    elseif(NOT ARG_BATCH)
        set(ARG_BATCH ${ZEL_UNITY_BATCH})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
    # GCC's -Wsubobject-linkage flags a class with a member of an anonymous-namespace type unless
    # the class is defined in the main file, because a class in a header would get a different
    # member type in every file that includes it. A unity batch #includes each .cpp, so no class
    # of a .cpp is in the main file any more and every pimpl or state struct of a .cpp whose
    # members use the file's own helper types is flagged, although each is still defined once, in
    # one translation unit. Only the targets built in batches lose the warning; a build with
    # ZEL_UNITY=OFF still reports a header that does this.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
    if(ARG_SKIP)
        set_source_files_properties(${ARG_SKIP} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()

# zel_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH <set>]
#                 [NO_UNITY] [UNITY_BATCH <n>] [UNITY_SKIP <file>...])
#   One static library per source folder; it is linked into libzelcore.so and into the tests.
#   Compiled in unity batches (zel_unity) unless NO_UNITY; UNITY_SKIP compiles single files apart.
function(zel_add_library name)
    cmake_parse_arguments(ARG "NO_UNITY" "PCH;UNITY_BATCH" "SOURCES;DEPS;PRIVATE_DEPS;UNITY_SKIP"
                          ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    zel_target_defaults(${name} PCH ${ARG_PCH})
    if(NOT ARG_NO_UNITY)
        zel_unity(${name} BATCH ${ARG_UNITY_BATCH} SKIP ${ARG_UNITY_SKIP})
    endif()
endfunction()

# zel_add_test(<name> SOURCES ... DEPS ... [SHARDS <n>] [COST <c>] [PCH <set>] [NO_UNITY]
#              [UNITY_BATCH <n>] [UNITY_SKIP <file>...] [GROUPS <filter>...])
#   One GoogleTest program per source folder. CTest runs each program in <n> shards (default 2),
#   every shard one process for its share of the cases: starting a sanitized program costs about a
#   second, so one process per case spent most of the test run starting programs. A failing shard
#   prints the failing case. Configure with -DZEL_TEST_PER_CASE=ON to see every case on its own.
#   GROUPS splits a program by its cases instead of into shards: one CTest entry per group (a
#   GoogleTest filter, such as "SampleShowTest.*"), and a last entry for every case no group names.
#   Cases that share a costly suite set-up (a show played once for all of them) stay in one entry,
#   which round-robin shards would repeat in each.
#   COST marks a long program: a fresh clone has no timings of an earlier run, so CTest would start
#   the tests in the order they were added and a long one added late becomes the run's tail.
#   Test programs compile as unity builds (ZEL_UNITY_TESTS, on by default): a test file spends most
#   of its compile time in the same GoogleTest, schema and engine headers, so eight files parsed as
#   one cost about a quarter of eight parsed apart. Names at file scope must therefore differ
#   between the files of one program; shared test constants belong in tests/support. A file that
#   does not yet compile with its neighbours goes in UNITY_SKIP; NO_UNITY opts the whole program out.
option(ZEL_TEST_PER_CASE "Register every GoogleTest case as its own CTest test" OFF)
function(zel_add_test name)
    cmake_parse_arguments(ARG "NO_UNITY" "SHARDS;PCH;UNITY_BATCH;COST" "SOURCES;DEPS;UNITY_SKIP;GROUPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(NOT ARG_NO_UNITY)
        zel_unity(${name} TESTS BATCH ${ARG_UNITY_BATCH} SKIP ${ARG_UNITY_SKIP})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # Under AddressSanitizer and UndefinedBehaviorSanitizer the test program's own files are not
    # instrumented: what the sanitizers are there to watch is the engine, whose libraries (and the
    # tools and test support libraries) stay instrumented and are checked whoever calls them. The
    # instrumentation made the test files' compiles, two fifths of the build, 1.6 times as long.
    # Frame pointers stay so that a report's stacks still run through the test code.
    if(ZEL_SANITIZE)
        zel_target_defaults(${name} NO_SANITIZE PCH ${ARG_PCH})
        target_compile_options(${name} PRIVATE -fno-omit-frame-pointer)
    else()
        zel_target_defaults(${name} PCH ${ARG_PCH})
    endif()
    set(fixtures "ZEL_TEST_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
    if(ZEL_TEST_PER_CASE)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES NO_PRETTY_TYPES
                             PROPERTIES ENVIRONMENT "${fixtures}")
        return()
    endif()
    if(ARG_GROUPS)
        list(JOIN ARG_GROUPS ":" named)
        set(filters ${ARG_GROUPS} "-${named}")
        set(index 0)
        foreach(filter IN LISTS filters)
            add_test(NAME ${name}/${index} COMMAND ${name} --gtest_brief=1 --gtest_filter=${filter})
            set_tests_properties(${name}/${index} PROPERTIES ENVIRONMENT "${fixtures}")
            if(ARG_COST)
                set_tests_properties(${name}/${index} PROPERTIES COST ${ARG_COST})
            endif()
            math(EXPR index "${index} + 1")
        endforeach()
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
        if(ARG_COST)
            set_tests_properties(${name}/${index} PROPERTIES COST ${ARG_COST})
        endif()
    endforeach()
endfunction()

# zel_add_benchmark(<name> SOURCES ... DEPS ... [PCH <set>] [NO_UNITY])
#   A program of several files compiles in unity batches, as the test programs do (ZEL_UNITY_TESTS).
#   Its own files are never instrumented by the sanitizers.
function(zel_add_benchmark name)
    cmake_parse_arguments(ARG "NO_UNITY" "PCH" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(NOT ARG_NO_UNITY)
        zel_unity(${name} TESTS)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
    # Benchmarks run from a Release build (scripts/bench); a sanitized build only checks that they
    # still compile and link, so their own files skip the instrumentation, which doubles the
    # compile time at -O0. The libraries they link stay instrumented.
    zel_target_defaults(${name} NO_SANITIZE PCH ${ARG_PCH})
    set_property(GLOBAL APPEND PROPERTY ZEL_BENCHMARKS ${name})
    # The sanitized test build (scripts/test) builds only the benchmarks a smoke test runs; the
    # others are built by name or by scripts/bench.
    if(NOT ZEL_BENCHMARKS_IN_ALL)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()

# zel_add_benchmark_smoke(<test> <benchmark> <argument>...)
#   Runs a benchmark once in its smallest form as a test, so that it keeps running to the end; a
#   benchmark that reports "ERROR OCCURRED" fails. The benchmark is then built with the tree.
function(zel_add_benchmark_smoke test benchmark)
    if(NOT ZEL_BUILD_TESTS)
        return()
    endif()
    add_test(NAME ${test} COMMAND ${benchmark} ${ARGN})
    set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
    set_target_properties(${benchmark} PROPERTIES EXCLUDE_FROM_ALL OFF)
endfunction()

# The slide renderer reads its fonts from the folder "fonts" beside the executable that runs it,
# as the engine beside its host: the machine's Roboto (the font the sync and text test patterns
# and the sample show's outputs draw with) is copied there when the machine has one.
function(zel_fonts_beside target)
    find_file(ZEL_ROBOTO_FONT Roboto-Regular.ttf
              PATHS /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
                    /usr/share/fonts/truetype/roboto/hinted /usr/share/fonts/truetype/roboto
              NO_DEFAULT_PATH)
    if(ZEL_ROBOTO_FONT)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/fonts
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEL_ROBOTO_FONT}
                    $<TARGET_FILE_DIR:${target}>/fonts/Roboto-Regular.ttf)
    endif()
endfunction()
