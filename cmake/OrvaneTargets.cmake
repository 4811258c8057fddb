# Moc runs again when a folder gains or loses a file: autogen's stamp only
# follows the files it already knows, so it is dropped when the glob changes.
function(orv_track_sources target sources)
    set(listFile ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    set(previous "")
    if(EXISTS ${listFile})
        file(READ ${listFile} previous)
    endif()
    if(NOT previous STREQUAL "${sources}")
        file(WRITE ${listFile} "${sources}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()

# orv_add_library(<target> [LIBS <libraries>...] [SOURCES <extra>...] [EXCLUDE <files>...])
# Builds a static library from every source and header of the calling folder,
# less the files named in EXCLUDE (a program's own files in a shared folder).
function(orv_add_library target)
    cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    add_library(${target} STATIC ${sources} ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    orv_track_sources(${target} "${sources}")
endfunction()

# orv_add_test(<area> [LIBS <libraries>...] [APP core|gui|widgets])
# One test program per area: every tst_*.cpp of tests/<area>/ with the shared
# main; each test class it holds is a CTest entry of its own.
function(orv_add_test area)
    cmake_parse_arguments(ARG "" "APP" "LIBS" ${ARGN})
    if(NOT ARG_APP)
        set(ARG_APP core)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(target tst_${area})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE orv_testmain ${ARG_LIBS} Qt5::Test)
    # The service's helper program, which a test finds on PATH.
    add_dependencies(${target} orvfontconfigcache)
    orv_track_sources(${target} "${sources}")
    string(TOUPPER ${ARG_APP} app)
    target_compile_definitions(${target} PRIVATE ORV_TEST_APP_${app})
    # Files of one area compile together: most of each file's cost is the
    # Qt and project headers it shares with the others, so a test program
    # builds in about half the time.
    set_target_properties(${target} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        UNITY_BUILD ON)
    # GCC takes the test files a unity source includes for headers and warns
    # when a test class holds a type from that file's anonymous namespace;
    # each file still lands in one translation unit only, so nothing can clash.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    orv_add_test_classes(${area} ${target})
endfunction()

# One CTest entry per test class, named <area>.<class>: a failure and a JUnit
# report name the class. The classes are known only once the program is
# built, so the program lists them after each build and CTest reads that list
# when it starts; a program not built yet stands as one failing entry. The
# classes of one area run one after another as they did in one process: they
# may share files of the build folder.
# A hang is found by the tests' own waits: a wait that runs out its hang
# bound fails, and makes the later waits of its class fail at once
# (tests/common/testwait.h), so a hang fails its class within one hang bound.
# Qt Test's function timeout and CTest's TIMEOUT are last resorts for a
# program that hangs elsewhere; both stand above what a whole class takes on
# a loaded machine (half an hour for the whole suite at a load of 30 to 80).
# The function timeout must: on a loaded machine Qt Test's watchdog thread
# misses the end of one function and the start of the next when they follow
# closely, and its time then runs over many functions of a class. Set just
# under CTest's limit, it still dumps the stacks of a program that hangs.
set(ORV_LIST_TEST_CLASSES ${CMAKE_CURRENT_LIST_DIR}/OrvaneListTestClasses.cmake)
function(orv_add_test_classes area target)
    set(classesFile ${CMAKE_CURRENT_BINARY_DIR}/${target}_classes.txt)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${classesFile}
                -P ${ORV_LIST_TEST_CLASSES}
        VERBATIM)
    set(environment "QT_QPA_PLATFORM=offscreen;TZ=UTC;ORV_TEST_BUILD_DIR=${CMAKE_BINARY_DIR};QTEST_FUNCTION_TIMEOUT=3500000")
    set(includeFile ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
    file(GENERATE OUTPUT ${includeFile} CONTENT
"if(EXISTS \"${classesFile}\")
    file(STRINGS \"${classesFile}\" classes)
    foreach(class IN LISTS classes)
        add_test(\"${area}.\${class}\" \"$<TARGET_FILE:${target}>\")
        set_tests_properties(\"${area}.\${class}\" PROPERTIES
            ENVIRONMENT \"${environment};ORV_TEST_CLASS=\${class}\"
            RESOURCE_LOCK ${area} TIMEOUT 3600)
    endforeach()
else()
    add_test(${area}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${includeFile})
endfunction()
