# Run after a test program is built: writes the names of its test classes,
# one a line, into OUTPUT, for the program's CTest entries (one per class).
# cmake -D PROGRAM=<test program> -D OUTPUT=<file> -P OrvaneListTestClasses.cmake
execute_process(COMMAND ${PROGRAM} --orv-list-classes
    OUTPUT_VARIABLE classes RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} could not list its test classes: ${result}")
endif()
# Rewritten only on change, so that nothing depending on it runs again.
set(previous "")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL classes)
    file(WRITE ${OUTPUT} "${classes}")
endif()
