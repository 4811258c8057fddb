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

# orv_add_test(<area> [LIBS <libraries>...] [APP core|gui|widgets]
#              [FUNCTION_TIMEOUT <class>=<seconds>...])
# One test program per area: every tst_*.cpp of tests/<area>/ with the shared
# main; each test class it holds is a CTest entry of its own. FUNCTION_TIMEOUT
# gives each test function (each row of a table) of a class longer than Qt
# Test's five minutes, for a function whose work takes that long on a loaded
# machine and cannot be cut into rows.
function(orv_add_test area)
    cmake_parse_arguments(ARG "" "APP" "LIBS;FUNCTION_TIMEOUT" ${ARGN})
    if(NOT ARG_APP)
        set(ARG_APP core)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(target tst_${area})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE orv_testmain ${ARG_LIBS} Qt5::Test)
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
    orv_add_test_classes(${area} ${target} "${ARG_FUNCTION_TIMEOUT}")
endfunction()

# One CTest entry per test class, named <area>.<class>: a failure and a JUnit
# report name the class. The classes are known only once the program is
# built, so the program lists them after each build and CTest reads that list
# when it starts; a program not built yet stands as one failing entry. The
# classes of one area run one after another as they did in one process: they
# may share files of the build folder.
# Qt Test ends a program whose function runs past its timeout, so a hung
# function fails by itself, and a wait that runs out its hang bound makes
# the later waits of its class fail at once (tests/common/testwait.h): a
# hang fails its class within one hang bound or one function timeout.
# CTest's TIMEOUT only ends a program that hangs outside its functions, and
# stands above what a whole class takes on a loaded machine (half an hour
# for the whole suite at a load of 30 to 80), so that it never cuts a slow
# class short.
set(ORV_LIST_TEST_CLASSES ${CMAKE_CURRENT_LIST_DIR}/OrvaneListTestClasses.cmake)
function(orv_add_test_classes area target functionTimeouts)
    set(classesFile ${CMAKE_CURRENT_BINARY_DIR}/${target}_classes.txt)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${classesFile}
                -P ${ORV_LIST_TEST_CLASSES}
        VERBATIM)
    set(environment "QT_QPA_PLATFORM=offscreen;TZ=UTC;ORV_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}")
    set(timeoutsByClass "")
    foreach(entry IN LISTS functionTimeouts)
        if(NOT entry MATCHES "^([A-Za-z0-9_]+)=([0-9]+)$")
            message(FATAL_ERROR "FUNCTION_TIMEOUT of ${area}: ${entry} is not <class>=<seconds>")
        endif()
        math(EXPR milliseconds "${CMAKE_MATCH_2} * 1000")
        string(APPEND timeoutsByClass
               "        if(class STREQUAL \"${CMAKE_MATCH_1}\")\n"
               "            set(functionTimeout \";QTEST_FUNCTION_TIMEOUT=${milliseconds}\")\n"
               "        endif()\n")
    endforeach()
    set(includeFile ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
    file(GENERATE OUTPUT ${includeFile} CONTENT
"if(EXISTS \"${classesFile}\")
    file(STRINGS \"${classesFile}\" classes)
    foreach(class IN LISTS classes)
        set(functionTimeout \"\")
${timeoutsByClass}        add_test(\"${area}.\${class}\" \"$<TARGET_FILE:${target}>\")
        set_tests_properties(\"${area}.\${class}\" PROPERTIES
            ENVIRONMENT \"${environment};ORV_TEST_CLASS=\${class}\${functionTimeout}\"
            RESOURCE_LOCK ${area} TIMEOUT 3600)
    endforeach()
else()
    add_test(${area}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${includeFile})
endfunction()
